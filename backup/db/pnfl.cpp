/*
 * Builds file rows from a scan or from a database record, and carries state between the two. A
 * scan takes size and times from one statx call, with QFileInfo as the fallback in one
 * constructor, and keys the row by a digest of its path. Scanned and stored values are joined by
 * mergeFrom or takeStoredState, and applyRevision records what the service reports after an
 * upload. A freshly scanned row starts with revision 0 and no checksum.
 */
#include "pnfl.h"

#include "pndaocore.h"
#include "pnfilerevision.h"
#include "plog.h"
#include "systemutils.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

#include <fcntl.h>
#include <sys/stat.h>

using PNDAOCore::readColumn;

namespace {

QString sha1Hex(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

qint64 secondsOf(const QDateTime &when)
{
    // Stored as unsigned 32-bit seconds, as the table has always held them.
    return when.isValid() ? qint64(uint(when.toSecsSinceEpoch())) : 0;
}

qint64 secondsOf(const struct statx_timestamp &when)
{
    // As QDateTime counts them: whole milliseconds, then seconds towards zero.
    const qint64 msecs = qint64(when.tv_sec) * 1000 + when.tv_nsec / 1000000;
    // Division truncates: half a second before 1970 is tv_sec -1 with 500000000 ns, so -500 ms,
    // which gives 0 and not -1. A whole second before 1970 gives -1, which the cast wraps to
    // 4294967295.
    return qint64(uint(msecs / 1000));
}

}

// Straight from the file system, in one call: QFileInfo hands its times out as local
// QDateTimes, and every conversion of those re-reads the time zone (a stat of /etc/localtime
// each), by far the dearest step of a scan; and its size would cost a stat of its own.
bool PNFL::readDiskState(int folderFd, const char *name, bool followLinks, DiskState *state)
{
    struct statx st;
    if (::statx(folderFd, name, followLinks ? 0 : AT_SYMLINK_NOFOLLOW,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_BTIME | STATX_CTIME | STATX_MTIME, &st) != 0)
        return false;
    const unsigned needed = STATX_TYPE | STATX_MODE | STATX_UID | STATX_SIZE | STATX_CTIME | STATX_MTIME;
    // statx may succeed and still leave fields unfilled; stx_mask tells which ones hold data.
    // Birth time is not demanded, since some file systems have none and the change time replaces
    // it.
    if ((st.stx_mask & needed) != needed)
        return false;
    state->size = qint64(st.stx_size);
    // No birth time (or none recorded): the metadata change stands in, as for QFileInfo.
    const bool born = (st.stx_mask & STATX_BTIME) && (st.stx_btime.tv_sec != 0 || st.stx_btime.tv_nsec != 0);
    state->created = secondsOf(born ? st.stx_btime : st.stx_ctime);
    state->modified = secondsOf(st.stx_mtime);
    state->mode = st.stx_mode;
    state->owner = st.stx_uid;
    return true;
}

PNFL::PNFL() = default;

PNFL::PNFL(const QFileInfo &file) : PNFL(file, parentPathHash(file), parentFolderPath(file.path())) {}

PNFL::PNFL(const QFileInfo &file, const QString &folderHash, const QString &parentFolder)
    : m_folderid(-1),
      m_id(-1),
      m_name(file.fileName()),
      m_path(file.path()),
      m_hash(pathHash(m_path, m_name)),
      m_phash(folderHash),
      m_suffix(file.suffix()),
      m_parentfolder(parentFolder)
{
    DiskState disk;
    // Links are followed, so size and times are those of the target.
    if (readDiskState(AT_FDCWD, QFile::encodeName(file.filePath()).constData(), true, &disk)) {
        m_size = disk.size;
        m_created = disk.created;
        m_modified = disk.modified;
        return;
    }
    m_size = file.size();
    QDateTime born = file.birthTime();
    if (!born.isValid())
        born = file.metadataChangeTime();
    m_created = secondsOf(born);
    m_modified = secondsOf(file.lastModified());
}

PNFL::PNFL(const QString &folderPath, const QString &name, const QString &folderHash, const QString &parentFolder,
           const DiskState &disk)
    : m_folderid(-1),
      m_id(-1),
      m_name(name),
      m_path(folderPath),
      m_hash(pathHash(folderPath, name)),
      m_phash(folderHash),
      m_parentfolder(parentFolder),
      m_size(disk.size),
      m_created(disk.created),
      m_modified(disk.modified)
{
    // As QFileInfo::suffix: what follows the last "." of the name.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "a.tar.gz" gives "gz", ".profile" gives "profile", and "name." or a name without a dot gives
    // an empty suffix.
    if (dot >= 0)
        m_suffix = name.mid(dot + 1);
}

// A column that readColumn does not deliver keeps its class default, so a record without an id
// yields 0, not the -1 of a scanned file.
PNFL::PNFL(const QSqlRecord &record)
{
    QVariant v;
    if (readColumn(record, "id", &v))
        m_id = v.toLongLong();
    if (readColumn(record, "name", &v))
        m_name = v.toString();
    if (readColumn(record, "path", &v))
        m_path = v.toString();
    if (readColumn(record, "hash", &v))
        m_hash = v.toString();
    if (readColumn(record, "phash", &v))
        m_phash = v.toString();
    if (readColumn(record, "chksum", &v))
        m_chksum = v.toString();
    if (readColumn(record, "size", &v))
        m_size = v.toLongLong();
    if (readColumn(record, "created", &v))
        m_created = qint64(v.toUInt());
    if (readColumn(record, "modified", &v))
        m_modified = v.toLongLong();
    if (readColumn(record, "mp", &v))
        m_mp = v.toLongLong();
    if (readColumn(record, "revision", &v))
        m_revision = v.toLongLong();
    if (readColumn(record, "nextupload", &v))
        m_nextupload = v.toLongLong();
    if (readColumn(record, "parentfolder", &v))
        m_parentfolder = v.toString();
    if (readColumn(record, "folderid", &v))
        m_folderid = v.toLongLong();
}

QString PNFL::pathHash(const QFileInfo &file)
{
    return pathHash(file.path(), file.fileName());
}

QString PNFL::pathHash(const QString &folderPath, const QString &fileName)
{
    // Slashes are not collapsed: a file in "/" is digested as "//a.txt". The path must be spelled
    // the same way at each call, or the keys differ.
    return sha1Hex(folderPath + QDir::separator() + fileName);
}

QString PNFL::parentPathHash(const QFileInfo &file)
{
    return parentPathHash(file.path());
}

QString PNFL::parentPathHash(const QString &folderPath)
{
    // Equal to PNDFolder::pathHash for plain ASCII paths but not beyond: "/é" is digested there as
    // Latin-1 bytes, here as UTF-8. The two keys cannot stand in for each other.
    return sha1Hex(folderPath);
}

bool PNFL::isValid() const
{
    return !m_name.isEmpty() && !m_path.isEmpty() && !m_hash.isEmpty();
}

// The row id, the next upload time and the suffix stay. Folder id and mountpoint are overwritten,
// so set them on the scanned file first, or its -1 and 0 land in the stored row.
void PNFL::mergeFrom(const PNFL &other)
{
    m_name = other.m_name;
    m_path = other.m_path;
    m_hash = other.m_hash;
    m_phash = other.m_phash;
    m_chksum = other.m_chksum;
    m_size = other.m_size;
    m_created = other.m_created;
    m_modified = other.m_modified;
    m_mp = other.m_mp;
    // A scanned file has revision 0, so a stored 5 stays 5; the revision can only grow here.
    if (other.m_revision > m_revision)
        m_revision = other.m_revision;
    m_parentfolder = other.m_parentfolder;
    m_folderid = other.m_folderid;
}

void PNFL::takeStoredState(qint64 id, qint64 revision, qint64 nextUpload)
{
    m_id = id;
    if (revision > m_revision)
        m_revision = revision;
    m_nextupload = nextUpload;
}

bool PNFL::applyRevision(const PNFileRevision &revision)
{
    static auto *log = plog::logger("PNFL");
    // A lower number is only logged and still taken over.
    if (m_revision > revision.number())
        log->warn(QStringLiteral("Revision Error for file(%1) (%2) > (%3)"), m_name, m_revision, revision.number());
    m_revision = revision.number();
    m_chksum = revision.md5();
    m_size = revision.size();
    // Must follow the assignment above: revision 7 in state CORRUPT ends as 0, while its checksum
    // and size are kept.
    if (revision.state() == QLatin1String("INCOMPLETE") || revision.state() == QLatin1String("CORRUPT"))
        m_revision = 0;
    return true;
}
