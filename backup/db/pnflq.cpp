/*
 * Builds upload queue records from a backed-up file, from a file on disk for a sync upload, or
 * from a stored queue row. The backup constructor copies values already held by the file row,
 * while the sync constructors read the disk through initSync. A stored row gets its absolute path
 * rebuilt from path and name.
 */
#include "pnflq.h"

#include "pndaocore.h"
#include "pnfl.h"

#include <QDateTime>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

using PNDAOCore::readColumn;

namespace {

uint now()
{
    return uint(QDateTime::currentSecsSinceEpoch());
}

}

PNFLq::PNFLq() = default;

PNFLq::PNFLq(const QString &cmd, const PNFL &file)
    : m_queued(now()),
      m_id(-1),
      m_size(file.size()),
      m_mp(file.mp()),
      m_modified(file.modified()),
      m_nextupload(file.nextUpload()),
      m_cmd(cmd),
      m_hash(file.hash()),
      m_path(file.path()),
      m_absolutePath(file.path() + QLatin1Char('/') + file.name()),
      m_name(file.name())
{
}

PNFLq::PNFLq(const QFileInfo &file)
{
    initSync(file);
}

PNFLq::PNFLq(const QFileInfo &file, const QString &syncRoot)
{
    initSync(file);
    m_syncRoot = syncRoot;
}

void PNFLq::initSync(const QFileInfo &file)
{
    m_queued = now();
    m_id = -1;
    m_mp = -1;
    m_size = file.size();
    const QDateTime modified = file.lastModified();
    m_modified = modified.isValid() ? modified.toSecsSinceEpoch() : 0;
    m_cmd = QStringLiteral("SYNC");
    // PNFL digests file.path() as given, while the absolute path below is resolved; for a relative
    // QFileInfo the key therefore covers the relative spelling.
    m_hash = PNFL::pathHash(file);
    m_path = file.path();
    m_absolutePath = file.absoluteFilePath();
    m_name = file.fileName();
    // Set nowhere else, so backup rows and rows read from the table stay false.
    m_sync = true;
}

PNFLq::PNFLq(const QSqlRecord &record)
{
    QVariant v;
    if (readColumn(record, "id", &v))
        m_id = v.toLongLong();
    if (readColumn(record, "cmd", &v))
        m_cmd = v.toString();
    if (readColumn(record, "hash", &v))
        m_hash = v.toString();
    if (readColumn(record, "apath", &v))
        m_apath = v.toString();
    if (readColumn(record, "size", &v))
        m_size = v.toLongLong();
    if (readColumn(record, "queued", &v)) {
        // The table keeps the file's modification time in its queue-time column.
        m_queued = v.toUInt();
        m_modified = v.toLongLong();
    }
    if (readColumn(record, "attempts", &v))
        m_attempts = v.toInt();
    if (readColumn(record, "accuired", &v))
        m_acquired = v.toBool();
    if (readColumn(record, "mp", &v))
        m_mp = v.toLongLong();
    if (readColumn(record, "path", &v))
        m_path = v.toString();
    if (readColumn(record, "name", &v))
        m_name = v.toString();
    const int wait = record.indexOf(QLatin1String("waitforzerosize"));
    if (wait >= 0)
        m_waitforzerosize = record.value(wait).toInt();
    m_hasApath = !m_apath.isEmpty();
    // Needs path and name read first. A path of "/" gives "//name", as no slashes are collapsed.
    m_absolutePath = m_path + QLatin1Char('/') + m_name;
}

bool PNFLq::isValid() const
{
    // Path and name are not checked, so a record can be valid without naming a file.
    return !m_cmd.isEmpty() && !m_hash.isEmpty();
}

void PNFLq::setApath(const QString &apath)
{
    m_apath = apath;
    m_hasApath = !apath.isEmpty();
}
