// A controller made as the program makes it, for tests that run its start-up against the
// local service in process: dialogs from the test, a quit that does nothing, and the real
// start-up list with login tokens from the service and each update task handed to the test
// to turn its addresses to the service.
#pragma once

#include "controller/pncontroller.h"
#include "fakedialogs.h"

#include "clientupdater.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "reuploadtask.h"
#include "startuptasks.h"

#include "localservice.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <memory>

inline std::unique_ptr<PNController> makeServiceController(const std::shared_ptr<FakeDialogs> &dialogs,
    LocalService &service, std::unique_ptr<PSync::PTokenStore> &tokens,
    const std::function<void(PFTP::UpdateTask *)> &adjustUpdate, const std::function<void()> &beforeRun = {})
{
    auto controller = std::make_unique<PNController>();
    controller->setDialogs(dialogs);
    controller->setQuitFunction([] {});
    controller->setStartupTaskFactory([&service, &tokens, adjustUpdate, beforeRun] {
        QNetworkAccessManager *manager = Pelto::PHttpConfig::networkAccessManager();
        if (beforeRun)
            beforeRun();
        // Login tokens come from the web host: this service.
        tokens = std::make_unique<PSync::PTokenStore>(manager, service.hostAndPort());
        const QList<PFTP::PftpTask *> tasks = PFTP::startupTasks(manager);
        for (PFTP::PftpTask *task : tasks) {
            if (auto *update = qobject_cast<PFTP::UpdateTask *>(task))
                adjustUpdate(update);
        }
        return tasks;
    });
    return controller;
}

// A client that was set up against the service as the user, and whose server-task host (a
// fixed address of the build) is the service too; false (with a warning) when the settings'
// base address is not the service's.
inline bool setUpClientFor(const LocalService &service, const QString &user, const QString &password)
{
    PNSettings *settings = PNSettings::instance();
    settings->setCredentials(user, password);
    settings->setPort(service.apiPort());
    settings->setSID(QStringLiteral("device-0001"));
    settings->setDevName(QStringLiteral("testhost"));
    settings->setupCompleted();
    PFTP::setServerTaskBase(service.origin());
    if (settings->baseUrl() != service.baseUrl()) {
        qWarning("the settings' base address %s is not the service's", qPrintable(settings->baseUrl()));
        return false;
    }
    return true;
}

// A client that was set up against the service as `user` on the registered computer `device`,
// backing up as changes come, with nothing newer to update to; the controller made for it,
// initialised and started, and its start-up run over. False with a warning.
inline bool startBackupClient(std::unique_ptr<PNController> &controller, const std::shared_ptr<FakeDialogs> &dialogs,
    LocalService &service, std::unique_ptr<PSync::PTokenStore> &tokens, const QString &user, const QString &password,
    const QString &device, int waitMs, const std::function<void()> &afterInit = {})
{
    if (service.adminJson("POST", QStringLiteral("/admin/accounts/%1/devices").arg(user),
                          {{"name", device}, {"type", "WORKSTATION"}})
            != 201
        || !service.putDownloadFile(QStringLiteral("versions.xml"),
                                    "<?xml version=\"1.0\"?>\n<versions><pc><number>" + QCoreApplication::applicationVersion().toLatin1()
                                        + "</number></pc></versions>\n")) {
        qWarning("the service did not take the computer or the update manifest");
        return false;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setCredentials(user, password);
    settings->setPort(service.apiPort());
    settings->setSID(QStringLiteral("device-0001"));
    settings->setDevName(device);
    settings->setUseScheduledBackup(false);
    // The build folder may lie below a hidden one.
    settings->setIncludeHidden(true);
    settings->setupCompleted();
    PFTP::setServerTaskBase(service.origin());

    controller = makeServiceController(dialogs, service, tokens, [&service](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = controller->init();
    if (initialized.failed) {
        qWarning("init: %s", qPrintable(initialized.message));
        return false;
    }
    if (afterInit)
        afterInit();
    const Pelto::InitError started = controller->start();
    if (started.failed) {
        qWarning("start: %s", qPrintable(started.message));
        return false;
    }
    PNController *running = controller.get();
    if (!QTest::qWaitFor([running] { return running->isStartupCompleted(); }, waitMs)) {
        qWarning("the start-up run did not end");
        return false;
    }
    return true;
}

// The service's answer to the user's server-task listing sent with a login token: 200 when
// it takes the token for that user, 403 when not, 0 without an answer in time.
inline int getTasksStatusWithToken(LocalService &service, const QString &user, const QString &password,
                                   const QString &token, int timeoutMs)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(service.origin() + QStringLiteral("/opin/tasks/%1/getTasks").arg(user)));
    request.setSslConfiguration(LocalService::sslConfiguration());
    request.setRawHeader("Authorization", "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    request.setRawHeader("x-auth-token", token.toUtf8());
    QNetworkReply *reply = manager.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!done.wait(timeoutMs))
        return 0;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
}
