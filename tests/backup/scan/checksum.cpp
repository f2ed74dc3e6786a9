// The checksum worker against md5sum, its failure outcomes and their delays, and the
// shadow-copy include list file.
#include "checksumgenerator.h"

#include "pnsettings.h"
#include "plog.h"

#include "../../app/settingsfixture.h"
#include "testtmp.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QPointer>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

// Used from both sides: failure tests require at least this long, less 5 ms, before the result,
// and the empty-file test requires the result sooner. It must stay well above the time a tiny run
// takes.
constexpr int kShortDelayMs = 150;

// The tools print the digest, spaces, then the path, so the part before the first space is the
// digest. If the tool does not start or finish in 60 s, the returned text cannot equal a hex
// digest, so the caller's comparison fails.
QString digestOf(const QString &tool, const QString &path)
{
    QProcess process;
    process.start(tool, {path});
    if (!process.waitForFinished(60000))
        return QStringLiteral("md5sum failed");
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QString md5sumOf(const QString &path)
{
    return digestOf(QStringLiteral("md5sum"), path);
}

// Deterministic, not all one byte, so that a skipped or repeated block changes the digest.
bool writeFile(const QString &path, qint64 size)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block(1 << 20, Qt::Uninitialized);
    // The seed must not be zero: xorshift maps zero to zero, and the file would be all one byte.
    // The state carries on from block to block, so one MiB does not repeat the one before.
    quint32 x = 2463534242u;
    qint64 left = size;
    while (left > 0) {
        for (int i = 0; i < block.size(); ++i) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            block[i] = char(x);
        }
        // The last write is cut to what is left: 100,000,000 bytes are 95 full blocks and 385,280
        // bytes. A size of 0 skips the loop and leaves an empty file, already created by the open.
        const qint64 n = qMin<qint64>(left, block.size());
        if (file.write(block.constData(), n) != n)
            return false;
        left -= n;
    }
    return true;
}

// One worker on its own thread, as the upload instance runs it.
struct Run
{
    QThread thread;
    // Becomes null when the worker is deleted, which is how tests see that it cleaned up after
    // itself.
    QPointer<checksumGenerator> worker;
    std::unique_ptr<QSignalSpy> finished;
    std::unique_ptr<QSignalSpy> progress;
    QElapsedTimer clock;

    explicit Run(const QString &path, bool shouldUpdate = true,
                 QCryptographicHash::Algorithm algorithm = QCryptographicHash::Md5)
    {
        // Made without a parent, since an object with one cannot be moved to another thread. Type,
        // path, update flag and spies are all set before the move and the thread's start, so no
        // setter races with the worker.
        auto *w = new checksumGenerator;
        w->setType(algorithm);
        worker = w;
        finished = std::make_unique<QSignalSpy>(w, &checksumGenerator::finished);
        progress = std::make_unique<QSignalSpy>(w, &checksumGenerator::progress);
        w->setFilePath(path);
        w->setShouldUpdate(shouldUpdate);
        w->setThread(&thread);
        w->moveToThread(&thread);
        thread.start();
    }
    ~Run()
    {
        // A QThread must not be destroyed while running. Ending its event loop and waiting here,
        // before the members go, also covers a test that returned early on a failed check.
        thread.quit();
        thread.wait(10000);
    }
    bool start()
    {
        // Started before the call is queued, so the measured time includes the hop to the worker's
        // thread. The call returns false if the slot cannot be found by name.
        clock.start();
        return QMetaObject::invokeMethod(worker, "startProcessing", Qt::QueuedConnection);
    }
    // The count is looked at first because the spy's wait() takes notice of new signals only; a
    // result that had already come would otherwise run into the timeout.
    bool waitFinished(int ms = 20000) { return finished->count() > 0 || finished->wait(ms); }
    // The signal carries path, text and code in that order; the text is the digest on success and
    // the reason on failure. Valid only after waitFinished() has returned true, as there is no
    // first entry before that.
    QString text() const { return finished->at(0).at(1).toString(); }
    int code() const { return finished->at(0).at(2).toInt(); }
};

}

class ChecksumTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void digestsEqualMd5sum_data();
    void digestsEqualMd5sum();
    void emptyFileReportsOnceAtOnce();
    void algorithmIsMd5UnlessSha1OrMd4_data();
    void algorithmIsMd5UnlessSha1OrMd4();
    void failuresReportLaterWithTheirTexts_data();
    void failuresReportLaterWithTheirTexts();
    void growingFileReportsChanged();
    void queuedAbortEndsTheRead();
    void withoutUpdatesNoProgressAndNoAbort();
    void debugTriggerReportsLockedUnread();
    void includeListFileIsCreatedWithDefaults();
    void includeListDropsDuplicatesAndEmpties();

private:
    // Scratch folder, emptied by init() before each test function and each data row.
    QString m_dir;
};

void ChecksumTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    plog::setLevel(plog::Level::Trace);
    // A static setting, so it holds for workers created later in this process, not for one object.
    checksumGenerator::setReportDelays(kShortDelayMs, -1);
}

void ChecksumTest::cleanupTestCase()
{
    checksumGenerator::setReportDelays(-1, -1);
}

void ChecksumTest::init()
{
    SettingsFixture::freshStore();
    QDir().mkpath(dataFolderPath());
    // Emptying the folder matters between rows too: the "missing" row needs held.pst to be absent,
    // while the socket and permission rows create it.
    m_dir = testTempRoot() + QStringLiteral("/files");
    QDir(m_dir).removeRecursively();
    QDir().mkpath(m_dir);
}

void ChecksumTest::digestsEqualMd5sum_data()
{
    QTest::addColumn<qint64>("size");
    // The casts are needed: a row value must have exactly the column's type, and a plain int would
    // stop the test.
    QTest::newRow("one byte") << qint64(1);
    QTest::newRow("one block") << qint64(65536);
    // Leaves a second block of one byte. The 100 MB row does not end on a boundary either: 1525
    // blocks of 65536 and 57,600 bytes.
    QTest::newRow("one block and a byte") << qint64(65537);
    QTest::newRow("100 MB") << qint64(100) * 1000 * 1000;
}

// A block boundary handled twice or not at all changes the digest.
void ChecksumTest::digestsEqualMd5sum()
{
    QFETCH(qint64, size);
    const QString path = m_dir + QStringLiteral("/data.bin");
    QVERIFY(writeFile(path, size));
    Run run(path);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished(60000));
    QCOMPARE(run.code(), 0);
    QCOMPARE(run.text(), md5sumOf(path));
    QCOMPARE(run.finished->at(0).at(0).toString(), path);
    // Progress at most once per whole percent, ending with the whole file.
    QVERIFY(run.progress->count() <= 101);
    QVERIFY(!run.progress->isEmpty());
    // The bound of 101 above is the percents 0 to 100. The last report must give bytes done and
    // total as equal, even for a one-byte file.
    QCOMPARE(run.progress->last().at(0).toLongLong(), size);
    QCOMPARE(run.progress->last().at(1).toLongLong(), size);
    QTRY_VERIFY(run.worker.isNull());
    // The thread object lives here: its quit() comes through this thread's event loop.
    QTRY_VERIFY(run.thread.isFinished());
    // Counted again once the thread is over, so that a late second result would be caught.
    QCOMPARE(run.finished->count(), 1);
}

void ChecksumTest::emptyFileReportsOnceAtOnce()
{
    const QString path = m_dir + QStringLiteral("/empty");
    QVERIFY(writeFile(path, 0));
    Run run(path);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QVERIFY(run.clock.elapsed() < kShortDelayMs);
    QCOMPARE(run.code(), 0);
    // The well-known MD5 of no input. The one progress report is (0, 0), so a receiver that works
    // out a percentage has to cope with a total of zero.
    QCOMPARE(run.text(), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
    QCOMPARE(run.progress->count(), 1);
    QCOMPARE(run.progress->at(0), (QList<QVariant>{qint64(0), qint64(0)}));
}

void ChecksumTest::algorithmIsMd5UnlessSha1OrMd4_data()
{
    QTest::addColumn<int>("algorithm");
    QTest::addColumn<QString>("tool");
    QTest::newRow("SHA-1") << int(QCryptographicHash::Sha1) << "sha1sum";
    // An algorithm outside the supported ones is not an error: the worker falls back to MD5, and
    // the result must match md5sum.
    QTest::newRow("SHA-256 means MD5") << int(QCryptographicHash::Sha256) << "md5sum";
    QTest::newRow("MD4") << int(QCryptographicHash::Md4) << "";
}

void ChecksumTest::algorithmIsMd5UnlessSha1OrMd4()
{
    QFETCH(int, algorithm);
    QFETCH(QString, tool);
    const QString path = m_dir + QStringLiteral("/typed.bin");
    // Three blocks of 65536 and 3392 bytes, so a partial last block is covered for these
    // algorithms as well.
    QVERIFY(writeFile(path, 200000));
    Run run(path, true, QCryptographicHash::Algorithm(algorithm));
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QCOMPARE(run.code(), 0);
    if (!tool.isEmpty()) {
        QCOMPARE(run.text(), digestOf(tool, path));
    } else {
        // Here Qt hashes the whole content in one call, which checks the worker's reading in
        // blocks against a single pass.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(run.text(), QString::fromLatin1(QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md4).toHex()));
    }
}

void ChecksumTest::failuresReportLaterWithTheirTexts_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("code");
    // Absence has a code of its own; a file that is there but cannot be opened or read gives 4,
    // whatever the cause.
    QTest::newRow("missing") << "missing" << 2;
    QTest::newRow("cannot be opened (socket)") << "socket" << 4;
    QTest::newRow("read error (EIO)") << "eio" << 4;
    QTest::newRow("no read permission") << "mode000" << 4;
}

// Each failure comes after the report delay, with the trace of a locked file naming its suffix.
void ChecksumTest::failuresReportLaterWithTheirTexts()
{
    QFETCH(QString, kind);
    QFETCH(int, code);
    QString path = m_dir + QStringLiteral("/held.pst");
    // Declared outside the branch so that the socket is still there while the worker tries to open
    // it.
    QLocalServer server;
    if (kind == QLatin1String("socket")) {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(path));
    } else if (kind == QLatin1String("eio")) {
        // Reading the process's own memory at offset 0 fails with EIO.
        path = QStringLiteral("/proc/self/mem");
    } else if (kind == QLatin1String("mode000")) {
        QVERIFY(writeFile(path, 10));
        // Done after the content is written, as writeFile() itself needs access to the file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
        QFile probe(path);
        if (probe.open(QIODevice::ReadOnly))
            QSKIP("this user reads files without read permission (root)");
    }
    // Must exist before the worker starts, or the trace could be missed.
    plog::Capture log;
    Run run(path);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    // The 5 ms allow for a timer that fires slightly early: 145 ms passes.
    QVERIFY2(run.clock.elapsed() >= kShortDelayMs - 5, qPrintable(QString::number(run.clock.elapsed())));
    QCOMPARE(run.code(), code);
    if (code == 2) {
        QCOMPARE(run.text(), QStringLiteral("File ( %1 ) does not exist ").arg(path));
    } else {
        QCOMPARE(run.text(), QStringLiteral("File ( %1 ) is locked. Vss triggered").arg(path));
        // For held.pst the trace ends in ">> pst"; /proc/self/mem has no suffix, so nothing
        // follows the arrows there.
        const QString suffix = QFileInfo(path).suffix();
        QVERIFY(log.contains(QStringLiteral("VSS TRIGGER FIRED FOR %1 >> %2").arg(path, suffix)));
    }
    QTRY_VERIFY(run.worker.isNull());
    QCOMPARE(run.finished->count(), 1);
}

// A file that grows while read: more bytes than its size at the start.
void ChecksumTest::growingFileReportsChanged()
{
    const QString path = m_dir + QStringLiteral("/growing.log");
    // The file starts at 327,680 bytes and grows by 70,000, more than one block, so the reader
    // meets data beyond the size it began with.
    QVERIFY(writeFile(path, 5 * 65536));
    Run run(path);
    // Runs on the worker's thread, between two blocks.
    bool appended = false;
    QObject::connect(run.worker, &checksumGenerator::progress, run.worker, [&appended, path](qint64, qint64) {
        // Without this the file would grow again at later progress reports.
        if (appended)
            return;
        appended = true;
        QFile file(path);
        if (file.open(QIODevice::Append))
            file.write(QByteArray(70000, 'x'));
    }, Qt::DirectConnection);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QVERIFY(appended);
    QCOMPARE(run.code(), 3);
    QCOMPARE(run.text(), QStringLiteral("File changed during checksum"));
    QVERIFY(run.clock.elapsed() >= kShortDelayMs - 5);
}

// The abort is queued while the worker reads (from its own thread, at the first progress), so
// it arrives between two blocks.
void ChecksumTest::queuedAbortEndsTheRead()
{
    // 400 blocks make one percent four blocks. Exactly one progress report at the end therefore
    // shows that the abort took effect before the next percent was reached.
    const QString path = m_dir + QStringLiteral("/big.bin");
    QVERIFY(writeFile(path, 400 * 65536));
    Run run(path);
    QObject::connect(run.worker, &checksumGenerator::progress, run.worker, [&run](qint64, qint64) {
        // Queued although it is sent from the worker's own thread: it is delivered only if the
        // worker handles its events while reading, which is what this test checks.
        QMetaObject::invokeMethod(run.worker, "abortProcessing", Qt::QueuedConnection);
    }, Qt::DirectConnection);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QCOMPARE(run.code(), 5);
    QCOMPARE(run.text(), QStringLiteral("Aborted as requested"));
    QCOMPARE(run.progress->count(), 1);
    QVERIFY(run.clock.elapsed() >= kShortDelayMs - 5);
}

// Switching updates off disables progress and abort together. The digest of the whole file shows
// that the read ran to its end despite the abort request.
void ChecksumTest::withoutUpdatesNoProgressAndNoAbort()
{
    const QString path = m_dir + QStringLiteral("/quiet.bin");
    QVERIFY(writeFile(path, 20 * 65536));
    Run run(path, false);
    // Taken before the read begins: without updates the flag is never looked at.
    QVERIFY(QMetaObject::invokeMethod(run.worker, "abortProcessing", Qt::QueuedConnection));
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QCOMPARE(run.code(), 0);
    QCOMPARE(run.text(), md5sumOf(path));
    QVERIFY(run.progress->isEmpty());
}

// The debug setting names the file with backslashes and other letter case; it is not read.
void ChecksumTest::debugTriggerReportsLockedUnread()
{
    const QString path = m_dir + QStringLiteral("/Trigger/Mail.PST");
    QVERIFY(QDir().mkpath(m_dir + QStringLiteral("/Trigger")));
    QVERIFY(writeFile(path, 3 * 65536));
    {
        // The inner scope matters: the QSettings object writes the file when destroyed, and the
        // store restarted below has to find the value there. "/Trigger/Mail.PST" is stored as
        // "\trigger\mail.pst".
        QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
        QString written = path.toLower();
        written.replace(QLatin1Char('/'), QLatin1Char('\\'));
        file.setValue(QStringLiteral("peltodebug/vsstriggerpath"), written);
    }
    SettingsFixture::restartedStore();
    // Set far above the upper bound checked below, so a result between 45 and 4000 ms proves that
    // this case does not wait for the ordinary failure delay.
    checksumGenerator::setReportDelays(5000, -1);
    Run run(path);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    // Put back before the checks that follow, because a failing check returns at once and would
    // leave 5000 ms to later tests.
    checksumGenerator::setReportDelays(kShortDelayMs, -1);
    QVERIFY(run.clock.elapsed() >= 45);
    QVERIFY(run.clock.elapsed() < 4000);
    QCOMPARE(run.code(), 4);
    QCOMPARE(run.text(), QStringLiteral("File ( %1 ) is locked. Vss triggered").arg(path));
    QVERIFY(run.progress->isEmpty());
}

void ChecksumTest::includeListFileIsCreatedWithDefaults()
{
    // Earlier tests ran workers in this process, so the list may already be loaded. Both the reset
    // and the removal of the file are needed for this run to create it anew.
    resetVssIncludeListForTesting();
    const QString listFile = dataFolderPath() + QStringLiteral("/vss_includes");
    QFile::remove(listFile);
    const QString path = m_dir + QStringLiteral("/a.txt");
    QVERIFY(writeFile(path, 3));
    Run run(path);
    QVERIFY(run.start());
    QVERIFY(run.waitFinished());
    QFile file(listFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Entries are separated by commas with one after the last; reading it back must not yield an
    // empty entry.
    QCOMPARE(file.readAll(), QByteArray("pst,db,log,ndf,mdf,lrcat,lrdata,cnt,ldf,"));
    QCOMPARE(vssIncludeList(), defaultVssIncludes());

    // Loaded once per process: a later change of the file is not read.
    QVERIFY(writeVssIncludes({QStringLiteral("x")}, listFile));
    // The file now holds just "x"; a second worker run must still leave the defaults in memory.
    Run again(path);
    QVERIFY(again.start());
    QVERIFY(again.waitFinished());
    QCOMPARE(vssIncludeList(), defaultVssIncludes());
}

void ChecksumTest::includeListDropsDuplicatesAndEmpties()
{
    const QString listFile = m_dir + QStringLiteral("/vss_includes");
    {
        // The scope closes the file, so its content is on disk before it is read back.
        QFile file(listFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a,,b,a");
    }
    // Preset to the opposite of the expected outcome, here and below, so that the call is shown to
    // write the flag in both cases. "a,,b,a" becomes a, b: the first occurrence keeps its place.
    bool failed = true;
    QCOMPARE(readVssIncludes(&failed, defaultVssIncludes(), listFile), (QStringList{"a", "b"}));
    QVERIFY(!failed);

    // A folder that cannot hold the file: failure, nothing loaded.
    failed = false;
    // The folder "none" does not exist, so the file can be neither read nor created. The result is
    // empty, not the defaults passed in.
    QVERIFY(readVssIncludes(&failed, defaultVssIncludes(), m_dir + QStringLiteral("/none/vss_includes")).isEmpty());
    QVERIFY(failed);
}

// Creates the application object that the spies' wait() and the QTRY checks need to process events
// on this thread.
QTEST_MAIN(ChecksumTest)
#include "checksum.moc"
