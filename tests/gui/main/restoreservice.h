// What the remote browser's tests against the local service set up alike: the settings and
// the task layer pointed at the service as the user, and the download component started as
// the controller starts it, on fresh stores. Each step answers false with a warning.
#pragma once

#include "controller/components.h"
#include "controller/pncontroller.h"
#include "pnsettings.h"
#include "systemutils.h"

#include "localservice.h"
#include "servicefixture.h"

#include <QDir>
#include <QThread>

namespace RestoreService {

inline bool pointSettingsAt(const LocalService &service, const QString &user, const QString &password)
{
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(user);
    settings->setPasswd(password);
    if (!ServiceFixture::pointTasksAt(service, user, password))
        return false;
    if (settings->baseUrl() != service.baseUrl()) {
        qWarning("the settings point at %s", qPrintable(settings->baseUrl()));
        return false;
    }
    return true;
}

// After the controller's type registration, on `engine` (started here); the home stays
// between runs, so the queue starts from empty stores.
inline bool startDownloadComponent(QThread &engine)
{
    PNController().registerMetaTypes();
    if (!QDir(dataFolderPath()).removeRecursively() || !QDir().mkpath(dataFolderPath() + QStringLiteral("/db"))) {
        qWarning("could not empty the data folder");
        return false;
    }
    engine.setObjectName(QStringLiteral("Engine"));
    engine.start();
    const Pelto::InitError download = initDownloadComponent(&engine);
    if (download.failed || !downloadGuiModelInstance()) {
        qWarning("download component: %s", qPrintable(download.message));
        return false;
    }
    return true;
}

inline void stopDownloadComponent(QThread &engine)
{
    ::stopDownloadComponent();
    engine.quit();
    engine.wait();
}

}
