// The sync engine's request for the files of the sync device whose stored content is
// incomplete or corrupt: runs the service's incomplete-file check and hands on the remote
// path of each file it reports, so that the file is uploaded again. A check refused with
// 401 or 423 is parked by the request client and run again with a new task.
#pragma once

#include "pftperrorhelper.h"

#include <QObject>
#include <QPointer>
#include <QString>

class PNFile;
class QNetworkAccessManager;

namespace PFTP {
class IncompleteCheck;
}

namespace PSync {

class PIncompletecheckrequest : public QObject, public PftpErrorHelper
{
    Q_OBJECT

public:
    // The service's device that holds the sync area.
    static const QString kDevice;
    // The check's own time-out when its maker names none.
    static constexpr int kTimeoutMs = 30000;

    // The manager is the sync request client's and is not owned. The address is built on
    // the web host, the white-label profile's by default.
    // A check that exchanges nothing for `timeoutMs` ends failed.
    explicit PIncompletecheckrequest(QNetworkAccessManager *manager, const QString &webHost = QString(),
                                     int timeoutMs = kTimeoutMs, QObject *parent = nullptr);
    ~PIncompletecheckrequest() override;

    // The result, valid after completed().
    bool succeeded() const { return m_succeeded; }
    int fileCount() const { return m_fileCount; }
    QString errorText() const { return m_errorText; }

    // A new check task over the manager; the files found so far stay counted.
    bool retryRequest(QNetworkAccessManager *manager) override;
    // Fails the check: completed() follows, queued.
    void abandonRequest() override;
    QString requestDescription() const override;

signals:
    void foundIncompleteFile(QString remotePath);
    void completed();

public slots:
    void delayed_start();
    void addedFile(const PNFile *file);
    void checkFinished();

private:
    QNetworkAccessManager *m_manager;
    QString m_webHost;
    int m_timeoutMs;
    QPointer<PFTP::IncompleteCheck> m_check;
    int m_found = 0;
    int m_fileCount = 0;
    bool m_succeeded = false;
    QString m_errorText;
};

}
