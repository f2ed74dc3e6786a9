// A private home and an empty settings store for each test of the settings.
#pragma once

#include "pnsettings.h"
#include "wl_tovena.h"

#include "settings/settingsbackend.h"
#include "testtmp.h"

#include <QCoreApplication>
#include <QDir>

namespace SettingsFixture {

// Points HOME and the XDG folders into the test's folder and names the application as the
// program does, so that nothing reaches the real user's files.
inline QString setUpEnvironment()
{
    const QString root = testTempRoot();
    const QString home = root + QStringLiteral("/home");
    QDir(root).removeRecursively();
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
    QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
    return home;
}

// A new, empty configuration folder and a store that has not read anything yet.
inline QString freshStore()
{
    static int counter = 0;
    const QString config = testTempRoot() + QStringLiteral("/config-%1").arg(++counter);
    QDir(config).removeRecursively();
    Platform::setConfigRoot(config);
    PNSettings::resetForTesting();
    return config;
}

// The store as the next run of the program finds it: same files, nothing in memory.
inline PNSettings *restartedStore()
{
    PNSettings::resetForTesting();
    return PNSettings::instance();
}

inline QString storeFilePath()
{
    return Platform::userSettingsPath(QCoreApplication::organizationName(), QCoreApplication::applicationName());
}

}
