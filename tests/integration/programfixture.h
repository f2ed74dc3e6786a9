// A home of its own for one run of the whole program: the environment the program is
// started with (HOME, the XDG folders, a private runtime folder, no desktop bus, the
// offscreen display), the settings a client would have, and its data folder and log.
#pragma once

#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "testtmp.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

#include <functional>
#include <memory>

class ProgramHome
{
public:
    QProcessEnvironment environment;
    QString root;
    QString home;
    QString runtime;
    QString dataFolder;
    QString logPath;

    // A fresh home below the test's folder. The settings are written through the
    // program's own store, which this process points at the same files; `settings` fills
    // them (nothing: a new installation).
    void prepare(const QString &name, const std::function<void(PNSettings *)> &settings = {})
    {
        root = testTempRoot() + QLatin1Char('/') + name;
        QDir(root).removeRecursively();
        home = root + QStringLiteral("/home");
        // A local socket's path holds at most 107 bytes: the runtime folder stays short
        // wherever the build folder lies.
        runtime = QDir::tempPath() + QStringLiteral("/pelto-rt-%1-%2").arg(name).arg(QCoreApplication::applicationPid());
        QDir(runtime).removeRecursively();
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QList<QPair<QString, QString>> vars{{"HOME", home},
                                                  {"XDG_CONFIG_HOME", home + "/.config"},
                                                  {"XDG_DATA_HOME", home + "/.local/share"},
                                                  {"XDG_CACHE_HOME", home + "/.cache"},
                                                  {"XDG_RUNTIME_DIR", runtime}};
        environment = QProcessEnvironment::systemEnvironment();
        for (const auto &var : vars) {
            environment.insert(var.first, var.second);
            qputenv(var.first.toLocal8Bit().constData(), QFile::encodeName(var.second));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), "unix:path=" + root + "/no-system-bus");
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + root + "/no-session-bus");

        WhiteLabel *profile = wl_tovena::instance();
        QCoreApplication::setOrganizationName(profile->organizationName());
        QCoreApplication::setApplicationName(profile->applicationName());
        PNSettings::resetForTesting();
        if (settings)
            settings(PNSettings::instance());
        PNSettings::resetForTesting();
        // The data folder of a new installation.
        dataFolder = home + QStringLiteral("/.local/share/") + profile->organizationName() + QLatin1Char('/')
            + profile->applicationName();
        logPath = dataFolder + QStringLiteral("/log/") + profile->logFileName();
    }

    // The settings of a client set up for `user` against a service on `port`.
    static std::function<void(PNSettings *)> setUpClient(const QString &user, const QString &password, int port)
    {
        return [=](PNSettings *settings) {
            settings->setCredentials(user, password);
            settings->setPort(port);
            settings->setSID(QStringLiteral("device-0001"));
            settings->setDevName(QStringLiteral("testhost"));
            settings->setupCompleted();
            // The build folder, and with it the test's backup folders, may lie below a hidden
            // one (~/.cache), which a backup leaves out by default.
            settings->setIncludeHidden(true);
            // As the first run of a new installation left it.
            settings->setAppDirLocationHint(AppDataRoaming);
        };
    }

    QString logText() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
};

// Whether `path` lies in one of the machine's own folders, which the program leaves out of
// every backup (/tmp among them).
inline bool inSystemFolder(const QString &path)
{
    for (const QString &system : systemFolderPaths()) {
        if (path == system || path.startsWith(system + QLatin1Char('/')))
            return true;
    }
    return false;
}

// Where the backup folder goes: in the home, unless the home lies in a system folder (a build
// below /tmp); then in a folder of its own below the user's own home (the account's, not the
// HOME the test sets), removed at the end of the test program. Empty when neither will do.
inline QString backupFolderPlace(const ProgramHome &home)
{
    if (!inSystemFolder(home.home))
        return home.home;
    const passwd *account = getpwuid(getuid());
    const QString userHome = account && account->pw_dir ? QFile::decodeName(account->pw_dir) : QString();
    static std::unique_ptr<QTemporaryDir> outside;
    if (!userHome.isEmpty())
        outside = std::make_unique<QTemporaryDir>(userHome + QStringLiteral("/pelto-program-test-XXXXXX"));
    if (outside && outside->isValid() && !inSystemFolder(outside->path()))
        return outside->path();
    qWarning("The home %s and the user's home %s lie in system folders: no backup folder can be made",
             qPrintable(home.home), qPrintable(userHome));
    return QString();
}
