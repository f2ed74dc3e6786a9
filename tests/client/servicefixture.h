// What the integration tests of the service client and the sync engine set up alike: the
// process's private environment, a local service holding one account, and a fresh store
// whose task layer and request identity point at that service. Each step answers false
// (with a warning that says why) so that the test can QVERIFY it.
#pragma once

#include "clientenv.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "servicenetwork.h"
#include "taskconfig.h"

#include "plog.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <memory>

namespace ServiceFixture {

// Once per binary: a private home, the build's CA as the only trusted root and, unless
// the test keeps the default level, trace logging.
inline bool setUpProcess(bool traceLogging = true)
{
    ClientEnv::setUp();
    if (!trustOnlyTheBuildsCa()) {
        qWarning("the build's CA bundle is missing");
        return false;
    }
    if (traceLogging)
        plog::setLevel(plog::Level::Trace);
    return true;
}

// Starts a local service (with extra command-line arguments) and creates the account.
inline bool startWithAccount(std::unique_ptr<LocalService> &service, const QString &user, const QString &password,
                             const QJsonObject &fields = {}, const QStringList &arguments = {})
{
    service = std::make_unique<LocalService>(arguments);
    if (!service->start()) {
        qWarning("local service: %s", qPrintable(service->errorString()));
        return false;
    }
    if (!service->createAccount(user, password, fields)) {
        qWarning("local service: could not create the account %s", qPrintable(user));
        return false;
    }
    return true;
}

// The task layer talks to the service as the user, and the request identity starts at
// the service; signed in when a password is given.
inline bool pointTasksAt(const LocalService &service, const QString &user, const QString &password = {})
{
    PFTP::TaskConfig config;
    config.server = service.baseUrl();
    config.user = user;
    if (!PFTP::configure(config)) {
        qWarning("the task layer refused the server %s", qPrintable(config.server));
        return false;
    }
    RequestIdentity::initialize(service.baseUrl());
    if (!password.isEmpty())
        RequestIdentity::setCredentials(user, password);
    return true;
}

// Per test: a fresh store, pointed at the service.
inline bool freshTaskSession(const LocalService &service, const QString &user, const QString &password = {})
{
    ClientEnv::freshStore();
    return pointTasksAt(service, user, password);
}

// A fresh store whose settings name the service as the user's (its base address is the
// service's) and whose request identity signs in there from the device.
inline bool freshSettingsAt(const LocalService &service, const QString &user, const QString &password,
                            const QString &deviceName)
{
    ClientEnv::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(user);
    if (settings->baseUrl() != service.baseUrl()) {
        qWarning("the settings' base address %s is not the service's", qPrintable(settings->baseUrl()));
        return false;
    }
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(user, password);
    RequestIdentity::setDeviceIds(QStringLiteral("cid-1"), QStringLiteral("sid-1"), deviceName);
    return true;
}

// The service without faults and with an empty request record.
inline bool clearService(LocalService &service)
{
    if (!service.clearFaults() || !service.clearRequests()) {
        qWarning("local service: could not clear its faults and requests");
        return false;
    }
    return true;
}

// Per test of requests that need no task layer: a fresh store signed in as the user, and
// the service cleared.
inline bool freshSignedInSession(LocalService &service, const QString &user, const QString &password)
{
    ClientEnv::freshStore();
    RequestIdentity::setCredentials(user, password);
    return clearService(service);
}

// After a test that locked the account or refused its password: unlocked, and the
// credential recovery back at rest.
inline bool releaseAccount(LocalService &service, const QString &user)
{
    const bool unlocked = service.lockAccount(user, false);
    Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
    if (!unlocked)
        qWarning("local service: could not unlock %s", qPrintable(user));
    return unlocked;
}

}
