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

    QString syncRoot() const { return home.home + QStringLiteral("/Pelto Sync"); }
    QString path(const QString &relative) const { return syncRoot() + QLatin1Char('/') + relative; }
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
        m_process->setProcessEnvironment(home.environment);
        m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process->start(QStringLiteral(PELTONEST_PROGRAM), QStringList());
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

private:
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
