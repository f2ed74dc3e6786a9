/*
 * Runs one batch of file copies through a Requester and decides from the files on disk, not from
 * the reply alone, which copies count. The constructor picks the folder, startCopying() fills
 * m_sent with the operations that go out, and copyingFinished() judges those, clears away the rest
 * and emits the result. Without a usable folder the same path runs with no Requester.
 * m_requestStart links the two halves: it is set before the request and is the yardstick for a
 * copy's age afterwards.
 */
#include "vssbackup.h"

#include "pnsettings.h"
#include "sizetotext.h"
#include "systemutils.h"

#include "plog.h"
#include "sysinfo/localdrives.h"
#include "sysinfo/mounttable.h"
#include "sysinfo/privatefolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QSet>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace {

plog::Logger *vssLog()
{
    static plog::Logger *const log = plog::logger("VSS");
    return log;
}

constexpr float kBytesPerGb = 1073741824.0f;
// A fresh copy was made after the request started; this much slack covers file systems that
// keep coarse times.
constexpr qint64 kFreshnessSlackMs = 2000;

const char *const kTempCopyFolder = "shadowcopies";

}

VssBackup::VssBackup(const QList<PCopyFileOperation *> &operations, QObject *parent)
    : QObject(parent), m_operations(operations)
{
    PCopyFileOperation::registerMetaType();
    chooseCopyLocation();
}

// Covers destruction while a request is still open; after a normal finish the pointer is already
// null.
VssBackup::~VssBackup()
{
    delete m_requester;
}

// The user id keeps the folders of several users on one drive apart: "/media/disk" and user 1000
// give "/media/disk/.pelto-shadowcopies-1000".
QString VssBackup::driveCopyFolder(const QString &root)
{
    const QString top = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return top + QStringLiteral(".pelto-shadowcopies-%1").arg(::geteuid());
}

QList<VssBackup::Candidate> VssBackup::candidates() const
{
    QList<Candidate> list;
    const QString temp = PNSettings::instance()->tempFolder();
    list.append({temp, temp + QLatin1Char('/') + QLatin1String(kTempCopyFolder)});
    const Platform::MountTable mounts = Platform::MountTable::current();
    const auto tempMount = mounts.mountOf(temp);
    for (const QString &root : Platform::localDriveRoots()) {
        // The temp folder's entry already measures this volume, so its root would only repeat the
        // same free space.
        if (tempMount && tempMount->mountPoint == root)
            continue;
        list.append({root, driveCopyFolder(root)});
    }
    return list;
}

void VssBackup::chooseCopyLocation()
{
    qint64 total = 0;
    for (const PCopyFileOperation *operation : qAsConst(m_operations))
        total += operation->row ? operation->row->size() : 0;
    // The spare room is 512 MiB, so a batch of 1 GiB needs a volume with more than 1.5 GiB free.
    // Operations without a row add nothing to the total.
    const qint64 needed = total + kSpareBytes;
    for (const Candidate &candidate : candidates()) {
        const float free = freeSpaceGb(candidate.measured) * kBytesPerGb;
        if (float(needed) < free) {
            vssLog()->trace("Required space for copy found: %1 required and %2 availiable %3 location",
                            sizeToText(total), sizeToText(qint64(free)), candidate.measured);
            if (Platform::ensurePrivateFolder(candidate.folder)) {
                m_copyLocation = candidate.folder;
                break;
            }
            // Room alone is not enough: if the private folder cannot be made, the search goes on
            // with the next candidate.
            vssLog()->error("Could not make a private folder for copies at %1", candidate.folder);
            continue;
        }
        vssLog()->trace("Required space not found: %1 required %2 availiable %3  location", sizeToText(total),
                        sizeToText(qint64(free)), candidate.measured);
    }
    // Also true when volumes had room but none gave a private folder, so that case is reported as
    // NotEnoughSpace too.
    m_noSpace = m_copyLocation.isEmpty() || !QFileInfo::exists(m_copyLocation);
}

void VssBackup::startCopying()
{
    if (m_noSpace) {
        for (PCopyFileOperation *operation : qAsConst(m_operations))
            operation->copied = false;
        // Queued, so that completedCopy() is emitted from the event loop and not while the caller
        // is still inside startCopying().
        QMetaObject::invokeMethod(this, &VssBackup::copyingFinished, Qt::QueuedConnection);
        return;
    }
    vssLog()->trace("StartCopying...");
    // Taken before old files are cleared and the request goes out, so a copy made for this request
    // cannot be older than it.
    m_requestStart = QDateTime::currentDateTimeUtc();
    QStringList files;
    QSet<QString> names;
    for (PCopyFileOperation *operation : qAsConst(m_operations)) {
        operation->copied = false;
        if (names.contains(operation->fileName)) {
            // No path either: the one it would have belongs to the file sent under that name.
            operation->copyPath.clear();
            vssLog()->trace("Holding back %1 for a later batch: its name is taken in this one", operation->sourcePath);
            continue;
        }
        operation->copyPath = m_copyLocation + QLatin1Char('/') + operation->fileName;
        // Whatever lies at the path is a leftover: only a copy made now will be taken.
        const QFileInfo existing(operation->copyPath);
        // exists() follows links and is false for a dangling one, hence the extra isSymLink()
        // test. An operation whose path cannot be cleared stays out of m_sent, so it is neither
        // requested nor judged, and its name is not marked as taken.
        if ((existing.exists() || existing.isSymLink()) && !QFile::remove(operation->copyPath)) {
            vssLog()->error("Could not clear %1 for a new copy", operation->copyPath);
            continue;
        }
        names.insert(operation->fileName);
        m_sent.append(operation);
        files << (operation->row ? operation->row->fullPath() : operation->sourcePath);
    }
    m_requester = new Requester;
    m_requester->setSettings(m_linkSettings);
    m_requester->setDestination(m_copyLocation);
    m_requester->setFiles(files);
    connect(m_requester, &Requester::finished, this, &VssBackup::copyingFinished);
    QMetaObject::invokeMethod(m_requester, &Requester::startChecking, Qt::QueuedConnection);
}

// lstat() looks at the entry itself, so a link at the copy path is refused even if its target
// would fit. The file must also belong to the effective user.
bool VssBackup::isFreshCopy(const PCopyFileOperation *operation) const
{
    struct stat copy;
    if (::lstat(QFile::encodeName(operation->copyPath).constData(), &copy) != 0 || !S_ISREG(copy.st_mode)
        || copy.st_uid != ::geteuid()) {
        return false;
    }
    // The change time is used because a copy may carry over the modified time of its source. For a
    // request started at 10000 ms, a change at 8000 passes and one at 7999 does not.
    const qint64 changedMs = qint64(copy.st_ctim.tv_sec) * 1000 + copy.st_ctim.tv_nsec / 1000000;
    if (changedMs + kFreshnessSlackMs < m_requestStart.toMSecsSinceEpoch())
        return false;
    return QFileInfo(operation->sourcePath).size() == qint64(copy.st_size);
}

// A directory at the path is left alone. A failed removal is only logged and does not alter the
// batch's state.
void VssBackup::removeStaleCopy(const PCopyFileOperation *operation) const
{
    if (operation->copyPath.isEmpty())
        return;
    const QFileInfo copy(operation->copyPath);
    if ((copy.exists() || copy.isSymLink()) && !copy.isDir() && !QFile::remove(operation->copyPath))
        vssLog()->error("Could not remove %1", operation->copyPath);
}

bool VssBackup::takeCopies(bool logEach)
{
    bool any = false;
    for (PCopyFileOperation *operation : qAsConst(m_sent)) {
        // Judged for each operation without stopping at the first success, since the caller needs
        // every copied flag set. Failures are logged even when logEach is false.
        operation->copied = isFreshCopy(operation);
        any = any || operation->copied;
        const QString copy = QFileInfo(operation->copyPath).absoluteFilePath();
        const QString source = operation->row ? operation->row->fullPath() : operation->sourcePath;
        if (operation->copied && logEach)
            vssLog()->trace("CopyingFinished Success %2 > %1", copy, source);
        else if (!operation->copied)
            vssLog()->trace("CopyingFinished fail %2 > %1", copy, source);
    }
    return any;
}

void VssBackup::copyingFinished()
{
    // Makes a second call harmless, so the batch is reported once.
    if (m_completed)
        return;
    if (m_noSpace) {
        complete(NotEnoughSpace);
        return;
    }
    const Requester::Result result = m_requester ? m_requester->result() : Requester::None;
    CopyState state = Unknown;
    switch (result) {
    case Requester::Success: {
        const bool any = takeCopies(false);
        // Held-back operations count against Success: with three operations, two of them sharing a
        // name, two copies made give Partial. Requiring `any` matters because all_of() is true for
        // an empty list.
        const bool all = any && m_sent.size() == m_operations.size()
            && std::all_of(m_sent.cbegin(), m_sent.cend(), [](const PCopyFileOperation *o) { return o->copied; });
        state = all ? Success : (any ? Partial : ServiceFail);
        break;
    }
    case Requester::PartialSuccess:
        state = takeCopies(true) ? Partial : ServiceFail;
        break;
    // No copy is judged here, so the copied flags stay false from startCopying() and the loop
    // below removes whatever files did arrive.
    case Requester::ServiceNotFound:
    case Requester::Fail:
    case Requester::SendFailed:
    case Requester::VssFail:
    case Requester::TimedOut:
    case Requester::BadResponse:
        state = ServiceFail;
        break;
    case Requester::InvalidCopyLocation:
    case Requester::NoFilesToCopy:
        state = InvalidData;
        break;
    default:
        state = Unknown;
        break;
    }
    // A copy that is not taken would otherwise stay behind in the folder.
    for (const PCopyFileOperation *operation : qAsConst(m_sent)) {
        // Has to run before complete(), because the operations may be gone once their owner has
        // been told.
        if (!operation->copied)
            removeStaleCopy(operation);
    }
    complete(state);
    if (m_requester) {
        // This slot can be running inside the Requester's own finished() signal, so it must not be
        // deleted directly. The member is read after completedCopy(), so a receiver must not
        // delete this object within its slot.
        m_requester->deleteLater();
        m_requester = nullptr;
    }
}

void VssBackup::complete(CopyState state)
{
    // Both members are set before the signal, so a receiver can read state() and a nested
    // copyingFinished() returns at once.
    m_completed = true;
    m_state = state;
    emit completedCopy(m_operations, QPrivateSignal());
}
