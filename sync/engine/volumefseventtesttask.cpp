/*
 * Runs as a chain of timer steps on the event loop. The single-shot m_step is connected to one
 * step at a time, while the watcher's signal, m_timeout or a failed write can end the run.
 * Whichever comes first calls endTest, which sets m_ended, and the slots do nothing once that flag
 * is set. Only a failure inside start() bypasses endTest.
 */
#include "volumefseventtesttask.h"

#include "pfilesystemwatcher.h"
#include "plog.h"
#include "syncfilesystem.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace PFTP {

namespace {

auto *volumeTestLog = plog::logger("PFTPTVOLCHK");

}

// m_locationExisted must be taken here, before start() creates the folders, because endTest
// decides by it what to remove.
VolumeFSEventTestTask::VolumeFSEventTestTask(const QString &label, const QString &location, QObject *parent)
    : PftpTask(nullptr, parent)
    , m_location(location)
    , m_locationExisted(pathExists(location))
    , m_testFolder(location + QStringLiteral("/fstest"))
    , m_label(label)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &VolumeFSEventTestTask::timeout);
    m_step.setSingleShot(true);
}

VolumeFSEventTestTask::~VolumeFSEventTestTask()
{
    // Matters when the task is destroyed in the middle of a run; after endTest the pointer is null
    // and the delete does nothing.
    delete m_watcher;
}

void VolumeFSEventTestTask::setIntervals(int stepMs, int timeoutMs)
{
    m_stepMs = stepMs;
    m_timeoutMs = timeoutMs;
}

QString VolumeFSEventTestTask::name() const
{
    return QStringLiteral("FSCapabilityCheck %1").arg(m_testFolder);
}

QString VolumeFSEventTestTask::writeError() const
{
    return QCoreApplication::translate(
               "PFTP::VolumeFSEventTestTask",
               "Unable to write to location '%1'\n\nThe location must be writable for synchronization to work")
        .arg(m_location);
}

bool VolumeFSEventTestTask::start()
{
    // Refuses a second run while one is going or after one has ended. A start that could not write
    // sets neither, so it can be tried again.
    if (m_watcher || m_ended)
        return false;
    beginRun();
    if (!makePathFor(QFileInfo(m_testFolder)))
        return fail(writeError());
    m_watcher = new PFSEvents::PFilesystemWatcher(m_label);
    m_watcher->add_path(m_testFolder);
    volumeTestLog->trace("Watching %1", m_testFolder);
    connect(m_watcher, &PFSEvents::PFilesystemWatcher::new_event, this, &VolumeFSEventTestTask::new_event);
    m_step.disconnect();
    connect(&m_step, &QTimer::timeout, this, &VolumeFSEventTestTask::startTest);
    m_step.start(m_stepMs);
    return true;
}

void VolumeFSEventTestTask::startTest()
{
    if (m_ended)
        return;
    volumeTestLog->trace("Starting check... ");
    if (!makePathFor(QFileInfo(m_testFolder + QStringLiteral("/wat")))) {
        endTest(writeError());
        return;
    }
    volumeTestLog->info("Created %1", m_testFolder);
    // Removes the link to startTest; otherwise the next tick would run startTest again alongside
    // continueTest.
    m_step.disconnect();
    connect(&m_step, &QTimer::timeout, this, &VolumeFSEventTestTask::continueTest);
    m_step.start(m_stepMs);
}

void VolumeFSEventTestTask::continueTest()
{
    if (m_ended)
        return;
    const QString sub = m_testFolder + QStringLiteral("/wat");
    if (!recyclePath(sub)) {
        volumeTestLog->error("Unable to delete %1", sub);
        endTest(writeError());
        return;
    }
    volumeTestLog->warn("Deleted %1", sub);
    // With the default intervals a silent location is given up after about 200 + 200 + 5000 = 5400
    // ms.
    m_timeout.start(m_timeoutMs);
}

// Any record counts, whatever its kind or path. It may come before continueTest has run; endTest
// then stops the step timer, and the leftover subfolder goes with the test folder.
void VolumeFSEventTestTask::new_event(const PFSEvents::PFilesystemEvent &event)
{
    if (m_ended)
        return;
    volumeTestLog->info("Got file system event %1", event.toString());
    endTest(QString());
}

void VolumeFSEventTestTask::timeout()
{
    if (m_ended)
        return;
    volumeTestLog->warn("Timeout for capability check");
    endTest(QCoreApplication::translate("PFTP::VolumeFSEventTestTask", "Unable to confirm filesystem capabilitites of '%1'")
                .arg(m_location));
}

void VolumeFSEventTestTask::endTest(const QString &error)
{
    // Set first: the callers test this flag and endTest itself does not, so it is what keeps the
    // run from ending twice.
    m_ended = true;
    m_step.stop();
    if (m_watcher) {
        disconnect(m_watcher, &PFSEvents::PFilesystemWatcher::new_event, this, &VolumeFSEventTestTask::new_event);
        m_watcher->remove_path(m_testFolder);
        // Not deleted at once, since endTest may be running inside a signal of this very watcher.
        m_watcher->deleteLater();
        m_watcher = nullptr;
    }
    const QString made = m_locationExisted ? m_testFolder : m_location;
    if (recyclePath(made))
        volumeTestLog->warn("Deleted %1", made);
    else
        volumeTestLog->error("Unable to delete %1", made);
    m_timeout.stop();
    if (error.isEmpty())
        succeed(true);
    else
        fail(error);
    completeLater();
}

}
