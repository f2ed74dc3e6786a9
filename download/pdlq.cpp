/*
 * Holds one download as a value, together with the text forms of its status and type. A record is
 * built from listing data or from a database row, and setRevision() derives its key from remote
 * path, name and revision. Path changes go through replacePathPrefix(), which moves the remote
 * path and rebuilds the relative and local ones from it. The timestamp pair lets a caller notice
 * that the local file was changed between capture and check.
 */
#include "pdlq.h"

#include "pnsettings.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

namespace {

constexpr qint64 kLatestStorableTime = 4294967294LL; // 2^32 - 2; 2^32 - 1 is an unreadable time

// Indexed by the status value, so the order must match the status enum; the texts are also what
// downloadStatusFromString() compares with.
const char *const kStatusNames[] = {"Invalid", "Parsed", "Comitted", "Cached", "Prepared",
                                    "Started", "Completed", "Verified", "DownloadError"};

// Latin-1 bytes of the path; a path with a character above U+00FF is keyed on its UTF-8 bytes,
// since turning such characters into "?" makes different names of one length collide.
QByteArray keyBytes(const QString &text)
{
    // One character above U+00FF switches the whole text to UTF-8: "ä" (U+00E4) stays a single
    // byte, but beside "Ł" (U+0141) it takes two.
    for (const QChar c : text) {
        if (c.unicode() > 0xff)
            return text.toUtf8();
    }
    return text.toLatin1();
}

QString lastSection(const QString &path)
{
    // Empty parts are skipped, so "/Docs/a/" gives "a" and "/" gives an empty name.
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.isEmpty() ? QString() : parts.last();
}

bool isStrictlyBelow(const QString &prefix, const QString &path)
{
    if (path.size() <= prefix.size())
        return false;
    if (prefix.endsWith(QLatin1Char('/')))
        return path.startsWith(prefix);
    // The added slash keeps siblings apart: "/Docs" holds "/Docs/a" but not "/Docs2/a".
    return path.startsWith(prefix + QLatin1Char('/'));
}

qint64 modifiedSecs(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

bool exists(const QString &path)
{
    // A link whose target is missing counts as existing, because QFileInfo::exists() follows links
    // and would deny it.
    return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink());
}

}

namespace PDownload {

QString downloadStatusToString(int status)
{
    if (status < StatusInvalid || status > StatusDownloadError)
        return QStringLiteral("Invalid Status");
    return QString::fromLatin1(kStatusNames[status]);
}

QString downloadTypeToString(int type)
{
    switch (type) {
    case UserDownload:
        return QStringLiteral("UserDownload");
    case SyncDownload:
        return QStringLiteral("SyncDownload");
    default:
        return QStringLiteral("InvalidDownloadType");
    }
}

int downloadStatusFromString(const QString &text)
{
    // Only the names from Parsed to Verified are recognised. Other text, including "Invalid" and
    // "DownloadError", reads as StatusInvalid.
    for (int status = StatusParsed; status <= StatusVerified; ++status) {
        if (text == QLatin1String(kStatusNames[status]))
            return status;
    }
    return StatusInvalid;
}

int downloadTypeFromString(const QString &text)
{
    if (text == QLatin1String("UserDownload"))
        return UserDownload;
    if (text == QLatin1String("SyncDownload"))
        return SyncDownload;
    return InvalidDownloadType;
}

QString downloadTempPath(const QString &path)
{
    // Appended to the full path, so the temporary file sits in its target's folder and a move
    // between the two stays within that folder.
    return path + QStringLiteral(".peltoskydownload");
}

QFileInfo downloadTempFileInfo(const QString &path)
{
    return QFileInfo(downloadTempPath(path));
}

QString downloadBaseUrl()
{
    return PNSettings::instance()->baseUrl();
}

}

PDLq::PDLq(int type, const QString &name, const QString &queueId, qint64 folderId,
           const PeltoCommon::Owner &owner)
    : m_name(name), m_valid(true), m_queueId(queueId), m_folderId(folderId), m_status(PDownload::StatusParsed),
      m_type(type), m_owner(owner)
{
}

PDLq::PDLq(int type, const QString &remotePath, const QString &localPath, const QString &relativePath,
           const QString &checksum, int revision, qint64 modified, qint64 created, qint64 remoteSize)
    : m_remotePath(remotePath), m_localPath(localPath), m_relativePath(relativePath), m_remoteSize(remoteSize),
      m_name(lastSection(remotePath)), m_checksum(checksum), m_created(created), m_modified(modified),
      m_revision(revision), m_valid(true), m_status(PDownload::StatusParsed), m_type(type)
{
}

PDLq::PDLq(const QSqlRecord &row) : m_valid(true)
{
    readSqlRecord(row);
}

// The given type serves rows without a pnc_type column; where the column exists, its value
// replaces it.
PDLq::PDLq(int type, const QSqlRecord &row) : m_valid(true), m_type(type)
{
    readSqlRecord(row);
}

void PDLq::setModified(qint64 secs)
{
    // A value outside the range leaves the earlier time in place: 0 and 4294967295 are ignored,
    // 4294967294 is stored.
    if (secs >= 1 && secs <= kLatestStorableTime)
        m_modified = secs;
}

void PDLq::setRevision(int revision)
{
    m_revision = revision;
    QCryptographicHash md5(QCryptographicHash::Md5);
    // The key covers the path and name as they are now, so both must be set before this call. Path
    // "/Docs/a.txt", name "a.txt" and revision 3 hash the bytes "/Docs/a.txt/a.txt3".
    md5.addData(keyBytes(m_remotePath + QLatin1Char('/') + m_name));
    md5.addData(QByteArray::number(revision));
    m_key = QString::fromLatin1(md5.result().toHex());
}

QString PDLq::localFolder() const
{
    const int slash = m_localPath.lastIndexOf(QLatin1Char('/'));
    // "/home/a.txt" gives "/home"; a file directly below the root, like a path without a slash,
    // gives an empty string.
    return slash < 0 ? QString() : m_localPath.left(slash);
}

bool PDLq::matchesPaths(const PDLq &other) const
{
    return m_remotePath == other.m_remotePath && m_localPath == other.m_localPath;
}

bool PDLq::replacePathPrefix(const QString &oldPrefix, const QString &newPrefix, const QString &localBase,
                             const QString &remoteBase)
{
    // The folder or file itself may be what moved, so an exact match counts; a record outside the
    // old prefix stays untouched and yields false.
    if (m_remotePath == oldPrefix)
        m_remotePath = newPrefix;
    else if (isStrictlyBelow(oldPrefix, m_remotePath))
        m_remotePath.replace(oldPrefix, newPrefix);
    else
        return false;
    // Cut by length alone, so remoteBase must be a prefix of the new remote path. With
    // "/Papers/a.txt" and base "/Papers", 13 - 7 = 6 characters remain, "/a.txt", and local base
    // "/home/u" makes "/home/u/a.txt".
    m_relativePath = m_remotePath.right(qMax(0, m_remotePath.size() - remoteBase.size()));
    m_localPath = localBase + m_relativePath;
    return true;
}

void PDLq::capturePreviousTimestamp()
{
    // The flag tells "no file there" from a file whose time is really 0.
    m_hasPreviousTimestamp = exists(m_localPath);
    m_previousTimestamp = m_hasPreviousTimestamp ? modifiedSecs(m_localPath) : 0;
}

bool PDLq::localChangedSinceCapture() const
{
    // A file that appeared after the capture, or has vanished since, is not reported as changed;
    // without two times there is nothing to compare.
    if (!m_hasPreviousTimestamp || !exists(m_localPath))
        return false;
    // Any difference counts, also a time that went backwards, as when an older copy is put in
    // place.
    return modifiedSecs(m_localPath) != m_previousTimestamp;
}

void PDLq::readSqlRecord(const QSqlRecord &row)
{
    // Columns are looked up by name and absent ones leave their members as they were, so queries
    // that select different columns can share this reader.
    const auto has = [&row](const char *column) { return row.indexOf(QLatin1String(column)) >= 0; };
    const auto value = [&row](const char *column) { return row.value(QLatin1String(column)); };

    if (has("pnc_id"))
        m_id = value("pnc_id").toLongLong();
    if (has("pnc_type"))
        m_type = PDownload::downloadTypeFromString(value("pnc_type").toString());
    if (has("pnc_remotepath")) {
        m_remotePath = value("pnc_remotepath").toString();
        // The name is derived from the path here, and the key needs both; keep this step ahead of
        // pnc_revision.
        m_name = lastSection(m_remotePath);
    }
    if (has("pnc_remotesize"))
        m_remoteSize = value("pnc_remotesize").toLongLong();
    if (has("pnc_localpath"))
        m_localPath = value("pnc_localpath").toString();
    if (has("pnc_localsize"))
        m_localSize = value("pnc_localsize").toLongLong();
    if (has("pnc_relativepath"))
        m_relativePath = value("pnc_relativepath").toString();
    if (has("pnc_created"))
        m_created = value("pnc_created").toLongLong();
    if (has("pnc_modified"))
        m_modified = value("pnc_modified").toLongLong();
    if (has("pnc_queueid"))
        m_queueId = value("pnc_queueid").toString();
    if (has("pnc_checksum"))
        m_checksum = value("pnc_checksum").toString();
    if (has("pnc_status"))
        m_status = PDownload::downloadStatusFromString(value("pnc_status").toString());
    if (has("pnc_revision"))
        setRevision(value("pnc_revision").toInt());
    if (has("pnc_folderid"))
        m_folderId = value("pnc_folderid").toLongLong();
    if (has("pnc_prevts")) {
        const qint64 stamp = value("pnc_prevts").toLongLong();
        // A NULL column converts to 0, so NULL, zero and negative stamps all mean that no earlier
        // local file was recorded.
        m_hasPreviousTimestamp = stamp > 0;
        m_previousTimestamp = stamp > 0 ? stamp : 0;
    }
    if (has("pnc_owner"))
        m_owner = PeltoCommon::Owner::fromString(value("pnc_owner").toString());
}

QString PDLq::toString() const
{
    return QStringLiteral("DownloadQueueFile %1 - %2 bytes").arg(m_localPath).arg(m_remoteSize);
}
