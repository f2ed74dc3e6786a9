// Turns a restore selection into download records: the files the user picked, and every
// file of the change log of each folder the user picked, read while it streams in. All go
// to the download queue under one queue id derived from the selection.
#pragma once

#include "pdlq.h"
#include "xmlpullreader.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>
#include <string>

class QNetworkAccessManager;
class QNetworkReply;

namespace PDownload {

// One folder's change-log request and the state of its reading.
class PChangeLogRequest
{
public:
    explicit PChangeLogRequest(const QString &remotePath) : m_remotePath(remotePath) {}

    QString remotePath() const { return m_remotePath; }
    bool isDone() const { return m_done; }
    bool isCancelled() const { return m_cancelled; }

private:
    friend class PDownloadParser;

    QString m_remotePath;
    PSync::XmlPullReader m_reader;
    // The reply passed a bound of the reader: it was aborted and the restore fails.
    bool m_refused = false;
    bool m_done = false;
    std::unique_ptr<PDLq> m_current;
    std::string m_element;
    QString m_basePath;
    bool m_haveBasePath = false;
    bool m_awaitBasePath = false;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
};

class PDownloadParser : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFlushSize = 20;
    static constexpr int kReadBufferSize = 1024;

    // Where the records go: the download queue's static post functions. The download
    // engine installs them when its queue exists; tests install their own.
    using AddToQueue = std::function<bool(const PDLq &)>;
    using DropQueue = std::function<void(const QString &)>;
    static void setDownloadQueue(const AddToQueue &add, const DropQueue &drop);

    explicit PDownloadParser(QObject *parent = nullptr);
    ~PDownloadParser() override;

    // Before the start, on the creating thread.
    void setIncludeDeleted() { m_includeDeleted = true; }
    void addFiles(const QList<PDLq> &files);
    void addRequest(const QString &remotePath);

    QString queueId() const { return m_queueId; }
    qint64 fileCount() const { return m_fileCount; }
    qint64 byteCount() const { return m_byteCount; }

signals:
    void parseProgress(qint64 files, qint64 bytes);
    void completedParsing(bool failed, const QString &queueId, qint64 files, qint64 bytes);
    void cancelDownloadPreparedFiles(const QString &queueId);

public slots:
    void startLoading();
    void stoprightnow();
    void startRequest(PDownload::PChangeLogRequest *request);
    void requestHasData();
    void requestFinished();

private:
    PChangeLogRequest *requestOf(QNetworkReply *reply) const;
    void readChangeLog(PChangeLogRequest *request);
    bool feed(PChangeLogRequest *request, const QByteArray &bytes);
    void finishRecord(PChangeLogRequest *request);
    void accept(const PDLq &record);
    void flush();
    void post(PDLq record);
    void endOfAllRequests();
    // Drops what was posted under the queue id, once.
    void dropStaged();

    QList<PDLq> m_pending;
    // In the order the folders were added: the queue id must not depend on hash order.
    QList<PChangeLogRequest *> m_requestOrder;
    QHash<QString, PChangeLogRequest *> m_requests;
    QHash<QString, QString> m_replyPaths;
    qint64 m_fileCount = 0;
    qint64 m_byteCount = 0;
    bool m_includeDeleted = false;
    QNetworkAccessManager *m_manager = nullptr;
    QString m_queueId;
    QString m_user;
    bool m_ended = false;
    bool m_stopRequested = false;
    bool m_dropped = false;
};

}
