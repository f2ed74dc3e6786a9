// The sync controller's initialisation, threads, stop, application-state slots and its start:
// set-up, share listing and the decision taken on each subscription. The notification
// manager, request client and folder watcher are fakes; the database, event queue, shell
// accessor, shared-folder manager and blocked index are the real ones.
#include "synccontrollerfixture.h"
#include "sqlitecli.h"

#include "blockedentry.h"
#include "pincompletecheckevent.h"
#include "psyncfile.h"
#include "psyncfolder.h"

#include "notificationcenter.h"
#include "plog.h"
#include "requestidentity.h"
#include "threads/threadpriority.h"

#include <QElapsedTimer>
#include <QSqlQuery>

#include <atomic>
#include <vector>

using ctltest::Fixture;
using ctltest::kRemoteRoot;
using ctltest::uuidAt;
using PFSEvents::PFilesystemEvent;
using PSync::PSyncManager;

namespace {

// The position that the prepared state has already confirmed. A subscription reporting this uuid
// counts as up to date, and the CONFIRM events expected below carry it.
const QString kConfirmed = ctltest::confirmedUuid();

// The incomplete-file check among the running and waiting events, or null.
PSync::PIncompleteCheckEvent *findCheck(PSync::PSyncEventQueue *queue)
{
    // A copy of the waiting events, so putting the running one in front does not touch the queue
    // itself.
    QList<PSync::PAbstractEvent *> all = queue->queuedEvents();
    // May be null when nothing runs. The cast below gives null for a null pointer, so that entry
    // is simply passed over.
    all.prepend(queue->currentEvent());
    for (PSync::PAbstractEvent *event : all) {
        if (auto *check = qobject_cast<PSync::PIncompleteCheckEvent *>(event))
            return check;
    }
    return nullptr;
}

// The parts the controller holds at this moment, in the order it makes them.
QString partsMade(const PSyncManager *c)
{
    // The names come out in the fixed order of the add() calls, not by time. Called in the middle
    // of the initialisation, the result shows which parts exist so far, for example "db log black
    // ignore".
    QStringList parts;
    const auto add = [&parts](bool made, const char *name) {
        if (made)
            parts.append(QString::fromLatin1(name));
    };
    add(c->database(), "db");
    add(c->eventLog(), "log");
    add(c->blackList(), "black");
    add(c->ignoreList(), "ignore");
    add(c->requestClient(), "requests");
    add(c->notifications(), "notes");
    add(c->folderWatcher(), "watcher");
    add(c->shellAccessor(), "shell");
    add(c->eventQueue(), "queue");
    add(c->sharedFolders(), "shares");
    // The block index is reached through its static instance and not through the controller, so it
    // is reported even if it does not belong to c.
    add(PSync::BlockIndex::instance(), "blocks");
    return parts.join(QLatin1Char(' '));
}

// A sender of the set-up action's answer.
class Answer : public QObject
{
    Q_OBJECT
signals:
    // Connected to the controller's relinkCompleted slot in relinkCompletion(), which also checks
    // that the sending object is gone afterwards.
    void completed(bool succeeded);
};

}

// Unlike the fixture, which init() makes for each row, the call to f->prepare() is left to the
// tests, because some of them need a data folder without a database or a database without a sync
// state. Seams and settings are changed before f->start() where the initialisation depends on
// them.
class SyncControllerTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<Fixture> f;
    // Outlives the controller: init() makes it first and cleanup() releases it last, so nothing
    // logged at either end is lost.
    std::unique_ptr<plog::Capture> log;

    // Used to prove that something was logged exactly so many times, for example once for two
    // equal signals.
    int count(const QString &text) const { return ctltest::linesWith(*log, text); }

private slots:
    void initTestCase()
    {
        testApplicationState();
        // Checks below compare log lines of low levels too, so nothing may be held back.
        plog::setLevel(plog::Level::Trace);
    }

    void init()
    {
        PNSettings *settings = ctltest::privateSettings();
        settings->setNotifyOnCompletedTransfer(true);
        // This state and the two below are global and survive the fixture. A test that blocks the
        // login, locks the account or goes online would otherwise change the outcome of the next
        // one.
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        Pelto::ApplicationState::setAccountLocked(false);
        Pelto::ApplicationState::setNetConnected(false);
        log = std::make_unique<plog::Capture>();
        // Only built here, neither prepared nor started, so that a test can still replace the
        // factories in f->seams.
        f = std::make_unique<Fixture>();
    }

    void cleanup()
    {
        // A failure shows what the controller logged.
        if (QTest::currentTestFailed()) {
            for (const QString &line : log->lines())
                qInfo().noquote() << line;
        }
        // Destroys the controller while the log can still take its lines.
        f.reset();
        log.reset();
        // Stands before the check below, because a failing QVERIFY returns at once and would leave
        // the account locked.
        Pelto::ApplicationState::setAccountLocked(false);
        // The static index has to disappear with its controller; one left behind would carry
        // blocks into the next test.
        QVERIFY(!PSync::BlockIndex::instance());
    }

    void initializeMakesThePartsInOrderOnIdleThreads()
    {
        QVERIFY(f->prepare());
        QStringList seen;
        // The original factory is kept and called from the wrapper, so the fixture still gets its
        // fake while the moment of the call is recorded.
        const auto makeRequests = f->seams.makeRequests;
        // Holds seen by reference, so the wrappers are valid for calls made while this method
        // runs, which is where initialize() is called.
        f->seams.makeRequests = [&seen, makeRequests](const QString &url) {
            // instance() already answers during the initialisation, since the constructor has set
            // it; this lets the wrapper look at a half-built controller.
            seen.append(QStringLiteral("requests for %1 after: %2").arg(url, partsMade(PSyncManager::instance())));
            return makeRequests(url);
        };
        const auto makeNotes = f->seams.makeNotifications;
        // The two empty quotes expected later show that the manager is made without a user name
        // and token; credentials are provided to it afterwards.
        f->seams.makeNotifications = [&seen, makeNotes](const PNote::HostInfo &host, const PNote::Credentials &creds,
                                                        int options) {
            seen.append(QStringLiteral("notes %1 '%2' '%3' after: %4")
                            .arg(options)
                            .arg(creds.username(), creds.token(), partsMade(PSyncManager::instance())));
            return makeNotes(host, creds, options);
        };
        const auto makeWatcher = f->seams.makeWatcher;
        f->seams.makeWatcher = [&seen, makeWatcher](const QString &label) {
            seen.append(QStringLiteral("watcher after: %1").arg(partsMade(PSyncManager::instance())));
            return makeWatcher(label);
        };

        // Made by hand and not through f->start(), so that the spy can be attached before
        // initialize() emits its signal.
        auto *c = new PSyncManager(QStringLiteral("https://127.0.0.1:1/pfs"), f->data(), f->seams);
        // Ownership passes to the fixture at once; a check that fails further down then still lets
        // cleanup() destroy the controller.
        f->controller.reset(c);
        QCOMPARE(PSyncManager::instance(), c);
        QSignalSpy done(c, &PSyncManager::init_complete);
        Pelto::InitError error;
        c->initialize(&error);
        QVERIFY(!error.failed);
        QCOMPARE(done.size(), 1);
        // Each entry lists the parts that existed when a factory was called, so it must contain
        // the ones before it and not the one being made. Changing the order of the initialisation
        // breaks these strings.
        QCOMPARE(seen, (QStringList{
                           QStringLiteral("requests for https://127.0.0.1:1/pfs after: db log black ignore"),
                           QStringLiteral("notes 32 '' '' after: db log black ignore requests"),
                           QStringLiteral("watcher after: db log black ignore requests notes"),
                       }));
        // What was absent in the last entry above, from the shell accessor to the block index, is
        // made after the watcher.
        QCOMPARE(partsMade(c),
                 QStringLiteral("db log black ignore requests notes watcher shell queue shares blocks"));
        QCOMPARE(c->eventLog()->parent(), c);
        QCOMPARE(c->ignoreList()->parent(), c);
        QCOMPARE(f->notes->userAgent, QString::fromUtf8(RequestIdentity::current().userAgent()));

        // Three threads of their own, idle priority; the rest stays on the controller's.
        QSet<QThread *> threads;
        // The cast gives the three entries one common type; without it the list in the loop could
        // not be deduced.
        for (QObject *worker : {c->requestClient(), c->folderWatcher(), static_cast<QObject *>(c->shellAccessor())}) {
            QThread *thread = worker->thread();
            QVERIFY(thread != QThread::currentThread());
            QVERIFY(thread->isRunning());
            QCOMPARE(Platform::threadPriority(thread), QThread::IdlePriority);
            threads.insert(thread);
        }
        // The set drops duplicates, so three entries prove that no two of the workers share a
        // thread.
        QCOMPARE(threads.size(), 3);
        // The queue and the notification manager stay on the controller's thread, which is why the
        // tests may call and read them directly, while the client and the watcher need waiting
        // checks.
        QCOMPARE(c->eventQueue()->thread(), QThread::currentThread());
        QCOMPARE(c->notifications()->thread(), QThread::currentThread());

        // The client is initialised; nothing is started, watched or linked.
        QTRY_COMPARE(f->requests->calls(), QStringList{QStringLiteral("initialize")});
        // Arrives from the watcher's thread after its delay, so it is waited for and not expected
        // at once.
        QTRY_COMPARE(f->watcher->calls(), QStringList{QStringLiteral("init")});
        // Time for a start, a watch or a link attempt that would be wrong here; the checks that
        // follow expect the lists to be unchanged.
        QTest::qWait(150);
        QVERIFY(f->notes->calls.isEmpty());
        QCOMPARE(f->watcher->calls(), QStringList{QStringLiteral("init")});
        QVERIFY(!log->contains(QStringLiteral("Connecting to SHELL")));

        // A second initialisation does nothing at all.
        QObject *requests = c->requestClient();
        // Neither the signal nor a new client may come from it. Replacing the client would leave
        // pointers to the old one behind.
        c->initialize(&error);
        QCOMPARE(done.size(), 1);
        QCOMPARE(c->requestClient(), requests);
    }

    void watcherIsResetBeforeItsInit_data()
    {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("relink");
        QTest::addColumn<QStringList>("calls");
        // A finished set-up keeps what the watcher knows. In the other two rows Reset has to come
        // before init, which is why the order of the list is compared.
        QTest::newRow("set-up complete") << true << false << QStringList{"init"};
        QTest::newRow("set-up incomplete") << false << false << QStringList{"Reset", "init"};
        QTest::newRow("relink due") << true << true << QStringList{"Reset", "init"};
    }

    void watcherIsResetBeforeItsInit()
    {
        QFETCH(bool, setupDone);
        QFETCH(bool, relink);
        QFETCH(QStringList, calls);
        QVERIFY(f->prepare());
        // Both settings are written before f->start(), because the decision about the reset is
        // taken on the way to the watcher's init.
        PNSettings::instance()->setSyncSetupCompleted(setupDone);
        PNSettings::instance()->setShouldRelinkSync(relink);
        // The program's own delay is used here so that the time measured below means something.
        f->seams.watcherInitDelayMs = PSyncManager::kWatcherInitDelayMs;
        QElapsedTimer clock;
        clock.start();
        QVERIFY(f->start());
        QTRY_VERIFY(f->watcher->calls().contains(QStringLiteral("init")));
        // The clock was started before f->start(), so the start's own time is included. The check
        // proves that init was held back, not how long it took exactly.
        QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(f->watcher->calls(), calls);
    }

    void databaseThatDoesNotOpenBuildsNothingElse()
    {
        // No db folder below the data folder: the database cannot be made.
        PNSettings::instance()->setUname(ctltest::kUser);
        // Built without f->prepare(), so the data folder lacks what the database needs. The
        // fixture still takes ownership on the next line.
        auto *c = new PSyncManager(QStringLiteral("https://127.0.0.1"), f->data(), f->seams);
        f->controller.reset(c);
        QSignalSpy done(c, &PSyncManager::init_complete);
        Pelto::InitError error;
        c->initialize(&error);
        QVERIFY(error.failed);
        QCOMPARE(error.message, QStringLiteral("Invalid Database"));
        // The signal is sent after a failure too, so whoever waits for it must look at the error
        // to tell the two outcomes apart.
        QCOMPARE(done.size(), 1);
        // The database object exists although it could not be opened, so a non-null database()
        // does not mean that it is usable.
        QCOMPARE(partsMade(c), QStringLiteral("db"));
        QVERIFY(!f->notes && !f->requests && !f->watcher);

        // A failed initialisation is not tried again: the second call sends no further signal.
        c->initialize(&error);
        QCOMPARE(done.size(), 1);
        // A look-up on a database that was never opened gives an empty answer and does not fail.
        QVERIFY(c->checksumFor(QStringLiteral("abc")).isEmpty());
        // Nothing runs: a stop is answered at once.
        const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
        c->stop(latch);
        // Checked without waiting: the latch is released inside stop() because no event has to end
        // first.
        QVERIFY(latch->isReleased());
    }

    // Catches a crash at the start when the stored blocks could not be read (the index was
    // left unmade and every static call went through a null instance), and the sync that
    // never started after it.
    void unreadableBlocksLeaveAnEmptyIndex()
    {
        QVERIFY(f->prepare());
        const QString file = f->data() + QStringLiteral("/db/dlsq.db");
        {
            // A connection of its own fills the table and is closed before the file is damaged, so
            // no open handle or unwritten page interferes.
            PDao::PSyncDatabase db;
            db.setDataFolder(f->data());
            QVERIFY(db.open());
            // Gives the table real content, so that losing it makes a difference to what the index
            // would have loaded.
            for (int i = 0; i < 50; ++i) {
                PSync::BlockedEntry entry(PSync::BlockedDeleteFolder, f->path(QStringLiteral("gone %1").arg(i)));
                QVERIFY(db.insertBlock(entry));
            }
            db.close();
        }
        bool ok = false;
        // The size of a page is asked from the file itself, because the offset and the length of
        // the damage are computed from it.
        const int page = sqliteCli(file, QStringLiteral("PRAGMA page_size;"), &ok).toInt();
        QVERIFY(ok && page > 0);
        const int root = sqliteCli(file, QStringLiteral("SELECT rootpage FROM sqlite_master WHERE name = 'pnt_blockingevents';"), &ok).toInt();
        // Page 1 holds the header and the schema. Damaging it would keep the whole database from
        // opening, whereas this test needs one unreadable table in a database that still opens.
        QVERIFY(ok && root > 1);
        QFile disk(file);
        QVERIFY(disk.open(QIODevice::ReadWrite));
        // SQLite counts pages from 1, so root page 5 with 4096 bytes a page begins at 4 * 4096 =
        // 16384. The cast keeps the product from being computed in int.
        QVERIFY(disk.seek(qint64(root - 1) * page));
        // Overwrites the whole page. The value 0xee is no valid type for a table page, so reading
        // the table fails instead of finding it empty.
        QCOMPARE(disk.write(QByteArray(page, '\xee')), qint64(page));
        disk.close();

        // Before any index: every static call answers, none crashes.
        const QString path = f->path(QStringLiteral("a.txt"));
        // There is no index yet, so the block is not kept, as the next checks show; the call just
        // has to return.
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, path));
        QVERIFY(!PSync::BlockIndex::isBlocked(path));
        QVERIFY(!PSync::BlockIndex::hasBlocks());
        QVERIFY(PSync::BlockIndex::caseTwins().isEmpty());
        PSync::BlockIndex::retryAll();
        PSync::BlockIndex::refreshState();

        // The start succeeds in spite of the damage, since an unreadable list of blocks is not
        // treated as a failed initialisation.
        QVERIFY(f->start());
        QVERIFY(PSync::BlockIndex::instance());
        QCOMPARE(count(QStringLiteral("Unable to read the stored blocks; starting without them")), 1);
        QVERIFY(!PSync::BlockIndex::hasBlocks());
        // An account with room is reported so that the sync is not held back, and reaching idle
        // shows that it really gets going.
        f->controller->AccountInfoChanged(ctltest::account(false));
        QVERIFY(f->reachIdle());
        // The index works after the failed load.
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, path));
        // The same path that was dropped before the index existed is now blocked, so the index
        // made after the failed load is a working one.
        QVERIFY(PSync::BlockIndex::isBlocked(path));
        // Still one line: adding a block does not try to read the stored ones again.
        QCOMPARE(count(QStringLiteral("Unable to read the stored blocks; starting without them")), 1);
    }

    void stopReleasesTheLatch_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<bool>("locked");
        QTest::newRow("idle") << false << false;
        QTest::newRow("event running") << true << false;
        // With a locked account the stop does not wait for the running event, so this row behaves
        // like the idle one.
        QTest::newRow("account locked, event running") << true << true;
    }

    void stopReleasesTheLatch()
    {
        QFETCH(bool, running);
        QFETCH(bool, locked);
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        f->controller->pnote_connected_slot();
        if (running) {
            // Queues a confirm, which starts running because nothing else is in the queue. It
            // stays unfinished until f->finishRunning() is called.
            f->controller->shouldConfirm(PNote::Subscription());
            QCOMPARE(f->events().size(), 1);
        }
        // Set after the event has started, so the lock is met by stop() and does not keep the
        // event from running in the first place.
        Pelto::ApplicationState::setAccountLocked(locked);
        f->requests->clear();

        const Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
        f->controller->stop(latch);
        QVERIFY(f->controller->isStopping());
        QVERIFY(f->notes->calls.contains(QStringLiteral("stop")));
        // The watcher lives on another thread, so its call is waited for; the notification manager
        // above is on this one and can be checked directly.
        QTRY_VERIFY(f->watcher->calls().contains(QStringLiteral("remove_path ") + f->root()));
        // True just for the unlocked row with a running event. Latch, database and request client
        // are then checked against this single value.
        const bool waits = running && !locked;
        QCOMPARE(latch->isReleased(), !waits);
        // The database has to stay open while an event still runs, since that event may need it.
        // Otherwise it is closed by the time stop() returns.
        QCOMPARE(f->controller->database()->database().isOpen(), waits);
        if (waits) {
            // The request client is told to stop so that the transfer behind the running event
            // comes to an end.
            QTRY_COMPARE(f->requests->count(QStringLiteral("stop")), 1);
            // Even a failed end counts: it releases the latch and closes the database.
            QVERIFY(f->finishRunning(false));
            QVERIFY(latch->isReleased());
            QVERIFY(!f->controller->database()->database().isOpen());
        } else {
            // The client's calls arrive late, so the absence of a stop can be judged after a pause
            // and not at once.
            QTest::qWait(50);
            QCOMPARE(f->requests->count(QStringLiteral("stop")), 0);
        }

        // A second stop is not answered; nothing restarts.
        const Pelto::StopLatchPtr second = Pelto::makeStopLatch();
        f->controller->stop(second);
        // The latch of a repeated stop is left unreleased, so code that waits on it would not be
        // woken by this call. The first latch is the one to wait for.
        QVERIFY(!second->isReleased());
        QCOMPARE(f->notes->calls.count(QStringLiteral("stop")), 1);
        // A remote change after the stop is dropped and not queued.
        f->controller->gotRemotePathEvent(
            ctltest::pathEvent(PNote::Uploaded, f->ids.next(), f->remote(QStringLiteral("a.txt"))));
        QVERIFY(f->queue()->queuedEvents().isEmpty());
    }

    void pauseOwesAConfirmOnlyWithWork_data()
    {
        QTest::addColumn<bool>("work");
        QTest::addColumn<bool>("notificationsStarted");
        QTest::newRow("idle, manager started") << false << true;
        QTest::newRow("working, manager started") << true << true;
        // Here the share listing has not been answered, so the manager was not started, and
        // resuming has to take another way than in the first two rows.
        QTest::newRow("working, manager never started") << true << false;
    }

    void pauseOwesAConfirmOnlyWithWork()
    {
        QFETCH(bool, work);
        QFETCH(bool, notificationsStarted);
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        f->controller->pnote_connected_slot();
        f->controller->startRunning();
        QVERIFY(f->controller->isStarted());
        // The answer to the listing is given by hand; it is what starts the notification manager.
        if (notificationsStarted)
            f->controller->gotShares(SharedFolderSet(), true);
        PSync::PAbstractEvent *running = nullptr;
        if (work) {
            // The first confirm runs and the second waits behind it, so the pause meets both a
            // running and a queued event.
            f->controller->shouldConfirm(PNote::Subscription());
            f->controller->shouldConfirm(PNote::Subscription());
            running = f->queue()->currentEvent();
        }
        // The request from startRunning() has to have arrived before the lists are cleared. Coming
        // later, it would be counted as a listing made by the resume.
        QTRY_VERIFY(f->requests->count(QStringLiteral("getShares")) == 1);
        f->requests->clear();
        f->notes->calls.clear();

        f->controller->ApplicationPaused();
        QVERIFY(f->controller->isPaused());
        // Pausing throws work away, and the confirm makes up for it later. With nothing in the
        // queue nothing was lost, so nothing is owed.
        QCOMPARE(f->controller->confirmNeeded(), work);
        // The pause is passed on even if the manager was never started.
        QCOMPARE(f->notes->calls, QStringList{QStringLiteral("pause")});
        // Waiting events are discarded at once, while the running one is marked as aborted and
        // still has to report its end.
        QVERIFY(f->queue()->queuedEvents().isEmpty());
        if (running)
            QVERIFY(running->isAborted());

        // The completion of the aborted event starts nothing while paused.
        if (work) {
            QVERIFY(f->finishRunning(false));
            QVERIFY(log->contains(QStringLiteral("Pause completed")));
            QVERIFY(f->events().isEmpty());
        }

        f->controller->ApplicationResumed();
        QVERIFY(!f->controller->isPaused());
        // A manager that ran before is simply started again. One that never ran gets there through
        // the share listing, so getShares is repeated and start does not come yet.
        if (notificationsStarted) {
            QCOMPARE(f->notes->calls, (QStringList{QStringLiteral("pause"), QStringLiteral("start")}));
            // Shows that the first way makes no listing; the pause gives a wrong one time to
            // arrive.
            QTest::qWait(50);
            QCOMPARE(f->requests->count(QStringLiteral("getShares")), 0);
        } else {
            QCOMPARE(f->notes->calls, QStringList{QStringLiteral("pause")});
            QTRY_COMPARE(f->requests->count(QStringLiteral("getShares")), 1);
        }
    }

    void resumeStartsAServiceThatWasPaused()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        f->controller->ApplicationPaused();
        // While paused the request to start has no direct effect, but it is not lost: the resume
        // below starts the service without a second call.
        f->controller->startRunning();
        QVERIFY(!f->controller->isStarted());
        f->controller->ApplicationResumed();
        QVERIFY(f->controller->isStarted());
        // The base paths prove that the service itself was started and not just a flag set.
        QTRY_VERIFY(f->requests->calls().contains(QStringLiteral("setBasePaths %1 %2").arg(f->root(), kRemoteRoot)));
    }

    void accountChanges_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("events");
        QTest::newRow("before the first subscription") << "early" << QStringList{};
        // The subscription came while the account was full, so the check made later must carry the
        // uuid that was held back.
        QTest::newRow("leaves full with a held subscription") << "held" << QStringList{"running IncompleteCheck"};
        // The placeholder is the confirmed uuid, filled in by accountChanges() in the form with
        // braces.
        QTest::newRow("leaves full while idle") << "idle" << QStringList{"running CONFIRM %1"};
        QTest::newRow("becomes full") << "fills" << QStringList{};
        QTest::newRow("invalid record") << "invalid" << QStringList{};
    }

    void accountChanges()
    {
        QFETCH(QString, path);
        QFETCH(QStringList, events);
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        // Held at the confirmed uuid: up to date.
        const QString reported = path == QLatin1String("held") ? kConfirmed : f->ids.next();

        // Without a subscription there is nothing to resume, so a change from full to not full
        // just updates the stored record.
        if (path == QLatin1String("early")) {
            c->AccountInfoChanged(ctltest::account(true));
            c->AccountInfoChanged(ctltest::account(false));
            QVERIFY(!c->account().isFull());
        } else if (path == QLatin1String("held")) {
            c->AccountInfoChanged(ctltest::account(true));
            // The subscription is accepted but put aside: uuid and up-to-date flag are stored, and
            // no event is queued.
            QVERIFY(f->subscribe(reported));
            QVERIFY(log->contains(QStringLiteral("Delaying sync while account is full")));
            QVERIFY(f->events().isEmpty());
            QCOMPARE(c->pendingUuid().toString(), reported);
            QVERIFY(c->pendingUpToDate());
            c->AccountInfoChanged(ctltest::account(false));
            QVERIFY(log->contains(QStringLiteral("Account updated. Resuming sync from init")));
            PSync::PIncompleteCheckEvent *check = findCheck(f->queue());
            QVERIFY(check);
            QCOMPARE(PSync::fromEventUuid(check->uuid()).toString(), reported);
            // The check is queued as not up to date although the held subscription was. Once used,
            // the pending values are cleared so that they cannot be applied twice.
            QVERIFY(!check->isUpToDate());
            QVERIFY(c->pendingUuid().isNull());
            QVERIFY(!c->pendingUpToDate());
        } else {
            c->AccountInfoChanged(ctltest::account(false));
            QVERIFY(f->reachIdle());
            if (path == QLatin1String("idle")) {
                c->AccountInfoChanged(ctltest::account(true));
                QVERIFY(f->events().isEmpty());
                // No subscription was held this time, so the work resumes with a confirm from the
                // known position instead of the incomplete-file check.
                c->AccountInfoChanged(ctltest::account(false));
                QVERIFY(log->contains(QStringLiteral("Account updated. Resuming sync from pause")));
            } else if (path == QLatin1String("fills")) {
                c->AccountInfoChanged(ctltest::account(true));
                QVERIFY(c->account().isFull());
            } else {
                c->AccountInfoChanged(ctltest::account(true));
                // An invalid record that says "not full" must not count as room having become
                // free, so nothing is resumed.
                c->AccountInfoChanged(ctltest::account(false, false));
            }
        }
        QStringList expected;
        // The test for the placeholder keeps arg() away from texts without one, for which Qt would
        // print a warning.
        for (const QString &event : events)
            expected.append(event.contains(QLatin1String("%1")) ? event.arg(QUuid(kConfirmed).toString()) : event);
        QCOMPARE(f->events(), expected);
    }

    void capacityIncreaseRetriesOnlyCapacityBlocks()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        f->controller->AccountInfoChanged(ctltest::account(false));
        QVERIFY(f->reachIdle());
        // Without blocked uploads a larger capacity is no reason to do anything.
        f->controller->CapacityIncreased();
        QVERIFY(f->events().isEmpty());

        // One upload blocked for lack of room, the kind that more capacity can help.
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadCapacity, f->path(QStringLiteral("big.bin"))));
        QVERIFY(PSync::BlockIndex::hasCapacityBlocks());
        f->controller->CapacityIncreased();
        // The block is lifted before the retry, and a single confirm is queued to find the file
        // again.
        QVERIFY(!PSync::BlockIndex::hasCapacityBlocks());
        QVERIFY(log->contains(QStringLiteral("Account updated. Resuming blocked uploads")));
        QCOMPARE(f->events().size(), 1);
        QVERIFY(f->events().first().startsWith(QStringLiteral("running CONFIRM ")));
    }

    void credentialsReachTheManagerAndNewOnesResumeWork()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();

        QXmlStreamReader reader(QByteArray("<token><authToken>T</authToken><username>anna</username></token>"));
        // The token is handed straight to the notification manager, whatever the engine is doing
        // at the time.
        c->receiveToken(PToken(&reader));
        QCOMPARE(f->notes->provided.size(), 1);
        QCOMPARE(f->notes->provided.first().username(), QStringLiteral("anna"));
        QCOMPARE(f->notes->provided.first().token(), QStringLiteral("T"));

        // Not waiting: new login credentials change nothing.
        c->NewCredentialsProvided(QStringLiteral("anna"), QStringLiteral("pw"));
        QVERIFY(f->events().isEmpty());

        // An event fails while the credentials are refused: the engine waits for new ones.
        c->pnote_connected_slot();
        c->shouldConfirm(PNote::Subscription());
        // Set before the event ends, because the failure is judged by the login state at that
        // moment. With a normal state it would be an ordinary failure.
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthBlocked);
        // Ends the confirm as failed, after which the queue is empty and the controller waits
        // instead of trying again.
        QVERIFY(f->finishRunning(false));
        QVERIFY(c->isWaitingForCredentials());
        QVERIFY(f->events().isEmpty());
        // Changes in between are dropped, without owing a confirm.
        c->gotRemotePathEvent(ctltest::pathEvent(PNote::Uploaded, f->ids.next(), f->remote(QStringLiteral("r.txt"))));
        QVERIFY(ctltest::writeFile(f->path(QStringLiteral("l.txt"))));
        // A local change is dropped like the remote one above. The file is really on disk, so the
        // missing event is not due to a path that does not exist.
        c->gotLocalEvent(PFilesystemEvent(PFilesystemEvent::FileAdded, f->path(QStringLiteral("l.txt"))));
        QVERIFY(f->events().isEmpty());
        QVERIFY(!c->confirmNeeded());

        // The state is back to normal before the credentials are announced, as it would be blocked
        // again otherwise.
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        c->NewCredentialsProvided(QStringLiteral("anna"), QStringLiteral("pw"));
        QVERIFY(!c->isWaitingForCredentials());
        QVERIFY(log->contains(QStringLiteral("New credentials provided. Resuming work")));
        // The confirm is queued although none was owed; it starts from the confirmed position and
        // so covers the time of waiting.
        QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM %1").arg(QUuid(kConfirmed).toString())});
    }

    void connectionIsLoggedOnChangeAndAlwaysForwarded()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        c->pnote_connected_slot();
        // Changed behind the controller's back: the second signal must write the global state
        // again, although the controller itself sees no change and logs nothing.
        Pelto::ApplicationState::setNetConnected(false);
        c->pnote_connected_slot();
        QCOMPARE(count(QStringLiteral("Connected!")), 1);
        QVERIFY(Pelto::ApplicationState::isNetConnected());
        QVERIFY(c->isConnected());
        c->pnote_diconnnected_slot();
        // The same check in the other direction.
        Pelto::ApplicationState::setNetConnected(true);
        c->pnote_diconnnected_slot();
        QCOMPARE(count(QStringLiteral("Disconnected!")), 1);
        QVERIFY(!Pelto::ApplicationState::isNetConnected());
        QVERIFY(!c->isConnected());
    }

    void checksumLookUpFromOtherThreads()
    {
        const QString checksum = QStringLiteral("0123456789abcdef0123456789abcdef");
        {
            // Lives in a block of its own, so that this controller is gone before the fixture
            // makes the one used below. It is not initialised, which is the case being checked.
            PSyncManager early(QStringLiteral("https://127.0.0.1"), f->data(), f->seams);
            QVERIFY(early.checksumFor(checksum).isEmpty());
            QVERIFY(log->contains(QStringLiteral("has_checksum called before init. FAIL")));
        }
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        const QString done = f->path(QStringLiteral("a/done.bin"));
        const QString loading = f->path(QStringLiteral("a/loading.bin"));
        // The unfinished file is inserted first, so a look-up that took the first row with the
        // checksum would return the wrong one.
        for (const QString &path : {loading, done}) {
            QVERIFY(ctltest::writeFile(path));
            PSync::PSyncFile file = PSync::PSyncFile::fromLocalFile(QFileInfo(path));
            // Replaces the local root by the remote one: root/a/done.bin becomes kRemoteRoot
            // followed by /a/done.bin.
            file.setRemotePath(kRemoteRoot + path.mid(f->root().size()));
            file.checksum = checksum;
            // Both files share the checksum and differ in the state. The one still being
            // downloaded must not be offered as a source for a copy.
            file.state = path == done ? PSync::UpdatedFileState : PSync::DownloadingFileState;
            QVERIFY(f->controller->database()->insertFile(file));
        }
        QCOMPARE(f->controller->checksumFor(checksum), done);

        // Eight transfer threads ask at once while the sync thread keeps working.
        constexpr int kThreads = 8;
        constexpr int kCalls = 25;
        // Sized in advance, and each thread writes just to its own list, so no lock is needed.
        std::vector<QStringList> answers(kThreads);
        std::atomic<int> finished{0};
        std::vector<std::unique_ptr<QThread>> threads;
        const PSyncManager *c = f->controller.get();
        for (int i = 0; i < kThreads; ++i) {
            // The index is captured by value because the loop changes it; the rest is shared by
            // reference and outlives the threads.
            threads.emplace_back(QThread::create([&, i] {
                for (int n = 0; n < kCalls; ++n)
                    answers[i].append(c->checksumFor(n % 5 == 4 ? QStringLiteral("unknown") : checksum));
                // The last thing a thread does with the shared data; the atomic makes the
                // increment valid from eight threads at once.
                ++finished;
            }));
            threads.back()->start();
        }
        // Waits with the event loop running, so this thread goes on handling its own work during
        // the look-ups. Calling wait() first would block it.
        QTRY_COMPARE_WITH_TIMEOUT(finished.load(), kThreads, 20000);
        // The counter rises shortly before a thread really ends, and a QThread must not be
        // destroyed while it runs, so each one is still waited for.
        for (auto &thread : threads)
            QVERIFY(thread->wait(5000));
        for (const QStringList &list : answers) {
            QCOMPARE(list.size(), kCalls);
            // Calls 4, 9, 14, 19 and 24 asked for an unknown checksum and must be empty, the other
            // twenty name the finished file. A mixed-up answer between threads would show here.
            for (int n = 0; n < kCalls; ++n)
                QCOMPARE(list.at(n), n % 5 == 4 ? QString() : done);
        }

        // A closed database stays closed: the answer is empty.
        f->controller->stop(Pelto::makeStopLatch());
        // Starts with a text that is not empty, so the empty result proves that the look-up
        // returned and was not skipped.
        QString late = QStringLiteral("unset");
        std::unique_ptr<QThread> thread(QThread::create([&] { late = c->checksumFor(checksum); }));
        thread->start();
        QTRY_VERIFY(thread->isFinished());
        QVERIFY(late.isEmpty());
        // A late look-up must not open the database again behind the stop.
        QVERIFY(!f->controller->database()->database().isOpen());
    }

    void resetAndVanishedDrives()
    {
        {
            PSyncManager early(QStringLiteral("https://127.0.0.1"), f->data(), f->seams);
            // Without a database the reset is refused with a log line, and the call returns
            // normally.
            early.ResetSync();
            QVERIFY(log->contains(QStringLiteral("Unable to reset the database as it has not been loaded yet")));
        }
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        QVERIFY(c->database()->hasStates());
        c->ResetSync();
        QVERIFY(!c->database()->hasStates());
        // Asks the table itself, so the check does not rest on hasStates() alone, which might
        // answer from memory.
        QSqlQuery rows(c->database()->database());
        QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM pnt_states")) && rows.next());
        QCOMPARE(rows.value(0).toInt(), 0);

        // No drive is removed here: the two slots are called directly, and the root exists the
        // whole time.
        c->filesystemDisappeared(f->root());
        QVERIFY(log->contains(QStringLiteral("File system disappeared for path %1").arg(f->root())));
        c->filesystemReappeared(f->root());
        QVERIFY(log->contains(QStringLiteral("File system is back")));
        // A block of the kind that a returning root resolves; the second call therefore reports
        // one block, while the first had none to deal with.
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockMissingURoot, f->path(QStringLiteral("x"))));
        c->filesystemReappeared(f->root());
        QVERIFY(log->contains(QStringLiteral("File system is back for path %1. Will fix 1 blocks").arg(f->root())));
    }

    void lostLocalChangesQueueALocalConfirm()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        ctltest::FakeWatcher *watcher = f->watcher;
        // Sent from the watcher's own thread, so the controller receives it as a queued call and
        // the result has to be waited for.
        QMetaObject::invokeMethod(watcher, [watcher] { emit watcher->fullscanplease(); });
        // The LOCAL form is expected: what was lost are local changes, so the confirm is for the
        // local side.
        QTRY_COMPARE(f->events(),
                     QStringList{QStringLiteral("running CONFIRM LOCAL %1").arg(QUuid(kConfirmed).toString())});
    }

    void startRunning_data()
    {
        QTest::addColumn<bool>("withState");
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("started");
        QTest::addColumn<bool>("deferred");
        // Without a sync state there is nothing to run, so the service is not started even though
        // the set-up counts as complete.
        QTest::newRow("no state") << false << true << false << false << false;
        QTest::newRow("paused") << true << true << true << false << false;
        // Counts as started, but the service's requests are put off; the wait for the set-up is
        // announced through setupCompleted.
        QTest::newRow("set-up incomplete") << true << false << false << true << true;
        QTest::newRow("set-up complete") << true << true << false << true << false;
    }

    void startRunning()
    {
        QFETCH(bool, withState);
        QFETCH(bool, setupDone);
        QFETCH(bool, paused);
        QFETCH(bool, started);
        QFETCH(bool, deferred);
        // withState false leaves the database without a sync state.
        QVERIFY(f->prepare(withState));
        // Only the start opens the link here: no retry within the test.
        f->seams.shellReconnectMs = 600000;
        QVERIFY(f->start());
        PNSettings::instance()->setSyncSetupCompleted(setupDone);
        PSyncManager *c = f->controller.get();
        if (paused)
            c->ApplicationPaused();
        QSignalSpy setup(c, &PSyncManager::setupCompleted);

        c->startRunning();
        QCOMPARE(c->isStarted(), started);
        QCOMPARE(setup.size(), deferred ? 1 : 0);
        QCOMPARE(log->contains(QStringLiteral("SETUP - Completed - Defered start")), deferred);
        // The link to the shell is opened in each of the rows, even where the service does not
        // start.
        QTRY_COMPARE(count(QStringLiteral("Connecting to SHELL")), 1);
        // The order matters: the client has to know the base paths before the shares are asked
        // for.
        const QStringList service{QStringLiteral("initialize"),
                                  QStringLiteral("setBasePaths %1 %2").arg(f->root(), kRemoteRoot),
                                  QStringLiteral("getShares")};
        if (started && !deferred)
            QTRY_COMPARE(f->requests->calls(), service);
        else
            QTRY_COMPARE(f->requests->calls(), QStringList{QStringLiteral("initialize")});

        // A second call asks for the link again only while the service is not started.
        QTRY_COMPARE(count(QStringLiteral("PSHA - Disconnected")), 1);
        c->startRunning();
        if (started) {
            // With a started service the second call must not touch the link, and the pause gives
            // a wrong attempt time to appear.
            QTest::qWait(200);
            QCOMPARE(count(QStringLiteral("Connecting to SHELL")), 1);
        } else {
            QTRY_COMPARE(count(QStringLiteral("Connecting to SHELL")), 2);
        }
        // The second call does not announce the set-up again.
        QCOMPARE(setup.size(), deferred ? 1 : 0);
    }

    void setupRequestMakesFolderStateAndRootRow_data()
    {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("relink");
        QTest::newRow("set-up pending") << false << false;
        QTest::newRow("set-up complete") << true << false;
        QTest::newRow("relink due") << true << true;
    }

    void setupRequestMakesFolderStateAndRootRow()
    {
        QFETCH(bool, setupDone);
        QFETCH(bool, relink);
        // Prepared without a state, because creating it is what this test is about.
        QVERIFY(f->prepare(false));
        QVERIFY(f->start());
        PNSettings::instance()->setSyncSetupCompleted(setupDone);
        PNSettings::instance()->setShouldRelinkSync(relink);
        PSyncManager *c = f->controller.get();
        QSignalSpy setup(c, &PSyncManager::setupCompleted);
        // Neither the folder nor its parent exists, so the request has to create both levels.
        const QString local = f->dir.path() + QStringLiteral("/new parent/Sync Root 2");

        c->setupSyncRequested(local, kRemoteRoot);
        QVERIFY(QFileInfo(local).isDir());
        QVERIFY(log->contains(QStringLiteral("SETUP - Created sync folder %1").arg(local)));
        PSync::PSyncState *state = f->state();
        QVERIFY(state);
        QCOMPARE(state->localPath(), local);
        QCOMPARE(state->remotePath(), kRemoteRoot);
        // Creating and not created: the state changes when the first download has succeeded.
        QCOMPARE(state->status(), PSync::SyncStateCreating);
        // The identifier hashes the paths with the current second, so it is read back from the log
        // rather than computed again here (the second may have turned meanwhile).
        QCOMPARE(state->identifier().size(), 40);
        // The arguments are the identifier, the remote and the local path, which ties the log line
        // to the state read above.
        QVERIFY(log->contains(QStringLiteral("SETUP - Sync setup requested for %1 == %2 >> %3")
                                  .arg(state->identifier(), kRemoteRoot, local)));
        // Reads the table to prove that the state was stored once and not just kept in memory.
        QSqlQuery rows(c->database()->database());
        QVERIFY(rows.exec(QStringLiteral("SELECT COUNT(*) FROM pnt_states")) && rows.next());
        QCOMPARE(rows.value(0).toInt(), 1);
        // The root gets a folder row of its own, next to the state.
        QVERIFY(c->database()->getFolderByLocalPath(local).isValid());
        QVERIFY(log->contains(QStringLiteral("SETUP - Inserted folder %1").arg(local)));
        QCOMPARE(c->userName(), ctltest::kUser);

        // A set-up still to be finished or a relink that is due puts the start off. Just the row
        // with a complete set-up and no relink starts at once.
        const bool deferred = !setupDone || relink;
        QCOMPARE(setup.size(), deferred ? 1 : 0);
        QCOMPARE(log->contains(QStringLiteral("SETUP - Completed - Defered start")), deferred);
        QCOMPARE(log->contains(QStringLiteral("SETUP - Completed - Starting")), !deferred);
        if (!deferred) {
            // The base paths carry the folder that was just made, not the fixture's usual root.
            QTRY_COMPARE(f->requests->calls(), (QStringList{QStringLiteral("initialize"),
                                                            QStringLiteral("setBasePaths %1 %2").arg(local, kRemoteRoot),
                                                            QStringLiteral("getShares")}));
        }

        // Asked again once the state exists: only the answer.
        c->setupSyncRequested(f->dir.path() + QStringLiteral("/other"), kRemoteRoot);
        // One signal more than before in each row: deferred goes from 1 to 2, the others from 0 to
        // 1. The path of the second request is ignored, and its folder is not created.
        QCOMPARE(setup.size(), deferred ? 2 : 1);
        QVERIFY(!QFileInfo::exists(f->dir.path() + QStringLiteral("/other")));
        QCOMPARE(f->state()->localPath(), local);
    }

    void completedSetupSubscribesToAnInitialDownload()
    {
        QVERIFY(f->prepare(false));
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        c->pnote_connected_slot();
        QSignalSpy setup(c, &PSyncManager::setupCompleted);
        c->setupSyncRequested(f->root(), kRemoteRoot);
        // The state exists now, but the start is put off until the set-up is marked complete.
        QCOMPARE(setup.size(), 1);

        // The wizard finishes the set-up.
        PNSettings::instance()->setSyncSetupCompleted(true);
        // Writing the setting is enough; the test makes no call to the controller here, which
        // notices the change by itself.
        QTRY_VERIFY(c->isSetupPending());
        QVERIFY(log->contains(QStringLiteral("Client setup completed. Starting sync service")));
        QTRY_COMPARE(f->requests->count(QStringLiteral("getShares")), 1);
        // The notification manager has to wait for the share listing, so that events are not
        // handled before the shares are known.
        QVERIFY(f->notes->calls.isEmpty());
        ctltest::FakeRequests *requests = f->requests;
        // The answer comes from the client's thread, like a real one.
        QMetaObject::invokeMethod(requests, [requests] { emit requests->gotShares(SharedFolderSet(), true); });
        QTRY_COMPARE(f->notes->calls, QStringList{QStringLiteral("start")});
        QVERIFY(c->notificationsStarted());

        const QString first = f->ids.next();
        f->notes->subscribe(first);
        // A state that is still being created gets an initial download of the whole tree instead
        // of an incomplete-file check.
        QCOMPARE(f->events(), QStringList{QStringLiteral("running IDE %1 > %2").arg(ctltest::kRemoteRoot, f->root())});
        // The download carries the subscription's uuid, which becomes the confirmed position once
        // it has succeeded.
        QCOMPARE(f->queue()->currentEvent()->uuid(), QUuid(first));
        QVERIFY(!c->isSetupPending());
        // This subscription started the first download and does not count as the confirmed one;
        // that is left to the next.
        QVERIFY(!c->isSubscriptionConfirmed());
        QCOMPARE(setup.size(), 2);
        QTRY_COMPARE(f->watcher->count(QStringLiteral("add_path ") + f->root()), 1);

        // The initial download completes: the state is created and the position taken.
        QVERIFY(f->finishRunning(true));
        // Status and position change together on success. Before that, a restart would still find
        // the state being created.
        QCOMPARE(f->state()->status(), PSync::SyncStateCreated);
        QCOMPARE(f->state()->confirmedUuid().toString(), first);

        // Later subscriptions take the ordinary path; a second listing starts nothing.
        QMetaObject::invokeMethod(requests, [requests] { emit requests->gotShares(SharedFolderSet(), true); });
        // Leaves time for a second start of the manager, which must not follow from a repeated
        // listing.
        QTest::qWait(50);
        QCOMPARE(f->notes->calls, QStringList{QStringLiteral("start")});
        f->notes->subscribe(first);
        // The same uuid is reported again, but with the state created it now leads to the ordinary
        // check.
        QVERIFY(c->isSubscriptionConfirmed());
        QVERIFY(findCheck(f->queue()));
        QCOMPARE(setup.size(), 2);
    }

    void relinkCompletion_data()
    {
        QTest::addColumn<bool>("succeeded");
        QTest::newRow("relinked") << true;
        QTest::newRow("failed") << false;
    }

    void relinkCompletion()
    {
        QFETCH(bool, succeeded);
        QVERIFY(f->prepare());
        PNSettings::instance()->setShouldRelinkSync(true);
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        // A QPointer turns null when its object is destroyed, which lets the test see that the
        // sender is deleted without owning it.
        QPointer<Answer> action = new Answer;
        connect(action.data(), &Answer::completed, c, &PSyncManager::relinkCompleted);
        // Sender and controller live on the same thread, so the slot has run when emit returns and
        // the log can be checked directly.
        emit action->completed(succeeded);
        QCOMPARE(log->contains(QStringLiteral("RELINK COMPLETED ")), succeeded);
        QCOMPARE(log->contains(QStringLiteral("RELINK FAILED")), !succeeded);
        // The mark is taken away on success alone. After a failure the relink remains due.
        QCOMPARE(PNSettings::instance()->shouldRelinkSync(), !succeeded);
        QTRY_VERIFY(action.isNull());
        // The start is queued, not run inside the answer; a failed relink starts nothing.
        if (succeeded) {
            QTRY_VERIFY(c->isStarted());
        } else {
            QTest::qWait(20);
            QVERIFY(!c->isStarted());
        }
    }

    void shareListingStartsTheManager_data()
    {
        QTest::addColumn<bool>("listed");
        QTest::addColumn<int>("startError");
        QTest::addColumn<QString>("line");
        QTest::newRow("listed") << true << 0 << QString();
        // A failed listing is reported but does not keep the notifications from starting.
        QTest::newRow("listing failed") << false << 0
                                        << "unable to load shared folders from server :S might be out of sync...";
        QTest::newRow("manager refuses") << true << int(PNote::AlreadyStartedError) << "Unable to start PNote ";
    }

    void shareListingStartsTheManager()
    {
        QFETCH(bool, listed);
        QFETCH(int, startError);
        QFETCH(QString, line);
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        // The error that the fake manager gives back from its start; 0 is the answer in the two
        // rows that expect no error line for it.
        f->notes->answer = PNote::Error(PNote::ErrorCode(startError));
        c->startRunning();
        const PSync::SharedFolder team(QStringLiteral("s1"), f->path(QStringLiteral("Team")),
                                       f->remote(QStringLiteral("Team")), QStringLiteral("bob"),
                                       QStringList{ctltest::kUser});
        ctltest::FakeRequests *requests = f->requests;
        QTRY_COMPARE(requests->count(QStringLiteral("getShares")), 1);
        // The shares are copied into the lambda, since it runs later on another thread.
        QMetaObject::invokeMethod(requests, [requests, team, listed] {
            emit requests->gotShares(SharedFolderSet{team}, listed);
        });
        QTRY_COMPARE(f->notes->calls, QStringList{QStringLiteral("start")});
        // Holds even in the row where the manager refuses: the flag records that the start was
        // asked for, and the error is just logged.
        QVERIFY(c->notificationsStarted());
        // The shares passed along with a failed listing are not taken over.
        QCOMPARE(c->sharedFolders()->isSharedPath(team.remotePath), listed);
        if (!line.isEmpty())
            QVERIFY2(log->contains(line), qPrintable(line));
        if (startError)
            QVERIFY(log->contains(QStringLiteral("Unable to start PNote %1")
                                      .arg(PNote::Error(PNote::ErrorCode(startError)).errorString())));
    }

    void subscriptionDecision_data()
    {
        QTest::addColumn<bool>("creating");
        QTest::addColumn<QString>("reported"); // equal, later, earlier
        QTest::addColumn<bool>("confirmNeeded");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("second");
        QTest::addColumn<QStringList>("events"); // IC for the incomplete-file check
        QTest::addColumn<int>("upToDate");       // of the check; -1 without one
        QTest::addColumn<QString>("line");

        // Reported and confirmed position are equal, so the check is queued with its up-to-date
        // flag set. It is the one row that expects this flag.
        QTest::newRow("first, up to date") << false << "equal" << false << false << false << false
                                           << QStringList{"running IC"} << 1 << "Adding IC";
        QTest::newRow("first, behind") << false << "later" << false << false << false << false
                                       << QStringList{"running IC"} << 0 << "Missing : ";
        // The reported position is 1399999000000 and the line says 1000 sec. In milliseconds that
        // is 1000000, which puts the confirmed one at 1400000000000. Being older than the
        // confirmed position also counts as not up to date.
        QTest::newRow("first, reported older") << false << "earlier" << false << false << false << false
                                               << QStringList{"running IC"} << 0 << "Diff 1000 sec";
        // Once a subscription has been confirmed, an equal position needs no second check; a
        // different one still does.
        QTest::newRow("second, up to date") << false << "equal" << false << false << false << true << QStringList{}
                                            << -1 << "Already OK";
        QTest::newRow("second, behind") << false << "later" << false << false << false << true
                                        << QStringList{"running IC"} << 0 << "Adding IC";
        // The initial download comes first and the check waits behind it.
        QTest::newRow("creating") << true << "later" << false << false << false << false
                                  << QStringList{"running IDE", "IC"} << 0
                                  << "Started in creating state... Loading new initial download";
        // A full account holds back the check but not the initial download.
        QTest::newRow("creating, account full") << true << "later" << false << true << false << false
                                                << QStringList{"running IDE"} << -1
                                                << "Delaying sync while account is full";
        // The positions are equal, but local changes were missed, so the check must not be marked
        // as up to date.
        QTest::newRow("confirm needed, equal") << false << "equal" << true << false << false << false
                                               << QStringList{"running IC"} << 0
                                               << "Adding LCE due to missing local events";
        QTest::newRow("account full") << false << "equal" << false << true << false << false << QStringList{} << -1
                                      << "Delaying sync while account is full";
        // Two confirms are in the queue already, so the subscription adds nothing, and
        // subscriptionDecision() expects the controller's flags to stay as they were.
        QTest::newRow("events queued") << false << "later" << false << false << true << false
                                       << QStringList{"running CONFIRM", "CONFIRM"} << -1 << QString();
    }

    void subscriptionDecision()
    {
        QFETCH(bool, creating);
        QFETCH(QString, reported);
        QFETCH(bool, confirmNeeded);
        QFETCH(bool, full);
        QFETCH(bool, busy);
        QFETCH(bool, second);
        QFETCH(QStringList, events);
        QFETCH(int, upToDate);
        QFETCH(QString, line);
        QVERIFY(f->prepare(true, creating));
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        // Later is 500 seconds after the confirmed position, earlier 1000 seconds before it.
        const QString uuid = reported == QLatin1String("equal")   ? kConfirmed
                             : reported == QLatin1String("later") ? uuidAt(1400000500000)
                                                                  : uuidAt(1399999000000);
        // Goes through a complete first subscription, so that the one made below is the second.
        if (second)
            QVERIFY(f->reachIdle());
        if (confirmNeeded) {
            // A change seen while disconnected.
            QVERIFY(ctltest::writeFile(f->path(QStringLiteral("offline.txt"))));
            // Has to come before the connection is reported: the change is dropped while offline,
            // and the controller notes that it owes a confirm.
            c->gotLocalEvent(PFilesystemEvent(PFilesystemEvent::FileAdded, f->path(QStringLiteral("offline.txt"))));
            QVERIFY(c->confirmNeeded());
        }
        c->pnote_connected_slot();
        c->AccountInfoChanged(ctltest::account(full));
        // For a second subscription this was done on the way to idle; here the service and the
        // notifications are brought up step by step.
        if (!second) {
            c->startRunning();
            c->gotShares(SharedFolderSet(), true);
        }
        if (busy) {
            c->shouldConfirm(PNote::Subscription());
            c->shouldConfirm(PNote::Subscription());
        }
        const bool confirmedBefore = c->isSubscriptionConfirmed();
        // Lines from the preparation, such as an earlier "Adding IC", must not satisfy the check
        // for this row's line.
        log->clear();

        f->notes->subscribe(uuid);

        QStringList got;
        // Reduces the texts to the short forms used in the rows. "running IDE /anna/... > ..." is
        // cut after IDE, at 8 + 3 = 11 characters, and the confirms lose their uuid, which is the
        // part behind the last space.
        for (QString event : f->events()) {
            if (event.endsWith(QLatin1String("IncompleteCheck")))
                event.replace(QStringLiteral("IncompleteCheck"), QStringLiteral("IC"));
            else if (event.contains(QLatin1String("IDE ")))
                event = event.left(event.indexOf(QLatin1String("IDE ")) + 3);
            else
                event = event.left(event.lastIndexOf(QLatin1Char(' ')));
            got.append(event);
        }
        QCOMPARE(got, events);
        PSync::PIncompleteCheckEvent *check = findCheck(f->queue());
        // The rows use -1 for "no check", so a flag of 0 or 1 also demands that one exists.
        QCOMPARE(check != nullptr, upToDate >= 0);
        if (check) {
            QCOMPARE(check->isUpToDate(), upToDate == 1);
            QCOMPARE(PSync::fromEventUuid(check->uuid()).toString(), uuid);
        }
        if (!line.isEmpty())
            QVERIFY2(log->contains(line), qPrintable(line));
        if (busy) {
            // Nothing at all happened.
            QCOMPARE(c->isSubscriptionConfirmed(), confirmedBefore);
            QTest::qWait(50);
            QCOMPARE(f->watcher->count(QStringLiteral("add_path ") + f->root()), 0);
            // The checks below belong to a subscription that was acted upon and do not hold here:
            // nothing was confirmed by it, and the root is not watched.
            return;
        }
        QVERIFY(c->isSubscriptionConfirmed());
        // The owed confirm is settled by the subscription, whether the check runs now or is held
        // back by a full account.
        QVERIFY(!c->confirmNeeded());
        // Exactly one watch, even in the rows where an earlier subscription had already set it up.
        QTRY_COMPARE(f->watcher->count(QStringLiteral("add_path ") + f->root()), 1);
        if (full) {
            // With a full account the position is stored together with its flag, so that the work
            // can go on from there when room becomes free.
            QCOMPARE(c->pendingUuid().toString(), uuid);
            QCOMPARE(c->pendingUpToDate(), reported == QLatin1String("equal"));
        }
    }

    void missedEventsQueueAConfirmEvenWhilePaused()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        f->controller->ApplicationPaused();
        // The subscription has a new uuid of its own, but the confirm expected below starts from
        // the confirmed position, and it is queued in spite of the pause.
        f->controller->shouldConfirm(PNote::Subscription(PeltoCommon::PUuid(f->ids.next()), QStringLiteral("ALL")));
        QCOMPARE(f->events(), QStringList{QStringLiteral("running CONFIRM %1").arg(QUuid(kConfirmed).toString())});
    }

    void rootIsWatchedOncePerSpelling()
    {
        QVERIFY(f->prepare());
        QVERIFY(f->start());
        PSyncManager *c = f->controller.get();
        c->startListening(f->root());
        c->startListening(f->root());
        // Paths are compared by their exact letters, so the second call with the same text is
        // dropped while the one in capitals counts as another path.
        c->startListening(f->root().toUpper());
        QCOMPARE(c->watchedPaths(), (QStringList{f->root(), f->root().toUpper()}));
        // The watcher gets one add_path per spelling, in the order of the calls. The filter leaves
        // out its init call.
        QTRY_COMPARE(f->watcher->calls().filter(QStringLiteral("add_path")),
                     (QStringList{QStringLiteral("add_path ") + f->root(), QStringLiteral("add_path ") + f->root().toUpper()}));
    }
};

// No display is needed, but an event loop is. The included moc output covers both Q_OBJECT classes
// of this source file, Answer and the test class.
QTEST_GUILESS_MAIN(SyncControllerTest)
#include "synccontroller.moc"
