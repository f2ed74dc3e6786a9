/*
 * Carries out one copy request from checking its parts to reporting a result. The constructor
 * validates the parts and either settles the result at once or leaves it at InitialFail, which is
 * the mark that there is work to do. startRequest() then queues the real run, which takes the
 * snapshots, copies out of them, deletes them and emits finished(). The snapshot records tie these
 * steps together: they are filled while the set is built, read by the copy to find each file's
 * device path, and emptied by the deletion.
 */
#include "peltovssrequest.h"

#include "logger.h"

#include "snapshot/snapshotsession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void logRequest(const QString &message)
{
    Logger::log(Logger::Request, message);
}

void logVss(const QString &message)
{
    Logger::log(Logger::Vss, message);
}

// A folder of this user that is no symbolic link.
bool isOwnFolder(const QString &path)
{
    struct stat info;
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
        && info.st_uid == ::geteuid();
}

// Follows symbolic links, unlike isOwnFolder(): a link to a regular file passes, while a folder, a
// device or a relative path does not.
bool isRegularFile(const QString &path)
{
    struct stat info;
    return QDir::isAbsolutePath(path) && ::stat(QFile::encodeName(path).constData(), &info) == 0
        && S_ISREG(info.st_mode);
}

}

PeltoVssRequest::PeltoVssRequest(const QByteArray &identity, const QString &name, const QStringList &parts,
                                 QObject *parent)
    : QObject(parent), m_identity(identity), m_name(name), m_files(parts)
{
    validate(parts);
}

PeltoVssRequest::~PeltoVssRequest() = default;

QString PeltoVssRequest::windowsErrorText(int code)
{
    return Platform::systemErrorText(code);
}

void PeltoVssRequest::validate(const QStringList &parts)
{
    logRequest(QStringLiteral("Creating %1").arg(m_name));
    // Paths keep their "/": that is this system's separator.
    m_location = parts.value(1);
    // The location is checked first because nothing can be copied without it; the files are then
    // not looked at.
    if (!isOwnFolder(m_location)) {
        logRequest(QStringLiteral("Invalid location to copy to %1").arg(m_location));
        m_result = VssLink::InvalidCopyLocation;
        finishLater();
        return;
    }
    logRequest(QStringLiteral("Valid location to copy to %1").arg(m_location));

    QStringList valid;
    // Part 0 is the work word and part 1 the location, so files start at 2. For
    // "word?/tmp/c?/a/f?" and the zero byte, only /a/f is examined; the last part is skipped and
    // does not count as invalid.
    for (int i = 2; i < parts.size(); ++i) {
        const QString &part = parts.at(i);
        if (part.isEmpty() || part == QString(QChar(0)))
            continue;
        if (isRegularFile(part)) {
            valid << part;
            logRequest(QStringLiteral("Valid file to copy %1").arg(part));
        } else {
            ++m_invalidCount;
            logRequest(QStringLiteral("Invalid file to copy %1 len(%2)").arg(part, QString::number(part.size())));
        }
    }
    m_files = valid;

    // Each volume is listed once however many files lie on it, since one snapshot serves them all.
    // A file whose volume is unknown stays in m_files, so it still counts towards the total in
    // copyFiles().
    for (const QString &file : qAsConst(m_files)) {
        const QString volume = Platform::volumeOfFile(file);
        if (volume.isEmpty()) {
            logRequest(QStringLiteral("Illegal path %1").arg(file));
        } else if (!m_volumes.contains(volume)) {
            logRequest(QStringLiteral("Added volume %1 to copy list ").arg(volume));
            m_volumes << volume;
        }
    }
    logRequest(QStringLiteral("Created %1 - %2 valid and %3 invalid files received")
                   .arg(m_name, QString::number(m_files.size()), QString::number(m_invalidCount)));
    if (m_files.isEmpty()) {
        m_result = VssLink::NoFilesError;
        finishLater();
    }
}

void PeltoVssRequest::finishLater()
{
    // On the next turn of the loop, so that the creator can still connect to finished().
    QTimer::singleShot(0, this, &PeltoVssRequest::emitFinished);
}

void PeltoVssRequest::emitFinished()
{
    // Set before the signal, so a slot already sees hasFinished() as true. The release store pairs
    // with the acquire in hasFinished(): a thread that reads true also sees the result code
    // written before it.
    m_finished.storeRelease(1);
    emit finished();
}

void PeltoVssRequest::startRequest()
{
    // Any other value means validate() has settled the request and queued its finished(); running
    // it as well would emit the signal twice.
    if (m_result != VssLink::InitialFail)
        return;
    // The queued call runs in the thread this object lives in, so the object must be moved to the
    // worker thread before startRequest() is called.
    QTimer::singleShot(0, this, &PeltoVssRequest::startRequestPrivate);
}

QString PeltoVssRequest::failureLine(const QString &head, const Platform::SnapshotStatus &status)
{
    // With code 2 and last error 5 the line ends in "2 5 " and the system's text. The text is
    // inserted last and the head stays outside the pattern, so a percent sign in either is not
    // taken for a placeholder.
    return head + QStringLiteral("%1 %2 %3").arg(status.code).arg(status.lastError).arg(windowsErrorText(status.code));
}

void PeltoVssRequest::startRequestPrivate()
{
    // Made here rather than in the constructor, so that the session belongs to the thread that
    // does the work. The outcome of its thread setup is only logged; none of the three cases stops
    // the request.
    const std::unique_ptr<Platform::SnapshotSession> session = Platform::SnapshotSession::create();
    switch (session->initializeThread()) {
    case Platform::SnapshotSession::ThreadInit::Initialized:
        logVss(QStringLiteral("CoInitialize :: OK"));
        break;
    case Platform::SnapshotSession::ThreadInit::AlreadyInitialized:
        logVss(QStringLiteral("CoInitialize :: Already initialized"));
        break;
    case Platform::SnapshotSession::ThreadInit::ChangedMode:
        logVss(QStringLiteral("CoInitialize :: RPC_E_CHANGED_MOD"));
        break;
    }

    // The backup is completed only after a full set of snapshots was taken. A failure to complete
    // it is logged but leaves the result of the copy as it is.
    if (takeSnapshots(*session)) {
        copyFiles(*session);
        const Platform::SnapshotStatus complete = session->backupComplete();
        if (complete.ok())
            logVss(QStringLiteral("BackupComplete Ok"));
        else
            logVss(QStringLiteral("BackupComplete failed %1 %2").arg(complete.lastError).arg(windowsErrorText(complete.code)));
    }
    // Runs after a failure too, because volumes may have been added to the set before a later step
    // failed.
    deleteSnapshots(*session);

    // copyFiles() always replaces InitialFail, so finding it here means the snapshots failed and
    // no copy was tried.
    if (m_result == VssLink::InitialFail)
        m_result = VssLink::VssFail;
    // Invalid files were left out of m_files, so copyFiles() can report Success without them. With
    // 2 valid files copied and 1 invalid, Success becomes PartialSuccess here; with none copied,
    // Fail or VssFail remains.
    if (m_invalidCount > 0) {
        // Only a request that copied something counts as a partial success; a failure stays one.
        if (m_copiedCount > 0)
            m_result = VssLink::PartialSuccess;
        logRequest(QStringLiteral("%1 invalid files not copied").arg(m_invalidCount));
    }
    emitFinished();
}

bool PeltoVssRequest::takeSnapshots(Platform::SnapshotSession &session)
{
    using Status = Platform::SnapshotStatus;
    // One step: its call, the line when it works, the head of the line when it fails.
    const auto step = [](const Status &status, const char *ok, const char *failed) {
        if (status.ok()) {
            logVss(QString::fromLatin1(ok));
            return true;
        }
        logVss(failureLine(QString::fromLatin1(failed), status));
        return false;
    };
    // The steps depend on this order. The || stops at the first failure, so the calls after it are
    // never made.
    if (!step(session.createComponents(), "CreateVssBackupComponents OK", "CreateVssBackupComponents failed  ")
        || !step(session.initializeForBackup(), "InitializeForBackup OK", "InitializeForBackup failed   ")
        || !step(session.gatherWriterMetadata(), "GatherWriteMetaData OK", "GatherWriterMetadata failed   ")
        || !step(session.waitForMetadata(), "pAsyncWait OK", "pAsyncWait failed  ")
        || !step(session.startSnapshotSet(), "StartSnapshotSet OK", "StartSnapshotSet failed  ")) {
        return false;
    }

    // A failed volume does not end the loop: with three volumes and the second failing, the third
    // is still added. The check after the loop then ends the method, and the two recorded
    // snapshots are left for deleteSnapshots().
    Status lastAddFailure;
    for (const QString &volume : qAsConst(m_volumes)) {
        QByteArray id;
        const Status added = session.addToSnapshotSet(volume, &id);
        if (added.ok()) {
            logVss(QStringLiteral("AddToSnapshotSet Ok for %1").arg(volume));
            m_records.append(VolumeRecord{id, volume, QString()});
        } else {
            logVss(QStringLiteral("Failed AddToSnapshotSet for %1 %2 %3")
                       .arg(QString::number(added.code), volume, windowsErrorText(added.code)));
            lastAddFailure = added;
        }
    }
    if (!step(lastAddFailure, "AddToSnapshotSet OK", "AddToSnapshotSet failed   ")
        || !step(session.setBackupState(), "SetBackupState OK", "SetBackupState failed   ")
        || !step(session.prepareForBackup(), "PrepareForBackup OK", "PrepareForBackup failed   ")
        || !step(session.waitForPrepare(), "pPrepareWait OK", "pPrepareWait failed   ")
        || !step(session.doSnapshotSet(), "DoSnapshotSet OK", "DoSnapshotSet failed   ")
        || !step(session.waitForSnapshot(), "pDoShadowCopyWait Ok", "pDoShadowCopyWait failed   ")) {
        return false;
    }

    // The device paths are asked for only once the set is complete. The loop needs a non-const
    // reference, as it fills devicePath in the stored records for copyFiles() to use.
    for (VolumeRecord &record : m_records) {
        const Status properties = session.snapshotProperties(record.snapshotId, &record.devicePath);
        if (!properties.ok()) {
            logVss(QStringLiteral("Failed to GetSnapshotProperties for %1 %2")
                       .arg(record.volume, windowsErrorText(properties.code)));
            logVss(failureLine(QStringLiteral("GetSnapshotProperties failed   "), properties));
            return false;
        }
        logVss(QStringLiteral("GetSnapShotProperties OK for %1 >> %2").arg(record.volume, record.devicePath));
    }
    logVss(QStringLiteral("GetSnapshotProperties OK"));
    return true;
}

void PeltoVssRequest::copyFiles(Platform::SnapshotSession &session)
{
    logRequest(QStringLiteral("Copying %1 files to %2").arg(QString::number(m_files.size()), m_location));
    for (const QString &file : qAsConst(m_files)) {
        const QString volume = Platform::volumeOfFile(file);
        QString devicePath;
        for (const VolumeRecord &record : qAsConst(m_records)) {
            if (record.volume == volume)
                devicePath = record.devicePath;
        }
        // Without a matching record devicePath is empty and this value serves only the log lines;
        // the file then fails with ENOENT and copyFile() is not called.
        const QString source = Platform::pathInSnapshot(devicePath, volume, file);
        // Only the last part of the path is kept: /home/u/a.txt is copied to a.txt directly in the
        // location.
        const QString name = QFileInfo(file).fileName();
        const QString destination = m_location + QLatin1Char('/') + name;
        const Platform::SnapshotStatus copied = devicePath.isEmpty()
            ? Platform::SnapshotStatus::failure(ENOENT)
            : session.copyFile(source, m_location, name);
        if (copied.ok()) {
            logRequest(QStringLiteral("Copied file %1 to %2").arg(source, destination));
            ++m_copiedCount;
        } else {
            logRequest(QStringLiteral("Failed to copy file %1 to %2").arg(source, destination));
            logRequest(QStringLiteral("Copy error %1 %2").arg(copied.code).arg(windowsErrorText(copied.code)));
        }
    }
    // Of 3 files, 3 copied give Success, 1 or 2 PartialSuccess and 0 Fail. An empty list would
    // count as Success, but validate() has already settled such a request as NoFilesError.
    if (m_copiedCount == m_files.size()) {
        m_result = VssLink::Success;
        logRequest(QStringLiteral("Success"));
    } else if (m_copiedCount > 0) {
        m_result = VssLink::PartialSuccess;
        logRequest(QStringLiteral("PartialSuccess"));
    } else {
        m_result = VssLink::Fail;
    }
    logRequest(QStringLiteral("Completed copying. %1 files remaining and %2 files total")
                   .arg(m_files.size() - m_copiedCount)
                   .arg(m_files.size()));
}

void PeltoVssRequest::deleteSnapshots(Platform::SnapshotSession &session)
{
    for (const VolumeRecord &record : qAsConst(m_records)) {
        const Platform::SnapshotStatus deleted = session.deleteSnapshot(record.snapshotId);
        if (deleted.ok())
            logVss(QStringLiteral("DeleteSnapshots ok"));
        else
            logVss(QStringLiteral("DeleteSnapshots failed %1 %2 %3")
                       .arg(record.volume, QString::number(deleted.lastError), windowsErrorText(deleted.code)));
    }
    // Cleared even when a deletion failed: each snapshot gets one attempt, and a failure is logged
    // without changing the result.
    m_records.clear();
}
