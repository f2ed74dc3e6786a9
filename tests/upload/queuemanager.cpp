// The upload queue manager against a real backup database, read back with the sqlite3
// command line: what queueFile takes, what the tick hands out, how a fake uploader's results
// are booked, folder deletions, exclusions, pause, connection changes and stop; its side
// queues of delayed and locked files, with copy requests answered by a python3-zmq stand-in
// of the shadow-copy service.
#include "thequeue.h"

#include "pcopyfileoperation.h"
#include "pdelayedfilequeue.h"
#include "plockedfilequeue.h"
#include "puploadmodel.h"

#include "../backup/db/dbfixture.h"
#include "../client/appstatefixture.h"
#include "lockedfiles.h"
#include "vsspeer.h"

#include "perrorcounter.h"
#include "pmanagedmountpoint.h"
#include "pnsettings.h"
#include "pnstatemanager.h"
#include "sizetotext.h"

#include "plog.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

// 2024-05-01 10:35:00 UTC.
const qint64 k1035 = 1714559700;

PNFileRevision revisionOf(qint64 number, const QString &md5)
{
    QXmlStreamReader xml(QStringLiteral("<currentRevision><number>%1</number><state>COMPLETED</state>"
                                        "<size>1</size><md5>%2</md5></currentRevision>")
                             .arg(number)
                             .arg(md5));
    xml.readNextStartElement();
    return PNFileRevision(&xml);
}

}

class QueueManagerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void queueFileInsertsOnlyNewWork_data();
    void queueFileInsertsOnlyNewWork();
    void tickReportsAlwaysAndHandsOutOnlyOnlineAndUnpaused();
    void tickHandsOutAddBeforeModAndAtMost100();
    void resultsAreBookedOnTheFileRowsAndFolders();
    void batchMessageCountsErrorsOfLiveFoldersOnly();
    void lockedFilesKeepTheCountersExact();
    void resultsWithoutAFileRowStillLeave();
    void aFailedAcquireEndsTheHandOut();
    void deleteMountpointConfirmsAfterTheLastReport();
    void exclusionStopsAndPurgesRowsBelowItOnly();
    void pauseAndConnectionClearTheBatch();
    void stopReleasesAtOnceOrAfterTheLastReport();
    void aFailingStatementIsLoggedAndTheManagerGoesOn();
    void delayedQueueHandsBackRowsWhenDue_data();
    void delayedQueueHandsBackRowsWhenDue();
    void delayedFilesComeBackUnlessScheduled_data();
    void delayedFilesComeBackUnlessScheduled();
    void lockedFilesWaitWhileTheBatchIsLarge();
    void droppedLockedFilesLeaveAndTheEmptiedBatchStillGoesOut();
    void copyAnswersRequeueEachFile_data();
    void copyAnswersRequeueEachFile();
    void copiesLeaveOnEveryFinalOutcome_data();
    void copiesLeaveOnEveryFinalOutcome();

private:
    qint64 addFolder(const QString &name);
    // A backed-up file row of the folder and its queue row (not queued yet).
    PNFLq fileOf(qint64 mp, const QString &relative, qint64 size, const QString &cmd = QStringLiteral("ADD"),
                 qint64 nextUpload = 0);
    QString folderPath(const QString &name) const { return m_db->dataFolder() + QStringLiteral("/") + name; }
    QString q(const QString &sql) const { return m_db->query(sql); }
    // Hands out what is queued and reports `row` locked: it waits in the locked-file queue.
    bool lockOut(const PNFLq &row);
    // Runs one copy request of the locked files and waits for its answer.
    bool copyLocked(const Requester::Settings &link);

    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<TheQueue> m_queue;
    QList<PNFLq> m_handed;
    qint64 m_now = k1035;
    qint64 m_data = 0;
    QString m_keys;
};

void QueueManagerTest::initTestCase()
{
    testApplicationState();
    m_keys = LockedFiles::useOwnHome(testTempRoot() + QStringLiteral("/queue home"));
    QVERIFY(!m_keys.isEmpty());
    plog::setLevel(plog::Level::Trace);
}

void QueueManagerTest::init()
{
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");
    qRegisterMetaType<PNFileRevision>("PNFileRevision");
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_queue = std::make_unique<TheQueue>();
    m_now = k1035;
    m_queue->setClock([this] { return m_now; });
    // Every hand-out is the test's own tick().
    m_queue->setTickInterval(3600000);
    m_queue->init();
    m_data = addFolder(QStringLiteral("data"));
    QVERIFY(m_data > 0);
    m_handed.clear();
    connect(m_queue.get(), &TheQueue::startUploading, this, [this](PNFLq row) { m_handed << row; });
    m_queue->NetConnected();
}

void QueueManagerTest::cleanup()
{
    m_queue.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_db.reset();
}

qint64 QueueManagerTest::addFolder(const QString &name)
{
    QDir().mkpath(folderPath(name));
    PNMPL mpl(name, folderPath(name), QStringLiteral("My PC"));
    if (!PNDAO::insertMountpoint(mpl))
        return -1;
    m_queue->mountpointInserted(mpl);
    return mpl.id();
}

PNFLq QueueManagerTest::fileOf(qint64 mp, const QString &relative, qint64 size, const QString &cmd, qint64 nextUpload)
{
    const QString root = folderPath(m_queue->master(mp)->name());
    const QFileInfo info(root + QLatin1Char('/') + relative);
    QDir().mkpath(info.path());
    QFile file(info.filePath());
    file.open(QIODevice::WriteOnly);
    file.write(QByteArray(int(size), 'x'));
    file.close();
    const PNFL row = dbtest::fileRow(info.path(), info.fileName(), size, mp, {{"nextupload", nextUpload}});
    PNDAO::insertFile(row);
    return PNFLq(cmd, PNDAO::selectFileByHash(row.hash()));
}

void QueueManagerTest::queueFileInsertsOnlyNewWork_data()
{
    QTest::addColumn<QString>("before");
    QTest::addColumn<qint64>("nextUpload");
    QTest::addColumn<bool>("inserted");
    QTest::addColumn<QString>("rows");
    QTest::newRow("new file") << "" << qint64(0) << true << "1";
    QTest::newRow("hash handed out") << "handed" << qint64(0) << false << "1";
    QTest::newRow("path in the locked queue") << "locked" << qint64(0) << false << "0";
    QTest::newRow("path in the delayed queue") << "delayed" << qint64(0) << false << "0";
    QTest::newRow("pnt_flq row") << "row" << qint64(0) << false << "1";
    QTest::newRow("next upload in the future") << "" << k1035 + 1 << false << "0";
    QTest::newRow("next upload now") << "" << k1035 << true << "1";
    QTest::newRow("next upload -1") << "" << qint64(-1) << true << "1";
    QTest::newRow("excluded") << "excluded" << qint64(0) << false << "0";
}

// Faults caught: a second row for work already under way (out, in a side queue, in the
// table), a future next-upload time queued (or -1 and "now" held back), an excluded file
// queued, true for a row that was not inserted.
void QueueManagerTest::queueFileInsertsOnlyNewWork()
{
    QFETCH(QString, before);
    QFETCH(qint64, nextUpload);
    QFETCH(bool, inserted);
    QFETCH(QString, rows);
    PNFLq row = fileOf(m_data, QStringLiteral("sub/a.txt"), 10, QStringLiteral("ADD"), nextUpload);
    if (before == QLatin1String("handed")) {
        QVERIFY(m_queue->queueFile(row));
        m_queue->tick();
        QCOMPARE(m_handed.size(), 1);
    } else if (before == QLatin1String("locked")) {
        QVERIFY(m_queue->lockedQueue()->add(new PNFLq(row)));
    } else if (before == QLatin1String("delayed")) {
        const PNFLq later(QStringLiteral("ADD"), dbtest::fileRow(row.path(), row.name(), 10, m_data,
                                                                {{"nextupload", k1035 + 60}}));
        QVERIFY(m_queue->delayedQueue()->add(new PNFLq(later)));
    } else if (before == QLatin1String("row")) {
        QVERIFY(PNDAO::insertQueuedFile(row));
    } else if (before == QLatin1String("excluded")) {
        const QString trash = QDir::homePath() + QStringLiteral("/.local/share/Trash/files");
        QDir().mkpath(trash);
        row = PNFLq(QStringLiteral("ADD"), dbtest::fileRow(trash, QStringLiteral("x.txt"), 1, m_data));
    }
    const qint64 queuedBefore = m_queue->queuedFiles();
    QCOMPARE(m_queue->queueFile(row), inserted);
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), rows);
    QCOMPARE(m_queue->queuedFiles(), queuedBefore + (inserted ? 1 : 0));
    QCOMPARE(m_queue->isTicking(), inserted || before == QLatin1String("handed"));
    if (nextUpload > k1035)
        QVERIFY(m_queue->delayedQueue()->contains(row.absolutePath()));
}

// Faults caught: no progress report while offline or paused, a hand-out while offline or
// paused, a report of the batch once it is complete and non-empty.
void QueueManagerTest::tickReportsAlwaysAndHandsOutOnlyOnlineAndUnpaused()
{
    QSignalSpy state(m_queue.get(), &TheQueue::QueueState);
    m_queue->tick();
    QCOMPARE(state.takeFirst(), (QVariantList{0, 0, 0, 0}));
    m_queue->NetDisconnected();
    state.clear();
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("a.txt"), 10)));
    m_queue->tick();
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.takeFirst(), (QVariantList{0, 1, 0, 10}));
    QVERIFY(m_handed.isEmpty());
    m_queue->NetConnected();
    m_queue->ApplicationPaused();
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("b.txt"), 5)));
    state.clear();
    m_queue->tick();
    QCOMPARE(state.takeFirst(), (QVariantList{0, 1, 0, 5}));
    QVERIFY(m_handed.isEmpty());
    m_queue->ApplicationResumed();
    m_queue->tick();
    QCOMPARE(m_handed.size(), 1);
    QCOMPARE(m_queue->outstandingFiles(), 1);
}

// Faults caught: modified files before new ones, more than 100 out, none handed out with 99.
void QueueManagerTest::tickHandsOutAddBeforeModAndAtMost100()
{
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("mod.txt"), 1, QStringLiteral("MOD"))));
    QVERIFY(PNDAO::beginTransaction());
    for (int i = 0; i < 100; ++i)
        QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("add%1.txt").arg(i), 2)));
    QVERIFY(PNDAO::endTransaction());
    m_queue->tick();
    QCOMPARE(m_handed.size(), 100);
    QCOMPARE(m_handed.first().cmd(), QStringLiteral("ADD"));
    QVERIFY(std::all_of(m_handed.cbegin(), m_handed.cend(), [](const PNFLq &r) { return r.cmd() == "ADD"; }));
    m_queue->tick();
    QCOMPARE(m_handed.size(), 100);
    m_queue->uploadCompletedSlot(m_handed.first().hash(), Pn::NoError, revisionOf(1, "m"));
    QCOMPARE(m_queue->outstandingFiles(), 99);
    m_queue->tick();
    QCOMPARE(m_handed.size(), 101);
    QCOMPARE(m_handed.last().cmd(), QStringLiteral("MOD"));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq WHERE pnc_accuired = 1;")), QStringLiteral("100"));
}

// Faults caught: a revision not written, the daily next upload after a copy not hour-aligned
// or the copy left on disk, failures that keep their stored size (no re-upload on the next
// scan), errors not booked, the queue row kept after a final result.
void QueueManagerTest::resultsAreBookedOnTheFileRowsAndFolders()
{
    PNFLq copied = fileOf(m_data, QStringLiteral("locked.db"), 4);
    const QString copy = m_db->dataFolder() + QStringLiteral("/copy-of-locked.db");
    QFile(copy).open(QIODevice::WriteOnly);
    copied.setApath(copy);
    QVERIFY(m_queue->queueFile(copied));
    const QList<QPair<QString, Pn::UploadError>> failures{{"cap.txt", Pn::CapacityError},
                                                          {"other.txt", Pn::OtherError},
                                                          {"fake.txt", Pn::FakedError},
                                                          {"gone.txt", Pn::MissingFileError}};
    for (const auto &f : failures)
        QVERIFY(m_queue->queueFile(fileOf(m_data, f.first, 7)));
    m_queue->tick();
    QCOMPARE(m_handed.size(), 5);
    m_queue->uploadCompletedSlot(copied.hash(), Pn::NoError, revisionOf(3, QStringLiteral("abc")));
    for (const auto &f : failures)
        m_queue->uploadCompletedSlot(PNFL::pathHash(folderPath("data"), f.first), f.second, PNFileRevision());

    // 10:35 -> 10:00 the next day.
    QCOMPARE(q(QStringLiteral("SELECT pnc_revision, pnc_nextupload FROM pnt_fl WHERE pnc_name = 'locked.db';")),
             QStringLiteral("3|%1").arg(1714557600 + 86400));
    QVERIFY(!QFile::exists(copy));
    QCOMPARE(q(QStringLiteral("SELECT pnc_name, pnc_size FROM pnt_fl WHERE pnc_name <> 'locked.db' ORDER BY pnc_name;")),
             QStringLiteral("cap.txt|0\nfake.txt|0\ngone.txt|7\nother.txt|0"));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    PManagedMountpoint *master = m_queue->master(m_data);
    QCOMPARE(master->errorCount(), 3);
    QCOMPARE(m_queue->errorCounter()->errorList(m_data).size(), 3);
    // A second "other" failure of the same path is not booked twice.
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("other.txt"), 7)));
    m_queue->tick();
    m_queue->uploadCompletedSlot(PNFL::pathHash(folderPath("data"), "other.txt"), Pn::OtherError, PNFileRevision());
    QCOMPARE(master->errorCount(), 3);
}

// Faults caught: a message without the error count, errors of a folder being deleted counted,
// the wrong source, counters left after the batch.
void QueueManagerTest::batchMessageCountsErrorsOfLiveFoldersOnly()
{
    // Messages of earlier batches reach the hub first, while it still drops them.
    PNSettings::instance()->setNotifyOnCompletedTransfer(false);
    QCoreApplication::processEvents();
    PNSettings::instance()->setNotifyOnCompletedTransfer(true);
    setDisplayLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    QSignalSpy messages(pnStateManager::instance(), &pnStateManager::systemMessageAdded);
    const qint64 gone = addFolder(QStringLiteral("gone"));
    QVERIFY(m_queue->queueFile(fileOf(gone, QStringLiteral("x.txt"), 3)));
    m_queue->tick();
    m_queue->uploadCompletedSlot(m_handed.last().hash(), Pn::CapacityError, PNFileRevision());
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.takeFirst(), (QVariantList{"Upload completed with errors",
                                                 "Completed upload of 0.00 KB in 0 files\nBUT there were 1 errors",
                                                 "UPLQ"}));
    m_queue->master(gone)->setState(Pn::MountpointDeleting, true);
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("ok.txt"), 2048)));
    m_queue->tick();
    QSignalSpy state(m_queue.get(), &TheQueue::QueueState);
    m_queue->uploadCompletedSlot(m_handed.last().hash(), Pn::NoError, revisionOf(1, "m"));
    QTRY_COMPARE(messages.count(), 1);
    QCOMPARE(messages.takeFirst(),
             (QVariantList{"Upload completed!", "Completed upload of 2.00 KB in 1 files", "UPLQ"}));
    QCOMPARE(state.last(), (QVariantList{0, 0, 0, 0}));
    QCOMPARE(m_queue->queuedFiles(), 0);
}

// Fault caught (mended): a locked file taken off the rows out twice, so that the counters
// drift below the real number of rows out.
void QueueManagerTest::lockedFilesKeepTheCountersExact()
{
    const PNFLq locked = fileOf(m_data, QStringLiteral("locked.pst"), 9);
    QVERIFY(m_queue->queueFile(locked));
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("other.txt"), 1)));
    m_queue->tick();
    m_queue->uploadCompletedSlot(locked.hash(), Pn::LockedFileError, PNFileRevision());
    QCOMPARE(m_queue->outstandingFiles(), 1);
    QCOMPARE(m_queue->completedFiles(), 1);
    QCOMPARE(m_queue->queuedFiles(), 2);
    QVERIFY(m_queue->lockedQueue()->contains(locked.absolutePath()));
    QCOMPARE(m_queue->master(m_data)->newFiles(), 2);
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("2"));
    QVERIFY(!m_queue->queueFile(locked));
}

// Fault caught (mended): a result whose file row is gone stays out for good (the batch never
// ends, a hand-out slot is lost) or leaves its queue row behind.
void QueueManagerTest::resultsWithoutAFileRowStillLeave()
{
    const PNFLq a = fileOf(m_data, QStringLiteral("a.txt"), 1);
    const PNFLq b = fileOf(m_data, QStringLiteral("b.txt"), 1);
    QVERIFY(m_queue->queueFile(a) && m_queue->queueFile(b));
    m_queue->tick();
    QVERIFY(m_db->prepare(QStringLiteral("DELETE FROM pnt_fl;")));
    m_queue->uploadCompletedSlot(a.hash(), Pn::NoError, revisionOf(1, "m"));
    m_queue->uploadCompletedSlot(b.hash(), Pn::OtherError, PNFileRevision());
    QVERIFY(m_queue->outstandingHashes().isEmpty());
    QCOMPARE(m_queue->outstandingFiles(), 0);
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    QCOMPARE(m_queue->queuedFiles(), 0);
}

// Fault caught (mended): a row whose acquired flag cannot be set handed out again and again
// within one tick.
void QueueManagerTest::aFailedAcquireEndsTheHandOut()
{
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("a.txt"), 1)));
    QVERIFY(m_db->prepare(QStringLiteral("CREATE TRIGGER no_acquire BEFORE UPDATE ON pnt_flq "
                                         "BEGIN SELECT RAISE(FAIL, 'refused'); END;")));
    m_queue->tick();
    QVERIFY(m_handed.isEmpty());
    QVERIFY(m_db->prepare(QStringLiteral("DROP TRIGGER no_acquire;")));
    m_queue->tick();
    QCOMPARE(m_handed.size(), 1);
}

// Faults caught: a confirmation before the stopped uploads reported, none after them, the
// folder's other queue rows kept.
void QueueManagerTest::deleteMountpointConfirmsAfterTheLastReport()
{
    QSignalSpy confirm(m_queue.get(), &TheQueue::deleteMountPointConfirm);
    QSignalSpy clear(m_queue.get(), &TheQueue::clearFiles);
    m_queue->deleteMountpointRequest(QStringLiteral("data"));
    QCOMPARE(confirm.takeFirst(), (QVariantList{"data", false}));
    const qint64 keep = addFolder(QStringLiteral("keep"));
    const PNFLq a = fileOf(m_data, QStringLiteral("a.txt"), 1);
    const PNFLq b = fileOf(m_data, QStringLiteral("b.txt"), 1);
    QVERIFY(m_queue->queueFile(a) && m_queue->queueFile(b));
    QVERIFY(m_queue->queueFile(fileOf(keep, QStringLiteral("k.txt"), 1)));
    m_queue->tick();
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("c.txt"), 1)));
    m_queue->deleteMountpointRequest(QStringLiteral("data"));
    QCOMPARE(confirm.count(), 0);
    QCOMPARE(clear.count(), 1);
    QCOMPARE(clear.first().first().value<QSet<QString>>(), (QSet<QString>{a.hash(), b.hash()}));
    QCOMPARE(q(QStringLiteral("SELECT pnc_name FROM pnt_flq;")), QStringLiteral("k.txt"));
    m_queue->uploadCompletedSlot(a.hash(), Pn::ExcludedError, PNFileRevision());
    QCOMPARE(confirm.count(), 0);
    m_queue->uploadCompletedSlot(b.hash(), Pn::ExcludedError, PNFileRevision());
    QCOMPARE(confirm.takeFirst(), (QVariantList{"data", true}));
}

// Faults caught: an exclusion that leaves rows below it out or queued, or that takes rows of
// a sibling folder whose name begins the same.
void QueueManagerTest::exclusionStopsAndPurgesRowsBelowItOnly()
{
    const PNFLq out = fileOf(m_data, QStringLiteral("sub/a.txt"), 1);
    QVERIFY(m_queue->queueFile(out));
    m_queue->tick();
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("sub/b.txt"), 2)));
    QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("sub2/c.txt"), 4)));
    QSignalSpy clear(m_queue.get(), &TheQueue::clearFiles);
    emit PNDAO::instance()->excludesUpdatedAndConfirmed({folderPath("data") + QStringLiteral("/sub")}, {});
    QTRY_COMPARE(clear.count(), 1);
    QCOMPARE(clear.first().first().value<QSet<QString>>(), QSet<QString>{out.hash()});
    QCOMPARE(q(QStringLiteral("SELECT pnc_name FROM pnt_flq;")), QStringLiteral("c.txt"));
    // The folder's own count is exact; the batch counters may fall lower than the rows left
    // (the row out is counted off once as stopped and once as purged).
    QCOMPARE(m_queue->master(m_data)->newFiles(), 1);
}

// Faults caught: a pause or a connection change that leaves rows out, counters or folder
// errors; a reconnection that keeps stale queue rows.
void QueueManagerTest::pauseAndConnectionClearTheBatch()
{
    const PNFLq a = fileOf(m_data, QStringLiteral("a.txt"), 1);
    QVERIFY(m_queue->queueFile(a));
    m_queue->tick();
    QSignalSpy clear(m_queue.get(), &TheQueue::clearFiles);
    m_queue->ApplicationPaused();
    QCOMPARE(clear.count(), 1);
    QCOMPARE(m_queue->outstandingFiles(), 0);
    QCOMPARE(m_queue->queuedFiles(), 0);
    QVERIFY(!m_queue->isTicking());
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("1"));
    m_queue->ApplicationResumed();
    m_queue->NetConnected();
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    QSignalSpy state(m_queue.get(), &TheQueue::QueueState);
    m_queue->NetDisconnected();
    QCOMPARE(state.takeFirst(), (QVariantList{0, 0, 0, 0}));
    // The stopped upload's late report changes nothing.
    m_queue->uploadCompletedSlot(a.hash(), Pn::PausedError, PNFileRevision());
    QCOMPARE(m_queue->completedFiles(), 0);
}

// Faults caught: a stop that waits with nothing out, or that answers before the stopped
// uploads reported.
void QueueManagerTest::stopReleasesAtOnceOrAfterTheLastReport()
{
    auto latch = Pelto::makeStopLatch();
    m_queue->stop(latch);
    QVERIFY(latch->isReleased());
    const PNFLq a = fileOf(m_data, QStringLiteral("a.txt"), 1);
    QVERIFY(m_queue->queueFile(a));
    m_queue->tick();
    auto second = Pelto::makeStopLatch();
    m_queue->stop(second);
    QVERIFY(!second->isReleased());
    m_queue->uploadCompletedSlot(a.hash(), Pn::Quitting, PNFileRevision());
    QVERIFY(second->isReleased());
}

// Fault caught: a failing lookup of the queue table that stops the manager or loses the file.
void QueueManagerTest::aFailingStatementIsLoggedAndTheManagerGoesOn()
{
    QFile resource(QString::fromLatin1(PNDAO::kStatementsResource));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QByteArray statements = resource.readAll();
    const QByteArray lookup = "SELECT * FROM pnt_flq WHERE pnc_hash = :hash";
    QVERIFY(statements.contains(lookup));
    statements.replace(lookup, "SELECT * FROM no_such_table WHERE pnc_hash = :hash");
    m_queue.reset();
    m_db = std::make_unique<dbtest::Fixture>();
    const QString file = m_db->dataFolder() + QStringLiteral("/statements.xml");
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(statements) == statements.size());
    out.close();
    PNDAO::setStatementsFile(file);
    QVERIFY(PNDAO::init());
    m_queue = std::make_unique<TheQueue>();
    m_queue->setClock([this] { return m_now; });
    m_queue->init();
    m_data = addFolder(QStringLiteral("data"));
    connect(m_queue.get(), &TheQueue::startUploading, this, [this](PNFLq row) { m_handed << row; });
    m_queue->NetConnected();
    const PNFLq a = fileOf(m_data, QStringLiteral("a.txt"), 1);
    QVERIFY(m_queue->queueFile(a));
    m_queue->tick();
    QCOMPARE(m_handed.size(), 1);
    m_queue->uploadCompletedSlot(a.hash(), Pn::NoError, revisionOf(2, QStringLiteral("d")));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    QCOMPARE(q(QStringLiteral("SELECT pnc_revision FROM pnt_fl;")), QStringLiteral("2"));
}

bool QueueManagerTest::lockOut(const PNFLq &row)
{
    if (!m_queue->queueFile(row))
        return false;
    m_queue->tick();
    m_queue->uploadCompletedSlot(row.hash(), Pn::LockedFileError, PNFileRevision());
    return m_queue->lockedQueue()->contains(row.absolutePath());
}

bool QueueManagerTest::copyLocked(const Requester::Settings &link)
{
    m_queue->setCopyLinkSettings(link);
    m_queue->checkLockedQueue();
    if (!m_queue->isCopying()) {
        qWarning("no copy request went out");
        return false;
    }
    QElapsedTimer clock;
    clock.start();
    while (m_queue->isCopying() && clock.elapsed() < 30000)
        QTest::qWait(20);
    return !m_queue->isCopying();
}

void QueueManagerTest::delayedQueueHandsBackRowsWhenDue_data()
{
    // Rows at these seconds from now; the clock then moves to `tickAt` for one tick.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QString>("purged");
    QTest::addColumn<qint64>("tickAt");
    QTest::addColumn<QStringList>("expired");
    QTest::addColumn<QString>("logged");
    QTest::newRow("due now, same second") << QList<qint64>{0} << "" << qint64(0) << QStringList() << "Tick 1 files in que 0 sec left ";
    QTest::newRow("due now, next second") << QList<qint64>{0} << "" << qint64(1) << QStringList{"r0"} << "One file has expired!";
    QTest::newRow("in the past: refused") << QList<qint64>{-1} << "" << qint64(1) << QStringList() << "invalid nextupload time";
    QTest::newRow("equal times together") << QList<qint64>{60, 60, 120} << "" << qint64(61) << QStringList{"r0", "r1"}
                                          << "Atleast one file has expired!";
    QTest::newRow("equal times, one purged") << QList<qint64>{60, 60} << "r0" << qint64(61) << QStringList{"r1"}
                                             << "One file has expired!";
    QTest::newRow("1800 s left: no tick line") << QList<qint64>{1800} << "" << qint64(0) << QStringList() << "";
    QTest::newRow("3601 s left: no tick line") << QList<qint64>{3601} << "" << qint64(0) << QStringList() << "";
    QTest::newRow("4200 s left: a tick line") << QList<qint64>{4200} << "" << qint64(0) << QStringList()
                                              << "Tick 1 files in que 4200 sec left ";
    QTest::newRow("600 s left: a tick line") << QList<qint64>{600} << "" << qint64(0) << QStringList()
                                             << "Tick 1 files in que 600 sec left ";
    QTest::newRow("45 s left: a tick line") << QList<qint64>{45} << "" << qint64(0) << QStringList()
                                            << "Tick 1 files in que 45 sec left ";
    QTest::newRow("50 s left: no tick line") << QList<qint64>{50} << "" << qint64(0) << QStringList() << "";
}

// Faults caught: a row due this very second handed back at once (or never), rows of one time
// handed back apart, a purge that takes the neighbour of the same time, the tick lines
// outside their bands, a timer left running with nothing held.
void QueueManagerTest::delayedQueueHandsBackRowsWhenDue()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QString, purged);
    QFETCH(qint64, tickAt);
    QFETCH(QStringList, expired);
    QFETCH(QString, logged);
    qint64 now = k1035;
    PDelayedFileQueue queue([&now] { return now; });
    QList<QList<PNFLq *>> back;
    connect(&queue, &PDelayedFileQueue::checkQueue, this, [&back](QList<PNFLq *> rows) { back << rows; });
    plog::Capture capture;
    int accepted = 0;
    for (int i = 0; i < times.size(); ++i) {
        auto *row = new PNFLq(QStringLiteral("MOD"), dbtest::fileRow(QStringLiteral("/data"), QStringLiteral("r%1").arg(i), 1,
                                                                   m_data, {{"nextupload", k1035 + times[i]}}));
        if (queue.add(row))
            ++accepted;
        else
            delete row;
    }
    QCOMPARE(queue.isChecking(), accepted > 0);
    if (!purged.isEmpty())
        QCOMPARE(queue.purge(QStringLiteral("/data/") + purged), 1);
    const int held = queue.count();
    now = k1035 + tickAt;
    queue.checkQueueTimeOut();
    QStringList names;
    if (!back.isEmpty()) {
        QCOMPARE(back.count(), 1);
        const QList<PNFLq *> rows = back.first();
        for (PNFLq *row : rows)
            names << row->name();
        qDeleteAll(rows);
    }
    names.sort();
    QCOMPARE(names, expired);
    QCOMPARE(queue.count(), held - expired.size());
    QCOMPARE(queue.isChecking(), queue.count() > 0);
    if (logged.isEmpty())
        QVERIFY2(!capture.contains(QStringLiteral("Tick ")), qPrintable(capture.lines().join('\n')));
    else
        QVERIFY2(capture.contains(logged), qPrintable(capture.lines().join('\n')));
}

void QueueManagerTest::delayedFilesComeBackUnlessScheduled_data()
{
    QTest::addColumn<bool>("scheduled");
    QTest::addColumn<QString>("rows");
    QTest::newRow("continuous backup: queued again") << false << "later.db|0";
    QTest::newRow("scheduled backup: dropped") << true << "";
}

// Faults caught: a delayed file that never comes back, one queued again in scheduled backup
// (where the next scheduled scan queues it), the rows handed back leaked or kept.
void QueueManagerTest::delayedFilesComeBackUnlessScheduled()
{
    QFETCH(bool, scheduled);
    QFETCH(QString, rows);
    PNSettings::instance()->setUseScheduledBackup(scheduled);
    const auto reset = qScopeGuard([] { PNSettings::instance()->setUseScheduledBackup(false); });
    m_queue->delayedQueue()->setCheckInterval(10);
    const PNFLq later = fileOf(m_data, QStringLiteral("later.db"), 3, QStringLiteral("MOD"), k1035 + 30);
    QVERIFY(!m_queue->queueFile(later));
    QVERIFY(m_queue->delayedQueue()->contains(later.absolutePath()));
    QTest::qWait(50);
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    m_now = k1035 + 31;
    QTRY_VERIFY(m_queue->delayedQueue()->isIdle());
    QCOMPARE(q(QStringLiteral("SELECT pnc_name, pnc_accuired FROM pnt_flq;")), rows);
    QVERIFY(!m_queue->delayedQueue()->isChecking());
}

// Fault caught: locked files sent for copies while the batch is large (the copy thread and
// the disk then compete with 100 uploads), or left behind without the timer that retries.
void QueueManagerTest::lockedFilesWaitWhileTheBatchIsLarge()
{
    VssTest::PortRun silent;
    QVERIFY(silent.reserve(1));
    const PNFLq locked = fileOf(m_data, QStringLiteral("locked.pst"), 5);
    QVERIFY(m_queue->queueFile(locked));
    QVERIFY(PNDAO::beginTransaction());
    for (int i = 0; i < 101; ++i)
        QVERIFY(m_queue->queueFile(fileOf(m_data, QStringLiteral("f%1.txt").arg(i), 1)));
    QVERIFY(PNDAO::endTransaction());
    m_queue->tick();
    m_queue->uploadCompletedSlot(locked.hash(), Pn::LockedFileError, PNFileRevision());
    m_queue->tick();
    QCOMPARE(m_queue->outstandingFiles(), 100);
    QList<QString> others;
    for (const PNFLq &row : qAsConst(m_handed)) {
        if (row.hash() != locked.hash())
            others << row.hash();
    }
    m_queue->setCopyLinkSettings(LockedFiles::linkTo(silent.port(0), 100));
    m_queue->checkLockedQueue();
    QVERIFY(!m_queue->isCopying());
    QCOMPARE(m_queue->lockedQueue()->pendingCount(), 1);
    QVERIFY(m_queue->lockedQueue()->isChecking());
    // 99 out, and 100 queued rows unfinished: still too many.
    m_queue->uploadCompletedSlot(others.at(0), Pn::NoError, revisionOf(1, "m"));
    QCOMPARE(m_queue->outstandingFiles(), 99);
    m_queue->checkLockedQueue();
    QVERIFY(!m_queue->isCopying());
    m_queue->uploadCompletedSlot(others.at(1), Pn::NoError, revisionOf(1, "m"));
    QCOMPARE(m_queue->queuedFiles() - m_queue->completedFiles(), 99);
    QVERIFY(copyLocked(LockedFiles::linkTo(silent.port(0), 100)));
    QVERIFY(!m_queue->lockedQueue()->isChecking());
    // Nobody answered: the file is queued again as itself.
    QCOMPARE(q(QStringLiteral("SELECT pnc_apath, pnc_accuired FROM pnt_flq WHERE pnc_name = 'locked.pst';")),
             QStringLiteral("|0"));
}

// Faults caught (the second mended): a batch whose files were all dropped never sent, so that
// `copying` stays set and no later locked file is copied; dropped files that keep their queue
// row or their upload-table row (and with it the uploading flag).
void QueueManagerTest::droppedLockedFilesLeaveAndTheEmptiedBatchStillGoesOut()
{
    VssTest::PortRun silent;
    QVERIFY(silent.reserve(1));
    PUpload::PUploadModel table;
    connect(m_queue.get(), &TheQueue::request_remove_handing_upload, &table,
            &PUpload::PUploadModel::removeUploadOfPath);
    QSignalSpy removed(m_queue.get(), &TheQueue::request_remove_handing_upload);
    const PNFLq gone = fileOf(m_data, QStringLiteral("gone.pst"), 5);
    const PNFLq excluded = fileOf(m_data, QStringLiteral("private/excluded.pst"), 6);
    QVERIFY(lockOut(gone) && lockOut(excluded));
    // A second row of a pending path is refused and stays the caller's.
    PNFLq again(gone);
    QVERIFY(!m_queue->lockedQueue()->add(&again));
    table.addDownload(gone);
    table.addDownload(excluded);
    QVERIFY(QFile::remove(gone.absolutePath()));
    emit PNDAO::instance()->excludesUpdatedAndConfirmed({folderPath("data") + QStringLiteral("/private")}, {});
    // The exclusion has arrived when it purged the file's queue row.
    QTRY_COMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq WHERE pnc_name = 'excluded.pst';")),
                 QStringLiteral("0"));
    plog::Capture capture;
    QVERIFY(copyLocked(LockedFiles::linkTo(silent.port(0), 100)));
    QVERIFY(capture.contains(QStringLiteral("Ignoring missing file in lock queue... ") + gone.absolutePath()));
    QVERIFY(capture.contains(QStringLiteral("Removed excluded file from shadow copy queue ") + excluded.absolutePath()));
    QVERIFY2(capture.contains(QStringLiteral("LockQueueProcessed :: Service fail error 0")),
             qPrintable(capture.lines().join('\n')));
    QStringList paths;
    for (const QList<QVariant> &signal : qAsConst(removed))
        paths << signal.first().toString();
    paths.sort();
    QCOMPARE(paths, (QStringList{gone.absolutePath(), excluded.absolutePath()}));
    QCOMPARE(table.rowCount(), 0);
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq;")), QStringLiteral("0"));
    QCOMPARE(m_queue->master(m_data)->newFiles(), 0);
    QVERIFY(!m_queue->lockedQueue()->contains(gone.absolutePath()));
}

void QueueManagerTest::copyAnswersRequeueEachFile_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("copies");
    // Rows queued with a copy, rows queued as themselves, files waiting for the next batch.
    QTest::addColumn<int>("asCopies");
    QTest::addColumn<int>("asFiles");
    QTest::addColumn<int>("waiting");
    QTest::newRow("success") << "MSG_HELLOWORK_RESPONSE_SUCCESS" << 2 << 2 << 0 << 0;
    QTest::newRow("partial") << "MSG_HELLOWORK_RESPONSE_PARTIAL_SUCCESS" << 1 << 1 << 0 << 1;
    QTest::newRow("fail") << "MSG_HELLOWORK_RESPONSE_FAIL" << 0 << 0 << 2 << 0;
    QTest::newRow("invalid location") << "MSG_HELLOWORK_RESPONSE_INVALID_COPYLOCATION" << 0 << 0 << 2 << 0;
}

// Faults caught: a copy not queued as the row's alternative path, a failed copy that loses the
// file, a partial answer that queues the uncopied file as a copy (or drops it), a queue row
// left acquired, the folder's waiting files counted twice.
void QueueManagerTest::copyAnswersRequeueEachFile()
{
    QFETCH(QString, answer);
    QFETCH(int, copies);
    QFETCH(int, asCopies);
    QFETCH(int, asFiles);
    QFETCH(int, waiting);
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssTest::FakeService service;
    QVERIFY(service.start(m_keys, ports.port(0), VssTest::FakeService::answering(answer, copies)));
    const PNFLq a = fileOf(m_data, QStringLiteral("a/mail.pst"), 300);
    const PNFLq b = fileOf(m_data, QStringLiteral("b/book.xlsx"), 200);
    QVERIFY(lockOut(a) && lockOut(b));
    QCOMPARE(m_queue->master(m_data)->newFiles(), 2);
    QVERIFY(copyLocked(LockedFiles::linkTo(ports.port(0), 10000)));
    const QString folder = LockedFiles::copyFolder();
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq WHERE pnc_apath LIKE '%1/%' AND pnc_accuired = 0;")
                   .arg(folder)),
             QString::number(asCopies));
    QCOMPARE(q(QStringLiteral("SELECT COUNT(*) FROM pnt_flq WHERE IFNULL(pnc_apath, '') = '' AND pnc_accuired = 0;")),
             QString::number(asFiles));
    QCOMPARE(m_queue->lockedQueue()->pendingCount(), waiting);
    QCOMPARE(m_queue->lockedQueue()->copyingCount(), 0);
    QCOMPARE(m_queue->trackedCopies(), asCopies);
    for (const QString &apath : q(QStringLiteral("SELECT pnc_apath FROM pnt_flq WHERE IFNULL(pnc_apath, '') <> '';")).split('\n',
                                                                                                               Qt::SkipEmptyParts))
        QVERIFY(QFileInfo(apath).isFile());
    QCOMPARE(m_queue->master(m_data)->newFiles(), 2);
    // The rows queued again are handed out as any other.
    m_handed.clear();
    m_queue->tick();
    QCOMPARE(m_handed.size(), asCopies + asFiles);
}

void QueueManagerTest::copiesLeaveOnEveryFinalOutcome_data()
{
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<bool>("kept");
    QTest::newRow("uploaded") << "uploaded" << false;
    QTest::newRow("failed") << "failed" << false;
    QTest::newRow("stopped by a pause") << "paused" << false;
    QTest::newRow("queued at a reconnection") << "reconnected" << false;
    QTest::newRow("queued below a new exclusion") << "excluded" << false;
    QTest::newRow("queued in a folder being deleted") << "deleted" << false;
    QTest::newRow("locked again") << "locked" << true;
}

// Fault caught (mended): a shadow copy left in the copy folder for good after any outcome but
// a successful upload.
void QueueManagerTest::copiesLeaveOnEveryFinalOutcome()
{
    QFETCH(QString, outcome);
    QFETCH(bool, kept);
    VssTest::PortRun ports;
    QVERIFY(ports.reserve(1));
    ports.release(0);
    VssTest::FakeService service;
    QVERIFY(service.start(m_keys, ports.port(0), VssTest::FakeService::answering("MSG_HELLOWORK_RESPONSE_SUCCESS", 1)));
    const PNFLq locked = fileOf(m_data, QStringLiteral("sub/locked.pst"), 300);
    QVERIFY(lockOut(locked));
    QVERIFY(copyLocked(LockedFiles::linkTo(ports.port(0), 10000)));
    const QString copy = LockedFiles::copyFolder() + QStringLiteral("/locked.pst");
    QCOMPARE(q(QStringLiteral("SELECT pnc_apath FROM pnt_flq;")), copy);
    QVERIFY(QFileInfo(copy).isFile());
    m_handed.clear();
    if (outcome == QLatin1String("uploaded") || outcome == QLatin1String("failed")
        || outcome == QLatin1String("locked")) {
        m_queue->tick();
        QCOMPARE(m_handed.size(), 1);
        QCOMPARE(m_handed.first().apath(), copy);
        const Pn::UploadError error = outcome == QLatin1String("uploaded") ? Pn::NoError
            : outcome == QLatin1String("failed")                         ? Pn::OtherError
                                                                         : Pn::LockedFileError;
        m_queue->uploadCompletedSlot(locked.hash(), error, revisionOf(4, "c"));
    } else if (outcome == QLatin1String("paused")) {
        m_queue->tick();
        m_queue->ApplicationPaused();
        // The upload may still read it until it reports.
        QVERIFY(QFileInfo(copy).isFile());
        m_queue->uploadCompletedSlot(locked.hash(), Pn::PausedError, PNFileRevision());
    } else if (outcome == QLatin1String("reconnected")) {
        m_queue->NetConnected();
    } else if (outcome == QLatin1String("excluded")) {
        emit PNDAO::instance()->excludesUpdatedAndConfirmed({folderPath("data") + QStringLiteral("/sub")}, {});
    } else if (outcome == QLatin1String("deleted")) {
        m_queue->deleteMountpointRequest(QStringLiteral("data"));
    }
    QTRY_COMPARE(QFileInfo::exists(copy), kept);
    QCOMPARE(m_queue->trackedCopies(), 0);
    QFile::remove(copy);
}

QTEST_GUILESS_MAIN(QueueManagerTest)
#include "queuemanager.moc"
