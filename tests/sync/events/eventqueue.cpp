// The sync event queue: one event at a time in the order added, nothing started by itself
// after a completion, events that cannot run ending unstarted through the same path, the
// working signal and tick, stop (and stop while the account is locked), clear-and-confirm
// keeping the newest server position, the echo window of a remote delete, and the cover
// questions the controller asks per notification.
#include "eventfixture.h"
#include "recordingevents.h"

#include "plocalevents.h"
#include "plocalmoveevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"

#include "applicationstate.h"
#include "log/plog.h"

#include <QPointer>

namespace {

// An event the case ends by hand; it counts its starts and aborts.
class HandEvent : public PSync::PAbstractEvent
{
    Q_OBJECT
public:
    HandEvent(const QString &name, int type = Upload, const QString &covered = QString())
        : m_name(name), m_type(type), m_covered(covered)
    {
    }

    bool start() override
    {
        ++starts;
        return markStarted();
    }
    bool abort() override
    {
        ++aborts;
        setAborted();
        return true;
    }
    QString description() const override { return m_name; }
    int type() const override { return m_type; }
    bool isValid() const override { return valid; }
    bool isReady() const override { return ready; }
    QUuid uuid() const override { return held; }
    bool coversPath(const QString &path) const override { return !m_covered.isEmpty() && path.startsWith(m_covered); }

    void finish(bool outcome = true)
    {
        setSucceeded(outcome);
        completeLater();
    }
    // Public for the case: the base's working paths.
    using PAbstractEvent::addWorkingPath;

    int starts = 0;
    int aborts = 0;
    bool valid = true;
    bool ready = true;
    QUuid held;

private:
    QString m_name;
    int m_type;
    QString m_covered;
};


}

class EventQueueTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        plog::setLevel(plog::Level::Trace);
        new Pelto::ApplicationState(this);
    }

    // Events run one at a time in their order; a completion hands the event over and starts
    // nothing: the owner starts the next. working(true) comes with every added event but an
    // empty one, working(false) only when a completion leaves nothing waiting.
    void runsOneAtATimeAndWaitsForTheOwner()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QSignalSpy working(f.queue.get(), &PSync::PSyncEventQueue::working);
        QSignalSpy finished(f.queue.get(), &PSync::PSyncEventQueue::eventFinished);
        auto *first = new HandEvent(QStringLiteral("first"));
        auto *second = new HandEvent(QStringLiteral("second"));
        QVERIFY(f.queue->addEvent(first));
        QVERIFY(f.queue->addEvent(second));
        QVERIFY(f.queue->addEvent(new PSync::PEmptyEvent(QUuid())));
        QCOMPARE(working.count(), 2);
        QCOMPARE(f.queue->currentEvent(), first);
        QCOMPARE(second->starts, 0);
        QVERIFY(f.queue->queuedEmptyEvent());
        QVERIFY(f.queue->isTicking());

        first->finish();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).value<PSync::PAbstractEvent *>(), first);
        QVERIFY(!f.queue->isRunning());
        QCOMPARE(second->starts, 0);
        QCOMPARE(working.count(), 2);

        QVERIFY(f.queue->startNextEvent());
        QVERIFY(!f.queue->startNextEvent());
        QCOMPARE(second->starts, 1);
        second->finish();
        QTRY_COMPARE(finished.count(), 2);
        QVERIFY(f.queue->startNextEvent());
        QTRY_COMPARE(finished.count(), 3);
        QVERIFY(!f.queue->isRunning() && !f.queue->hasQueuedEvents());
        QCOMPARE(working.count(), 3);
        QCOMPARE(working.last().at(0).toBool(), false);
        QVERIFY(!f.queue->isTicking());
        QVERIFY(!f.queue->startNextEvent());
    }

    // An event that is not valid, or not ready, is never started: it ends through the same
    // path later (not inside addEvent), with no tick and no completion line, and what it held
    // is let go.
    void unstartedEventsEndThroughTheSamePath_data()
    {
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("ready");
        QTest::newRow("not valid") << false << true;
        QTest::newRow("not ready") << true << false;
    }
    void unstartedEventsEndThroughTheSamePath()
    {
        QFETCH(bool, valid);
        QFETCH(bool, ready);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        QSignalSpy finished(f.queue.get(), &PSync::PSyncEventQueue::eventFinished);
        QSignalSpy working(f.queue.get(), &PSync::PSyncEventQueue::working);
        auto *event = new HandEvent(QStringLiteral("skipped one"));
        event->valid = valid;
        event->ready = ready;
        event->addWorkingPath(f.path(QStringLiteral("a.txt")));
        QVERIFY(f.queue->addEvent(event));
        QCOMPARE(finished.count(), 0);
        QCOMPARE(f.queue->currentEvent(), event);
        QVERIFY(!f.queue->isTicking());
        QVERIFY(finished.wait(2000));
        QCOMPARE(event->starts, 0);
        QVERIFY(!event->isStarted());
        QCOMPARE(event->workingPaths(), QStringList());
        QCOMPARE(busyCountSumOf(f), 0);
        QCOMPARE(working.last().at(0).toBool(), false);
        QVERIFY(!log.contains(QStringLiteral("Completed event skipped one")));
    }

    // While an event runs the tick writes what is worked on; it stops with the last event.
    void tickNamesTheRunningEvent()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.queue->setIntervals(20, PSync::PSyncEventQueue::kRecentDeleteMs);
        plog::Capture log;
        auto *event = new HandEvent(QStringLiteral("long one"));
        f.queue->addEvent(event);
        QTRY_VERIFY(log.contains(QStringLiteral("Still working on long one")));
        event->finish();
        QTRY_VERIFY(!f.queue->isTicking());
    }

    // stop drops what waits (releasing its working paths) and asks the running event to
    // abort; the queue stays stopping until that event ends. While the account is locked it
    // answers true at once and keeps everything.
    void stopDropsTheWaitingAndAbortsTheRunning()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        auto *running = new HandEvent(QStringLiteral("running"));
        f.queue->addEvent(running);
        QList<QPointer<HandEvent>> waiting;
        for (int i = 0; i < 3; ++i) {
            auto *event = new HandEvent(QStringLiteral("waiting %1").arg(i));
            event->addWorkingPath(f.path(QStringLiteral("w%1.txt").arg(i)));
            waiting.append(event);
            f.queue->addEvent(event);
        }
        QCOMPARE(busyCountSumOf(f), 3);

        QVERIFY(Pelto::ApplicationState::setAccountLocked(true));
        QVERIFY(f.queue->stop());
        QCOMPARE(f.queue->queuedEvents().size(), 3);
        QCOMPARE(running->aborts, 0);
        QVERIFY(Pelto::ApplicationState::setAccountLocked(false));

        QVERIFY(!f.queue->stop());
        QVERIFY(!f.queue->hasQueuedEvents());
        for (const QPointer<HandEvent> &event : qAsConst(waiting))
            QVERIFY(event.isNull());
        QCOMPARE(busyCountSumOf(f), 0);
        QCOMPARE(running->aborts, 1);
        QVERIFY(f.queue->isStopping());
        running->finish(false);
        QVERIFY(f.waitFinished() == running);
        QVERIFY(!f.queue->isStopping());
    }

    // clearAndConfirm drops what waits and queues one confirm for the newest position among
    // the given uuid and the waiting events' (a null uuid never counts).
    void clearAndConfirmKeepsTheNewestPosition_data()
    {
        QTest::addColumn<quint64>("given");
        QTest::addColumn<QList<quint64>>("waiting");
        QTest::addColumn<quint64>("confirmed");
        QTest::newRow("nothing waits") << quint64(50) << QList<quint64>() << quint64(50);
        QTest::newRow("a waiting one is newer") << quint64(50) << QList<quint64>{40, 90, 60} << quint64(90);
        QTest::newRow("the given one is newest") << quint64(95) << QList<quint64>{40, 90} << quint64(95);
        QTest::newRow("null uuids wait") << quint64(50) << QList<quint64>{0, 0} << quint64(50);
        QTest::newRow("high bits count first") << quint64(1) << QList<quint64>{quint64(1) << 48, 0xffffffff}
                                               << (quint64(1) << 48);
    }
    void clearAndConfirmKeepsTheNewestPosition()
    {
        QFETCH(quint64, given);
        QFETCH(QList<quint64>, waiting);
        QFETCH(quint64, confirmed);
        eventtest::Fixture f;
        QVERIFY(f.setUp(std::make_shared<eventtest::RecordingEventMaker>()));
        auto *running = new HandEvent(QStringLiteral("running"));
        f.queue->addEvent(running);
        for (quint64 time : waiting) {
            auto *event = new HandEvent(QStringLiteral("at %1").arg(time));
            if (time)
                event->held = eventtest::uuidAt(time);
            f.queue->addEvent(event);
        }
        f.queue->clearAndConfirm(eventtest::uuidAt(given));
        QCOMPARE(f.queue->currentEvent(), running);
        const QList<PSync::PAbstractEvent *> left = f.queue->queuedEvents();
        QCOMPARE(left.size(), 1);
        QCOMPARE(left.first()->type(), int(PSync::PAbstractEvent::Confirm));
        QCOMPARE(left.first()->uuid(), eventtest::uuidAt(confirmed));
        QVERIFY(f.queue->confirmPending());
        running->finish();
        QVERIFY(f.waitFinished() == running);
    }

    // For the echo window after a remote delete, when more events wait, a local delete at
    // or below its local path is its echo: letter case and name bounds count. While it runs
    // the event itself answers (a delete path event covers nothing: the ignore list takes
    // its echoes). The window closes by its timer or when the queue runs dry.
    void remoteDeleteEchoWindow()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp(std::make_shared<eventtest::RecordingEventMaker>()));
        f.queue->setIntervals(PSync::PSyncEventQueue::kWorkingTickMs, 300);
        auto *remove = new eventtest::RecordingDeletePathEvent(QUuid::createUuid(), f.remote(QStringLiteral("S/a")));
        auto *next = new HandEvent(QStringLiteral("next"));
        f.queue->addEvent(remove);
        f.queue->addEvent(next);

        const struct {
            const char *path;
            bool echo;
        } cases[] = {{"S/a", true}, {"S/a/b.txt", true}, {"S/ab", false}, {"S/A/b.txt", false}, {"S", false}};
        for (const auto &c : cases)
            QVERIFY2(!f.queue->isPathRemotelyDeleted(f.path(QString::fromLatin1(c.path))), c.path);

        remove->finish(true);
        QVERIFY(f.waitFinished() == remove);
        QCOMPARE(f.queue->recentDeletes(), QStringList{f.path(QStringLiteral("S/a"))});
        QVERIFY(f.queue->startNextEvent());
        for (const auto &c : cases)
            QVERIFY2(f.queue->isPathRemotelyDeleted(f.path(QString::fromLatin1(c.path))) == c.echo, c.path);
        QTRY_VERIFY(!f.queue->isPathRemotelyDeleted(f.path(QStringLiteral("S/a/b.txt"))));

        // Nothing waits after the delete: the window is shut at its end.
        next->finish();
        QVERIFY(f.waitFinished() == next);
        remove = new eventtest::RecordingDeletePathEvent(QUuid::createUuid(), f.remote(QStringLiteral("S/c")));
        f.queue->addEvent(remove);
        remove->finish(true);
        QVERIFY(f.waitFinished() == remove);
        QVERIFY(f.queue->recentDeletes().isEmpty());
        QVERIFY(!f.queue->isPathRemotelyDeleted(f.path(QStringLiteral("S/c"))));
    }

    // The questions asked per notification: the running move decides alone; otherwise any
    // waiting move answers. Only a running upload (or a confirm's upload) answers the
    // running-cover question; confirmPending is false while idle.
    void coverQuestions()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp(std::make_shared<eventtest::RecordingEventMaker>()));
        QVERIFY(!f.queue->confirmPending());
        QVERIFY(!f.queue->moveEventCoversPath(QStringLiteral("/m/run")));

        auto *runningMove = new HandEvent(QStringLiteral("move"), PSync::PAbstractEvent::Move, QStringLiteral("/m/run"));
        f.queue->addEvent(runningMove);
        f.queue->addEvent(new HandEvent(QStringLiteral("waiting move"), PSync::PAbstractEvent::Move, QStringLiteral("/m/wait")));
        f.queue->addEvent(new HandEvent(QStringLiteral("upload"), PSync::PAbstractEvent::Upload, QStringLiteral("/u")));
        QVERIFY(f.queue->moveEventCoversPath(QStringLiteral("/m/run/x")));
        QVERIFY(!f.queue->moveEventCoversPath(QStringLiteral("/m/wait/x")));
        QVERIFY(!f.queue->runningEventCoversPath(QStringLiteral("/m/run")));
        QVERIFY(f.queue->hasQueuedUpload());
        QVERIFY(!f.queue->confirmPending());

        runningMove->finish();
        QVERIFY(f.waitFinished() == runningMove);
        QVERIFY(f.queue->moveEventCoversPath(QStringLiteral("/m/wait/x")));
        QVERIFY(f.queue->startNextEvent());
        QVERIFY(f.queue->moveEventCoversPath(QStringLiteral("/m/wait/x")));
        auto *move = static_cast<HandEvent *>(f.queue->currentEvent());
        move->finish();
        QVERIFY(f.waitFinished() == move);
        QVERIFY(!f.queue->moveEventCoversPath(QStringLiteral("/m/wait/x")));
        QVERIFY(f.queue->startNextEvent());
        QVERIFY(!f.queue->hasQueuedUpload());
        QVERIFY(f.queue->runningEventCoversPath(QStringLiteral("/u")));

        f.queue->addEvent(new PSync::PConfirmStateEvent(QUuid::createUuid()));
        QVERIFY(f.queue->confirmPending());
    }

    // Waiting local moves answer the move question by their target (letter case aside) or a
    // path below it, as their own coversPath does, also among many; once they leave the
    // queue they answer no more.
    void waitingLocalMovesAnswerByTheirTarget()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp(std::make_shared<eventtest::RecordingEventMaker>()));
        auto *running = new HandEvent(QStringLiteral("running"));
        f.queue->addEvent(running);
        for (int i = 0; i < 50; ++i)
            f.queue->addEvent(new PSync::PLocalMoveEvent(QStringLiteral("/m/a%1").arg(i), QStringLiteral("/m/Target%1").arg(i), true));
        const struct {
            const char *path;
            bool covered;
        } cases[] = {{"/m/Target7", true},  {"/m/target7", true},   {"/m/Target7/x/y.txt", true},
                     {"/m/Target7x", false}, {"/m/target7/x", false}, {"/m/a7/x", false},
                     {"/m", false},          {"/m/Target49", true}};
        for (const auto &c : cases) {
            const QString path = QString::fromLatin1(c.path);
            bool scanned = false;
            for (const PSync::PAbstractEvent *event : f.queue->queuedEvents())
                scanned = scanned || event->coversPath(path);
            QCOMPARE(scanned, c.covered);
            QVERIFY2(f.queue->moveEventCoversPath(path) == c.covered, c.path);
        }
        f.queue->stop();
        QVERIFY(!f.queue->moveEventCoversPath(QStringLiteral("/m/Target7")));
        running->finish();
        QVERIFY(f.waitFinished() == running);
    }

    // A rename whose new name is gone when it is handled is continued by the next rename
    // from that name: the chain of a -> b -> c -> d starts at a; it is taken once.
    void renameChainsStartAtTheFirstName()
    {
        PSync::PSyncEventQueue queue;
        QCOMPARE(queue.takeRenameOrigin(QStringLiteral("/s/x")), QStringLiteral("/s/x"));
        queue.noteVanishedRename(QStringLiteral("/s/a"), QStringLiteral("/s/b"));
        queue.noteVanishedRename(QStringLiteral("/s/b"), QStringLiteral("/s/c"));
        queue.noteVanishedRename(QStringLiteral("/s/other"), QStringLiteral("/s/other2"));
        QCOMPARE(queue.takeRenameOrigin(QStringLiteral("/s/b")), QStringLiteral("/s/b"));
        QCOMPARE(queue.takeRenameOrigin(QStringLiteral("/s/c")), QStringLiteral("/s/a"));
        QCOMPARE(queue.takeRenameOrigin(QStringLiteral("/s/c")), QStringLiteral("/s/c"));
        QCOMPARE(queue.takeRenameOrigin(QStringLiteral("/s/other2")), QStringLiteral("/s/other"));
    }

private:
    static int busyCountSumOf(eventtest::Fixture &f) { return eventtest::busyCountSum(f.cache()); }
};

QTEST_GUILESS_MAIN(EventQueueTest)
#include "eventqueue.moc"
