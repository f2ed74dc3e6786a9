// What the path-state watcher and the shared-folder manager read and ask of the folder cache:
// whether a folder is known, its state, and the row id of a folder (made on disk and in the
// database when missing). The cache announces a folder whose state changed by stateChanged.
//
// PSyncFolderCacheAccess puts the folder cache of the sync state store behind this interface
// (the form the sync event queue hands out). PDatabaseFolderCache answers the same from the
// sync database's folder rows, one indexed look-up a question, where no cache is loaded (the
// Explorer link's benchmark). Both live on the sync thread with what they borrow.
#pragma once

#include "psyncfolder.h"

#include <QObject>
#include <QString>

namespace PDao {
class PSyncDatabase;
}

namespace PSync {

class PFolderCacheAccess : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool hasFolder(const QString &localPath) = 0;
    // NotUpdated for a folder it does not hold.
    virtual FolderState folderState(const QString &localPath) = 0;
    // The folder's row id; 0 or less when it could not be made.
    virtual qint64 folderIdForPath(const QString &localPath) = 0;

signals:
    void stateChanged(QString path);
};

class PSyncFolderCache;

class PSyncFolderCacheAccess : public PFolderCacheAccess
{
    Q_OBJECT
public:
    // The cache is borrowed and must outlive this object.
    explicit PSyncFolderCacheAccess(PSyncFolderCache *cache, QObject *parent = nullptr);

    bool hasFolder(const QString &localPath) override;
    FolderState folderState(const QString &localPath) override;
    // Made on disk and in the database when missing (getOrCreateFolderId).
    qint64 folderIdForPath(const QString &localPath) override;
    PSyncFolderCache *cache() const { return m_cache; }

private:
    PSyncFolderCache *m_cache;
};

class PDatabaseFolderCache : public PFolderCacheAccess
{
    Q_OBJECT
public:
    explicit PDatabaseFolderCache(PDao::PSyncDatabase *db, QObject *parent = nullptr);

    // Nothing to load: every answer is read from the rows.
    bool initialize() { return m_db != nullptr; }

    bool hasFolder(const QString &localPath) override;
    FolderState folderState(const QString &localPath) override;
    qint64 folderIdForPath(const QString &localPath) override;
    // Stores a folder's state and announces it.
    bool setFolderState(const QString &localPath, FolderState state);

private:
    PSyncFolder row(const QString &localPath);

    PDao::PSyncDatabase *m_db;
};

}
