// A private home, an empty settings store and the program's names for each test of the
// service client, so that nothing reaches the real user's files.
#pragma once

#include "pnsettings.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "settings/settingsbackend.h"
#include "testtmp.h"

#include <QCoreApplication>
#include <QDir>

namespace ClientEnv {

constexpr char kAppVersion[] = "3.0.21.201";

inline void setUp()
{
    const QString root = testTempRoot();
    const QString home = root + QStringLiteral("/home");
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
    QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
    QCoreApplication::setApplicationVersion(QLatin1String(kAppVersion));
}

// A new, empty store and an identity back at its start.
inline void freshStore()
{
    static int counter = 0;
    const QString config = testTempRoot() + QStringLiteral("/config-%1").arg(++counter);
    QDir(config).removeRecursively();
    Platform::setConfigRoot(config);
    PNSettings::resetForTesting();
    RequestIdentity::resetForTesting();
}

}
