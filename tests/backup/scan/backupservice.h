// What the tests of backup-folder requests against the local service share: a signed-in
// session whose settings address the service, a fresh backup database, and the requests as
// "METHOD rawpath?query status" lines.
#pragma once

#include "pndao.h"
#include "pnsettings.h"

#include "localservice.h"
#include "servicefixture.h"

#include <QDir>
#include <QString>
#include <QStringList>

namespace backupservice {

// A fresh store signed in as the user, this computer named `device`, the service's address
// in the settings, hidden files not backed up.
inline bool signIn(LocalService &service, const QString &user, const QString &password, const QString &device)
{
    if (!ServiceFixture::freshSignedInSession(service, user, password))
        return false;
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890123456"), QStringLiteral("sid-1"), device);
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(user);
    settings->setPasswd(password);
    settings->setDevName(device);
    settings->setIncludeHidden(false);
    return true;
}

// db/main.db made afresh in the data folder.
inline bool freshDatabase(const QString &dataFolder)
{
    if (!QDir().mkpath(dataFolder + QStringLiteral("/db"))) {
        qWarning("cannot make %s", qPrintable(dataFolder));
        return false;
    }
    PNDAO::destroy();
    PNDAO::setStatementsFile(QString::fromLatin1(PNDAO::kStatementsResource));
    PNDAO::setDataFolder(dataFolder);
    if (!PNDAO::init()) {
        qWarning("database: %s", qPrintable(PNDAO::initErrorText()));
        return false;
    }
    return true;
}

inline QStringList requestLines(LocalService &service)
{
    QStringList lines;
    for (const LocalService::Request &r : service.requests()) {
        if (r.listener == QLatin1String("api"))
            lines << QStringLiteral("%1 %2?%3 %4")
                         .arg(r.method, r.rawPath, r.json.value(QStringLiteral("query_string")).toString())
                         .arg(r.status);
    }
    return lines;
}

}
