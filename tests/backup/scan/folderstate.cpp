// The live state of backup folders across threads: the broker's announcements, masters and
// copies kept in step through the mapper (sync answer, counters, coalescing, delete), the
// mapper's behaviour when copies or masters vanish mid-exchange, the managed-object base, and
// the per-file error counter.
#include "peltomanagedobject.h"
#include "perrorcounter.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"
#include "pmanagedmountpointmapper.h"

#include <QDateTime>
#include <QPointer>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThread>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// A thread with an event loop on which objects are built, called and destroyed.
class Worker
{
public:
    explicit Worker(const char *name)
    {
        m_thread.setObjectName(QString::fromLatin1(name));
        m_thread.start();
        m_context.moveToThread(&m_thread);
    }
    ~Worker()
    {
        m_thread.quit();
        m_thread.wait();
    }

    QThread *thread() { return &m_thread; }

    // Runs `work` on the thread and waits for it.
    void run(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    // Posts `work` without waiting.
    void post(const std::function<void()> &work) { QMetaObject::invokeMethod(&m_context, work, Qt::QueuedConnection); }

    template <typename T>
    T value(const std::function<T()> &read)
    {
        T result{};
        run([&] { result = read(); });
        return result;
    }

private:
    QThread m_thread;
    QObject m_context;
};

// Records the broker's announcements together with the thread each arrived on.
class Listener : public QObject
{
    Q_OBJECT

public:
    Listener()
    {
        PManagedMountpointBroker *broker = PManagedMountpointBroker::instance();
        connect(broker, &PManagedMountpointBroker::MountpointAdded, this, &Listener::added);
        connect(broker, &PManagedMountpointBroker::MountpointDeleted, this, &Listener::deleted);
    }

    QStringList events;
    QList<QThread *> threads;

public slots:
    void added(qint64 id, const QString &name, const QString &path)
    {
        events << QStringLiteral("added %1 %2 %3").arg(id).arg(name, path);
        threads << QThread::currentThread();
    }
    void deleted(qint64 id)
    {
        events << QStringLiteral("deleted %1").arg(id);
        threads << QThread::currentThread();
    }
};

// Each test uses ids of its own: the mapper and the broker live as long as the process.
qint64 s_nextId = 1000;

PNMPL row(qint64 id, const QString &name, const QString &type = QStringLiteral("normal"),
          const QString &ip = QStringLiteral("10.9.9.9"))
{
    PNMPL mpl(name, QStringLiteral("/data/") + name, QStringLiteral("My PC"));
    mpl.setId(id);
    mpl.setType(type);
    mpl.setIp(ip);
    mpl.setFiles(5);
    mpl.setSize(50);
    return mpl;
}

QString unsynched(const QList<QVariant> &args)
{
    QStringList values;
    for (const QVariant &v : args)
        values << v.toString();
    return values.join(QLatin1Char(' '));
}

}

class FolderStateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void masterIsAnnouncedOnceOnEachListenersThread();
    void removalOfAnUnknownFolderIsStillAnnounced();
    void copyOnAnotherThreadGetsTheSyncAnswerThenFollows();
    void ipIsLoopbackOffANetworkShare_data();
    void ipIsLoopbackOffANetworkShare();
    void queueChangedOnlyWhenASideIsBelowTen_data();
    void queueChangedOnlyWhenASideIsBelowTen();
    void queueCountersOfTheMaster();
    void errorTalliesOfMasterAndCopy();
    void toMplWritesTheLiveCounters();
    void coalescingMergesChangesIntoOne();
    void timerFiringWhileDeletingEmitsNothing();
    void startDeleteStopsEveryCopyButTheBlockedOneStillTakesErrors();
    void copyDestroyedBeforeItsAnswerGetsNothing();
    void copyWhoseMasterWentIsNotWired();
    void newMasterAfterTheOldOneWentIsAnnounced();
    void syncWithoutMasterLeavesTheCopyEmpty();
    void sameThreadListenerMayCallBackIntoTheMapper();
    void managedObjectIndexesItsCopies();

    void errorCounterKeepsOneRecordPerPath();
    void errorCounterClearsByKind();

private:
    std::unique_ptr<Worker> m_engine;
};

void FolderStateTest::initTestCase()
{
    m_engine = std::make_unique<Worker>("engine");
    // The broker sits on the main thread whoever asks first: here the engine thread does.
    QCOMPARE(m_engine->value<QThread *>([] { return PManagedMountpointBroker::instance()->thread(); }),
             QThread::currentThread());
}

// Fault caught: announcements emitted on the master's thread (a listener's slot running on the
// wrong thread), a second master for a live id, or a second announcement for it.
void FolderStateTest::masterIsAnnouncedOnceOnEachListenersThread()
{
    Worker other("listener");
    Listener mainListener;
    auto *otherListener = new Listener;
    otherListener->moveToThread(other.thread());
    const qint64 id = ++s_nextId;

    PManagedMountpoint *master = nullptr;
    PManagedMountpoint *second = nullptr;
    m_engine->run([&] {
        master = new PManagedMountpoint(row(id, QStringLiteral("Photos")));
        second = new PManagedMountpoint(row(id, QStringLiteral("Photos")));
    });
    QVERIFY(master->isRegisteredMaster());
    QVERIFY(!second->isRegisteredMaster());
    QCOMPARE(PManagedMountpointMapper::instance()->instancesFor(id).size(), 2);

    // The second instance is a copy wired without an answer: it follows the master at once.
    QSignalSpy secondFiles(second, &PManagedMountpoint::filesChanged);
    m_engine->run([&] { master->addFiles(1, 10); });
    QVERIFY(secondFiles.count() == 1 || secondFiles.wait());
    QCOMPARE(secondFiles.takeFirst(), (QList<QVariant>{qint64(6), qint64(60)}));

    // A later folder's announcement comes after any that a second master would have caused.
    const qint64 later = ++s_nextId;
    PManagedMountpoint *laterMaster = nullptr;
    m_engine->run([&] { laterMaster = new PManagedMountpoint(row(later, QStringLiteral("Later"))); });
    const QString addedPhotos = QStringLiteral("added %1 Photos /data/Photos").arg(id);
    const QString addedLater = QStringLiteral("added %1 Later /data/Later").arg(later);
    QTRY_COMPARE(mainListener.events, (QStringList{addedPhotos, addedLater}));
    QTRY_COMPARE(other.value<QStringList>([&] { return otherListener->events; }),
                 (QStringList{addedPhotos, addedLater}));

    m_engine->run([&] {
        delete second;
        delete master;
        delete laterMaster;
    });
    const QStringList all{addedPhotos, addedLater, QStringLiteral("deleted %1").arg(id),
                          QStringLiteral("deleted %1").arg(later)};
    QTRY_COMPARE(mainListener.events, all);
    QTRY_COMPARE(other.value<QStringList>([&] { return otherListener->events; }), all);
    for (QThread *thread : qAsConst(mainListener.threads))
        QCOMPARE(thread, QThread::currentThread());
    const QList<QThread *> otherThreads = other.value<QList<QThread *>>([&] { return otherListener->threads; });
    for (QThread *thread : otherThreads)
        QCOMPARE(thread, other.thread());
    other.run([&] { delete otherListener; });
}

void FolderStateTest::removalOfAnUnknownFolderIsStillAnnounced()
{
    PeltoManagedObject object;
    QSignalSpy changed(&object, &PeltoManagedObject::jmo_mountpointsChanged);
    QSignalSpy deleted(&object, &PeltoManagedObject::mpdeleted);
    object.MountpointRemoved(987654);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(deleted.count(), 1);
    QCOMPARE(deleted.at(0).at(0).toLongLong(), qint64(987654));
    QVERIFY(object.mountpoints().isEmpty());
}

// Fault caught: a copy that misses part of the answer (ip of a share, type, device, last
// completed), announces the synced values as changes, or stops following afterwards.
void FolderStateTest::copyOnAnotherThreadGetsTheSyncAnswerThenFollows()
{
    const qint64 id = ++s_nextId;
    PNMPL share = row(id, QStringLiteral("Share"), QStringLiteral("Network"), QStringLiteral("10.1.2.3"));
    const QDateTime completed = QDateTime::fromSecsSinceEpoch(1600000000);
    share.setLastCompleted(completed);
    PManagedMountpoint *master = nullptr;
    m_engine->run([&] {
        master = new PManagedMountpoint(share);
        master->addNewFiles(3, 30);
        master->setState(Pn::MountpointCreated);
    });

    PManagedMountpoint copy(id, QStringLiteral("Share"), share.path());
    QSignalSpy synced(&copy, &PManagedMountpoint::syncFinished);
    QSignalSpy files(&copy, &PManagedMountpoint::filesChanged);
    QSignalSpy queued(&copy, &PManagedMountpoint::unsynchedFilesChanged);
    QSignalSpy state(&copy, &PManagedMountpoint::stateChanged);
    QSignalSpy errors(&copy, &PManagedMountpoint::gotError);
    QSignalSpy last(&copy, &PManagedMountpoint::lastCompletedChanged);
    QVERIFY(synced.wait());
    QCOMPARE(copy.typeText(), QStringLiteral("Network"));
    QCOMPARE(copy.device(), QStringLiteral("My PC"));
    QCOMPARE(copy.lastCompleted(), completed.toSecsSinceEpoch());
    QVERIFY(copy.isNetworkDrive());
    QCOMPARE(copy.ip(), QStringLiteral("10.1.2.3"));
    QCOMPARE(copy.files(), qint64(5));
    QCOMPARE(copy.bytes(), qint64(50));
    QCOMPARE(copy.newFiles(), qint64(3));
    QCOMPARE(copy.queuedFiles(), qint64(3));
    QCOMPARE(copy.state(), Pn::MountpointCreated);
    QVERIFY(files.isEmpty() && queued.isEmpty() && state.isEmpty());

    m_engine->run([&] {
        master->addFiles(2, 20);
        master->addModFiles(1, 5);
        master->setState(Pn::MountpointCounting);
        master->addError(Pn::LockedFileError, 7);
        master->completeQueuedFiles(3, 30, QStringLiteral("ADD"));
        master->completeQueuedFiles(1, 5, QStringLiteral("MOD"));
    });
    QTRY_COMPARE(last.count(), 1);
    QCOMPARE(files.count(), 1);
    QCOMPARE(files.at(0), (QList<QVariant>{qint64(7), qint64(70)}));
    QCOMPARE(queued.count(), 3);
    QCOMPARE(unsynched(queued.at(0)), QStringLiteral("3 30 1 5 4 35"));
    QCOMPARE(unsynched(queued.at(2)), QStringLiteral("0 0 0 0 0 0"));
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).value<Pn::MountpointState>(), Pn::MountpointCounting);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(copy.errorsByType(Pn::LockedFileError), qMakePair(qint64(1), qint64(7)));
    QCOMPARE(copy.errorCount(), qint64(1));
    QVERIFY(copy.lastCompleted() > completed.toSecsSinceEpoch());
    QCOMPARE(copy.lastCompleted(), m_engine->value<qint64>([&] { return master->lastCompleted(); }));
    m_engine->run([&] { delete master; });
}

void FolderStateTest::ipIsLoopbackOffANetworkShare_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("ip");
    QTest::newRow("local folder, whatever the row says") << "normal" << "127.0.0.1";
    QTest::newRow("network share") << "network" << "10.9.9.9";
    QTest::newRow("type compared without case") << "NETWORK" << "10.9.9.9";
}

void FolderStateTest::ipIsLoopbackOffANetworkShare()
{
    QFETCH(QString, type);
    QFETCH(QString, ip);
    PManagedMountpoint master(row(++s_nextId, QStringLiteral("F"), type));
    QCOMPARE(master.ip(), ip);
    QCOMPARE(master.toMPL().ip(), ip);
}

void FolderStateTest::queueChangedOnlyWhenASideIsBelowTen_data()
{
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<bool>("emits");
    QTest::newRow("12 to 11") << 12 << 11 << false;
    QTest::newRow("12 to 9") << 12 << 9 << true;
    QTest::newRow("3 to 4") << 3 << 4 << true;
    QTest::newRow("10 to 10") << 10 << 10 << false;
    QTest::newRow("9 to 10") << 9 << 10 << true;
}

void FolderStateTest::queueChangedOnlyWhenASideIsBelowTen()
{
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(bool, emits);
    PManagedMountpoint copy(++s_nextId, QStringLiteral("Q"), QStringLiteral("/q"));
    // Waiting files split over new and modified: the threshold is on their sum.
    copy.jmm_unsynchedFilesChangedSlot(before / 2, 0, before - before / 2, 0, before, 0);
    QSignalSpy changed(&copy, &PManagedMountpoint::queueChanged);
    copy.jmm_unsynchedFilesChangedSlot(after - after / 2, 0, after / 2, 0, after, 0);
    QCOMPARE(changed.count(), emits ? 1 : 0);
}

// Fault caught: negative waiting counts after over-completion, a batch total that never
// resets, a last-completed time kept back by update=false, or clamping where none is wanted.
void FolderStateTest::queueCountersOfTheMaster()
{
    PManagedMountpoint master(row(++s_nextId, QStringLiteral("C")));
    QSignalSpy queued(&master, &PManagedMountpoint::jmm_unsynchedFilesChanged);
    QSignalSpy last(&master, &PManagedMountpoint::jmm_lastcompletedChanged);

    master.addQueuedFiles(2, 20, QStringLiteral("ADD"));
    master.addQueuedFiles(1, 10, QStringLiteral("MOD"));
    master.addQueuedFiles(4, 40, QStringLiteral("SYNC"));
    QCOMPARE(queued.count(), 2);
    QCOMPARE(master.queuedFiles(), qint64(3));

    master.completeQueuedFiles(0, 0, QStringLiteral("ADD"));
    QCOMPARE(last.count(), 0);
    master.completeQueuedFiles(5, 500, QStringLiteral("ADD"), false);
    QCOMPARE(master.newFiles(), qint64(0));
    QCOMPARE(master.newBytes(), qint64(0));
    QCOMPARE(master.queuedFiles(), qint64(3));
    QCOMPARE(last.count(), 0);
    master.completeQueuedFiles(1, 10, QStringLiteral("MOD"), false);
    QCOMPARE(queued.count(), 2);
    QCOMPARE(master.unsynchedFiles(), qint64(0));
    QCOMPARE(master.queuedFiles(), qint64(0));
    QCOMPARE(last.count(), 1);
    QVERIFY(master.lastCompleted() >= QDateTime::currentSecsSinceEpoch() - 5);

    master.addNewFiles(2, 20);
    master.removeQueuedFiles(5, 50, 1, 1);
    QCOMPARE(master.newFiles(), qint64(-3));
    QCOMPARE(master.modFiles(), qint64(-1));
    QCOMPARE(master.queuedFiles(), qint64(-4));
    master.resetQueue();
    QCOMPARE(unsynched(queued.last()), QStringLiteral("0 0 0 0 0 0"));

    master.deleteFiles(9, 90);
    QCOMPARE(master.files(), qint64(-4));
}

// Fault caught: a kind cleared to zero left on the master, or dropped on a copy (which keeps
// a zero tally, so its hasError() stays true), or totals out of step with the tallies.
void FolderStateTest::errorTalliesOfMasterAndCopy()
{
    const qint64 id = ++s_nextId;
    PManagedMountpoint master(row(id, QStringLiteral("E")));
    PManagedMountpoint copy(id, QStringLiteral("E"), QStringLiteral("/data/E"));
    QVERIFY(master.isRegisteredMaster());
    master.addError(Pn::CapacityError, 10);
    master.addError(Pn::CapacityError, 20);
    master.addError(Pn::LockedFileError, 5);
    QCOMPARE(master.errorsByType(Pn::CapacityError), qMakePair(qint64(2), qint64(30)));
    QCOMPARE(copy.errorCount(), qint64(3));

    master.clearErrors(Pn::CapacityError, 2, 30);
    QVERIFY(!master.errors().contains(Pn::CapacityError));
    QCOMPARE(master.errorCount(), qint64(1));
    QCOMPARE(master.errorBytes(), qint64(5));
    QVERIFY(copy.errors().contains(Pn::CapacityError));
    QCOMPARE(copy.errorsByType(Pn::CapacityError), qMakePair(qint64(0), qint64(0)));
    QCOMPARE(copy.errorCount(), qint64(1));

    master.clearErrors(Pn::OtherError, 1, 1);
    QCOMPARE(master.errorCount(), qint64(1));
    master.clearErrors();
    QVERIFY(!master.hasError());
    QCOMPARE(master.errorCount(), qint64(0));
    QVERIFY(copy.hasError());
    QCOMPARE(copy.errorCount(), qint64(0));
}

void FolderStateTest::toMplWritesTheLiveCounters()
{
    PNMPL share = row(++s_nextId, QStringLiteral("T"), QStringLiteral("network"), QStringLiteral("10.0.0.2"));
    PManagedMountpoint master(share);
    master.addNewFiles(2, 20);
    master.addModFiles(1, 3);
    PNMPL written = master.toMPL();
    QCOMPARE(written.id(), share.id());
    QCOMPARE(written.name(), share.name());
    QCOMPARE(written.path(), share.path());
    QCOMPARE(written.device(), share.device());
    QCOMPARE(written.files(), qint64(5));
    QCOMPARE(written.size(), qint64(50));
    QCOMPARE(written.unsynchedFiles(), qint64(3));
    QCOMPARE(written.unsynchedBytes(), qint64(23));
    QVERIFY(written.status());
    QVERIFY(!written.synced());
    QCOMPARE(written.type(), QStringLiteral("network"));
    QCOMPARE(written.ip(), QStringLiteral("10.0.0.2"));
    QVERIFY(!written.hasLastCompleted());

    master.completeQueuedFiles(2, 20, QStringLiteral("ADD"));
    master.completeQueuedFiles(1, 3, QStringLiteral("MOD"));
    written = master.toMPL();
    QVERIFY(written.synced());
    QVERIFY(written.hasLastCompleted());
    QCOMPARE(written.lastCompleted().toSecsSinceEpoch(), master.lastCompleted());
}

// Fault caught: a timer restarted by every change (the signal never comes while changes
// keep arriving) or one signal per change in spite of the interval, or stale values.
void FolderStateTest::coalescingMergesChangesIntoOne()
{
    PManagedMountpoint coalesced(++s_nextId, QStringLiteral("M"), QStringLiteral("/m"));
    PManagedMountpoint direct(++s_nextId, QStringLiteral("N"), QStringLiteral("/n"));
    coalesced.setUpdateInterval(250);
    QSignalSpy merged(&coalesced, &PManagedMountpoint::unsynchedFilesChanged);
    QSignalSpy mergedFiles(&coalesced, &PManagedMountpoint::filesChanged);
    QSignalSpy each(&direct, &PManagedMountpoint::unsynchedFilesChanged);
    for (int i = 1; i <= 5; ++i) {
        coalesced.jmm_unsynchedFilesChangedSlot(i, i * 10, 0, 0, i, i * 10);
        direct.jmm_unsynchedFilesChangedSlot(i, i * 10, 0, 0, i, i * 10);
        coalesced.jmm_filesChangedSlot(i, i);
    }
    QCOMPARE(each.count(), 5);
    QCOMPARE(merged.count(), 0);
    QVERIFY(merged.wait(2000));
    QCOMPARE(merged.count(), 1);
    QCOMPARE(unsynched(merged.at(0)), QStringLiteral("5 50 0 0 5 50"));
    QTRY_COMPARE(mergedFiles.count(), 1);
    QCOMPARE(mergedFiles.at(0), (QList<QVariant>{qint64(5), qint64(5)}));
}

void FolderStateTest::timerFiringWhileDeletingEmitsNothing()
{
    PManagedMountpoint copy(++s_nextId, QStringLiteral("D"), QStringLiteral("/d"));
    copy.setUpdateInterval(50);
    QSignalSpy queued(&copy, &PManagedMountpoint::unsynchedFilesChanged);
    copy.jmm_unsynchedFilesChangedSlot(1, 1, 0, 0, 1, 1);
    copy.jmm_stateChangedSlot(Pn::MountpointDeleting);
    QTimer *timer = copy.findChild<QTimer *>();
    QVERIFY(timer && timer->isActive());
    QTRY_VERIFY(!timer->isActive());
    QCOMPARE(queued.count(), 0);
}

// Fault caught: the deleting copy still following counters (its row shows a folder coming
// back to life), another copy missing the deleting state, or the block hiding errors.
void FolderStateTest::startDeleteStopsEveryCopyButTheBlockedOneStillTakesErrors()
{
    Worker second("second");
    const qint64 id = ++s_nextId;
    PManagedMountpoint *master = nullptr;
    m_engine->run([&] { master = new PManagedMountpoint(row(id, QStringLiteral("Del"))); });

    PManagedMountpoint follower(id, QStringLiteral("Del"), QStringLiteral("/data/Del"));
    PManagedMountpoint deleter(id, QStringLiteral("Del"), QStringLiteral("/data/Del"));
    PManagedMountpoint *remote = nullptr;
    second.run([&] { remote = new PManagedMountpoint(id, QStringLiteral("Del"), QStringLiteral("/data/Del")); });
    QSignalSpy remoteState(remote, &PManagedMountpoint::stateChanged);
    const auto remoteStates = [&] { return second.value<int>([&] { return remoteState.count(); }); };
    QTRY_COMPARE(PManagedMountpointMapper::instance()->instancesFor(id).size(), 4);

    QSignalSpy followerState(&follower, &PManagedMountpoint::stateChanged);
    QSignalSpy deleterState(&deleter, &PManagedMountpoint::stateChanged);
    QSignalSpy deleterErrors(&deleter, &PManagedMountpoint::gotError);
    QSignalSpy deleterLast(&deleter, &PManagedMountpoint::lastCompletedChanged);
    deleter.startDelete();
    QCOMPARE(deleter.state(), Pn::MountpointDeleting);
    QVERIFY(deleter.isBlocked());
    QTRY_COMPARE(followerState.count(), 1);
    QCOMPARE(followerState.at(0).at(0).value<Pn::MountpointState>(), Pn::MountpointDeleting);
    QTRY_COMPARE(remoteStates(), 1);
    QCOMPARE(m_engine->value<int>([&] { return int(master->state()); }), int(Pn::MountpointDeleting));

    m_engine->run([&] {
        master->addFiles(10, 100);
        master->addNewFiles(1, 1);
        master->addError(Pn::MissingFileError, 3);
        master->completeQueuedFiles(1, 1, QStringLiteral("ADD"));
    });
    QTRY_COMPARE(deleterLast.count(), 1);
    QCOMPARE(deleterErrors.count(), 1);
    QCOMPARE(deleter.errorCount(), qint64(1));
    QTRY_COMPARE(follower.files(), qint64(15));
    QCOMPARE(deleter.files(), qint64(5));
    QCOMPARE(deleter.newFiles(), qint64(0));
    QCOMPARE(deleterState.count(), 0);

    // Asking again lifts the block and takes the master's values.
    QSignalSpy resynced(&deleter, &PManagedMountpoint::syncFinished);
    deleter.jmm_startSyncRequest();
    QVERIFY(resynced.wait());
    QVERIFY(!deleter.isBlocked());
    QCOMPARE(deleter.files(), qint64(15));

    second.run([&] { delete remote; });
    m_engine->run([&] { delete master; });
}

// Fault caught (run under AddressSanitizer): the master answering a copy through a pointer
// carried across threads, after the copy was destroyed.
void FolderStateTest::copyDestroyedBeforeItsAnswerGetsNothing()
{
    Worker second("second");
    const qint64 id = ++s_nextId;
    PManagedMountpoint *master = nullptr;
    m_engine->run([&] { master = new PManagedMountpoint(row(id, QStringLiteral("Gone"))); });

    // The engine thread holds back every sync request until the copies are destroyed.
    QSemaphore hold;
    m_engine->post([&] { hold.acquire(); });
    for (int i = 0; i < 50; ++i) {
        delete new PManagedMountpoint(id, QStringLiteral("Gone"), QStringLiteral("/data/Gone"));
        second.run([&] { delete new PManagedMountpoint(id, QStringLiteral("Gone"), QStringLiteral("/data/Gone")); });
    }
    // And once while the answer is under way: built and destroyed on the second thread, whose
    // event loop is held until the answer has been posted to it.
    QSemaphore requested;
    QSemaphore answered;
    second.post([&] {
        auto *copy = new PManagedMountpoint(id, QStringLiteral("Gone"), QStringLiteral("/data/Gone"));
        requested.release();
        answered.acquire();
        delete copy;
    });
    requested.acquire();
    PManagedMountpoint survivor(id, QStringLiteral("Gone"), QStringLiteral("/data/Gone"));
    QSignalSpy synced(&survivor, &PManagedMountpoint::syncFinished);
    hold.release();
    m_engine->run([&] { answered.release(); });
    QVERIFY(synced.wait());
    second.run([] {});
    QCOMPARE(PManagedMountpointMapper::instance()->instancesFor(id).size(), 2);
    m_engine->run([&] { delete master; });
}

// Fault caught: a copy wired to a master that is gone (a null or dangling master).
void FolderStateTest::copyWhoseMasterWentIsNotWired()
{
    const qint64 id = ++s_nextId;
    PManagedMountpoint *master = nullptr;
    m_engine->run([&] { master = new PManagedMountpoint(row(id, QStringLiteral("Late"))); });
    PManagedMountpoint copy(id, QStringLiteral("Late"), QStringLiteral("/data/Late"));
    QSignalSpy synced(&copy, &PManagedMountpoint::syncFinished);
    // The engine answers the request, then destroys the master, before this thread sees the
    // answer.
    m_engine->run([&] { delete master; });
    QVERIFY(synced.wait());
    QCOMPARE(copy.files(), qint64(5));
    QVERIFY(!PManagedMountpointMapper::instance()->instancesFor(id).contains(copy.key()));
    QVERIFY(!PManagedMountpointMapper::instance()->hasMaster(id));
}

// Fault caught: a new master for an id whose copies outlived the old master being wired to the
// missing master instead of becoming the master.
void FolderStateTest::newMasterAfterTheOldOneWentIsAnnounced()
{
    Listener listener;
    const qint64 id = ++s_nextId;
    PManagedMountpoint *first = nullptr;
    m_engine->run([&] { first = new PManagedMountpoint(row(id, QStringLiteral("Again"))); });
    PManagedMountpoint stale(id, QStringLiteral("Again"), QStringLiteral("/data/Again"));
    QSignalSpy synced(&stale, &PManagedMountpoint::syncFinished);
    QVERIFY(synced.wait());
    m_engine->run([&] { delete first; });

    PManagedMountpoint *second = nullptr;
    m_engine->run([&] { second = new PManagedMountpoint(row(id, QStringLiteral("Again"))); });
    QVERIFY(second->isRegisteredMaster());
    const QString added = QStringLiteral("added %1 Again /data/Again").arg(id);
    QTRY_COMPARE(listener.events, (QStringList{added, QStringLiteral("deleted %1").arg(id), added}));
    m_engine->run([&] { delete second; });
}

void FolderStateTest::syncWithoutMasterLeavesTheCopyEmpty()
{
    const qint64 id = ++s_nextId;
    QTest::ignoreMessage(QtDebugMsg,
                         "Attempting to sync mountpoint that does have any registered counterpart in the managed "
                         "mountpoint mapper");
    PManagedMountpoint lonely(id, QStringLiteral("L"), QStringLiteral("/l"));
    QCOMPARE(lonely.state(), Pn::MountpointNew);

    // Instances remain for the id, but its master has gone.
    auto master = std::make_unique<PManagedMountpoint>(row(id, QStringLiteral("L")));
    PManagedMountpoint wired(id, QStringLiteral("L"), QStringLiteral("/l"));
    QCOMPARE(wired.files(), qint64(5));
    master.reset();
    QTest::ignoreMessage(QtDebugMsg, "PMM::FATAL ");
    PManagedMountpoint orphan(id, QStringLiteral("L"), QStringLiteral("/l"));
    QCOMPARE(orphan.files(), qint64(0));
    QVERIFY(!PManagedMountpointMapper::instance()->instancesFor(id).contains(orphan.key()));
}

// Fault caught: the mapper invoking a same-thread master or listener with its mutex held,
// which deadlocks as soon as the callee comes back into the mapper.
void FolderStateTest::sameThreadListenerMayCallBackIntoTheMapper()
{
    PeltoManagedObject holder;
    int seenOnDelete = -1;
    const qint64 id = ++s_nextId;
    connect(PManagedMountpointBroker::instance(), &PManagedMountpointBroker::MountpointDeleted, &holder,
            [&](qint64 gone) {
                if (gone == id)
                    seenOnDelete = PManagedMountpointMapper::instance()->instancesFor(id).size();
            });
    auto master = std::make_unique<PManagedMountpoint>(row(id, QStringLiteral("Here")));
    // Announced on this thread at once: the holder's copy asked, and was answered, in place.
    QVERIFY(holder.hasMountpoint(id));
    QCOMPARE(holder.mountpoint(id)->files(), qint64(5));
    QCOMPARE(PManagedMountpointMapper::instance()->instancesFor(id).size(), 2);
    master.reset();
    QCOMPARE(seenOnDelete, 1);
    QVERIFY(!holder.hasMountpoint(id));
}

void FolderStateTest::managedObjectIndexesItsCopies()
{
    PeltoManagedObject holder;
    QSignalSpy added(&holder, &PeltoManagedObject::mpadded);
    const qint64 first = ++s_nextId;
    const qint64 second = ++s_nextId;
    holder.MountpointAdded(first, QStringLiteral("Same"), QStringLiteral("/one/Same"));
    holder.MountpointAdded(second, QStringLiteral("Same"), QStringLiteral("/two/Same"));
    QCOMPARE(added.count(), 2);
    QCOMPARE(added.at(1), (QList<QVariant>{second, QStringLiteral("/two/Same")}));
    QCOMPARE(holder.mountpoints().size(), 2);
    QCOMPARE(holder.mountpointByName(QStringLiteral("Same"))->id(), second);
    QCOMPARE(holder.mountpoint(first)->path(), QStringLiteral("/one/Same"));
    QVERIFY(holder.hasMountpointByName(QStringLiteral("Same")));

    // Removing the earlier folder leaves the later one findable by its name.
    QPointer<PManagedMountpoint> released = holder.mountpoint(first);
    holder.MountpointRemoved(first);
    QVERIFY(!holder.hasMountpoint(first));
    QCOMPARE(holder.mountpointByName(QStringLiteral("Same"))->id(), second);
    QCOMPARE(holder.mountpoints().size(), 1);
    QTRY_VERIFY(released.isNull());
}

// Fault caught: a file that keeps failing counted once per failure, paths folded by case,
// or records coming back oldest first.
void FolderStateTest::errorCounterKeepsOneRecordPerPath()
{
    PErrorCounter counter;
    QVERIFY(counter.addError(Pn::LockedFileError, QStringLiteral("/a/x.txt"), 10, 1));
    QVERIFY(!counter.addError(Pn::OtherError, QStringLiteral("/a/x.txt"), 99, 2));
    QVERIFY(counter.addError(Pn::OtherError, QStringLiteral("/a/X.txt"), 20, 1));
    QVERIFY(counter.addError(Pn::CapacityError, QStringLiteral("/b/y.txt"), 30, 2));
    using Entry = QPair<Pn::UploadError, QString>;
    QCOMPARE(counter.errorList(1), (QList<Entry>{{Pn::OtherError, QStringLiteral("/a/X.txt")},
                                                 {Pn::LockedFileError, QStringLiteral("/a/x.txt")}}));
    QCOMPARE(counter.errorList(2), (QList<Entry>{{Pn::CapacityError, QStringLiteral("/b/y.txt")}}));
    QVERIFY(counter.errorList(3).isEmpty());

    // Many distinct failures: each duplicate test is a lookup.
    for (int i = 0; i < 100000; ++i)
        counter.addError(Pn::OtherError, QStringLiteral("/many/%1").arg(i), 1, 4);
    QVERIFY(!counter.addError(Pn::OtherError, QStringLiteral("/many/5"), 1, 1));
    QCOMPARE(counter.errorList(4).size(), 100000);

    counter.clearAll();
    QVERIFY(counter.errorList(1).isEmpty());
    QVERIFY(counter.errorList(4).isEmpty());
    QVERIFY(counter.addError(Pn::OtherError, QStringLiteral("/a/x.txt"), 10, 1));
}

void FolderStateTest::errorCounterClearsByKind()
{
    PErrorCounter counter;
    counter.addError(Pn::CapacityError, QStringLiteral("/f/a"), 100, 1);
    counter.addError(Pn::CapacityError, QStringLiteral("/f/b"), 250, 1);
    counter.addError(Pn::LockedFileError, QStringLiteral("/f/c"), 7, 1);
    counter.addError(Pn::LockedFileError, QStringLiteral("/f/kept"), 8, 1);
    counter.addError(Pn::OtherError, QStringLiteral("/g/a"), 1, 2);

    QVERIFY(counter.clearErrors(1, {}).isEmpty());
    QVERIFY(counter.clearErrors(9, {QStringLiteral("/f/a")}).isEmpty());
    // A path of another folder is not that folder's to clear.
    QVERIFY(counter.clearErrors(1, {QStringLiteral("/g/a")}).isEmpty());

    const ErrorTallies cleared =
        counter.clearErrors(1, {QStringLiteral("/f/a"), QStringLiteral("/f/b"), QStringLiteral("/f/c")});
    QCOMPARE(cleared.keys(), (QList<Pn::UploadError>{Pn::CapacityError, Pn::LockedFileError}));
    QCOMPARE(cleared.value(Pn::CapacityError), (ErrorTally{2, 350}));
    QCOMPARE(cleared.value(Pn::LockedFileError), (ErrorTally{1, 7}));
    using Entry = QPair<Pn::UploadError, QString>;
    QCOMPARE(counter.errorList(1), (QList<Entry>{{Pn::LockedFileError, QStringLiteral("/f/kept")}}));
    // A cleared path may fail again.
    QVERIFY(counter.addError(Pn::CapacityError, QStringLiteral("/f/a"), 100, 1));
}

QTEST_GUILESS_MAIN(FolderStateTest)
#include "folderstate.moc"
