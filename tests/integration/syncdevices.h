// Devices of one user's sync folder, each the whole program (build/app/peltonest) run
// headless in a home of its own (ProgramHome), all against one local service on the build's
// own API and notification ports. A device is set up as a client whose sync folder was set
// up before: the settings (credentials, its own device id and name, the sync folder and the
// set-up flags) and the sync database with the current state over its sync folder (remote
// root /<user>/Pelto/Sync), so that the program starts syncing at once.
//
//   SyncDevice a(QStringLiteral("device-a"), 1);
//   QVERIFY(a.prepare(user, password, service.apiPort()));
//   QVERIFY(a.start());                         // started up and watching its sync folder
//   ... write below a.path(...), read serviceSyncFiles(service, user) ...
//   QVERIFY(a.stop());                          // a stop request from the session, exit 0
//
// The program's log is at TRACE; a.log() reads it.
#pragma once

#include "programfixture.h"
#include "../common/syncfolderfiles.h"

#include "deployment.h"

#include "psyncdatabase.h"
#include "psyncstate.h"

#include "pnsettings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QMap>
#include <QtTest>

#include <memory>

class SyncDevice
{
public:
    static constexpr int kStartTimeoutMs = 90000;

    SyncDevice(const QString &name, int number) : m_name(name), m_number(number) {}
    ~SyncDevice()
    {
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->kill();
            m_process->waitForFinished(10000);
        }
    }

    ProgramHome home;

    // The sync folder as the program is told it, and where this process reads it (the same
    // folder unless the device runs on a drive of its own, onDrive()).
    QString syncRoot() const { return (m_onDrive ? drive() : home.home) + QStringLiteral("/Pelto Sync"); }
    QString viewRoot() const { return m_onDrive ? disk() + QStringLiteral("/Pelto Sync") : syncRoot(); }
    QString path(const QString &relative) const { return viewRoot() + QLatin1Char('/') + relative; }
    QString log() const { return home.logText(); }
    QProcess *process() const { return m_process.get(); }

    // The home, the settings and the sync database; false with a warning. A device whose
    // sync state is still being created fills its folder by the initial download first.
    bool prepare(const QString &user, const QString &password, int port, bool creating = false)
    {
        const QString sid = QStringLiteral("device-%1").arg(m_number, 4, 10, QLatin1Char('0'));
        const QString deviceName = QStringLiteral("host-%1").arg(m_number);
        home.prepare(m_name, [&](PNSettings *settings) {
            ProgramHome::setUpClient(user, password, port)(settings);
            settings->setSID(sid);
            settings->setDevName(deviceName);
            settings->setSyncFolderLocation(syncRoot());
            settings->setShouldRelinkSync(false);
        });
        if (!QDir().mkpath(syncRoot()) || !QDir().mkpath(home.dataFolder + QStringLiteral("/db"))
            || !QDir().mkpath(home.dataFolder + QStringLiteral("/log"))) {
            qWarning() << "cannot make the folders of" << m_name;
            return false;
        }
        QFile level(home.dataFolder + QStringLiteral("/log/loglevel"));
        if (!level.open(QIODevice::WriteOnly) || level.write("TRACE") != 5)
            return false;
        level.close();

        {
            PDao::PSyncDatabase db;
            db.setDataFolder(home.dataFolder);
            PSync::PSyncState state = PSync::PSyncState::create(QStringLiteral("state-%1").arg(m_number), syncRoot(),
                                                                QStringLiteral("/%1/Pelto/Sync").arg(user));
            state.setStatus(creating ? PSync::SyncStateCreating : PSync::SyncStateCreated);
            if (!db.open() || !db.insertState(state)) {
                qWarning() << "cannot store the sync state of" << m_name;
                return false;
            }
            db.close();
        }
        // After the database: making its file marks the sync set-up as not done.
        PNSettings::instance()->setSyncSetupCompleted(true);
        PNSettings::resetForTesting();
        return true;
    }

    // Started, through its start-up, and watching the sync folder.
    bool start()
    {
        m_process = std::make_unique<QProcess>();
        QProcessEnvironment environment = home.environment;
        for (auto it = m_extraEnvironment.cbegin(); it != m_extraEnvironment.cend(); ++it)
            environment.insert(it.key(), it.value());
        m_process->setProcessEnvironment(environment);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const QString program = m_program.isEmpty() ? QStringLiteral(PELTONEST_PROGRAM) : m_program;
        if (!m_onDrive) {
            m_process->start(program, QStringList());
        } else {
            // In a mount namespace of its own, with the drive mounted where the device
            // expects it: the namespace's owner may mount there without being root.
            m_process->start(QStringLiteral("unshare"),
                             {QStringLiteral("--user"), QStringLiteral("--map-root-user"), QStringLiteral("--mount"),
                              QStringLiteral("--propagation"), QStringLiteral("private"), QStringLiteral("sh"),
                              QStringLiteral("-c"), QStringLiteral("mount --bind \"$0\" \"$1\" && exec \"$2\""),
                              disk(), drive(), program});
        }
        if (!m_process->waitForStarted()) {
            qWarning() << m_name << "did not start";
            return false;
        }
        return waitForLog(QStringLiteral("Completed Startup")) && waitForLog(QStringLiteral("Watching ") + syncRoot());
    }

    bool waitForLog(const QString &text, int timeoutMs = kStartTimeoutMs) const
    {
        if (QTest::qWaitFor([&] { return log().contains(text) || m_process->state() == QProcess::NotRunning; },
                            timeoutMs)
            && log().contains(text))
            return true;
        qWarning().noquote() << m_name << "did not log" << text << "\n" << log().right(4000);
        return false;
    }

    // The file below the sync folder holds the content md5sum gives `md5`; false with a
    // warning after `timeoutMs`.
    bool waitForFile(const QString &relative, const QString &md5, int timeoutMs = kStartTimeoutMs) const
    {
        if (QTest::qWaitFor([&] { return QFileInfo::exists(path(relative)) && md5sumOf(path(relative)) == md5; },
                            timeoutMs))
            return true;
        qWarning().noquote() << m_name << "does not hold" << relative << md5 << "\n" << log().right(4000);
        return false;
    }

    // A stop request from the session: the program ends in order with 0.
    bool stop()
    {
        if (!m_process)
            return true;
        m_process->terminate();
        if (!m_process->waitForFinished(30000) || m_process->exitStatus() != QProcess::NormalExit
            || m_process->exitCode() != 0) {
            qWarning() << m_name << "did not end in order" << m_process->exitCode();
            return false;
        }
        return true;
    }

    // --- For the two-device suites ----------------------------------------------------
    // The device runs the program with its message boxes recorded (recordingprogram.cpp),
    // one JSON object a line, and a re-login dialog answered with `password`; boxes() reads
    // them.
#ifdef PELTO_RECORDING_PROGRAM
    void recordBoxes(const QString &password)
    {
        m_program = QStringLiteral(PELTO_RECORDING_PROGRAM);
        m_extraEnvironment.insert(QStringLiteral("PELTO_TEST_BOXES"), boxesPath());
        m_extraEnvironment.insert(QStringLiteral("PELTO_TEST_PASSWORD"), password);
    }
#endif
    QString boxesPath() const { return home.root + QStringLiteral("/boxes.jsonl"); }
    QStringList boxes() const
    {
        QFile file(boxesPath());
        QStringList lines;
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    lines.append(QString::fromUtf8(line));
            }
        }
        return lines;
    }

    // The sync folder lies on a drive of its own: disk() (a folder below the device's root)
    // is bind-mounted at drive() (<home>/Drive) in the program's mount namespace, and this
    // process reads the sync folder in disk(). Before prepare(); then makeDrive().
    void onDrive() { m_onDrive = true; }
    QString disk() const { return home.root + QStringLiteral("/disk"); }
    QString drive() const { return home.home + QStringLiteral("/Drive"); }
    // After prepare(): the folders of the drive; false with a warning.
    bool makeDrive()
    {
        // prepare() made the sync folder where the drive will be mounted: without the drive
        // there is none.
        if (!QDir(syncRoot()).removeRecursively() || !QDir().mkpath(drive()) || !QDir().mkpath(viewRoot())) {
            qWarning() << "cannot make the drive of" << m_name;
            return false;
        }
        return true;
    }
    // Unmounts or mounts the drive in the running program's namespace.
    bool unmountDrive() { return inNamespace({QStringLiteral("umount"), QStringLiteral("-l"), drive()}); }
    bool mountDrive() { return inNamespace({QStringLiteral("mount"), QStringLiteral("--bind"), disk(), drive()}); }
    // Whether the machine lets this user make such a namespace.
    static bool canMountPrivately()
    {
        QProcess probe;
        probe.start(QStringLiteral("unshare"), {QStringLiteral("--user"), QStringLiteral("--map-root-user"),
                                               QStringLiteral("--mount"), QStringLiteral("true")});
        return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit && probe.exitCode() == 0;
    }

    // Killed as a crash would end it, without a chance to tidy up.
    bool kill()
    {
        if (!m_process || m_process->state() == QProcess::NotRunning)
            return true;
        m_process->kill();
        return m_process->waitForFinished(30000);
    }
    bool isRunning() const { return m_process && m_process->state() != QProcess::NotRunning; }

    // The log's length now, and what was written after such a mark.
    int logMark() const { return log().size(); }
    QString logSince(int mark) const { return log().mid(mark); }
    bool waitForLogSince(int mark, const QString &text, int timeoutMs) const
    {
        return QTest::qWaitFor(
            [&] { return logSince(mark).contains(text) || !m_process || m_process->state() == QProcess::NotRunning; },
            timeoutMs)
            && logSince(mark).contains(text);
    }

private:
    bool inNamespace(const QStringList &command)
    {
        if (!m_process || !m_onDrive)
            return false;
        QProcess tool;
        tool.setProcessChannelMode(QProcess::ForwardedChannels);
        tool.start(QStringLiteral("nsenter"), QStringList{QStringLiteral("--target"), QString::number(m_process->processId()),
                                                         QStringLiteral("--user"), QStringLiteral("--mount"),
                                                         QStringLiteral("--preserve-credentials")}
                                                  + command);
        return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
    }

    QString m_program;
    QMap<QString, QString> m_extraEnvironment;
    bool m_onDrive = false;

    QString m_name;
    int m_number;
    std::unique_ptr<QProcess> m_process;
};

// The local service on the build's own API and notification ports with the user's account;
// false with the reason (a port taken, e.g. by ./scripts/run.sh).
inline bool startDeploymentService(std::unique_ptr<LocalService> &service, const QString &user, const QString &password)
{
    service = std::make_unique<LocalService>(QStringList{QStringLiteral("--api-port"), QString::number(Deployment::kApiPort),
                                                         QStringLiteral("--notify-port"),
                                                         QString::number(Deployment::kNotifyPort)});
    if (!service->start()) {
        qWarning().noquote() << service->errorString()
                             << QStringLiteral("(are ports %1 and %2 taken, e.g. by ./scripts/run.sh?)")
                                    .arg(Deployment::kApiPort)
                                    .arg(Deployment::kNotifyPort);
        return false;
    }
    return service->createAccount(user, password);
}
