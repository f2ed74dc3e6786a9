// Files whose next upload lies in the future (a file that needed a shadow copy goes at most
// once a day): a side queue of the upload queue manager, its child on the engine thread. The
// queue owns the rows it holds. While it holds files a timer looks every second for the rows
// whose time has passed and hands them back (checkQueue(rows): the rows are the receiver's).
#pragma once

#include "pnflq.h"

#include <QHash>
#include <QList>
#include <QMultiHash>
#include <QObject>
#include <QString>

#include <functional>

class QTimer;

class PDelayedFileQueue : public QObject
{
    Q_OBJECT

public:
    static constexpr int kCheckIntervalMs = 1000;

    // `now` gives the current time in seconds since 1970.
    explicit PDelayedFileQueue(std::function<qint64()> now, QObject *parent = nullptr);
    ~PDelayedFileQueue() override;

    // Takes the row (owned from then on) unless its path is held already or its time has
    // passed; on false the caller keeps and discards its row.
    bool add(PNFLq *row);
    bool contains(const QString &absolutePath) const { return m_byPath.contains(absolutePath); }
    // Drops the rows whose path begins with `prefix` (case-sensitive; none for a prefix of
    // fewer than 2 characters); how many.
    int purge(const QString &prefix);

    bool isIdle() const { return m_idle; }
    qint64 earliest() const { return m_earliest; }
    int count() const { return m_byPath.size(); }
    bool isChecking() const { return m_checkTimer != nullptr; }
    // Tests: the check timer's interval.
    void setCheckInterval(int ms) { m_checkIntervalMs = ms; }

signals:
    void checkQueue(QList<PNFLq *> rows);

public slots:
    void checkQueueTimeOut();

private:
    void becomeIdleWhenEmpty();
    void recomputeEarliest();
    // Whether a tick with this many seconds left says so in the log.
    static bool logsTick(qint64 secondsLeft);

    std::function<qint64()> m_now;
    bool m_idle = true;
    int m_checkIntervalMs = kCheckIntervalMs;
    QTimer *m_checkTimer = nullptr;
    QHash<QString, PNFLq *> m_byPath;
    QMultiHash<qint64, PNFLq *> m_byTime;
    qint64 m_earliest = 0;
};
