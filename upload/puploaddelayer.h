// Holds upload instances back for a number of milliseconds (an empty file waits for a second
// look before it is sent). One per process, made by the first instance() call on the engine
// thread and never freed; used on that thread only.
//
// One single-shot timer is aimed at the earliest entry rather than polling: an entry is due
// once its clock shows strictly more than its delay, and finished(instance) is raised by a
// queued call, so a waiting instance never restarts inside checkTimeouts().
#pragma once

#include <QList>
#include <QObject>

class MonotonicClock;
class QTimer;

namespace PUpload {

class UploadInstance;

class PUploadDelayer : public QObject
{
    Q_OBJECT

public:
    static PUploadDelayer *instance();

    // Tests: a clock of their own (not owned; null for the system clock).
    void setClock(const MonotonicClock *clock);
    int pendingCount() const { return m_entries.size(); }
    // Milliseconds until the timer checks again; -1 when it does not run.
    int nextCheckInMs() const;

public slots:
    void addDelay(PUpload::UploadInstance *instance, int delayMs);
    void checkTimeouts();
    // Removes every entry of the calling instance (the sender).
    void cancelDelay();
    // The same for a named instance, for callers that are not the instance itself.
    void cancelDelayOf(PUpload::UploadInstance *instance);

signals:
    void finished(PUpload::UploadInstance *instance);

private:
    PUploadDelayer();

    struct Entry
    {
        UploadInstance *instance;
        int delayMs;
        qint64 startedMs;
    };

    qint64 now() const;
    // Aims the timer at the earliest entry, or stops it when none is left.
    void arm();

    QList<Entry> m_entries;
    QTimer *m_timer;
    const MonotonicClock *m_clock = nullptr;
};

}
