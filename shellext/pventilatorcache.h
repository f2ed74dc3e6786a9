// The link worker's short memory of the last state given for each item path, so that the
// overlay identifiers asking about one item in quick succession share one link query.
// An entry answers from its last update until the first purge that finds it older than
// the entry age (20 ms): between about 20 and 120 ms. Lookups do not look at the age.
//
// Made by the worker's init, its child; lives on the worker's thread and is used only there,
// so it takes no lock. It owns its entries.
#pragma once

#include "shellintervals.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <QTimer>

class PShellClock;

struct OverlayCacheEntry
{
    qint64 updatedMs = 0; // the clock's time of the last update
    QString path;
    qint64 state = 0;
};

class PVentilatorCache : public QObject
{
    Q_OBJECT
public:
    PVentilatorCache(PShellClock *clock, const PVentilatorIntervals &intervals, QObject *parent = nullptr);
    ~PVentilatorCache() override;

    // Restarts the age of the path's entry with the state, or makes one; the first entry
    // starts the purge timer.
    void insert(const QString &path, qint64 state);
    bool contains(const QString &path) const;
    // The entry's state, 0 for a path without one.
    qint64 value(const QString &path) const;

    int size() const { return m_table.size(); }
    bool isPurging() const { return m_purgeTimer.isActive(); }

public slots:
    // The purge: drops entries older than the entry age; stops the timer when none is left.
    void tick();

private:
    QTimer m_purgeTimer;
    QHash<QString, OverlayCacheEntry *> m_table;
    PShellClock *m_clock;
    qint64 m_maxAgeMs;
};
