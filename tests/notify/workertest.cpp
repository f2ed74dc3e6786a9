// The worker's handling of server messages: which kind a message is taken for and which
// events it yields, whether or not the reader without maps takes its text, and the batches
// in which the events leave for the caller's thread, in order with the other reports.
#include "websocket.h"
#include "websocketmanager.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace PNote;

namespace {
constexpr int kWaitMs = 20000;

// Version 1 ids that grow with n, so that the queue drops none as already processed.
QString idOf(int n)
{
    return QStringLiteral("%1-9dad-11d1-80b4-00c04fd430c8").arg(n, 8, 16, QLatin1Char('0'));
}

// One event object; `data` holds further members of "D".
QString eventJson(int n, const QString &path, const char *type = "PATH", const char *subType = "DELETE",
              const QString &data = QString())
{
    return QStringLiteral("{\"U\":\"u\",\"A\":\"a\",\"T\":\"%1\",\"ST\":\"%2\",\"TS\":1,\"D\":{\"FROM\":\"%3\","
                          "\"uuid\":\"%4\"%5}}")
        .arg(QLatin1String(type), QLatin1String(subType), path, idOf(n), data);
}

QString eventMessage(int n, const QString &path)
{
    return QStringLiteral("{\"EVENT\":%1}").arg(eventJson(n, path));
}

const QString kParseFailure = QStringLiteral("Could not parse data as json. raw is in *data");
}

class WorkerTest : public QObject
{
    Q_OBJECT
private:
    // A peer that takes the connection and never answers the handshake: the worker has its
    // transport and queue, and nothing arrives but what a test hands to it.
    QTcpServer silentPeer;
    std::unique_ptr<WebsocketManager> worker;
    // What the worker reported, in order: "path:/p", "meta:/p" for the events of each
    // batch, "batch" after each batch, "loss" for possibleStreamLoss, "error:<message>".
    QStringList reports;

private slots:
    void initTestCase() { QVERIFY(silentPeer.listen(QHostAddress::LocalHost)); }

    void init()
    {
        Intervals intervals;
        intervals.connectTimeoutMs = 600000;
        intervals.subscribeDeadlineMs = 600000;
        worker = std::make_unique<WebsocketManager>(HostInfo(QStringLiteral("127.0.0.1"), silentPeer.serverPort(), false),
                                                    Credentials(QStringLiteral("u"), QStringLiteral("t")), 0,
                                                    QStringLiteral("ua"), intervals);
        reports.clear();
        connect(worker.get(), &WebsocketManager::events, this, [this](const EventBatch &batch) {
            for (const DeliveredEvent &e : batch)
                reports << (e.meta ? QStringLiteral("meta:") : QStringLiteral("path:")) + e.notification.remotePath();
            reports << QStringLiteral("batch");
        });
        connect(worker.get(), &WebsocketManager::possibleStreamLoss, this, [this] { reports << QStringLiteral("loss"); });
        connect(worker.get(), &WebsocketManager::error, this,
                [this](const Error &error) { reports << QStringLiteral("error:") + error.errorString(); });
        worker->start();
    }

    void cleanup() { worker.reset(); }

    // Texts the reader without maps takes and texts it leaves to parseJson: the same kind
    // of message, the same events, the same reports.
    void messageKinds_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("expected");
        const QStringList delivered{QStringLiteral("path:/a"), QStringLiteral("batch")};
        const QString a = eventJson(1, QStringLiteral("/a"));
        QTest::newRow("event") << eventMessage(1, QStringLiteral("/a")) << delivered;
        QTest::newRow("event with an escaped key")
            << QStringLiteral("{\"EVENT\":%1,\"x\\\"\":1}").arg(a) << delivered;
        QTest::newRow("event with an array in its data")
            << QStringLiteral("{\"EVENT\":%1}").arg(eventJson(1, QStringLiteral("/a"), "PATH", "DELETE", ",\"l\":[1]"))
            << delivered;
        QTest::newRow("meta event")
            << QStringLiteral("{\"EVENT\":%1}").arg(eventJson(1, QStringLiteral("/s"), "META", "LEAVE_SHARE_FOLDER"))
            << QStringList{QStringLiteral("meta:/s"), QStringLiteral("batch")};
        QTest::newRow("EVENT before LIST") << QStringLiteral("{\"LIST\":{\"TOMANY\":true},\"EVENT\":%1}").arg(a)
                                           << delivered;
        QTest::newRow("the later of two EVENT keys")
            << QStringLiteral("{\"EVENT\":%1,\"EVENT\":%2}").arg(eventJson(0, QStringLiteral("/first")), a) << delivered;
        QTest::newRow("EVENT in lower case") << QStringLiteral("{\"event\":%1}").arg(a)
                                             << QStringList{QStringLiteral("error:") + kParseFailure};
        QTest::newRow("EVENT that is text") << QStringLiteral("{\"EVENT\":\"x\"}")
                                            << QStringList{QStringLiteral("error:") + kParseFailure};
        QTest::newRow("a later EVENT that is text") << QStringLiteral("{\"EVENT\":%1,\"EVENT\":1}").arg(a)
                                                    << QStringList{QStringLiteral("error:") + kParseFailure};
        QTest::newRow("invalid event") << QStringLiteral("{\"EVENT\":%1}").arg(QString(a).remove("\"A\":\"a\","))
                                       << QStringList{QStringLiteral("error:") + kParseFailure};
        QTest::newRow("too many") << QStringLiteral("{\"LIST\":{\"TOMANY\":true}}") << QStringList{QStringLiteral("loss")};
    }

    void messageKinds()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, expected);
        worker->websocket_message(text);
        QTRY_COMPARE_WITH_TIMEOUT(reports.size(), expected.size(), kWaitMs);
        QCOMPARE(reports, expected);
    }

    // Full batches leave at once, the rest before the next report of another kind, all in
    // arrival order; path and meta events keep their places among each other.
    void batchesKeepTheOrder()
    {
        QStringList expected;
        const int count = 2 * kMaxBatchEvents + 10;
        QString list;
        for (int n = 0; n < count; ++n) {
            const QString path = QStringLiteral("/e%1").arg(n);
            const bool meta = n % 100 == 7;
            list += (n ? QStringLiteral(",") : QString())
                + (meta ? eventJson(n, path, "META", "LEAVE_SHARE_FOLDER") : eventJson(n, path));
            expected << (meta ? QStringLiteral("meta:") : QStringLiteral("path:")) + path;
            if (n + 1 == kMaxBatchEvents || n + 1 == 2 * kMaxBatchEvents)
                expected << QStringLiteral("batch");
        }
        expected << QStringLiteral("batch") << QStringLiteral("loss");
        worker->websocket_message(QStringLiteral("{\"LIST\":{\"EVENTS\":[%1]}}").arg(list));
        worker->websocket_message(QStringLiteral("{\"LIST\":{\"TOMANY\":true}}"));
        QCOMPARE(reports, expected);
    }

    // Events handed over and not yet reported taken hold the reading back at the bound and
    // release it below the resume mark; reports of an earlier round count for nothing, and a
    // pause or stop begins a new round.
    void handOverIsBounded()
    {
        QSignalSpy batches(worker.get(), &WebsocketManager::events);
        QString list;
        const int count = kMaxHandedOverEvents + 10;
        for (int n = 0; n < count; ++n)
            list += (n ? QStringLiteral(",") : QString()) + eventJson(n, QStringLiteral("/e%1").arg(n));
        worker->websocket_message(QStringLiteral("{\"LIST\":{\"EVENTS\":[%1]}}").arg(list));
        QCOMPARE(batches.count(), kMaxHandedOverEvents / kMaxBatchEvents);
        const quint32 round = batches.at(0).at(1).toUInt();
        QCOMPARE(worker->handedOverEvents(), kMaxHandedOverEvents);
        QVERIFY(worker->isReadingHeld());
        QVERIFY(worker->transport()->isReadingHeld());

        worker->eventsTaken(round + 1, kMaxHandedOverEvents);
        QVERIFY(worker->isReadingHeld());
        worker->eventsTaken(round, kMaxHandedOverEvents - kResumeReadingEvents - 1);
        QVERIFY(worker->isReadingHeld());
        worker->eventsTaken(round, 1);
        QVERIFY(!worker->isReadingHeld());
        QVERIFY(!worker->transport()->isReadingHeld());
        // The rest leaves with the flush after the pass and counts as handed over.
        QVERIFY(batches.wait(kWaitMs));
        QCOMPARE(worker->handedOverEvents(), kResumeReadingEvents + 10);
        QCOMPARE(reports.count(QStringLiteral("batch")), batches.count());

        worker->websocket_message(QStringLiteral("{\"LIST\":{\"EVENTS\":[%1]}}").arg(list.replace("-9dad", "-9dae")));
        QVERIFY(worker->isReadingHeld());
        worker->pause();
        QCOMPARE(worker->handedOverEvents(), 0);
        QVERIFY(!worker->isReadingHeld());
        worker->eventsTaken(round, 5);
        QCOMPARE(worker->handedOverEvents(), 0);
    }

    // A connection lost while the reading is held lets the next one read its subscription
    // reply; the caller's backlog still counts, so the next batch holds the reading again.
    void aLostConnectionReleasesTheHold()
    {
        QString list;
        for (int n = 0; n < kMaxHandedOverEvents; ++n)
            list += (n ? QStringLiteral(",") : QString()) + eventJson(n, QStringLiteral("/e%1").arg(n));
        worker->websocket_message(QStringLiteral("{\"LIST\":{\"EVENTS\":[%1]}}").arg(list));
        QVERIFY(worker->isReadingHeld());

        worker->websocket_disconnected();
        QVERIFY(!worker->isReadingHeld());
        QVERIFY(!worker->transport()->isReadingHeld());
        QCOMPARE(worker->handedOverEvents(), kMaxHandedOverEvents);

        worker->websocket_message(eventMessage(kMaxHandedOverEvents + 1, QStringLiteral("/after")));
        QTRY_VERIFY_WITH_TIMEOUT(worker->isReadingHeld(), kWaitMs);
        QVERIFY(worker->transport()->isReadingHeld());
    }

    // A lone event does not wait for more: it leaves once the worker's thread has handled
    // what it read.
    void aLoneEventLeavesWithoutFurtherEvents()
    {
        QSignalSpy batches(worker.get(), &WebsocketManager::events);
        worker->websocket_message(eventMessage(1, QStringLiteral("/alone")));
        QCOMPARE(batches.count(), 0);
        QVERIFY(batches.wait(kWaitMs));
        QCOMPARE(reports, QStringList({QStringLiteral("path:/alone"), QStringLiteral("batch")}));
        QVERIFY(!batches.wait(200));
    }
};

QTEST_GUILESS_MAIN(WorkerTest)
#include "workertest.moc"
