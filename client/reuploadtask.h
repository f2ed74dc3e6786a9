// The maintenance jobs the service assigns to this client at start-up: a login token, the
// list of job identifiers, then the handler of every identifier the client knows, one
// after another in list order.
#pragma once

#include "ptoken.h"
#include "pftptask.h"
#include "reuploaddotask.h"

#include <QMap>
#include <QSet>
#include <QTimer>

#include <functional>

namespace PFTP {

// "https://" and the service's fixed API host, where the server-task requests go;
// replaceable for tests.
QString serverTaskBase();
void setServerTaskBase(const QString &base);

// Creates the task that carries out one client task identifier.
using ClientTaskFactory = std::function<PftpTask *(const QString &token, QNetworkAccessManager *, PftpTask *parent)>;
// Identifier to factory. "UPLOAD_CHECKSUMS" is built in; the device check registers
// "DEVICE_CHECK" where it is built.
QMap<QString, ClientTaskFactory> &clientTaskHandlers();

// Asks the token store for a login token. The store keeps trying when none can be had (a
// web host that does not answer, no user name yet); the task gives up after its time-out,
// so that whoever waits for it goes on.
class GetTokenTask : public PftpTask
{
    Q_OBJECT

public:
    static constexpr int kDefaultTimeoutMs = 60000;

    explicit GetTokenTask(QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("GetTokenTaska"); }

    // The time-out of tasks made afterwards (tests shorten it).
    static void setDefaultTimeout(int milliseconds);
    static int defaultTimeout();

public slots:
    void receiveToken(PToken token);

private:
    void timedOut();

    QTimer m_timeout;
};

class GetStartupTaskList : public PftpTask
{
    Q_OBJECT

public:
    GetStartupTaskList(const QString &token, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("GetStartupTaskList"); }

private slots:
    void finishedNetwork();
};

class ReUploadReportTask : public PftpTask
{
    Q_OBJECT

public:
    ReUploadReportTask(const QString &token, const QString &report, QNetworkAccessManager *manager,
                       QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("ReUploadReportTask"); }

private slots:
    void finishedNetwork();

private:
    QByteArray m_report;
};

class ReUploadTask : public PftpTask
{
    Q_OBJECT

public:
    explicit ReUploadTask(QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("RemoteMaintananceTask"); }
    bool handleChild(PftpTask *child) override;

signals:
    void addDownload(PFTP::ReuploadRow row);
    void updatedUpload(PFTP::ReuploadRow row, int action);
    void removeDownload(PFTP::ReuploadRow row);

private:
    // Runs `task` right after `after`, before whatever was to follow it.
    static void insertAfter(PftpTask *after, PftpTask *task);
    // A handler that ended: the first failure stays the composite's outcome.
    void handlerEnded(PftpTask *child);

    QString m_token;
    QSet<PftpTask *> m_handlers;
    bool m_handlerFailed = false;
};

}
