// The program started as a user would start it, headless, against the local service: the
// start-up run reaches its end with the account checked, and a second start hands over to
// the running one and leaves with 0.
#include "../common/localservice.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QtTest>

namespace {

constexpr char kUser[] = "startup@example.com";
constexpr char kPassword[] = "secret-pass";
constexpr int kStartupTimeoutMs = 60000;

}

class ProgramStartupTest : public QObject
{
    Q_OBJECT

private:
    QProcessEnvironment environment;
    QString logPath;

    QString logText() const
    {
        QFile file(logPath);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }

    // A home of its own holding the settings a set-up client would have.
    void prepareHome(int port)
    {
        const QString root = testTempRoot() + QStringLiteral("/program");
        QDir(root).removeRecursively();
        const QString home = root + QStringLiteral("/home");
        const QString runtime = root + QStringLiteral("/runtime");
        QDir().mkpath(home);
        QDir().mkpath(runtime);
        QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        const QStringList vars{"HOME=" + home,
                               "XDG_CONFIG_HOME=" + home + "/.config",
                               "XDG_DATA_HOME=" + home + "/.local/share",
                               "XDG_CACHE_HOME=" + home + "/.cache",
                               "XDG_RUNTIME_DIR=" + runtime};
        environment = QProcessEnvironment::systemEnvironment();
        for (const QString &var : vars) {
            const int eq = var.indexOf(QLatin1Char('='));
            environment.insert(var.left(eq), var.mid(eq + 1));
            qputenv(var.left(eq).toLocal8Bit(), QFile::encodeName(var.mid(eq + 1)));
        }
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), "unix:path=" + root + "/no-system-bus");
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), "unix:path=" + root + "/no-session-bus");

        QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
        QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
        PNSettings::resetForTesting();
        PNSettings *settings = PNSettings::instance();
        settings->setCredentials(QLatin1String(kUser), QLatin1String(kPassword));
        settings->setPort(port);
        settings->setSID(QStringLiteral("device-0001"));
        settings->setDevName(QStringLiteral("testhost"));
        settings->setupCompleted();
        PNSettings::resetForTesting();
        // The program's data folder on a new installation.
        logPath = home + QStringLiteral("/.local/share/") + wl_tovena::instance()->organizationName() + QLatin1Char('/')
            + wl_tovena::instance()->applicationName() + QStringLiteral("/log/") + wl_tovena::instance()->logFileName();
    }

private slots:
    void startsAgainstTheServiceAndKeepsOneInstance()
    {
        LocalService service;
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QVERIFY(service.createAccount(QLatin1String(kUser), QLatin1String(kPassword)));
        prepareHome(service.apiPort());

        QProcess program;
        program.setProcessEnvironment(environment);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(QStringLiteral(PELTONEST_PROGRAM), QStringList());
        QVERIFY(program.waitForStarted());

        const auto signedIn = [&] {
            for (const LocalService::Request &request : service.requests()) {
                if (request.authUser == QLatin1String(kUser) && request.status == 200)
                    return true;
            }
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(signedIn(), kStartupTimeoutMs);
        QVERIFY(program.state() == QProcess::Running);

        // A second start finds the first, hands it the message and leaves with 0.
        QProcess second;
        second.setProcessEnvironment(environment);
        second.start(QStringLiteral(PELTONEST_PROGRAM), QStringList());
        QVERIFY(second.waitForFinished(15000));
        QCOMPARE(second.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(second.readAllStandardError().contains("Cannot launch already existing application"));

        // A stop request from the session shuts the program down in order.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);

        const QString log = logText();
        QVERIFY(log.contains(QStringLiteral("Completed intialization")));
        QVERIFY(log.contains(QStringLiteral("[Start 1/")));
        QVERIFY2(log.contains(QStringLiteral("[OK] StartupCheck")), qPrintable(log.right(3000)));
        QVERIFY2(log.contains(QStringLiteral("[OK] LocalBackupMaintananceTask")), qPrintable(log.right(3000)));
        QVERIFY(log.contains(QStringLiteral("Completed shutdown")));
        QVERIFY(log.contains(QStringLiteral("Remote instance says: Show yourself!")));
    }
};

QTEST_GUILESS_MAIN(ProgramStartupTest)
#include "programstartup.moc"
