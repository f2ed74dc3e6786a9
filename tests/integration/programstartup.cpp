// The program started as a user would start it, headless, against the local service on the
// build's own addresses: the start-up tasks run one at a time to the end of the list (update
// check, account check, backup-folder check, server-assigned tasks with a streamed re-upload),
// a second start hands over to the running one and leaves with 0, and a stop request from
// the session shuts it down in order.
#include "../backup/db/dbfixture.h"
#include "../common/localservice.h"
#include "programfixture.h"

#include "deployment.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "pndao.h"
#include "pnmpl.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QtTest>

#include <signal.h>
#include <sys/stat.h>

namespace {

constexpr char kUser[] = "startup@example.com";
constexpr char kPassword[] = "secret-pass";
constexpr char kDevice[] = "testhost";
constexpr int kStartupTimeoutMs = 60000;

QString hostPort(const QString &address)
{
    const QUrl url(QStringLiteral("https://") + address);
    return QStringLiteral("%1:%2").arg(url.host()).arg(url.port(443));
}

}

class ProgramStartupTest : public QObject
{
    Q_OBJECT

private:
    ProgramHome program;
    QString home;
    QString dataFolder;
    QString documents; // the seeded backup folder

    QString logText() const { return program.logText(); }

    // A home of its own holding the settings a set-up client would have.
    void prepareHome(int port)
    {
        program.prepare(QStringLiteral("program"),
                        ProgramHome::setUpClient(QLatin1String(kUser), QLatin1String(kPassword), port));
        home = program.home;
        dataFolder = program.dataFolder;
    }

    // One backed-up folder holding one file whose content the service asks for again.
    QByteArray seedBackup()
    {
        const QString place = backupFolderPlace(program);
        if (place.isEmpty())
            return {};
        documents = place + QStringLiteral("/Documents");
        const QString folder = documents;
        QDir().mkpath(folder);
        QByteArray content;
        for (int i = 0; i < 4096; ++i)
            content += QByteArray::number(i) + ' ';
        QFile file(folder + QStringLiteral("/report.txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        file.close();
        const QByteArray md5 = QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex();

        QDir().mkpath(dataFolder + QStringLiteral("/db"));
        // Trace lines, so that the folder list's rows show in the log.
        QDir().mkpath(dataFolder + QStringLiteral("/log"));
        QFile::setPermissions(dataFolder + QStringLiteral("/log"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QFile level(dataFolder + QStringLiteral("/log/loglevel"));
        if (!level.open(QIODevice::WriteOnly) || level.write("TRACE") != 5
            || !level.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            return {};
        level.close();
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
        PNDAO::setDataFolder(dataFolder);
        if (!PNDAO::init())
            return {};
        PNMPL folderRow(QStringLiteral("Documents"), folder, QLatin1String(kDevice));
        folderRow.setType(QStringLiteral("unchecked"));
        const bool stored = PNDAO::insertMountpoint(folderRow)
            && PNDAO::insertFile(dbtest::fileRow(folder, QStringLiteral("report.txt"), content.size(),
                                                    folderRow.id(), {{"chksum", QString::fromLatin1(md5)}}));
        PNDAO::destroy();
        return stored ? md5 : QByteArray();
    }

    QProcess *startProgram(QObject *parent)
    {
        auto *program = new QProcess(parent);
        program->setProcessEnvironment(this->program.environment);
        program->start(QStringLiteral(PELTONEST_PROGRAM), QStringList());
        return program;
    }

    // What below `folder` is not the user's alone: a folder other than 0700, a file other
    // than 0600, a socket open to others ("<path> <mode in octal>").
    static QStringList notPrivateBelow(const QString &folder)
    {
        QStringList found;
        QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            struct stat info;
            if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
                continue;
            const int mode = int(info.st_mode & 0777);
            const bool ok = S_ISDIR(info.st_mode) ? mode == 0700 : S_ISREG(info.st_mode) ? mode == 0600 : (mode & 077) == 0;
            if (!ok)
                found << QStringLiteral("%1 %2").arg(path).arg(mode, 0, 8);
        }
        return found;
    }

private slots:
    void startsAgainstTheServiceAndKeepsOneInstance()
    {
        // The program reaches the update site, the web host and the server-task host at the
        // build's fixed addresses, so the service must listen there.
        const QString api = QStringLiteral("%1:%2").arg(QLatin1String(Deployment::kApiHost)).arg(Deployment::kApiPort);
        const QUrl manifest(wl_tovena::instance()->versionsUrl());
        if (hostPort(QLatin1String(Deployment::kWebHost)) != api
            || hostPort(QLatin1String(Deployment::kServerTaskHost)) != api
            || QStringLiteral("%1:%2").arg(manifest.host()).arg(manifest.port(443)) != api)
            QSKIP("This build's service addresses are not one local service");

        LocalService service({QStringLiteral("--api-port"), QString::number(Deployment::kApiPort),
                              QStringLiteral("--download-path"), QStringLiteral("/software/tovena")});
        QVERIFY2(service.start(),
                 qPrintable(service.errorString() + QStringLiteral(" (is port %1 taken, e.g. by ./scripts/run.sh?)")
                                                        .arg(Deployment::kApiPort)));
        QVERIFY(service.createAccount(QLatin1String(kUser), QLatin1String(kPassword)));
        prepareHome(service.apiPort());
        const QByteArray md5 = seedBackup();
        QVERIFY(!md5.isEmpty());
        QVERIFY(service.setClientTasks(QLatin1String(kUser), {QStringLiteral("UPLOAD_CHECKSUMS")}));
        QVERIFY(service.setReuploadChecksums(QLatin1String(kUser), {QString::fromLatin1(md5)}));

        // A session that leaves new files open to everyone: the program's own stay its own.
        const mode_t umask = ::umask(0);
        QProcess *program = startProgram(this);
        program->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const bool started = program->waitForStarted();
        ::umask(umask);
        QVERIFY(started);
        QTRY_VERIFY2_WITH_TIMEOUT(logText().contains(QStringLiteral("Completed Startup")), qPrintable(logText().right(3000)),
                                  kStartupTimeoutMs);
        QCOMPARE(program->state(), QProcess::Running);

        // One task at a time, each finished before the next starts, in the list's order.
        const QStringList expected{"[Start 1/4] UpdateTask",
                                   "[OK] UpdateTask",
                                   "[Start 2/4] StartupCheck",
                                   "[OK] StartupCheck",
                                   "[Start 3/4] LocalBackupMaintananceTask",
                                   "[OK] LocalBackupMaintananceTask",
                                   "[Start 4/4] RemoteMaintananceTask",
                                   "[OK] RemoteMaintananceTask",
                                   "Completed Startup"};
        const QString log = logText();
        int at = 0;
        for (const QString &line : expected) {
            const int found = log.indexOf(line, at);
            QVERIFY2(found >= 0, qPrintable(QStringLiteral("missing in order: ") + line + "\n" + log.right(4000)));
            at = found + line.size();
        }
        QVERIFY(!log.contains(QStringLiteral("[FAIL]")));

        // The backup folder is a row of the folder list, which hands the count on; no scan
        // or presence answer meets a list without the folder's row.
        QTRY_VERIFY2(logText().contains(QStringLiteral("MPM - Added mountpoint Documents 127.0.0.1")),
                     qPrintable(logText().right(3000)));
        QTRY_VERIFY(logText().contains(QStringLiteral("MPM - Backup folders: 1")));
        QVERIFY(!logText().contains(QStringLiteral("Mountpoint doesn't exist")));

        // The requests of the run, in order; the update site gets no credentials.
        const QString user = QLatin1String(kUser);
        const QList<QPair<QString, QString>> steps{
            {"GET", "/software/tovena/versions.xml"},
            {"GET", "/pfs/PublicKey"},
            {"GET", "/rest/info/" + wl_tovena::instance()->partnerCode() + "/links"},
            {"GET", "/pfs/" + user},
            {"GET", "/rest/token/" + user + "/createToken"},
            {"GET", "/opin/tasks/" + user + "/getTasks"},
            {"GET", "/opin/tasks/" + user + "/UPLOAD_CHECKSUMS/getInfo"},
            {"POST", "/opin/reupload/" + user + "/" + QString::fromLatin1(md5)},
            {"POST", "/opin/tasks/" + user + "/UPLOAD_CHECKSUMS/storeTaskStats"}};
        const QList<LocalService::Request> requests = service.requests();
        QStringList seen;
        for (const LocalService::Request &request : requests)
            seen << request.method + QLatin1Char(' ') + request.path;
        int next = 0;
        for (const LocalService::Request &request : requests) {
            if (next < steps.size() && request.method == steps.at(next).first && request.path == steps.at(next).second) {
                if (next == 0)
                    QVERIFY(!request.hasHeader("Authorization"));
                if (request.method == QLatin1String("POST") && request.path.startsWith(QLatin1String("/opin/reupload/"))) {
                    QCOMPARE(request.status, 200);
                    QCOMPARE(request.bodySize, QFileInfo(documents + QStringLiteral("/report.txt")).size());
                }
                ++next;
            }
        }
        QVERIFY2(next == steps.size(), qPrintable(QStringLiteral("step %1 missing; seen:\n").arg(next) + seen.join('\n')));

        // Everything the program wrote in its data folder, and its instance lock, is the
        // user's alone.
        const QStringList notPrivate = notPrivateBelow(dataFolder) + notPrivateBelow(this->program.runtime);
        QVERIFY2(notPrivate.isEmpty(), qPrintable(notPrivate.join('\n')));
        struct stat folder;
        QCOMPARE(::lstat(QFile::encodeName(dataFolder).constData(), &folder), 0);
        QCOMPARE(int(folder.st_mode & 0777), 0700);
        QVERIFY(!QDir(this->program.runtime).entryList({"*.lock"}, QDir::Files | QDir::Hidden).isEmpty());

        // A second start finds the first, hands it the message and leaves with 0.
        QProcess *second = startProgram(this);
        QVERIFY(second->waitForFinished(15000));
        QCOMPARE(second->exitStatus(), QProcess::NormalExit);
        QCOMPARE(second->exitCode(), 0);
        QVERIFY(second->readAllStandardError().contains("Cannot launch already existing application"));
        QTRY_VERIFY(logText().contains(QStringLiteral("Remote instance says: Show yourself!")));

        // A stop request from the session shuts the program down in order.
        program->terminate();
        QVERIFY(program->waitForFinished(30000));
        QCOMPARE(program->exitStatus(), QProcess::NormalExit);
        QCOMPARE(program->exitCode(), 0);
        QVERIFY(logText().contains(QStringLiteral("Completed shutdown")));

        // Also what the shutdown wrote.
        QVERIFY2(notPrivateBelow(dataFolder).isEmpty(), qPrintable(notPrivateBelow(dataFolder).join('\n')));

        // The local check wrote the folder's kind back.
        PNDAO::setDataFolder(dataFolder);
        QVERIFY(PNDAO::init());
        const PNMPL checked = PNDAO::selectMountpointByName(QStringLiteral("Documents"));
        QCOMPARE(checked.type(), QStringLiteral("normal"));
        QCOMPARE(checked.ip(), QStringLiteral("127.0.0.1"));
        PNDAO::destroy();
    }

    // Would catch a stop request from the session that kills the program while its start-up
    // box waits (no line of why in the log), or one that the box swallows, so that the
    // program never ends.
    void stopRequestDuringTheCorruptDatabaseBoxEndsInOrder()
    {
        program.prepare(QStringLiteral("corrupt"),
                        ProgramHome::setUpClient(QLatin1String(kUser), QLatin1String(kPassword), 443));
        const QString database = program.dataFolder + QStringLiteral("/db/main.db");
        QDir().mkpath(QFileInfo(database).absolutePath());
        QFile garbage(database);
        QVERIFY(garbage.open(QIODevice::WriteOnly) && garbage.write(QByteArray(8192, 'x')) == 8192);
        garbage.close();
        QDir().mkpath(program.dataFolder + QStringLiteral("/log"));
        QFile level(program.dataFolder + QStringLiteral("/log/loglevel"));
        QVERIFY(level.open(QIODevice::WriteOnly) && level.write("TRACE") == 5);
        level.close();

        QProcess *running = startProgram(this);
        QVERIFY(running->waitForStarted());
        // The box follows right after this line; the stop comes while it is open.
        QTRY_VERIFY_WITH_TIMEOUT(program.logText().contains(QStringLiteral("Main database: ")), 30000);
        QCOMPARE(running->state(), QProcess::Running);
        running->terminate();
        QVERIFY(running->waitForFinished(15000));
        QCOMPARE(running->exitStatus(), QProcess::NormalExit);
        QCOMPARE(running->exitCode(), 255);
        const QString log = program.logText();
        QVERIFY(log.contains(QStringLiteral("Stop requested")));
        QVERIFY(log.contains(QStringLiteral("Killing client")));
        // No reset ran: the database and the settings are where they were.
        QCOMPARE(QFileInfo(database).size(), 8192);
        QVERIFY(QFile::exists(program.home + QStringLiteral("/.config/Tovena Backup/TovenaBackup.conf")));
    }
};

QTEST_GUILESS_MAIN(ProgramStartupTest)
#include "programstartup.moc"
