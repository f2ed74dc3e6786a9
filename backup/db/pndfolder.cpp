/*
 * Fills a folder value either from a directory entry or from a database row, and makes the digest
 * used as its key. The constructor computes that key from the absolute path, while readRecord
 * takes the stored key as it stands and joins path and name into the full path again.
 */
#include "pndfolder.h"

#include "plog.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSqlRecord>
#include <QVariant>

namespace {

bool fitsLatin1(const QString &text)
{
    for (const QChar c : text) {
        // A character beyond the BMP arrives as two surrogate units, both above 0xff, so it fails
        // here too.
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

}

PNDFolder::PNDFolder() = default;

PNDFolder::PNDFolder(const QFileInfo &folder)
    : m_valid(folder.isDir()),
      m_name(folder.fileName()),
      m_path(folder.absolutePath()),
      m_fullPath(folder.absoluteFilePath()),
      m_hash(pathHash(folder.absoluteFilePath())),
      m_hidden(folder.isHidden())
{
    static auto *log = plog::logger("PNDFolder");
    if (!m_valid)
        log->error(QStringLiteral("Attempting to create dir from non-dir %1"), folder.absoluteFilePath());
}

QString PNDFolder::pathHash(const QString &absolutePath)
{
    QByteArray bytes;
    if (fitsLatin1(absolutePath)) {
        bytes = absolutePath.toLatin1();
    } else {
        bytes.append('\0');
        bytes.append(absolutePath.toUtf8());
    }
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

void PNDFolder::readRecord(const QSqlRecord &record)
{
    m_valid = true;
    // An absent or null column leaves its member untouched, so an object read twice keeps the
    // earlier value there.
    auto valueOf = [&record](const char *name, QVariant *value) {
        const int index = record.indexOf(QLatin1String(name));
        if (index < 0 || record.value(index).isNull())
            return false;
        *value = record.value(index);
        return true;
    };
    QVariant v;
    if (valueOf("pnc_id", &v))
        m_id = v.toLongLong();
    if (valueOf("pnc_parentid", &v))
        m_parentId = v.toLongLong();
    if (valueOf("pnc_name", &v))
        m_name = v.toString();
    if (valueOf("pnc_path", &v))
        m_path = v.toString();
    if (valueOf("pnc_hash", &v))
        m_hash = v.toString();
    if (valueOf("pnc_hidden", &v))
        m_hidden = v.toBool();
    rebuildFullPath();
}

void PNDFolder::rebuildFullPath()
{
    m_fullPath = m_path + QLatin1Char('/') + m_name;
    // A folder at the root has path "/", so joining gives "//home", which this turns into "/home".
    m_fullPath.replace(QLatin1String("//"), QLatin1String("/"));
}
