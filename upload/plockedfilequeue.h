// Files another program keeps open, waiting for a shadow copy: a side queue of the upload
// queue manager, its child on the engine thread. The queue owns the rows it holds until it
// hands them out with takeAll(); their paths are then "being copied" until removeCopying().
// While it holds files a timer asks, every second, for them to be taken (checkQueue()).
#pragma once

#include "pnflq.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

class QTimer;

class PLockedFileQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCheckIntervalMs = 1000;

    explicit PLockedFileQueue(QObject *parent = nullptr);
    ~PLockedFileQueue() override;

    // Takes the row (owned from then on) unless its path is pending already; on false the
    // caller keeps and discards its row.
    bool add(PNFLq *row);
    // Every pending row, now the caller's; their paths count as being copied.
    QList<PNFLq *> takeAll();
    // Pending or being copied.
    bool contains(const QString &absolutePath) const;
    void removeCopying(const QString &absolutePath);
    // Drops the pending rows whose path begins with `prefix` (case-sensitive); how many.
    int purge(const QString &prefix);

    bool isIdle() const { return m_idle; }
    int pendingCount() const { return m_pending.size(); }
    int copyingCount() const { return m_copyingPaths.size(); }
    bool isChecking() const { return m_checkTimer != nullptr; }
    // Tests: the check timer's interval.
    void setCheckInterval(int ms) { m_checkIntervalMs = ms; }

signals:
    void checkQueue();

public slots:
    void checkQueueTimeOut();

private:
    void start();
    void end();

    bool m_idle = true;
    int m_checkIntervalMs = kCheckIntervalMs;
    QTimer *m_checkTimer = nullptr;
    QHash<QString, PNFLq *> m_pending;
    QHash<QString, PNFLq *> m_copyingPaths;
};
