// One folder of a backup folder's tree: a row of pnt_folder, linked to its parent by id and
// keyed by the digest of its absolute path.
#pragma once

#include <QMetaType>
#include <QString>

class QFileInfo;
class QSqlRecord;

class PNDFolder
{
public:
    PNDFolder();
    // A folder on disk; not valid (and logged) when the entry is not a folder.
    explicit PNDFolder(const QFileInfo &folder);
    PNDFolder(const PNDFolder &other) = default;
    PNDFolder &operator=(const PNDFolder &other) = default;

    // The row key of a folder's absolute path. A path that Latin-1 can spell keeps the digest
    // of its Latin-1 text, as stored keys have always been made; any other path is digested
    // as UTF-8 behind a NUL byte, so that names differing only in characters outside Latin-1
    // (Cyrillic, CJK) no longer share one key, and no Latin-1 key (which never holds a NUL)
    // can equal one of these.
    static QString pathHash(const QString &absolutePath);

    void readRecord(const QSqlRecord &record);

    bool isValid() const { return m_valid; }
    qint64 id() const { return m_id; }
    qint64 parentId() const { return m_parentId; }
    QString name() const { return m_name; }
    QString path() const { return m_path; }
    QString fullPath() const { return m_fullPath; }
    QString hash() const { return m_hash; }
    bool isHidden() const { return m_hidden; }

    void setId(qint64 id) { m_id = id; }
    void setParentId(qint64 id) { m_parentId = id; }

private:
    void rebuildFullPath();

    bool m_valid = false;
    qint64 m_id = -1;
    qint64 m_parentId = -1;
    QString m_name;
    QString m_path;
    QString m_fullPath;
    QString m_hash;
    bool m_hidden = false;
};

Q_DECLARE_METATYPE(PNDFolder)
