// What the link worker stands on: the overlay request records with their hand-over between
// an asking thread and the worker, and the worker's short-lived state cache on a fake clock.
#include "fakeshellclock.h"
#include "overlayrequest.h"
#include "pventilatorcache.h"

#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

namespace {

constexpr int kWaitMs = 10000;

// One asking thread's question, as the overlay front end makes it.
struct Asker
{
    PIconAnswer answer;
    QWaitCondition done;
    QMutex lock;
    PTcpRequest request;
    std::unique_ptr<QThread> thread;

    Asker(PQueue<PTcpRequest *> *queue, qint64 kind, const QString &path)
    {
        request.kind = kind;
        request.path = path;
        request.answer = &answer;
        request.done = &done;
        request.lock = &lock;
        thread.reset(QThread::create([this, queue] { askAndWait(queue, &request); }));
    }
};

// Takes the next request from the queue, spinning until one is there.
PTcpRequest *take(PQueue<PTcpRequest *> *queue)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWaitMs) {
        PTcpRequest *request = nullptr;
        if (queue->takeFirst(&request))
            return request;
        QThread::yieldCurrentThread();
    }
    return nullptr;
}

}

class RecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void kindNames_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::newRow("0") << 0 << "INVALID";
        QTest::newRow("1") << 1 << "UpdatedOverlay";
        QTest::newRow("2") << 2 << "WorkingOverlay";
        QTest::newRow("3") << 3 << "ErrorOverlay";
        QTest::newRow("4") << 4 << "ContextMenu";
        QTest::newRow("5") << 5 << "INVALID";
    }

    void kindNames()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QCOMPARE(overlayKindName(kind), name);
    }

    // An answer written the moment the request is queued, before the asker waits (a cache
    // hit in the same tick), still ends the wait, with its membership. Repeated, so that
    // the answer falls at every point of the asker's way into its wait.
    void answerBeforeTheWaitIsNotLost()
    {
        PQueue<PTcpRequest *> queue;
        for (int i = 0; i < 300; ++i) {
            const bool member = i % 2 == 0;
            Asker asker(&queue, OverlayKind::WorkingOverlay, QStringLiteral("/s/%1").arg(i));
            asker.thread->start();
            PTcpRequest *request = take(&queue);
            QVERIFY(request == &asker.request);
            answerRequest(request, request->path, member);
            QVERIFY2(asker.thread->wait(kWaitMs), "the asker missed its answer");
            QVERIFY(asker.answer.answered);
            QCOMPARE(asker.answer.member, member);
            QCOMPARE(asker.answer.path, QStringLiteral("/s/%1").arg(i));
        }
    }

    // A spurious wake-up does not end the wait: only `answered` does.
    void wakeWithoutAnswerKeepsWaiting()
    {
        PQueue<PTcpRequest *> queue;
        Asker asker(&queue, OverlayKind::UpdatedOverlay, QStringLiteral("/s/a"));
        asker.thread->start();
        PTcpRequest *request = take(&queue);
        QVERIFY(request);
        {
            QMutexLocker locker(&asker.lock);
            asker.done.wakeAll();
        }
        QVERIFY(!asker.thread->wait(50));
        answerRequest(request, request->path, true);
        QVERIFY(asker.thread->wait(kWaitMs));
        QVERIFY(asker.answer.member);
    }

    // Two threads asking about one path make two records, each answered once.
    void twoAskersOfOnePathAreTwoRecords()
    {
        PQueue<PTcpRequest *> queue;
        Asker first(&queue, OverlayKind::UpdatedOverlay, QStringLiteral("/s/a"));
        Asker second(&queue, OverlayKind::ErrorOverlay, QStringLiteral("/s/a"));
        first.thread->start();
        second.thread->start();
        PTcpRequest *one = take(&queue);
        PTcpRequest *two = take(&queue);
        QVERIFY(one && two && one != two);
        QVERIFY(queue.isEmpty());
        answerRequest(one, one->path, one->kind == OverlayKind::ErrorOverlay);
        answerRequest(two, two->path, two->kind == OverlayKind::ErrorOverlay);
        QVERIFY(first.thread->wait(kWaitMs) && second.thread->wait(kWaitMs));
        QVERIFY(!first.answer.member);
        QVERIFY(second.answer.member);
    }

    // The cache on a fake clock: an entry lives from its last update until the first purge
    // that finds it older than 20 ms; lookups do not look at the age.
    void cacheAges_data()
    {
        QTest::addColumn<QList<int>>("steps"); // >0: advance ms; 0: purge; -N: insert state N-1
        QTest::addColumn<bool>("contains");
        QTest::addColumn<qint64>("value");

        QTest::newRow("read 5 ms after insert") << QList<int>{-2, 5} << true << qint64(1);
        QTest::newRow("purged at 25 ms") << QList<int>{-2, 25, 0} << false << qint64(0);
        QTest::newRow("kept at 15 ms") << QList<int>{-2, 15, 0} << true << qint64(1);
        QTest::newRow("kept at 20 ms") << QList<int>{-2, 20, 0} << true << qint64(1);
        QTest::newRow("purged at 21 ms") << QList<int>{-2, 21, 0} << false << qint64(0);
        QTest::newRow("15 ms, then a later purge") << QList<int>{-2, 15, 0, 10, 0} << false << qint64(0);
        QTest::newRow("old but not purged yet still answers") << QList<int>{-2, 90} << true << qint64(1);
        QTest::newRow("reinserted every 10 ms never goes")
            << QList<int>{-2, 10, -2, 0, 10, -2, 0, 10, -2, 0, 10, -2, 0} << true << qint64(1);
        QTest::newRow("state 0 is served like any other") << QList<int>{-1, 5} << true << qint64(0);
        QTest::newRow("update restarts the age and sets the state") << QList<int>{-2, 15, -4, 15, 0} << true
                                                                    << qint64(3);
    }

    void cacheAges()
    {
        QFETCH(QList<int>, steps);
        QFETCH(bool, contains);
        QFETCH(qint64, value);
        FakeShellClock clock;
        PVentilatorCache cache(&clock, PVentilatorIntervals());
        const QString path = QStringLiteral("/s/a");
        for (int step : steps) {
            if (step > 0)
                clock.advance(step);
            else if (step == 0)
                cache.tick();
            else
                cache.insert(path, -step - 1);
        }
        QCOMPARE(cache.contains(path), contains);
        QCOMPARE(cache.value(path), value);
    }

    void cacheValueOfUnknownPathIsZero()
    {
        FakeShellClock clock;
        PVentilatorCache cache(&clock, PVentilatorIntervals());
        QVERIFY(!cache.contains(QStringLiteral("/s/none")));
        QCOMPARE(cache.value(QStringLiteral("/s/none")), qint64(0));
    }

    // The purge timer runs only while entries exist: it stops with the last purged entry
    // and the next insert starts it again; it purges by itself every 100 ms.
    void purgeTimerRunsOnlyWithEntries()
    {
        FakeShellClock clock;
        PVentilatorCache cache(&clock, PVentilatorIntervals());
        QVERIFY(!cache.isPurging());
        cache.insert(QStringLiteral("/s/a"), 1);
        QVERIFY(cache.isPurging());
        clock.advance(21);
        QTRY_VERIFY_WITH_TIMEOUT(!cache.isPurging(), 2000);
        QCOMPARE(cache.size(), 0);
        cache.insert(QStringLiteral("/s/b"), 2);
        QVERIFY(cache.isPurging());
    }
};

QTEST_GUILESS_MAIN(RecordsTest)
#include "recordstest.moc"
