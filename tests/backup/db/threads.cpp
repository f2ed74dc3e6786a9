// The store called from several threads at once: each on a connection of its own, named
// after the store and the thread and gone when the thread ends; statements serialised; a
// transaction of one thread never takes in another thread's statements.
#include "dbfixture.h"

#include "plog.h"

#include <QScopeGuard>
#include <QSemaphore>
#include <QSqlDatabase>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

using dbtest::Fixture;

namespace {

PNFL fileRow(const QString &folder, const QString &name, qint64 mp)
{
    return dbtest::fileRow(folder, name, 1, mp, {{"folderid", qint64(1)}});
}

QStringList storeConnections(const QString &label)
{
    QStringList names;
    for (const QString &name : QSqlDatabase::connectionNames()) {
        if (name.startsWith(QStringLiteral("PNDAO/") + label))
            names.append(name);
    }
    return names;
}

}

class Threads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void concurrentWritersAndReaders();
    void transactionHoldsOtherThreadsBack();
    void threadEndingInsideTransactionReleasesIt();
    void backToBackTransactionsLetOthersIn();
    void longTransactionYieldsToWaitingWriters();
    void readsGoOnBesideAnotherThreadsTransaction();
    void queuedSignalsRunOnTheStoresThread();
    void unloadClosesEveryConnection();
    void commitsAreReadableByAnotherProcessAtOnce();
};

void Threads::concurrentWritersAndReaders()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    plog::Capture capture;
    constexpr int kThreads = 4;
    constexpr int kFolders = 25;
    constexpr int kFiles = 10;
    std::atomic<int> failures{0};
    QStringList seenNames[kThreads];
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(QThread::create([t, &failures, &seenNames] {
            for (int folder = 0; folder < kFolders; ++folder) {
                const QString path = QStringLiteral("/t%1/f%2").arg(t).arg(folder);
                // One transaction per folder, as the scanner writes.
                if (!PNDAO::beginTransaction())
                    ++failures;
                for (int i = 0; i < kFiles; ++i) {
                    const PNFL row = fileRow(path, QStringLiteral("n%1").arg(i), t + 1);
                    if (!PNDAO::insertFile(row))
                        ++failures;
                    bool error = false;
                    if (PNDAO::existsInQueue(row.hash(), &error) || error)
                        ++failures;
                    if (!PNDAO::insertQueuedFile(PNFLq(QStringLiteral("ADD"), row)))
                        ++failures;
                }
                if (!PNDAO::endTransaction())
                    ++failures;
            }
            seenNames[t] = storeConnections(QStringLiteral("scan%1-").arg(t));
        }));
        threads.back()->setObjectName(QStringLiteral("scan%1").arg(t));
    }
    for (auto &thread : threads)
        thread->start();
    // The GUI thread reads meanwhile.
    bool running = true;
    int reads = 0;
    while (running) {
        bool error = false;
        PNDAO::nextQueuedFile(&error);
        if (error)
            ++failures;
        PNDAO::selectMountpoints();
        ++reads;
        running = false;
        for (auto &thread : threads)
            running = running || !thread->isFinished();
    }
    for (auto &thread : threads)
        QVERIFY(thread->wait(60000));

    QCOMPARE(failures.load(), 0);
    QVERIFY(reads > 0);
    QVERIFY(!capture.contains(QStringLiteral("Unable to")));
    QVERIFY(!capture.contains(QStringLiteral("Transaction.")));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_fl;")), QString::number(kThreads * kFolders * kFiles));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QString::number(kThreads * kFolders * kFiles));
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(seenNames[t].size(), 1);
        // Closed once the thread is over.
        QVERIFY(storeConnections(QStringLiteral("scan%1-").arg(t)).isEmpty());
    }
    // The GUI thread's own connection is still there.
    QCOMPARE(storeConnections(QStringLiteral("thread-")).size(), 1);
}

void Threads::transactionHoldsOtherThreadsBack()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QSemaphore opened;
    QSemaphore mainWaiting;
    std::atomic<bool> mainDone{false};
    std::atomic<bool> doneBeforeEnd{false};
    std::unique_ptr<QThread> scanner(QThread::create([&] {
        PNDAO::beginTransaction();
        PNDAO::insertFile(fileRow(QStringLiteral("/s"), QStringLiteral("inside"), 1));
        opened.release();
        mainWaiting.acquire();
        // However long the main thread has had, its statement has not run yet.
        doneBeforeEnd = mainDone.load();
        PNDAO::endTransaction();
    }));
    scanner->start();
    opened.acquire();
    mainWaiting.release();
    QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/g"), QStringLiteral("outside"), 2)));
    mainDone = true;
    QVERIFY(scanner->wait(30000));
    QVERIFY(!doneBeforeEnd.load());
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM (SELECT pnc_name FROM pnt_fl ORDER BY "
                                    "pnc_id);")),
             QStringLiteral("inside,outside"));
}

void Threads::threadEndingInsideTransactionReleasesIt()
{
    // A thread that ends without closing its transaction: its rows are undone, and the
    // statements other threads issued meanwhile stand on their own.
    Fixture f;
    QVERIFY(PNDAO::init());
    QSemaphore opened;
    QSemaphore mainReady;
    for (const char *kind : {"QThread", "std::thread"}) {
        const bool qt = qstrcmp(kind, "QThread") == 0;
        auto body = [&] {
            PNDAO::beginTransaction();
            PNDAO::insertFile(fileRow(QStringLiteral("/s"), QStringLiteral("lost-%1").arg(QLatin1String(kind)), 1));
            opened.release();
            mainReady.acquire();
        };
        std::unique_ptr<QThread> qthread;
        std::unique_ptr<std::thread> plain;
        if (qt) {
            qthread.reset(QThread::create(body));
            qthread->setObjectName(QStringLiteral("leaver"));
            qthread->start();
        } else {
            plain.reset(new std::thread(body));
        }
        opened.acquire();
        mainReady.release();
        QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/g"), QStringLiteral("kept-%1").arg(QLatin1String(kind)), 2)));
        if (qt)
            QVERIFY(qthread->wait(30000));
        else
            plain->join();
    }
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_name) FROM (SELECT pnc_name FROM pnt_fl ORDER BY "
                                    "pnc_id);")),
             QStringLiteral("kept-QThread,kept-std::thread"));
    QVERIFY(storeConnections(QStringLiteral("leaver-")).isEmpty());
    QCOMPARE(storeConnections(QString()).size(), 1);
}

void Threads::backToBackTransactionsLetOthersIn()
{
    // A scan writes folder after folder; a thread whose write is held back by one transaction
    // has its turn before the next one begins, so it is not kept out for the whole scan.
    Fixture f;
    QVERIFY(PNDAO::init());
    constexpr int kFolders = 400;
    constexpr int kCalls = 20;
    QSemaphore started;
    std::atomic<int> foldersDone{0};
    std::unique_ptr<QThread> scanner(QThread::create([&] {
        for (int folder = 0; folder < kFolders; ++folder) {
            PNDAO::beginTransaction();
            if (folder == 0)
                started.release();
            for (int i = 0; i < 10; ++i)
                PNDAO::insertFile(fileRow(QStringLiteral("/s/%1").arg(folder), QString::number(i), 1));
            PNDAO::endTransaction();
            ++foldersDone;
        }
    }));
    scanner->start();
    started.acquire();
    for (int call = 0; call < kCalls; ++call)
        QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/g"), QString::number(call), 2)));
    const int doneWhenMainFinished = foldersDone.load();
    QVERIFY(scanner->wait(60000));
    // Each call waits for one transaction at most.
    QVERIFY2(doneWhenMainFinished <= kCalls + 2, qPrintable(QString::number(doneWhenMainFinished)));
}

void Threads::queuedSignalsRunOnTheStoresThread()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QThread engine;
    engine.setObjectName(QStringLiteral("engine"));
    engine.start();
    PNDAO *dao = PNDAO::instance();
    dao->moveToThread(&engine);

    std::atomic<QThread *> insertedOn{nullptr};
    std::atomic<QThread *> deletedOn{nullptr};
    connect(dao, &PNDAO::mountpointInserted, dao, [&](PNMPL) { insertedOn = QThread::currentThread(); },
            Qt::DirectConnection);
    connect(dao, &PNDAO::filesDeletedFromMountpoint, dao, [&](qint64, qint64, qint64) {
        deletedOn = QThread::currentThread();
    }, Qt::DirectConnection);

    PNMPL mpl(QStringLiteral("n"), QStringLiteral("/p"), QStringLiteral("d"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    QTRY_COMPARE(insertedOn.load(), &engine);
    // The delete of a file row is told at once, on the caller's thread.
    const PNFL row = fileRow(QStringLiteral("/p"), QStringLiteral("x"), mpl.id());
    QVERIFY(PNDAO::insertFile(row));
    QVERIFY(PNDAO::removeFileByHash(row.hash(), 1, mpl.id()));
    QCOMPARE(deletedOn.load(), QThread::currentThread());

    // The engine thread calls the store as well, on its own connection.
    QString engineConnection;
    QMetaObject::invokeMethod(dao, [&] {
        PNDAO::selectMountpoints();
        engineConnection = storeConnections(QStringLiteral("engine-")).value(0);
        PNDAO::instance()->moveToThread(qApp->thread());
    }, Qt::BlockingQueuedConnection);
    QVERIFY(!engineConnection.isEmpty());
    engine.quit();
    QVERIFY(engine.wait(30000));
    QVERIFY(storeConnections(QStringLiteral("engine-")).isEmpty());
}

void Threads::unloadClosesEveryConnection()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    QSemaphore used;
    QSemaphore unloaded;
    std::atomic<bool> failedAfterUnload{false};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        PNDAO::selectMountpoints();
        used.release();
        unloaded.acquire();
        PNMPL mpl(QStringLiteral("n"), QStringLiteral("/p"), QStringLiteral("d"));
        failedAfterUnload = !PNDAO::insertMountpoint(mpl);
    }));
    worker->setObjectName(QStringLiteral("worker"));
    worker->start();
    used.acquire();
    QCOMPARE(storeConnections(QStringLiteral("worker-")).size(), 1);
    QVERIFY(PNDAO::unload());
    QVERIFY(storeConnections(QString()).isEmpty());
    unloaded.release();
    QVERIFY(worker->wait(30000));
    QVERIFY(failedAfterUnload.load());
    QVERIFY(storeConnections(QString()).isEmpty());
}

// A scan writing one large folder in one transaction: another thread's writes meanwhile
// wait a slice each, not until the folder is written (the writer commits in slices when
// others wait), and every row of the folder is there at the end.
void Threads::longTransactionYieldsToWaitingWriters()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    constexpr int kRows = 20000;
    QSemaphore begun;
    std::atomic<bool> written{false};
    std::atomic<int> failures{0};
    std::unique_ptr<QThread> scanner(QThread::create([&] {
        if (!PNDAO::beginTransaction())
            ++failures;
        begun.release();
        for (int i = 0; i < kRows; ++i) {
            if (!PNDAO::insertFile(fileRow(QStringLiteral("/big"), QStringLiteral("n%1").arg(i), 1)))
                ++failures;
        }
        if (!PNDAO::endTransaction())
            ++failures;
        written = true;
    }));
    scanner->setObjectName(QStringLiteral("scan"));
    scanner->start();
    begun.acquire();
    qint64 longest = 0;
    int writesDuringTheWrite = 0;
    QElapsedTimer clock;
    while (!written.load()) {
        clock.start();
        QVERIFY(PNDAO::insertFile(fileRow(QStringLiteral("/g"), QString::number(writesDuringTheWrite), 2)));
        longest = qMax(longest, clock.elapsed());
        if (!written.load())
            ++writesDuringTheWrite;
    }
    QVERIFY(scanner->wait(60000));
    QCOMPARE(failures.load(), 0);
    QVERIFY(writesDuringTheWrite > 1);
    // 100 ms is the aim; the bound leaves room for busy machines, far below the write.
    QVERIFY2(longest < 1000, qPrintable(QStringLiteral("%1 ms").arg(longest)));
    qInfo("longest write during the write: %lld ms over %d writes", longest, writesDuringTheWrite);
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_fl WHERE pnc_mp = 1;")), QString::number(kRows));
}

// A transaction left open on one thread (a scan between its commits): another thread's reads
// answer at once from the last commit, on a file with its write-ahead log; its write waits
// for the transaction to end.
void Threads::readsGoOnBesideAnotherThreadsTransaction()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    const PNFL before = fileRow(QStringLiteral("/s"), QStringLiteral("before"), 1);
    const PNFL inside = fileRow(QStringLiteral("/s"), QStringLiteral("inside"), 1);
    QVERIFY(PNDAO::insertFile(before));
    QSemaphore opened;
    QSemaphore end;
    std::atomic<bool> ended{false};
    std::unique_ptr<QThread> scanner(QThread::create([&] {
        PNDAO::beginTransaction();
        PNDAO::insertFile(inside);
        opened.release();
        end.acquire();
        ended = true;
        PNDAO::endTransaction();
    }));
    scanner->start();
    QVERIFY(opened.tryAcquire(1, 30000));
    const auto release = qScopeGuard([&] {
        end.release();
        scanner->wait(30000);
    });
    QElapsedTimer clock;
    clock.start();
    QVERIFY(PNDAO::selectFileByHash(before.hash()).isValid());
    QVERIFY(!PNDAO::selectFileByHash(inside.hash()).isValid());
    QCOMPARE(PNDAO::getFilesForFolder(1).size(), 1);
    QVERIFY(!ended.load());
    // Far below the 60 s a read held back by the transaction would wait.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));

    // The write waits, so the end comes from here.
    QTimer::singleShot(200, [&] { end.release(); });
    std::unique_ptr<QThread> writer(QThread::create([&] {
        PNDAO::insertFile(fileRow(QStringLiteral("/g"), QStringLiteral("after"), 2));
    }));
    QVERIFY(!ended.load());
    writer->start();
    QTRY_VERIFY_WITH_TIMEOUT(writer->isFinished(), 30000);
    QVERIFY(ended.load());
    QVERIFY(PNDAO::selectFileByHash(inside.hash()).isValid());
    QVERIFY(PNDAO::selectFileByHash(PNFL::pathHash(QStringLiteral("/g"), QStringLiteral("after"))).isValid());
}

// Whichever thread commits, the sqlite3 command line started right afterwards reads it, while
// other threads keep their connections open and idle after reads of their own (one left a
// select with rows still to come) and the command line opens and closes the file in between.
void Threads::commitsAreReadableByAnotherProcessAtOnce()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    PNMPL mpl(QStringLiteral("n"), QStringLiteral("/p"), QStringLiteral("d"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    PNDFolder folder = dbtest::folderRow(QStringLiteral("/p"), QStringLiteral("d"), -1);
    QVERIFY(PNDAO::insertFolder(folder) > 0);
    QStringList hashes;
    for (int i = 0; i < 4; ++i) {
        const PNFL row = dbtest::fileRow(QStringLiteral("/p/d"), QStringLiteral("f%1").arg(i), 1, mpl.id(),
                                         {{"folderid", folder.id()}});
        QVERIFY(PNDAO::insertFile(row));
        hashes << row.hash();
    }
    const auto names = [&f] {
        return f.query(QStringLiteral("SELECT group_concat(pnc_name, ' ') FROM (SELECT pnc_name FROM pnt_fl ORDER "
                                      "BY pnc_name);"));
    };
    QCOMPARE(names(), QStringLiteral("f0 f1 f2 f3"));

    constexpr int kIdle = 3;
    QSemaphore opened;
    QSemaphore deleteNow;
    QSemaphore deleted;
    QSemaphore release;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int t = 0; t <= kIdle; ++t) {
        const bool writer = t == kIdle;
        threads.emplace_back(QThread::create([&, writer] {
            PNDAO::getFilesForFolder(folder.id());
            PNDAO::selectFilesChunk(mpl, 0, 1);
            opened.release();
            if (writer) {
                deleteNow.acquire();
                PNDAO::removeFileByHash(hashes.at(1), 1, mpl.id());
                deleted.release();
            }
            release.acquire();
        }));
        threads.back()->setObjectName(QStringLiteral("idle%1").arg(t));
        threads.back()->start();
    }
    const auto endThreads = qScopeGuard([&] {
        release.release(kIdle + 1);
        for (const auto &thread : threads)
            thread->wait(30000);
    });
    QVERIFY(opened.tryAcquire(kIdle + 1, 30000));
    QCOMPARE(storeConnections(QStringLiteral("idle")).size(), kIdle + 1);
    QCOMPARE(names(), QStringLiteral("f0 f1 f2 f3"));

    QVERIFY(PNDAO::removeFileByHash(hashes.at(0), 1, mpl.id()));
    QCOMPARE(names(), QStringLiteral("f1 f2 f3"));
    deleteNow.release();
    QVERIFY(deleted.tryAcquire(1, 30000));
    QCOMPARE(names(), QStringLiteral("f2 f3"));
    // The server delete's walk of a vanished folder.
    qint64 files = 0;
    qint64 bytes = 0;
    QVERIFY(PNDAO::removeFolderRecursive(folder, files, bytes, mpl.id(), true));
    QCOMPARE(files, 2);
    QCOMPARE(names(), QString());
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_folder;")), QStringLiteral("0"));
}

QTEST_GUILESS_MAIN(Threads)
#include "threads.moc"
