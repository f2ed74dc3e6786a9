// The staging cache db/dlc.db: files a producer has posted to a queue it has not committed
// yet, one row each in pnt_cache. Staged user downloads survive a restart; staged sync
// downloads are removed at every open.
//
// A child of the download queue, living on the engine thread with it; the queue is its only
// user and the connection "DLCACHE" is used by no other object.
#pragma once

#include "downloadsqlitefile.h"
#include "pdlq.h"

#include <QObject>

namespace PDownload {

class PDownloadCache : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kConnectionName = "DLCACHE";

    explicit PDownloadCache(QObject *parent = nullptr);

    void setDataFolder(const QString &folder) { m_file.setDataFolder(folder); }
    QString filePath() const { return m_file.path(); }
    // True at once when open; else opens the file, adds the columns of newer versions and
    // removes staged sync downloads. False when the file could not be opened.
    bool init();
    bool unload();
    bool isInitialized() const { return m_initialized; }

    // Around a sync commit, so that its many deletes cost one write.
    bool beginTransaction() { return m_file.db().transaction(); }
    bool endTransaction(bool commit) { return commit ? m_file.db().commit() : m_file.db().rollback(); }

    bool addToCache(const PDLq &record);
    // One staged file of the queue, or the invalid record when none is staged (and on
    // failure, which also sets *error).
    PDLq getFromCache(const QString &queueId, bool *error);
    bool dropFromCache(const PDLq &record);
    bool dropCache(const QString &queueId);
    // Staged files of the queue; -1 when the count failed.
    qint64 countInCache(const QString &queueId);

private:
    bool createTable();
    bool upgrade();
    bool removeSyncDownloads();

    DownloadSqliteFile m_file;
    bool m_initialized = false;
};

}
