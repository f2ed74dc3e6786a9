// The notification queue: arrival order, the stale-event margin, download events, and
// where each kind of event leaves.
#include "pnotificationqueue.h"

#include <plog.h>

#include <QSignalSpy>
#include <QTest>

using namespace PNote;

namespace {
// Builds a version 1 UUID whose time field holds the given Unix milliseconds, counted in steps of
// 100 ns from the UUID epoch. The remaining fields are fixed, so the same millisecond yields the
// same id.
QString uuidAt(qint64 ms)
{
    const quint64 ticks = quint64(ms) * 10000 + Q_UINT64_C(0x01B21DD213814000);
    return QStringLiteral("%1-%2-%3-8123-0123456789ab")
        .arg(quint32(ticks & 0xffffffff), 8, 16, QLatin1Char('0'))
        .arg(quint32((ticks >> 32) & 0xffff), 4, 16, QLatin1Char('0'))
        .arg(quint32(((ticks >> 48) & 0x0fff) | 0x1000), 4, 16, QLatin1Char('0'));
}

// The defaults make a delete event, a kind the stale margin applies to. Without a path, one is
// made from the stamp, which keeps events of different times apart.
PNotification at(qint64 ms, EventType type = PathEvent, SubEventType sub = Deleted, const QString &path = QString())
{
    return PNotification(type, sub, PeltoCommon::PUuid(uuidAt(ms)), QStringLiteral("u"), QStringLiteral("a"),
                         path.isEmpty() ? QStringLiteral("/p%1").arg(ms) : path, QString());
}

// A fixed base time in milliseconds, so the ids are the same on every run.
constexpr qint64 T = 1700000000000;
}

class QueueTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // staleMargin() looks for log texts, which a higher level could filter out.
        plog::setLevel(plog::Level::Trace);
        // The spies can record the signal's argument only if its type is known to the meta-type
        // system.
        qRegisterMetaType<PNote::PNotification>("PNotification");
    }

    void staleMargin_data()
    {
        QTest::addColumn<qint64>("offset");
        QTest::addColumn<int>("sub");
        QTest::addColumn<bool>("passes");
        // The first two rows pin the limit: 1000 ms behind the last event is still accepted, 1001
        // is not. The hour-old rows show that uploads and copies are exempt while moves are not.
        QTest::newRow("1001 older is dropped") << qint64(-1001) << int(Deleted) << false;
        QTest::newRow("1000 older passes") << qint64(-1000) << int(Deleted) << true;
        QTest::newRow("same stamp passes") << qint64(0) << int(Deleted) << true;
        QTest::newRow("newer passes") << qint64(5) << int(Deleted) << true;
        QTest::newRow("old upload passes") << qint64(-3600000) << int(Uploaded) << true;
        QTest::newRow("old copy passes") << qint64(-3600000) << int(Copied) << true;
        QTest::newRow("old move is dropped") << qint64(-3600000) << int(FileMoved) << false;
    }

    void staleMargin()
    {
        QFETCH(qint64, offset);
        QFETCH(int, sub);
        QFETCH(bool, passes);
        plog::Capture capture;
        PNotificationQueue queue;
        QSignalSpy popped(&queue, &PNotificationQueue::popped);
        PNotification first = at(T);
        // The first event has nothing to be compared with and sets the last id that the second one
        // is measured against.
        queue.enqueue(first);
        PNotification next = at(T + offset, PathEvent, SubEventType(sub));
        queue.enqueue(next);
        QCOMPARE(popped.count(), passes ? 2 : 1);
        // A dropped event must leave the last id alone. At offset 0 both ids are equal, so there
        // only the count above tells the cases apart.
        QCOMPARE(queue.lastUuid(), passes ? next.uuid() : first.uuid());
        QCOMPARE(capture.contains(QStringLiteral("Already processed non-download event")), !passes);
        // For -1001 the text ends in "DIFF -1001": event time minus last time. Accepted events
        // must not log it.
        QCOMPARE(capture.contains(QStringLiteral("LAST TS : %1 - NOTE TS : %2 -  DIFF %3").arg(T).arg(T + offset).arg(offset)),
                 !passes);
    }

    void kindsLeaveByTheirSignal()
    {
        PNotificationQueue queue;
        QSignalSpy popped(&queue, &PNotificationQueue::popped);
        QSignalSpy meta(&queue, &PNotificationQueue::poppedMeta);
        PNotification path = at(T);
        // Stamps rise by 1 ms, so age drops none of them and only the event type decides the
        // signal.
        PNotification share = at(T + 1, MetaEvent, ShareUserLeft);
        PNotification job = at(T + 2, JobEvent, Deleted);
        queue.enqueue(path);
        queue.enqueue(share);
        queue.enqueue(job);
        QCOMPARE(popped.count(), 1);
        QCOMPARE(meta.count(), 1);
        QCOMPARE(queue.lastUuid(), job.uuid()); // moved by the job event, emitted nowhere
    }

    // No duplicate test: the same event twice passes twice; order is arrival order, and a
    // download event can move the last id backwards.
    void orderAndRepeats()
    {
        PNotificationQueue queue;
        QSignalSpy popped(&queue, &PNotificationQueue::popped);
        PNotification a = at(T, PathEvent, Deleted, QStringLiteral("/a"));
        PNotification b = at(T - 500, PathEvent, Deleted, QStringLiteral("/b"));
        PNotification old = at(T - 100000, PathEvent, Uploaded, QStringLiteral("/old"));
        queue.enqueue(a);
        queue.enqueue(a);
        queue.enqueue(b);
        queue.enqueue(old);
        QCOMPARE(popped.count(), 4);
        // Index 2 is the third emission, after the two of /a; /b is 500 ms behind and within the
        // margin.
        QCOMPARE(popped.at(2).at(0).value<PNotification>().remotePath(), QStringLiteral("/b"));
        QCOMPARE(queue.lastUuid(), old.uuid());
        // Now far behind: a delete 50 s after the upload but long before the first passes.
        PNotification after = at(T - 50000);
        // The margin counts from the last accepted event, now T - 100000, so this one is 50000 ms
        // newer. Against /b it would be 49500 ms too old.
        queue.enqueue(after);
        QCOMPARE(popped.count(), 5);
    }

    // The hold facility, which nothing in the library switches on, releases in id order.
    void holdReleasesInOrder()
    {
        PNotificationQueue queue;
        QSignalSpy popped(&queue, &PNotificationQueue::popped);
        queue.pause();
        QVERIFY(queue.isPaused());
        PNotification late = at(T + 10);
        PNotification early = at(T);
        // Enqueued against id order, so arrival order and release order differ.
        queue.enqueue(late);
        queue.enqueue(early);
        queue.enqueue(late); // duplicate while held
        QCOMPARE(popped.count(), 0);
        QVERIFY(!queue.pausedTooLong());
        queue.resume();
        // Three went in and two come out: while held, a repeated id is kept once, unlike in
        // orderAndRepeats().
        QCOMPARE(popped.count(), 2);
        QCOMPARE(popped.at(0).at(0).value<PNotification>().uuid(), early.uuid());
        QCOMPARE(queue.lastUuid(), late.uuid());
        // The earlier event counts as processed although the last id is now the later one.
        QVERIFY(queue.isProcessed(early.uuid()));
    }
};

// Runs with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(QueueTest)
#include "queuetest.moc"
