// What the whole-program tests of backups and restores share: the local service on the
// build's own addresses with its notification server (the program's fixed hosts point there,
// and uploads wait for the notification link), a home whose client is set up with a sync
// folder and one backup folder, the program as a process of its own, and the service's
// files as the sqlite3 command line reads them from the service's store.
#pragma once

#include "../common/localservice.h"
#include "programfixture.h"

#include "deployment.h"
#include "pndao.h"
#include "pnmpl.h"
#include "pnsettings.h"
#include "psyncdatabase.h"
#include "psyncstate.h"
#include "sqlitecli.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <pwd.h>
#include <unistd.h>

#include <memory>

namespace programtest {

constexpr char kUser[] = "backup@example.com";
constexpr char kPassword[] = "backup-pass";
constexpr char kDevice[] = "testhost";
constexpr char kFolderName[] = "Documents";

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// Why the build's addresses are not one local service, or empty when they are.
inline QString buildAddressesDiffer()
{
    const auto hostPort = [](const QString &address) {
        const QUrl url(QStringLiteral("https://") + address);
        return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(443));
    };
    const QString api = QStringLiteral("%1:%2").arg(QLatin1String(Deployment::kApiHost)).arg(Deployment::kApiPort);
    const QUrl manifest(wl_tovena::instance()->versionsUrl());
    if (hostPort(QLatin1String(Deployment::kWebHost)) != api || hostPort(QLatin1String(Deployment::kServerTaskHost)) != api
        || QStringLiteral("%1:%2").arg(manifest.host()).arg(manifest.port(443)) != api
        || QLatin1String(Deployment::kNotifyHost) != QLatin1String(Deployment::kApiHost))
        return QStringLiteral("This build's service addresses are not one local service");
    return QString();
}

// The local service on the build's API and notification ports, with the account and its
// backup folder on the device the program calls itself.
inline std::unique_ptr<LocalService> startService(QString *error)
{
    auto service = std::make_unique<LocalService>(
        QStringList{QStringLiteral("--api-port"), QString::number(Deployment::kApiPort), QStringLiteral("--notify-port"),
                    QString::number(Deployment::kNotifyPort), QStringLiteral("--download-path"),
                    QStringLiteral("/software/tovena")});
    if (!service->start()) {
        *error = service->errorString()
            + QStringLiteral(" (are ports %1 and %2 taken, e.g. by ./scripts/run.sh?)")
                  .arg(Deployment::kApiPort)
                  .arg(Deployment::kNotifyPort);
        return nullptr;
    }
    if (!service->createAccount(QLatin1String(kUser), QLatin1String(kPassword))
        || service->adminJson("POST", QStringLiteral("/admin/accounts/%1/mountpoints").arg(QLatin1String(kUser)),
                              {{"device", kDevice}, {"name", kFolderName}})
            != 201) {
        *error = QStringLiteral("the local service refused the account or its backup folder");
        return nullptr;
    }
    return service;
}

// A home with a set-up client (sync folder included, so that the notification link comes up)
// and the backup folder `folder` in its database, not yet scanned. Logs at TRACE.
inline bool prepareHome(ProgramHome &home, const QString &name, QString *folder)
{
    const auto client = ProgramHome::setUpClient(QLatin1String(kUser), QLatin1String(kPassword), Deployment::kApiPort);
    QString syncFolder;
    home.prepare(name, [&](PNSettings *settings) {
        client(settings);
        syncFolder = home.home + QStringLiteral("/Tovena Sync");
        settings->setSyncFolderLocation(syncFolder);
        settings->setSyncSetupCompleted(true);
    });
    const QString place = backupFolderPlace(home);
    if (place.isEmpty())
        return false;
    *folder = place + QLatin1Char('/') + QLatin1String(kFolderName);
    if (!QDir().mkpath(*folder) || !QDir().mkpath(syncFolder) || !QDir().mkpath(home.dataFolder + "/db")
        || !QDir().mkpath(home.dataFolder + "/log"))
        return false;
    QFile level(home.dataFolder + QStringLiteral("/log/loglevel"));
    if (!level.open(QIODevice::WriteOnly) || level.write("TRACE") != 5)
        return false;
    level.close();
    // The sync folder's state as the set-up left it; made before the set-up is recorded as
    // done, since making the sync database marks it as not done.
    {
        PDao::PSyncDatabase sync;
        sync.setDataFolder(home.dataFolder);
        PSync::PSyncState state = PSync::PSyncState::create(QStringLiteral("state-1"), syncFolder,
                                                            QStringLiteral("/%1/Pelto/Sync").arg(QLatin1String(kUser)));
        state.setStatus(PSync::SyncStateCreated);
        if (!sync.open() || !sync.insertState(state))
            return false;
        sync.close();
    }
    PNSettings::instance()->setSyncSetupCompleted(true);
    PNSettings::resetForTesting();
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    PNDAO::setDataFolder(home.dataFolder);
    if (!PNDAO::init())
        return false;
    PNMPL row(QLatin1String(kFolderName), *folder, QLatin1String(kDevice));
    row.setType(QStringLiteral("unchecked"));
    const bool stored = PNDAO::insertMountpoint(row);
    PNDAO::destroy();
    return stored;
}

inline std::unique_ptr<QProcess> startProgram(const ProgramHome &home)
{
    auto program = std::make_unique<QProcess>();
    program->setProcessEnvironment(home.environment);
    program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Through setpriv (util-linux, essential on Debian) where it exists, so that the program
    // dies with the test: a test ended by its time limit would leave it running for good.
    const QString setpriv = QStringLiteral("/usr/bin/setpriv");
    if (QFileInfo(setpriv).isExecutable())
        program->start(setpriv, {QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("--"),
                                 QStringLiteral(PELTONEST_PROGRAM)});
    else
        program->start(QStringLiteral(PELTONEST_PROGRAM), QStringList());
    return program;
}

// Ends the program as the session does and waits for its orderly end.
inline bool stopProgram(QProcess &program)
{
    program.terminate();
    return program.waitForFinished(60000) && program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0;
}

// The backup folder's files the service holds complete, path below the folder -> MD5 of the
// current revision, read from the service's own store.
inline QMap<QString, QString> serviceFiles(LocalService &service)
{
    const QString sql = QStringLiteral(
        "SELECT e.dir || '/' || e.name || '|' || r.md5 FROM entries e JOIN revisions r ON r.id = e.current_rev"
        " JOIN mountpoints m ON m.id = e.mountpoint_id WHERE m.name = '%1' AND e.is_folder = 0 AND e.deleted = 0"
        " AND r.state = 'COMPLETED' ORDER BY 1;")
                            .arg(QLatin1String(kFolderName));
    QMap<QString, QString> files;
    const QString out = sqliteCli(service.dataDir() + QStringLiteral("/service.db"), sql);
    for (const QString &line : out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const int bar = line.lastIndexOf(QLatin1Char('|'));
        if (bar > 0)
            files.insert(QDir::cleanPath(QLatin1Char('/') + line.left(bar)), line.mid(bar + 1));
    }
    return files;
}

// Path below `folder` -> MD5 of every file there, as the test wrote them.
inline QMap<QString, QString> localFiles(const QString &folder)
{
    QMap<QString, QString> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            files.insert(path.mid(folder.size()), md5Hex(file.readAll()));
    }
    return files;
}

// The differences between two listings, one line each, for a failure message.
inline QString listingDifference(const QMap<QString, QString> &expected, const QMap<QString, QString> &actual)
{
    QStringList lines;
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
        if (!actual.contains(it.key()))
            lines << QStringLiteral("missing %1").arg(it.key());
        else if (actual.value(it.key()) != it.value())
            lines << QStringLiteral("other MD5 %1").arg(it.key());
    }
    for (auto it = actual.constBegin(); it != actual.constEnd(); ++it) {
        if (!expected.contains(it.key()))
            lines << QStringLiteral("extra %1").arg(it.key());
    }
    return QStringLiteral("%1 differences: ").arg(lines.size()) + lines.mid(0, 20).join(QStringLiteral(", "));
}

}
