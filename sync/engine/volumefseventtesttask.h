// The check that a proposed sync location off the local fixed disks can hold the sync
// folder: it must be writable, and the system must report changes made in it, because the
// sync engine learns of local changes only that way.
//
//   start() ── makes <location>/fstest, watches it ──(200 ms)── startTest(): makes
//   fstest/wat ──(200 ms)── continueTest(): deletes fstest/wat, time-out starts
//   any change record ─────────────── success (true)
//   time-out (5000 ms) ────────────── "Unable to confirm filesystem capabilitites of '%1'"
//
// Ending removes what the test made: fstest when the location existed before, otherwise
// the whole location. completed() follows once, by a queued call. A start() that answers
// false has failed with the write error and never completes; the caller (the setup wizard)
// raises completed() itself then. The caller deletes the task after completed().
#pragma once

#include "pfilesystemevent.h"
#include "pftptask.h"

#include <QPointer>
#include <QTimer>

namespace PFSEvents {
class PFilesystemWatcher;
}

namespace PFTP {

class VolumeFSEventTestTask : public PftpTask
{
    Q_OBJECT

public:
    static constexpr int kStepMs = 200;
    static constexpr int kTimeoutMs = 5000;

    VolumeFSEventTestTask(const QString &label, const QString &location, QObject *parent = nullptr);
    ~VolumeFSEventTestTask() override;

    // Tests shorten the steps and the time-out.
    void setIntervals(int stepMs, int timeoutMs);

    bool start() override;
    QString name() const override;

    QString testFolder() const { return m_testFolder; }

public slots:
    void startTest();
    void continueTest();
    void new_event(const PFSEvents::PFilesystemEvent &event);
    void timeout();

private:
    QString writeError() const;
    void endTest(const QString &error);

    QString m_location;
    bool m_locationExisted = false;
    QString m_testFolder;
    QString m_label;
    QPointer<PFSEvents::PFilesystemWatcher> m_watcher;
    QTimer m_timeout;
    QTimer m_step;
    bool m_ended = false;
    int m_stepMs = kStepMs;
    int m_timeoutMs = kTimeoutMs;
};

}
