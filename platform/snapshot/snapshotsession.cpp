/*
 * Carries the snapshot steps out on Linux with bookkeeping alone, apart from the file copy. Adding
 * a volume stores it under a new id, asking for that id's properties gives the volume back as the
 * device path, and pathInSnapshot() joins a file's relative path to it for copyFile(). Deleting a
 * snapshot drops the entry and leaves files alone. Sessions come from create(), which consults a
 * factory shared by the whole process under a mutex.
 */
#include "snapshotsession.h"

#include "filecopy.h"
#include "sysinfo/mounttable.h"

#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QUuid>

#include <cerrno>
#include <cstring>

namespace Platform {

namespace {

QMutex factoryMutex;
// Does not lock by itself; callers hold factoryMutex for as long as they use the reference.
SnapshotSession::Factory &factory()
{
    static SnapshotSession::Factory current;
    return current;
}

}

SnapshotStatus SnapshotStatus::success()
{
    // errno is passed on, not cleared, so a successful status can carry a lastError left by an
    // earlier call. Judge success by ok().
    return SnapshotStatus{0, quint32(errno)};
}

SnapshotStatus SnapshotStatus::failure(int error)
{
    // Takes either sign: 2 and -2 both give code -2 and lastError 2. Zero becomes EIO, because a
    // code of 0 would read as success.
    const int value = error == 0 ? EIO : (error < 0 ? -error : error);
    errno = value;
    return SnapshotStatus{-value, quint32(value)};
}

QString systemErrorText(int code)
{
    const int value = code < 0 ? -code : code;
    char buffer[256];
    // The GNU form returns the text, which need not lie in the buffer.
    const char *text = ::strerror_r(value, buffer, sizeof(buffer));
    const QString result = text ? QString::fromLocal8Bit(text) : QString();
    if (result.isEmpty() || result.startsWith(QLatin1String("Unknown error")))
        return QStringLiteral("UNKNOWN ERROR...");
    return result;
}

QString volumeOfFile(const QString &path)
{
    const MountTable table = MountTable::current();
    const auto mount = table.mountOf(QDir::cleanPath(path));
    return mount ? mount->mountPoint : QString();
}

QString pathInSnapshot(const QString &devicePath, const QString &volume, const QString &file)
{
    // With "/home" as device path and volume, "/home/docs/a.txt" becomes "docs/a.txt" and then the
    // full path again. cleanPath() removes the double slash that arises when the device path is
    // "/".
    return QDir::cleanPath(devicePath + QLatin1Char('/') + QDir(volume).relativeFilePath(file));
}

SnapshotSession::~SnapshotSession() = default;

std::unique_ptr<SnapshotSession> SnapshotSession::create()
{
    // The lock is held while the factory runs, and the mutex is not recursive, so a factory must
    // not call create() or setFactory() itself.
    QMutexLocker lock(&factoryMutex);
    if (factory())
        return factory()();
    return std::make_unique<LinuxSnapshotSession>();
}

void SnapshotSession::setFactory(Factory made)
{
    QMutexLocker lock(&factoryMutex);
    factory() = std::move(made);
}

SnapshotSession::ThreadInit LinuxSnapshotSession::initializeThread()
{
    // Nothing to set up per thread; the answer follows the thread's history as the service
    // logs it.
    static thread_local bool initialized = false;
    // The flag belongs to the thread, not to the session: a second session on the same thread gets
    // AlreadyInitialized.
    if (initialized)
        return ThreadInit::AlreadyInitialized;
    initialized = true;
    return ThreadInit::Initialized;
}

// Steps without work on Linux answer success and do not check the order in which they are called.
SnapshotStatus LinuxSnapshotSession::createComponents() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::initializeForBackup() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::gatherWriterMetadata() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::waitForMetadata() { return SnapshotStatus::success(); }

SnapshotStatus LinuxSnapshotSession::startSnapshotSet()
{
    m_setStarted = true;
    return SnapshotStatus::success();
}

SnapshotStatus LinuxSnapshotSession::addToSnapshotSet(const QString &volume, QByteArray *id)
{
    // Volumes need a started set. The flag stays set for the rest of the session, also after
    // backupComplete().
    if (!m_setStarted)
        return SnapshotStatus::failure(EINVAL);
    if (!QFileInfo(volume).isDir())
        return SnapshotStatus::failure(ENOENT);
    *id = QUuid::createUuid().toRfc4122();
    // A new id is made per call, so adding one volume twice gives two snapshots that are deleted
    // separately.
    m_snapshots.insert(*id, volume);
    return SnapshotStatus::success();
}

SnapshotStatus LinuxSnapshotSession::setBackupState() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::prepareForBackup() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::waitForPrepare() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::doSnapshotSet() { return SnapshotStatus::success(); }
SnapshotStatus LinuxSnapshotSession::waitForSnapshot() { return SnapshotStatus::success(); }

SnapshotStatus LinuxSnapshotSession::snapshotProperties(const QByteArray &id, QString *devicePath)
{
    const auto it = m_snapshots.constFind(id);
    // Covers ids that were never added and those already deleted; `devicePath` is then left
    // unchanged.
    if (it == m_snapshots.constEnd())
        return SnapshotStatus::failure(EINVAL);
    *devicePath = *it;
    return SnapshotStatus::success();
}

SnapshotStatus LinuxSnapshotSession::copyFile(const QString &source, const QString &folder, const QString &name)
{
    // The copy answers a positive errno value, which failure() turns into the negative code:
    // EEXIST, 17 on Linux, becomes code -17.
    const int error = copyFileNoReplace(source, folder, name);
    return error ? SnapshotStatus::failure(error) : SnapshotStatus::success();
}

SnapshotStatus LinuxSnapshotSession::backupComplete() { return SnapshotStatus::success(); }

SnapshotStatus LinuxSnapshotSession::deleteSnapshot(const QByteArray &id)
{
    // remove() counts the entries it took out, so deleting the same id again fails.
    if (m_snapshots.remove(id) == 0)
        return SnapshotStatus::failure(EINVAL);
    return SnapshotStatus::success();
}

}
