// What the tests of the locked-file path share: a private home for the process (so that the
// temp folder of copies and the link's keys are the test's own), the link's keys, and the
// settings that point a copy request at one port with short waits. Define PELTO_VSS_PROGRAM
// in the test target to start the real service.
#pragma once

#include "requester.h"

#include "linkkeys.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "settings/settingsbackend.h"
#include "testtmp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace LockedFiles {

// Call before anything reads the settings. The key folder, or empty when no keys could be made.
inline QString useOwnHome(const QString &root)
{
    const QString home = root + QStringLiteral("/home");
    if (!QDir().mkpath(home))
        return {};
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    qunsetenv("XDG_RUNTIME_DIR");
    QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
    QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
    Platform::setConfigRoot(root + QStringLiteral("/config"));
    PNSettings::resetForTesting();
    const QString keys = VssLink::defaultKeyFolder();
    QString error;
    if (!VssLink::loadOrCreateKeys(keys, &error)) {
        qWarning("no link keys: %s", qPrintable(error));
        return {};
    }
    return keys;
}

// The folder the copies of a batch land in while the temp folder has room.
inline QString copyFolder()
{
    return PNSettings::instance()->tempFolder() + QStringLiteral("/shadowcopies");
}

// Starts the real service on `port` (it binds the first free one from there), its log in
// `allUsers`; it finds the keys of this process's home. False when it did not start.
#ifdef PELTO_VSS_PROGRAM
inline bool startService(QProcess &service, const QString &allUsers, int port, int timeoutMs)
{
    if (!QDir().mkpath(allUsers))
        return false;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("ALLUSERSPROFILE"), allUsers);
    service.setProcessEnvironment(environment);
    service.setProcessChannelMode(QProcess::ForwardedChannels);
    service.start(QStringLiteral(PELTO_VSS_PROGRAM),
                  {QStringLiteral("-e"), QStringLiteral("-e"), QStringLiteral("-p"), QString::number(port)});
    return service.waitForStarted(timeoutMs);
}
#endif

// One port; a silent port costs `probeTimeoutMs`.
inline Requester::Settings linkTo(int port, int probeTimeoutMs)
{
    Requester::Settings settings;
    settings.firstPort = port;
    settings.endPort = port + 1;
    settings.probeTimeoutMs = probeTimeoutMs;
    settings.workTimeoutMs = 20000;
    return settings;
}

}
