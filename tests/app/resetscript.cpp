// The reset: what PReset writes and hands to the launcher, and the script itself run for real
// on a private home whose path holds blanks, quotes, "$" and an accented letter, against a
// stand-in client process.
#include "settingsfixture.h"

#include "preset.h"

#include "launcher/fakelauncher.h"
#include "testtmp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Upper bound in milliseconds for each wait on a shell, the lint program or the ended client. It
// lies well above the longest grace of 4 s used below, so a script that hangs ends as a failed
// check and not as a stalled test run.
constexpr int kScriptTimeoutMs = 30000;

// Uses lstat, so a symbolic link is judged by itself and not by its target. The mask drops the
// file type: a folder with st_mode 040700 gives 0700. A path that cannot be read gives -1, which
// equals no real mode.
int modeOf(const QString &path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return info.st_mode & 07777;
}

// Creates missing parent folders first, so callers can name files in a tree that does not exist
// yet. If that fails, the open fails too and the result is false; a short write also counts as
// failure.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// Reads the kernel's short name for the process. The name changes when the process calls exec,
// which is what lets a test see that a shell has turned into another program. A process that is
// gone gives an empty string.
QString processName(qint64 pid)
{
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly))
        return {};
    return QString::fromLatin1(comm.readAll()).trimmed();
}

// The exit code stays at -1 when the shell did not start, timed out or was ended by a signal, so
// none of these can pass for the 0 or 2 that the tests expect.
struct ScriptRun
{
    int exitCode = -1;
    qint64 elapsedMs = 0;
};

// The script is handed to sh as a file to read, so it needs no execute permission. The arguments
// travel as a list with no shell splitting them, so blanks and quotes arrive unchanged.
ScriptRun runScript(const QString &script, const QStringList &arguments)
{
    ScriptRun run;
    QElapsedTimer timer;
    timer.start();
    QProcess shell;
    shell.start(QStringLiteral("/bin/sh"), QStringList{script} + arguments);
    if (shell.waitForFinished(kScriptTimeoutMs) && shell.exitStatus() == QProcess::NormalExit)
        run.exitCode = shell.exitCode();
    run.elapsedMs = timer.elapsed();
    return run;
}

}

// The tests let PReset write its script while m_launcher records the start instead of making it.
// They then run that script through runScript with some arguments replaced. The order of arguments
// is fixed and used by index: 0 process id, 1 grace in seconds, 2 database, 3 settings file, 4
// program to start again. The paths are worked out once in initTestCase, and populate lays out the
// files anew before each real run.
class ResetScriptTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void writesAFixedScriptAndPassesEverythingAsArguments();
    void failuresStartNothing();

    void resetRemovesOnlyWhatItShould_data();
    void resetRemovesOnlyWhatItShould();
    void refusesBadArguments_data();
    void refusesBadArguments();

private:
    Platform::FakeLauncher::Start resetOnce();
    void populate();

    Platform::FakeLauncher m_launcher;
    QString m_home;
    QString m_data;
    QString m_settingsFile;
    QString m_organizationFile;
    QString m_program;
    QString m_restarted;
};

void ResetScriptTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    // A home whose path would run commands if it were ever pasted into the script's text.
    m_home = testTempRoot() + QStringLiteral("/Zoë O'Brien \"$USER\" `id` $(id)");
    QVERIFY(QDir().mkpath(m_home));
    // The environment must be changed before the paths below are asked for, since they are
    // expected to follow it. Child processes inherit it too, which is how the restarted program
    // finds its $HOME.
    qputenv("HOME", QFile::encodeName(m_home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home + QStringLiteral("/.cache")));
    Platform::setConfigRoot(QString());
    PNSettings::resetForTesting();

    m_data = dataFolderPath();
    // Guards the real home: the tests write and delete below these paths. A failure here makes Qt
    // Test skip all test functions.
    QVERIFY(m_data.startsWith(m_home));
    m_settingsFile = SettingsFixture::storeFilePath();
    m_organizationFile = Platform::organizationSettingsPath(QCoreApplication::organizationName());
    QVERIFY(m_settingsFile.startsWith(m_home));

    // The program the script starts again: it notes that it ran, with its folder.
    m_program = m_home + QStringLiteral("/program folder/peltonest");
    m_restarted = m_home + QStringLiteral("/restarted");
    // The program writes two lines, its current folder and its argument count. Started from the
    // home folder with no arguments, it leaves the home path followed by 0. The quotes around
    // $HOME/restarted are needed because the path holds blanks.
    QVERIFY(writeFile(m_program, "#!/bin/sh\nprintf '%s\\n' \"$(pwd)\" \"$#\" > \"$HOME/restarted\"\n"));
    // A file made by writeFile has no execute permission, so it is added here to let the program
    // be started directly.
    QVERIFY(QFile::setPermissions(m_program, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
}

// Runs before every test function and every data row, so a failure result or a recorded start from
// one case does not reach the next.
void ResetScriptTest::init()
{
    m_launcher.clear();
    m_launcher.setResult(true);
    Platform::setScriptLauncher(&m_launcher);
}

void ResetScriptTest::cleanup()
{
    Platform::setScriptLauncher(nullptr);
}

// Clears earlier records, so exactly one start must come from this call. Failure gives a default
// Start, which callers detect by its empty script path. The result is a copy and outlives the next
// clear, so two resets can be compared.
Platform::FakeLauncher::Start ResetScriptTest::resetOnce()
{
    m_launcher.clear();
    if (!PReset() || m_launcher.starts().size() != 1)
        return {};
    return m_launcher.starts().first();
}

// Lays out both sides of the bargain: main.db, its journal and the settings file must go, while
// dlq.db, the log, the schedule and the organization file must stay. Removing the marker last
// means that a marker found later comes from the current run.
void ResetScriptTest::populate()
{
    QVERIFY(writeFile(m_data + QStringLiteral("/db/main.db"), "main"));
    QVERIFY(writeFile(m_data + QStringLiteral("/db/main.db-journal"), "journal"));
    QVERIFY(writeFile(m_data + QStringLiteral("/db/dlq.db"), "queue"));
    QVERIFY(writeFile(m_data + QStringLiteral("/log/tovenabackup.log"), "log"));
    QVERIFY(writeFile(m_data + QStringLiteral("/schedule.xml"), "<schedule/>"));
    QVERIFY(writeFile(m_settingsFile, "[General]\nsetup\\completed=true\n"));
    QVERIFY(writeFile(m_organizationFile, "[General]\nswitch=false\n"));
    QFile::remove(m_restarted);
}

void ResetScriptTest::writesAFixedScriptAndPassesEverythingAsArguments()
{
    const Platform::FakeLauncher::Start start = resetOnce();
    QVERIFY(!start.script.isEmpty());

    // A fresh private folder below the client's temporary folder, holding only the script.
    const QString folder = QFileInfo(start.script).absolutePath();
    const QString temp = PNSettings::instance()->tempFolder();
    QCOMPARE(QFileInfo(folder).absolutePath(), temp);
    QCOMPARE(modeOf(folder), 0700);
    QCOMPARE(QFileInfo(start.script).fileName(), QString::fromLatin1(kResetScriptFileName));
    // Hidden entries are listed as well, so a leftover dot file would also break the comparison.
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QString::fromLatin1(kResetScriptFileName)});
    QCOMPARE(start.workingDirectory, folder);

    QCOMPARE(start.arguments,
             (QStringList{QString::number(QCoreApplication::applicationPid()), QString::number(kResetGraceSeconds),
                          m_data + QStringLiteral("/db/main.db"), m_settingsFile,
                          QCoreApplication::applicationDirPath() + QStringLiteral("/peltonest")}));

    // Nothing of this machine is in the text: it is the same script every time.
    QVERIFY(start.scriptText.startsWith("#!/bin/sh\n"));
    // Compares encoded bytes, the form in which the path would stand in a script file.
    QVERIFY(!start.scriptText.contains(QFile::encodeName(m_home)));
    QVERIFY(!start.scriptText.contains(QByteArray::number(QCoreApplication::applicationPid())));
    // The second reset must use another path but the same text, which shows that the varying
    // values travel only as arguments.
    const Platform::FakeLauncher::Start again = resetOnce();
    QVERIFY(again.script != start.script);
    QCOMPARE(again.scriptText, start.scriptText);

    // With -n the shell parses the script without running a command, so this is a syntax check
    // only.
    QProcess check;
    check.start(QStringLiteral("/bin/sh"), {QStringLiteral("-n"), start.script});
    QVERIFY(check.waitForFinished(kScriptTimeoutMs));
    QCOMPARE(check.exitCode(), 0);
    // The lint step runs only where the tool is installed; elsewhere the test passes without it.
    const QString shellcheck = QStandardPaths::findExecutable(QStringLiteral("shellcheck"));
    if (!shellcheck.isEmpty()) {
        QProcess lint;
        lint.start(shellcheck, {QStringLiteral("-s"), QStringLiteral("sh"), start.script});
        QVERIFY(lint.waitForFinished(kScriptTimeoutMs));
        QVERIFY2(lint.exitCode() == 0, lint.readAllStandardOutput().constData());
    }
}

void ResetScriptTest::failuresStartNothing()
{
    // The launcher cannot start the shell: the caller hears of it, and no script is left.
    m_launcher.setResult(false);
    QVERIFY(!PReset());
    // The fake records a start even when told to fail, and that record gives the path of the
    // folder that must be gone.
    QCOMPARE(m_launcher.starts().size(), 1);
    QVERIFY(!QFileInfo::exists(QFileInfo(m_launcher.starts().first().script).absolutePath()));

    // The temporary folder cannot be made: a file stands where its parent should be.
    m_launcher.clear();
    m_launcher.setResult(true);
    const QString blocked = testTempRoot() + QStringLiteral("/blocked-cache");
    QVERIFY(writeFile(blocked, "not a folder"));
    // A regular file cannot have children, so creating this folder fails even for root, whom
    // permissions would not stop.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(blocked + QStringLiteral("/cache")));
    QTest::ignoreMessage(QtDebugMsg, QRegularExpression(QStringLiteral("^PReset - create tmp path failed ")));
    // The result is kept and checked only after the variable is restored: a failed QVERIFY returns
    // at once and would leave the blocked cache path to the tests that follow.
    const bool reset = PReset();
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home + QStringLiteral("/.cache")));
    QVERIFY(!reset);
    QVERIFY(m_launcher.starts().isEmpty());
}

void ResetScriptTest::resetRemovesOnlyWhatItShould_data()
{
    QTest::addColumn<QString>("client");
    QTest::addColumn<int>("grace");

    // With a grace of 4 s, a client that obeys TERM must let the script finish early, which the
    // 3000 ms limit checks.
    QTest::newRow("client ends when asked") << "exec sleep 60" << 4;
    // An ignored signal stays ignored across exec, so sleep inherits the trap and TERM cannot end
    // it. The short grace of 1 s keeps this row quick.
    QTest::newRow("client ignores TERM") << "trap '' TERM; exec sleep 60" << 1;
    QTest::newRow("client already gone") << "" << 4;
}

void ResetScriptTest::resetRemovesOnlyWhatItShould()
{
    QFETCH(QString, client);
    QFETCH(int, grace);

    const Platform::FakeLauncher::Start start = resetOnce();
    QVERIFY(!start.script.isEmpty());
    populate();

    // A stand-in for the running client, and an innocent process of the same user that the
    // reset must leave alone.
    QProcess dummy;
    QProcess bystander;
    // It has the same program name as the client after its exec, so a script that chose its target
    // by name would hit it too.
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(bystander.waitForStarted());
    qint64 pid = 0;
    if (client.isEmpty()) {
        dummy.start(QStringLiteral("true"), QStringList());
        QVERIFY(dummy.waitForFinished());
        // QProcess reports 0 once the program has finished, so the fallback number is normally
        // used. It lies above the largest process id Linux hands out.
        pid = dummy.processId();
        if (pid == 0)
            pid = 999999999; // no such process
    } else {
        dummy.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), client});
        QVERIFY(dummy.waitForStarted());
        pid = dummy.processId();
        // Waits until the shell has become sleep. By then the trap is in place; a TERM sent
        // earlier could end the shell before it ignores the signal.
        QTRY_COMPARE(processName(pid), QStringLiteral("sleep"));
    }

    QStringList arguments = start.arguments;
    // This replacement is vital: the recorded id is that of the test program itself, which the
    // script would otherwise end. Arguments 2 and 3 stay as PReset gave them.
    arguments[0] = QString::number(pid);
    arguments[1] = QString::number(grace);
    arguments[4] = m_program;
    const ScriptRun run = runScript(start.script, arguments);
    QCOMPARE(run.exitCode, 0);

    if (!client.isEmpty()) {
        QVERIFY(dummy.waitForFinished(kScriptTimeoutMs));
        // CrashExit means ended by a signal. Had sleep run its full 60 s, it would be a normal
        // exit.
        QCOMPARE(dummy.exitStatus(), QProcess::CrashExit);
        // The grace value tells the two client rows apart. The stubborn client must cost about the
        // full second, with 100 ms allowed for timing; the willing one must finish before its 4 s
        // are over.
        if (grace == 1)
            QVERIFY2(run.elapsedMs >= 900, qPrintable(QString::number(run.elapsedMs)));
        else
            QVERIFY2(run.elapsedMs < 3000, qPrintable(QString::number(run.elapsedMs)));
    }
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();

    // The journal is not among the arguments, so the script has to derive its name from the
    // database path.
    QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/db/main.db")));
    QVERIFY(!QFileInfo::exists(m_data + QStringLiteral("/db/main.db-journal")));
    QVERIFY(!QFileInfo::exists(m_settingsFile));
    QVERIFY(QFileInfo::exists(m_organizationFile));
    QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/db/dlq.db")));
    QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/log/tovenabackup.log")));
    QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/schedule.xml")));

    // The program ran again, from the home folder, with no arguments.
    QFile restarted(m_restarted);
    QVERIFY(restarted.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(restarted.readAll()), m_home + QStringLiteral("\n0\n"));
}

// Each row spoils one argument, named by its index. For kill, 0 means the caller's own process
// group and -1 every process it may signal, so such values must be refused before use. The row
// starting with 12 catches a check that looks only at the leading digits.
void ResetScriptTest::refusesBadArguments_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("value");

    QTest::newRow("no process id") << 0 << "";
    QTest::newRow("process group 0") << 0 << "0";
    QTest::newRow("every process") << 0 << "-1";
    QTest::newRow("init") << 0 << "1";
    QTest::newRow("not a number") << 0 << "12; rm -rf ~";
    QTest::newRow("relative database") << 2 << "db/main.db";
    QTest::newRow("relative settings") << 3 << "";
    QTest::newRow("relative program") << 4 << "peltonest";
}

void ResetScriptTest::refusesBadArguments()
{
    QFETCH(int, index);
    QFETCH(QString, value);

    const Platform::FakeLauncher::Start start = resetOnce();
    QVERIFY(!start.script.isEmpty());
    populate();

    QProcess bystander;
    bystander.start(QStringLiteral("sleep"), {QStringLiteral("60")});
    QVERIFY(bystander.waitForStarted());
    QStringList arguments = start.arguments;
    // A live process takes the client's place, so a script that wrongly went on would visibly end
    // it. In the rows for index 0 the bad value replaces this id, which is why that assignment
    // comes last.
    arguments[0] = QString::number(bystander.processId());
    arguments[4] = m_program;
    arguments[index] = value;

    // Exit code 2 is the script's refusal. The checks after it show that it came before any
    // signal, deletion or restart.
    QCOMPARE(runScript(start.script, arguments).exitCode, 2);
    QCOMPARE(bystander.state(), QProcess::Running);
    bystander.kill();
    bystander.waitForFinished();
    QVERIFY(QFileInfo::exists(m_data + QStringLiteral("/db/main.db")));
    QVERIFY(QFileInfo::exists(m_settingsFile));
    QVERIFY(!QFileInfo::exists(m_restarted));
}

QTEST_GUILESS_MAIN(ResetScriptTest)
#include "resetscript.moc"
