// The whole program, run in a process of its own as the program's entry runs it, with only
// what a test cannot answer from outside replaced: its message boxes (each one recorded, as
// the user would read it, and answered from a list) and the re-login dialog, which is
// filled in and confirmed through its own buttons. Cases: a password changed on the service
// is asked for and stored, a start that fails shows its box and ends with -1, and a data
// folder that cannot be used is shown before the program ends.
#include "dialogs.h"
#include "loginprompt.h"
#include "logindialog.h"
#include "program.h"
#include "recordeddialogs.h"

#include "../common/localservice.h"
#include "deployment.h"
#include "programfixture.h"

#include "settings/settingsbackend.h"

#include <QApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QTimer>
#include <QtTest>

namespace {

constexpr char kProgramArgument[] = "--program";
constexpr int kStartupTimeoutMs = 60000;
const QString kUser = QStringLiteral("relogin@example.com");

// The program, with the seams above; the new password comes from the environment.
int runProgramWithSeams(char *program)
{
    Pelto::ProgramSeams seams = recordedSeams(qEnvironmentVariable("PELTO_TEST_NEW_PASSWORD"));
    int argc = 1;
    char *argv[] = {program, nullptr};
    return Pelto::runProgram(argc, argv, std::move(seams));
}

}

class ProgramRunTest : public QObject
{
    Q_OBJECT

private:
    ProgramHome program;
    QString boxesFile;

    QProcess *startProgram(QObject *parent, const QString &newPassword = {})
    {
        boxesFile = program.root + QStringLiteral("/boxes.jsonl");
        QProcessEnvironment environment = program.environment;
        environment.insert(QStringLiteral("PELTO_TEST_BOXES"), boxesFile);
        environment.insert(QStringLiteral("PELTO_TEST_NEW_PASSWORD"), newPassword);
        auto *process = new QProcess(parent);
        process->setProcessEnvironment(environment);
        process->start(QCoreApplication::applicationFilePath(), {QLatin1String(kProgramArgument)});
        return process;
    }

    QList<QJsonObject> boxes() const
    {
        QList<QJsonObject> found;
        QFile file(boxesFile);
        if (!file.open(QIODevice::ReadOnly))
            return found;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.trimmed().isEmpty())
                found << QJsonDocument::fromJson(line).object();
        }
        return found;
    }

private slots:
    // Would catch a program that, with no password prompt installed, logs "No password
    // prompt installed" and quits, one that never stores the new password, or one that
    // stores it in the clear.
    void changedPasswordIsAskedForAndStored()
    {
        // The program reaches the update site, the web host and the server-task host at the
        // build's fixed addresses: the service listens there.
        LocalService service({QStringLiteral("--api-port"), QString::number(Deployment::kApiPort),
                              QStringLiteral("--download-path"), QStringLiteral("/software/tovena")});
        QVERIFY2(service.start(), qPrintable(service.errorString()));
        QVERIFY(service.createAccount(kUser, QStringLiteral("old-password")));
        program.prepare(QStringLiteral("relogin"),
                        ProgramHome::setUpClient(kUser, QStringLiteral("old-password"), service.apiPort()));
        // Changed on the service, from another computer.
        QVERIFY(service.updateAccount(kUser, QJsonObject{{"password", "the-new-password"}}));

        QProcess *running = startProgram(this, QStringLiteral("the-new-password"));
        running->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QVERIFY(running->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(program.logText().contains(QStringLiteral("Completed Startup")),
                                  qPrintable(program.logText().right(3000)), kStartupTimeoutMs);
        const QString log = program.logText();
        QVERIFY2(log.contains(QStringLiteral("[OK] StartupCheck")), qPrintable(log.right(3000)));
        QVERIFY(!log.contains(QStringLiteral("No password prompt installed")));
        QVERIFY(!log.contains(QStringLiteral("the-new-password")));

        // One dialog, and no other box.
        const QList<QJsonObject> shown = boxes();
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().value("dialog").toString(), QStringLiteral("LoginDialog"));

        // The new password is stored enciphered, and reads back.
        QFile settingsFile(program.home + QStringLiteral("/.config/Tovena Backup/TovenaBackup.conf"));
        QVERIFY(settingsFile.open(QIODevice::ReadOnly));
        QVERIFY(!settingsFile.readAll().contains("the-new-password"));
        PNSettings::resetForTesting();
        QCOMPARE(PNSettings::instance()->passwd(), QStringLiteral("the-new-password"));
        PNSettings::resetForTesting();

        // The program goes on running until it is asked to stop.
        QVERIFY(!running->waitForFinished(2000));
        QCOMPARE(running->state(), QProcess::Running);
        running->terminate();
        QVERIFY(running->waitForFinished(30000));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 0);
        QVERIFY(program.logText().contains(QStringLiteral("Completed shutdown")));
    }

    void failuresShowABoxAndEndTheProgram_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("standardError");
        QTest::newRow("start fails") << "start" << "Error starting application"
                                     << "\nerror during startup. Contact support"
                                     << "Unable to start application error during startup. Contact support";
        QTest::newRow("data folder is a file")
            << "data" << wl_tovena::instance()->productTitle()
            << QStringLiteral("%1 cannot start").arg(wl_tovena::instance()->productName())
            << "Unable to initialize application Unable to initialize application data folder";
    }

    // Would catch a failed start that only writes to standard error (nobody sees it from
    // the desktop), and one that ends with a code that reads as success.
    void failuresShowABoxAndEndTheProgram()
    {
        QFETCH(QString, fault);
        program.prepare(QStringLiteral("failing-") + fault);
        if (fault == QLatin1String("start")) {
            // A scheme that makes no address: the task layer cannot be configured.
            const auto settings = Platform::openUserSettings(QCoreApplication::organizationName(),
                                                             QCoreApplication::applicationName());
            settings->setValue(QStringLiteral("network/protocol"), QString());
            QVERIFY(Platform::commit(*settings));
        } else {
            QDir().mkpath(QFileInfo(program.dataFolder).absolutePath());
            QFile blocker(program.dataFolder);
            QVERIFY(blocker.open(QIODevice::WriteOnly));
            blocker.close();
        }
        QProcess *running = startProgram(this);
        QVERIFY(running->waitForStarted());
        QVERIFY(running->waitForFinished(60000));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 255);
        QFETCH(QString, standardError);
        const QByteArray written = running->readAllStandardError();
        QVERIFY2(written.contains(standardError.toUtf8()), written.constData());
        const QList<QJsonObject> shown = boxes();
        QCOMPARE(shown.size(), 1);
        QTEST(shown.first().value("title").toString(), "title");
        QTEST(shown.first().value("text").toString(), "text");
    }
};

int main(int argc, char **argv)
{
    if (argc > 1 && qstrcmp(argv[1], kProgramArgument) == 0)
        return runProgramWithSeams(argv[0]);
    QCoreApplication app(argc, argv);
    ProgramRunTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "programrun.moc"
