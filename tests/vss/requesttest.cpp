// The service's log, its file copy and its work requests, in process: a request runs on a
// worker thread as the server runs it, against the Linux snapshot layer or a fake that
// fails at a chosen step, and its effects are read from the log file and the copy folder.
// Runs under the service's own application object.
#include "logger.h"
#include "peltovssrequest.h"
#include "pexccoreapplication.h"
#include "zmqserver.h"

#include "snapshot/fakesnapshotsession.h"
#include "snapshot/filecopy.h"
#include "sysinfo/fakesystemsource.h"
#include "testtmp.h"
#include "vsspeer.h"

#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cerrno>
#include <stdexcept>
#include <sys/stat.h>

using Platform::FakeSnapshotSession;
using Platform::SnapshotSession;

namespace {

// Bounds waits for requests and threads. A request that has not reported by then makes runOn()
// return -1, which matches no expected result code.
constexpr int kWaitMs = 10000;

// The modified time is set while the file is still open, as QFile requires. Without a valid time
// the file keeps the one it gets from being written.
bool writeFile(const QString &path, const QByteArray &content, const QDateTime &modified = QDateTime())
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return false;
    if (modified.isValid() && !file.setFileTime(modified, QFileDevice::FileModificationTime))
        return false;
    return true;
}

// lstat() looks at the path itself and does not follow a link. On Linux a link shows mode 0777, so
// one standing in for a private file fails the comparison. A missing path gives -1.
int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// A mountinfo line for a mount at `mountPoint`, escaped as the kernel writes it.
QByteArray mountLine(int id, const QString &mountPoint)
{
    QByteArray point = QFile::encodeName(mountPoint);
    // The case folders are named like "case 1", and an unescaped blank would end the mount point
    // field in the middle of the path.
    point.replace(' ', "\\040");
    // The id is used for the mount id, the minor device number and the device name, so mounts with
    // different ids look like different devices.
    return QByteArray::number(id) + " 1 8:" + QByteArray::number(id) + " / " + point
        + " rw,relatime shared:1 - ext4 /dev/vd" + QByteArray::number(id) + " rw\n";
}

// The lines the log got since the mark was taken.
class LogMark
{
public:
    // The log belongs to the whole process and holds the lines of earlier cases too. The mark
    // remembers its size, so reading starts behind them; a log that does not exist yet has size 0
    // and is read from its start.
    LogMark() : m_offset(QFileInfo(Logger::logFilePath()).size()) {}
    QStringList lines() const
    {
        QFile file(Logger::logFilePath());
        if (!file.open(QIODevice::ReadOnly) || !file.seek(m_offset))
            return {};
        // Empty parts are dropped, because the line feed that ends the last line would otherwise
        // count as one more line.
        return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // The messages behind the date and the component's prefix of each line.
    QStringList messages() const
    {
        // In "Tue Mar 5 14:03:22 2024 : Server : hello" the first separator is at 23 and the next
        // at 32, so the message starts at 35. The colons of the time have no blanks around them
        // and do not match, and later separators stay part of the message.
        QStringList list;
        for (const QString &line : lines()) {
            const int date = line.indexOf(QLatin1String(" : "));
            const int prefix = line.indexOf(QLatin1String(" : "), date + 3);
            list << line.mid(prefix + 3);
        }
        return list;
    }
    // This compares whole messages, not parts of them, so an expected text must include its
    // trailing values and blanks.
    bool contains(const QString &message) const { return messages().contains(message); }

private:
    qint64 m_offset;
};

}

// Most cases build a request with makeRequest(), which lays out the parts as the client sends
// them, and run it through runOnWorker(). Scripted sessions record the snapshot calls and can fail
// one step. A LogMark taken before the request narrows the log to what that case caused.
class RequestTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void logFolderFollowsTheEnvironment_data();
    void logFolderFollowsTheEnvironment();
    void logLineHasTextDatePrefixAndLineFeed_data();
    void logLineHasTextDatePrefixAndLineFeed();
    void logWritesPrivateUtf8FileInAllUsersFolder();
    void logLinesOfTwoThreadsStayWhole();

    void copyKeepsBytesAndModifiedTimeAndIsPrivate();
    void copyRefuses_data();
    void copyRefuses();
    void errorTextOfUnknownCode();

    void missingLocationEndsBeforeFilesAndSnapshots();
    void foldersMissingPathsAndTheTerminatorAreSortedOut();
    void filesOnTwoMountsGetTwoSnapshotsBothDeleted();
    void failedStepLogsDeletesAndEndsVssFail_data();
    void failedStepLogsDeletesAndEndsVssFail();
    void secondRequestOnTheWorkerIsAlreadyInitialized();
    void invalidFileMakesPartialOnlyWhenSomethingWasCopied_data();
    void invalidFileMakesPartialOnlyWhenSomethingWasCopied();
    void sameNameTwiceNeverOverwrites();
    void emptyFileListIsNoFilesError();
    void exceptionWhileListeningIsLoggedAndKeepsThePort();

private:
    // Runs a request on the worker as the server does; its result code, or -1 on time-out.
    int runOnWorker(PeltoVssRequest *request);
    int runOn(PeltoVssRequest *request, QThread *thread);
    PeltoVssRequest *makeRequest(const QStringList &files, const QString &location = QString());

    QString m_root;
    QString m_allUsers;
    QString m_work;
    QString m_copies;
    // One thread serves the cases that use runOnWorker(), so what a request initialises on its
    // thread is still there for the next one.
    QThread m_worker;
    int m_counter = 0;
};

void RequestTest::initTestCase()
{
    m_root = testTempRoot();
    // Leftovers would disturb the cases, which refuse to overwrite existing copies and compare
    // folder listings.
    QDir(m_root).removeRecursively();
    m_allUsers = m_root + QStringLiteral("/all users");
    QVERIFY(QDir().mkpath(m_allUsers));
    // Before the first line: the log is opened once per process.
    qputenv("ALLUSERSPROFILE", QFile::encodeName(m_allUsers));
    // A SYSROOT inherited from the caller is removed, so the log's place depends on what the cases
    // set.
    qunsetenv("SYSROOT");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_root + QStringLiteral("/config")));
    // The worker starts last, once the environment is settled.
    m_worker.start();
}

void RequestTest::cleanupTestCase()
{
    // quit() ends the worker's event loop and wait() lets it finish. Destroying a QThread that is
    // still running aborts the program.
    m_worker.quit();
    m_worker.wait();
}

void RequestTest::init()
{
    // Sources and copies get separate folders, new for each case and data row, so a listing of the
    // copy folder shows nothing but what a copy left there.
    ++m_counter;
    m_work = m_root + QStringLiteral("/case %1/files").arg(m_counter);
    m_copies = m_root + QStringLiteral("/case %1/copies").arg(m_counter);
    QVERIFY(QDir().mkpath(m_work));
    QVERIFY(QDir().mkpath(m_copies));
}

void RequestTest::logFolderFollowsTheEnvironment_data()
{
    QTest::addColumn<QString>("allUsers");
    QTest::addColumn<QString>("sysroot");
    QTest::addColumn<QString>("expected");
    // initTestCase() has created this folder, so the first row finds it, while "gone" below it
    // does not exist. The rows go down the order of preference: an existing all-users folder, then
    // SYSROOT, then the state folder in the home.
    const QString existing = testTempRoot() + QStringLiteral("/all users");
    const QString state = QDir::homePath() + QStringLiteral("/.local/state/Pelto");
    // The product folder is added below the all-users folder. A SYSROOT is used as it is, as the
    // next row shows.
    QTest::newRow("all users folder exists") << existing << QString() << existing + QStringLiteral("/Pelto");
    QTest::newRow("all users folder missing, sysroot set")
        << existing + QStringLiteral("/gone") << QStringLiteral("/srv/sys") << QStringLiteral("/srv/sys");
    QTest::newRow("all users folder missing, no sysroot") << existing + QStringLiteral("/gone") << QString() << state;
    QTest::newRow("neither set") << QString() << QString() << state;
    QTest::newRow("only sysroot") << QString() << QStringLiteral("/srv/sys") << QStringLiteral("/srv/sys");
}

// Just the paths are computed under the changed environment. Nothing is logged meanwhile, so the
// log file used by the other cases is not affected.
void RequestTest::logFolderFollowsTheEnvironment()
{
    QFETCH(QString, allUsers);
    QFETCH(QString, sysroot);
    QFETCH(QString, expected);
    const QByteArray savedAllUsers = qgetenv("ALLUSERSPROFILE");
    const QByteArray savedState = qgetenv("XDG_STATE_HOME");
    // A state folder set by the caller would replace the default below the home, which the
    // fallback rows expect.
    qunsetenv("XDG_STATE_HOME");
    // An empty column stands for a variable that is not set at all, not for one set to an empty
    // value.
    allUsers.isEmpty() ? qunsetenv("ALLUSERSPROFILE") : qputenv("ALLUSERSPROFILE", QFile::encodeName(allUsers));
    sysroot.isEmpty() ? qunsetenv("SYSROOT") : qputenv("SYSROOT", QFile::encodeName(sysroot));
    const QString folder = Logger::logFolder();
    const QString file = Logger::logFilePath();
    // The environment is restored before the comparisons, because a failed QCOMPARE returns at
    // once and would leave the row's values to later cases.
    qputenv("ALLUSERSPROFILE", savedAllUsers);
    qunsetenv("SYSROOT");
    if (!savedState.isNull())
        qputenv("XDG_STATE_HOME", savedState);
    QCOMPARE(folder, expected);
    QCOMPARE(file, expected + QStringLiteral("/VssRequester.log"));
}

void RequestTest::logLineHasTextDatePrefixAndLineFeed_data()
{
    QTest::addColumn<int>("component");
    QTest::addColumn<QString>("prefix");
    QTest::newRow("0") << 0 << QStringLiteral("Request : ");
    QTest::newRow("1") << 1 << QStringLiteral("Controller : ");
    QTest::newRow("2") << 2 << QStringLiteral("Server : ");
    QTest::newRow("3") << 3 << QStringLiteral("Core : ");
    QTest::newRow("4") << 4 << QStringLiteral("Vss : ");
    // Numbers without a registered name get a fallback prefix, so the line is still written. One
    // row lies above the known range and one below it.
    QTest::newRow("7") << 7 << QStringLiteral("Unregistered component : ");
    QTest::newRow("-1") << -1 << QStringLiteral("Unregistered component : ");
}

void RequestTest::logLineHasTextDatePrefixAndLineFeed()
{
    QFETCH(int, component);
    QFETCH(QString, prefix);
    // A one-digit day shows that the date has no padding: "Mar 5", with neither a zero nor a
    // second blank.
    const QDateTime time(QDate(2024, 3, 5), QTime(14, 3, 22));
    // Qt's text date with English names, whatever the locale.
    QCOMPARE(Logger::formatLine(time, component, QStringLiteral("hello")),
             QStringLiteral("Tue Mar 5 14:03:22 2024 : ") + prefix + QStringLiteral("hello\n"));
}

void RequestTest::logWritesPrivateUtf8FileInAllUsersFolder()
{
    const LogMark mark;
    // Letters outside ASCII and the Latin-1 range make the check of the stored bytes meaningful: a
    // file in a local 8-bit encoding would not contain the same UTF-8 sequence.
    const QString message = QStringLiteral("Bl\u00e5b\u00e6r \u65e5\u672c");
    Logger::log(Logger::Server, message);
    Logger::log(7, QStringLiteral("odd"));
    const QString path = m_allUsers + QStringLiteral("/Pelto/VssRequester.log");
    QCOMPARE(Logger::logFilePath(), path);
    // The log names users' files, so both the folder and the file are closed to the group and
    // others.
    QCOMPARE(modeOf(m_allUsers + QStringLiteral("/Pelto")), 0700);
    QCOMPARE(modeOf(path), 0600);
    const QStringList lines = mark.lines();
    QCOMPARE(lines.size(), 2);
    // The pattern ties down the form of the date but not its value, which depends on when the test
    // runs. One or two digits are accepted for the day.
    static const QRegularExpression form(QStringLiteral("^[A-Z][a-z]{2} [A-Z][a-z]{2} \\d{1,2} \\d\\d:\\d\\d:\\d\\d \\d{4} : "));
    QVERIFY2(form.match(lines[0]).hasMatch(), qPrintable(lines[0]));
    QVERIFY(lines[0].endsWith(QStringLiteral(" : Server : ") + message));
    QVERIFY(lines[1].endsWith(QStringLiteral(" : Unregistered component : odd")));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.contains(message.toUtf8()));
    // These three bytes are the UTF-8 byte order mark. The log has to begin directly with text.
    QVERIFY(!bytes.startsWith("\xEF\xBB\xBF"));
}

void RequestTest::logLinesOfTwoThreadsStayWhole()
{
    const LogMark mark;
    constexpr int kLines = 400;
    // A long text makes each line several hundred bytes, so a line written in pieces would easily
    // be mixed with one from the other thread.
    const QString longText(300, QLatin1Char('x'));
    QThread *other = QThread::create([&] {
        for (int i = 0; i < kLines; ++i)
            Logger::log(Logger::Request, QStringLiteral("worker %1 ").arg(i) + longText);
    });
    other->start();
    for (int i = 0; i < kLines; ++i)
        Logger::log(Logger::Server, QStringLiteral("main %1 ").arg(i) + longText);
    // The second thread has to be finished before the lines are counted, or some of its 400 could
    // still be missing.
    QVERIFY(other->wait(kWaitMs));
    delete other;
    const QStringList lines = mark.lines();
    // Two threads with 400 lines each must give 800. Lost lines lower the count, while pieces
    // joined or torn apart fail the pattern below.
    QCOMPARE(lines.size(), 2 * kLines);
    static const QRegularExpression whole(QStringLiteral(" : (Server : main|Request : worker) \\d+ x{300}$"));
    for (const QString &line : lines)
        QVERIFY2(whole.match(line).hasMatch(), qPrintable(line.left(120)));
}

void RequestTest::copyKeepsBytesAndModifiedTimeAndIsPrivate()
{
    const QString source = m_work + QStringLiteral("/data base.sql");
    QByteArray content;
    for (int i = 0; i < 200000; ++i)
        content += char('a' + i % 26);
    // The old date differs from the time of copying, so a copy that got the current time stands
    // out. The time carries 250 milliseconds, which rounding to whole seconds would lose.
    QVERIFY(writeFile(source, content, QDateTime(QDate(2019, 6, 1), QTime(10, 30, 15, 250))));
    // The result is 0 on success and an errno value otherwise; the refusals below compare it with
    // such values.
    QCOMPARE(Platform::copyFileNoReplace(source, m_copies, QStringLiteral("data base.sql")), 0);
    const QString copy = m_copies + QStringLiteral("/data base.sql");
    QVERIFY(VssTest::isFaithfulCopy(source, copy));
    QCOMPARE(modeOf(copy), 0600);
    // Nothing but the copy: no temporary file left behind.
    QCOMPARE(QDir(m_copies).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QStringLiteral("data base.sql")});
}

void RequestTest::copyRefuses_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::newRow("name taken") << "taken" << EEXIST;
    QTest::newRow("source is a folder") << "folder" << EINVAL;
    QTest::newRow("source missing") << "missing" << ENOENT;
    // The link points to a real, writable folder, yet the copy is refused: the target folder
    // itself must not be a link.
    QTest::newRow("folder is a symbolic link") << "linkedfolder" << ENOTDIR;
    // A name has to be one plain path component. A slash or dot-dot would lead the copy out of the
    // folder it was meant for.
    QTest::newRow("name with a slash") << "slash" << EINVAL;
    QTest::newRow("name is dot-dot") << "dotdot" << EINVAL;
}

void RequestTest::copyRefuses()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    // The setup starts from a copy that would succeed, and each kind changes one thing about it.
    // The error can thus be traced to that change.
    QString source = m_work + QStringLiteral("/file.txt");
    QVERIFY(writeFile(source, "fresh content"));
    QString folder = m_copies;
    QString name = QStringLiteral("file.txt");
    const QString existing = m_copies + QStringLiteral("/file.txt");
    if (kind == QLatin1String("taken"))
        QVERIFY(writeFile(existing, "the user's own file"));
    if (kind == QLatin1String("folder"))
        source = m_work;
    if (kind == QLatin1String("missing"))
        source = m_work + QStringLiteral("/nothing");
    if (kind == QLatin1String("linkedfolder")) {
        folder = m_work + QStringLiteral("/link");
        QVERIFY(QFile::link(m_copies, folder));
    }
    if (kind == QLatin1String("slash"))
        name = QStringLiteral("sub/file.txt");
    if (kind == QLatin1String("dotdot"))
        name = QStringLiteral("..");
    QCOMPARE(Platform::copyFileNoReplace(source, folder, name), error);
    if (kind == QLatin1String("taken")) {
        QFile file(existing);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("the user's own file"));
    }
    // A refused copy must leave nothing behind, hidden temporary files included. In the "taken"
    // case the file that was there before is the one entry allowed.
    const QStringList left = QDir(m_copies).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    QCOMPARE(left, kind == QLatin1String("taken") ? QStringList{QStringLiteral("file.txt")} : QStringList());
}

void RequestTest::errorTextOfUnknownCode()
{
    // The snapshot layer reports failures as negative errno values, so -ENOENT is turned into the
    // system's own text. A code that has no such meaning gets the fixed text of the next line.
    QCOMPARE(PeltoVssRequest::windowsErrorText(-ENOENT), QString::fromLocal8Bit(strerror(ENOENT)));
    QCOMPARE(PeltoVssRequest::windowsErrorText(987654), QStringLiteral("UNKNOWN ERROR..."));
}

// The parts follow the order on the wire: work word, copy folder, files, and the lone zero
// character as terminator. Without a location the case's own copy folder is used. The caller owns
// the request; runOn() takes it over.
PeltoVssRequest *RequestTest::makeRequest(const QStringList &files, const QString &location)
{
    QStringList parts{QString::fromLatin1(VssLink::kWorkWord), location.isEmpty() ? m_copies : location};
    parts << files << QString(QChar(0));
    return new PeltoVssRequest("client", QStringLiteral("name%1").arg(m_counter), parts);
}

int RequestTest::runOnWorker(PeltoVssRequest *request)
{
    return runOn(request, &m_worker);
}

// Runs the request on the given thread, blocks in a local event loop until it reports, and
// disposes of it. A request that reports twice gives -1 just like one that stays silent.
int RequestTest::runOn(PeltoVssRequest *request, QThread *thread)
{
    // Queued to this thread: a request that ends before the loop turns is still seen.
    int reports = 0;
    QEventLoop loop;
    connect(request, &PeltoVssRequest::finished, &loop, [&] {
        ++reports;
        loop.quit();
    }, Qt::QueuedConnection);
    // The loop is the timer's context object, so if the request finishes first, the pending timer
    // does nothing once the loop is gone.
    QTimer::singleShot(kWaitMs, &loop, &QEventLoop::quit);
    // The move comes before the start, so that the work takes place on the target thread and not
    // on the one running the tests.
    request->moveToThread(thread);
    request->startRequest();
    loop.exec();
    // Gives a second finished signal the chance to be counted, since it would still be waiting in
    // this thread's queue.
    QCoreApplication::processEvents();
    const int result = request->resultCode();
    // The result has been read, so the request can go. Deletion happens on its own thread, where
    // events may still be handled for it.
    request->deleteLater();
    return reports == 1 ? result : -1;
}

void RequestTest::missingLocationEndsBeforeFilesAndSnapshots()
{
    auto script = std::make_shared<FakeSnapshotSession::Script>();
    FakeSnapshotSession::Installer fake(script);
    const QString file = m_work + QStringLiteral("/a.txt");
    QVERIFY(writeFile(file, "a"));
    const QString location = m_work + QStringLiteral("/no/such/folder");
    const LogMark mark;
    auto *request = makeRequest({file}, location);
    // The spy is attached after construction and still catches the end, because a request with a
    // bad location reports from the event loop and not from its constructor.
    QSignalSpy finished(request, &PeltoVssRequest::finished);
    // The creator can still connect after construction: the end comes on the next turn.
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(request->resultCode(), int(VssLink::InvalidCopyLocation));
    QCOMPARE(request->copyLocation(), location);
    QVERIFY(mark.contains(QStringLiteral("Invalid location to copy to ") + location));
    // No message about a file may appear, valid or invalid: the location is judged first, and the
    // file list is not looked at after it fails.
    for (const QString &message : mark.messages())
        QVERIFY2(!message.contains(QLatin1String("file to copy")), qPrintable(message));
    // startRequest() after an early end runs nothing.
    request->startRequest();
    // Waits a moment so that work started by mistake would show up in the script's list of calls.
    QTest::qWait(50);
    QCOMPARE(script->calls(), QStringList());
    // The request was never moved to the worker, so it may be deleted directly on this thread.
    delete request;
}

void RequestTest::foldersMissingPathsAndTheTerminatorAreSortedOut()
{
    const QString good = m_work + QStringLiteral("/good.txt");
    const QString missing = m_work + QStringLiteral("/missing.txt");
    QVERIFY(writeFile(good, "good"));
    const LogMark mark;
    // Of the four entries one is a file, one a folder, one missing and one empty. The empty one
    // and the terminator added by makeRequest() are dropped without being counted, which leaves
    // two invalid files.
    auto *request = makeRequest({good, m_work, missing, QString()});
    // Paths keep their forward slashes on this system.
    QCOMPARE(request->files(), QStringList{good});
    QCOMPARE(request->invalidCount(), 2);
    QVERIFY(mark.contains(QStringLiteral("Valid location to copy to ") + m_copies));
    QVERIFY(mark.contains(QStringLiteral("Valid file to copy ") + good));
    QVERIFY(mark.contains(QStringLiteral("Invalid file to copy %1 len(%2)").arg(m_work).arg(m_work.size())));
    QVERIFY(mark.contains(QStringLiteral("Invalid file to copy %1 len(%2)").arg(missing).arg(missing.size())));
    QVERIFY(mark.contains(QStringLiteral("Created name%1 - 1 valid and 2 invalid files received").arg(m_counter)));
    // The good file is copied, but the two invalid ones keep the result from being a full success.
    QCOMPARE(runOnWorker(request), int(VssLink::PartialSuccess));
    QVERIFY(VssTest::isFaithfulCopy(good, m_copies + QStringLiteral("/good.txt")));
    QVERIFY(mark.contains(QStringLiteral("2 invalid files not copied")));
}

void RequestTest::filesOnTwoMountsGetTwoSnapshotsBothDeleted()
{
    const QString first = m_work + QStringLiteral("/one");
    const QString second = m_work + QStringLiteral("/two");
    QVERIFY(QDir().mkpath(first));
    QVERIFY(QDir().mkpath(second));
    Platform::FakeSystemSource system;
    // All three mounts contain the files' paths, since "/" contains everything. The deepest mount
    // has to win, or the files would be put on one volume.
    system.mountInfoText = mountLine(1, QStringLiteral("/")) + mountLine(2, first) + mountLine(3, second);
    Platform::FakeSystemSource::Installer installed(&system);
    auto script = std::make_shared<FakeSnapshotSession::Script>();
    FakeSnapshotSession::Installer fake(script);

    const QString a = first + QStringLiteral("/a.txt");
    const QString b = second + QStringLiteral("/b.txt");
    const QString c = first + QStringLiteral("/c.txt");
    QVERIFY(writeFile(a, "aaa", QDateTime(QDate(2020, 1, 2), QTime(3, 4, 5))));
    QVERIFY(writeFile(b, "bbbb", QDateTime(QDate(2021, 2, 3), QTime(4, 5, 6))));
    QVERIFY(writeFile(c, "c"));
    const LogMark mark;
    auto *request = makeRequest({a, b, c});
    // Files a and c lie on the same mount, so three files give two volumes, in the order in which
    // the files first need them.
    QCOMPARE(request->volumes(), (QStringList{first, second}));
    QCOMPARE(runOnWorker(request), int(VssLink::Success));
    const QStringList calls = script->calls();
    QCOMPARE(calls.filter(QStringLiteral("addToSnapshotSet")),
             (QStringList{QStringLiteral("addToSnapshotSet ") + first, QStringLiteral("addToSnapshotSet ") + second}));
    QCOMPARE(calls.filter(QStringLiteral("deleteSnapshot")),
             (QStringList{QStringLiteral("deleteSnapshot ") + first, QStringLiteral("deleteSnapshot ") + second}));
    QCOMPARE(mark.messages().filter(QStringLiteral("DeleteSnapshots ok")).size(), 2);
    // The same placeholder appears twice in the pattern, so one arg() call fills in both places.
    QVERIFY(mark.contains(QStringLiteral("GetSnapShotProperties OK for %1 >> %1").arg(first)));
    for (const QString &file : {a, b, c})
        QVERIFY(VssTest::isFaithfulCopy(file, m_copies + QLatin1Char('/') + QFileInfo(file).fileName()));
    // The closing line counts the files of both volumes together, so nothing is left over when the
    // second one is done.
    QVERIFY(mark.contains(QStringLiteral("Completed copying. 0 files remaining and 3 files total")));
}

void RequestTest::failedStepLogsDeletesAndEndsVssFail_data()
{
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("line");
    // `deletes` follows from how far the set has come. Until a volume has been added there is
    // nothing to delete; from the step after that on, the one volume must be deleted. The number
    // of blanks at the end of each text belongs to the log line.
    QTest::addColumn<int>("deletes");
    using S = SnapshotSession;
    QTest::newRow("create") << int(S::CreateComponents) << "CreateVssBackupComponents failed  " << 0;
    QTest::newRow("initialize") << int(S::InitializeForBackup) << "InitializeForBackup failed   " << 0;
    QTest::newRow("gather") << int(S::GatherWriterMetadata) << "GatherWriterMetadata failed   " << 0;
    QTest::newRow("gather wait") << int(S::WaitForMetadata) << "pAsyncWait failed  " << 0;
    QTest::newRow("start set") << int(S::StartSnapshotSet) << "StartSnapshotSet failed  " << 0;
    // Adding is the step that fails here, so the volume never joined the set and no deletion is
    // due.
    QTest::newRow("add") << int(S::AddToSnapshotSet) << "AddToSnapshotSet failed   " << 0;
    QTest::newRow("backup state") << int(S::SetBackupState) << "SetBackupState failed   " << 1;
    QTest::newRow("prepare") << int(S::PrepareForBackup) << "PrepareForBackup failed   " << 1;
    QTest::newRow("prepare wait") << int(S::WaitForPrepare) << "pPrepareWait failed   " << 1;
    QTest::newRow("snapshot") << int(S::DoSnapshotSet) << "DoSnapshotSet failed   " << 1;
    QTest::newRow("snapshot wait") << int(S::WaitForSnapshot) << "pDoShadowCopyWait failed   " << 1;
    QTest::newRow("properties") << int(S::GetSnapshotProperties) << "GetSnapshotProperties failed   " << 1;
}

void RequestTest::failedStepLogsDeletesAndEndsVssFail()
{
    QFETCH(int, step);
    QFETCH(QString, line);
    QFETCH(int, deletes);
    auto script = std::make_shared<FakeSnapshotSession::Script>();
    script->failAt = SnapshotSession::Step(step);
    // The line then ends with the negative code, the plain error number and the text for it. With
    // EACCES being 13 on Linux, that is "-13 13" followed by the system's wording.
    script->error = EACCES;
    FakeSnapshotSession::Installer fake(script);
    const QString file = m_work + QStringLiteral("/locked.db");
    QVERIFY(writeFile(file, "locked"));
    const LogMark mark;
    QCOMPARE(runOnWorker(makeRequest({file})), int(VssLink::VssFail));
    // Code, last error and the system's text.
    const QString expected = line + QStringLiteral("%1 %2 %3").arg(-EACCES).arg(EACCES).arg(QString::fromLocal8Bit(strerror(EACCES)));
    QVERIFY2(mark.contains(expected), qPrintable(mark.messages().join(QLatin1Char('\n'))));
    QCOMPARE(script->calls().filter(QStringLiteral("deleteSnapshot")).size(), deletes);
    QCOMPARE(mark.messages().filter(QStringLiteral("DeleteSnapshots ok")).size(), deletes);
    // The steps that fail all come before the copying, so no file may have been touched and the
    // copy folder stays empty.
    QVERIFY(script->calls().filter(QStringLiteral("copyFile")).isEmpty());
    QVERIFY(QDir(m_copies).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
}

void RequestTest::secondRequestOnTheWorkerIsAlreadyInitialized()
{
    const QString file = m_work + QStringLiteral("/x.txt");
    QVERIFY(writeFile(file, "x"));
    // Earlier cases ran on this worker already, or this one is the first: either way the
    // second of two requests finds the thread initialised.
    const LogMark mark;
    QCOMPARE(runOnWorker(makeRequest({file})), int(VssLink::Success));
    // A copy never replaces an existing file, so the second request could not succeed with the
    // first one's copy still in place.
    QVERIFY(QFile::remove(m_copies + QStringLiteral("/x.txt")));
    QCOMPARE(runOnWorker(makeRequest({file})), int(VssLink::Success));
    QVERIFY(!mark.messages().filter(QStringLiteral("CoInitialize :: Already initialized")).isEmpty());
    QCOMPARE(mark.messages().filter(QStringLiteral("Completed copying. 0 files remaining and 1 files total")).size(), 2);

    QThread fresh;
    fresh.start();
    // The guard ends the thread on each way out of the function, a failed check included, before
    // the QThread is destroyed.
    const auto stop = qScopeGuard([&] {
        fresh.quit();
        fresh.wait();
    });
    // The separate mark keeps out the lines of the shared worker, which may also have logged a
    // first initialisation.
    const LogMark freshMark;
    QVERIFY(QFile::remove(m_copies + QStringLiteral("/x.txt")));
    // On a new thread the first request has to initialise it, and the log says so with a different
    // line than on the worker.
    QCOMPARE(runOn(makeRequest({file}), &fresh), int(VssLink::Success));
    QVERIFY(freshMark.contains(QStringLiteral("CoInitialize :: OK")));
}

void RequestTest::invalidFileMakesPartialOnlyWhenSomethingWasCopied_data()
{
    QTest::addColumn<bool>("copyFails");
    QTest::addColumn<int>("result");
    // One of the two files does not exist, so even with the other one copied the result cannot be
    // a full success.
    QTest::newRow("copied") << false << int(VssLink::PartialSuccess);
    // Reporting a partial success here would let the client take stale files for copies.
    QTest::newRow("nothing copied") << true << int(VssLink::Fail);
}

void RequestTest::invalidFileMakesPartialOnlyWhenSomethingWasCopied()
{
    QFETCH(bool, copyFails);
    QFETCH(int, result);
    auto script = std::make_shared<FakeSnapshotSession::Script>();
    // Failing at the copy step comes after a working snapshot. That is why the row expects Fail
    // and not the VssFail of the earlier steps.
    if (copyFails)
        script->failAt = SnapshotSession::CopyFile;
    FakeSnapshotSession::Installer fake(script);
    const QString file = m_work + QStringLiteral("/f.txt");
    QVERIFY(writeFile(file, "f"));
    const LogMark mark;
    QCOMPARE(runOnWorker(makeRequest({file, m_work + QStringLiteral("/gone.txt")})), result);
    QVERIFY(mark.contains(QStringLiteral("1 invalid files not copied")));
}

void RequestTest::sameNameTwiceNeverOverwrites()
{
    QVERIFY(QDir().mkpath(m_work + QStringLiteral("/x")));
    QVERIFY(QDir().mkpath(m_work + QStringLiteral("/y")));
    const QString first = m_work + QStringLiteral("/x/report.doc");
    const QString second = m_work + QStringLiteral("/y/report.doc");
    QVERIFY(writeFile(first, "first"));
    QVERIFY(writeFile(second, "second"));
    const LogMark mark;
    // Both files are valid, but their copies would have the same path. The first keeps it and the
    // second fails, which lowers the result to a partial success. The service holds to this rule
    // itself and does not depend on the client to leave out duplicates.
    QCOMPARE(runOnWorker(makeRequest({first, second})), int(VssLink::PartialSuccess));
    QVERIFY(VssTest::isFaithfulCopy(first, m_copies + QStringLiteral("/report.doc")));
    QVERIFY(mark.contains(QStringLiteral("Failed to copy file %1 to %2/report.doc").arg(second, m_copies)));
    QVERIFY(mark.contains(QStringLiteral("PartialSuccess")));
}

void RequestTest::emptyFileListIsNoFilesError()
{
    auto script = std::make_shared<FakeSnapshotSession::Script>();
    FakeSnapshotSession::Installer fake(script);
    auto *request = makeRequest({});
    QSignalSpy finished(request, &PeltoVssRequest::finished);
    // startRequest() is not called: with no files the request ends by itself, as it does for a bad
    // location, and the snapshot session is never used.
    QVERIFY(finished.wait(kWaitMs));
    QCOMPARE(request->resultCode(), int(VssLink::NoFilesError));
    QCOMPARE(request->resultWord(), QStringLiteral("MSG_HELLOWORK_RESPONSE_NOFILESTOCOPY"));
    QCOMPARE(script->calls(), QStringList());
    delete request;
}

void RequestTest::exceptionWhileListeningIsLoggedAndKeepsThePort()
{
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(2));
    ports.release(0);
    ports.release(1);
    // The range covers two ports and both are free. If the server wrongly took the exception for a
    // failed bind, it could move to the second one, and the port check below would notice.
    ZmqServer server(ports.port(0), ports.port(0) + 2);
    QVERIFY(QMetaObject::invokeMethod(&server, "startServer", Qt::QueuedConnection));
    QTRY_COMPARE(server.state(), ZmqServer::Listening);
    const LogMark mark;
    // Any handler may throw; only a failed bind moves the port on.
    QTimer::singleShot(0, this, [] { throw std::runtime_error("not a bind failure"); });
    QTRY_VERIFY(mark.contains(QStringLiteral("Exception : not a bind failure")));
    // A reaction to the exception could still be queued, so the loop turns once more before the
    // state and port are compared.
    QCoreApplication::processEvents();
    QCOMPARE(server.state(), ZmqServer::Listening);
    QCOMPARE(server.currentPort(), ports.port(0));
    QVERIFY(!mark.contains(QStringLiteral("Exception caught. Retrying")));
    server.stopServer();
}

// The service's application object, which turns escaping exceptions into log lines.
int main(int argc, char **argv)
{
    // The standard QTest main macros create a plain application object, so main() is written out
    // here. The test that throws from a timer depends on this class: without it the exception
    // would leave the event loop and end the program.
    PExcCoreApplication application(argc, argv);
    RequestTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "requesttest.moc"
