// The backup-folder list model: rows from the broker's announcements of real masters, the
// add path with its refusals (in the English catalogue's texts), the retry until the row
// exists and the failures that drop the row and its pnt_mpl row, the delete path, the
// exclusions against a real db/main.db read by the sqlite3 command line, the account line
// and marks, the scheduler's slots and the scan requests. Creations and delete tasks are
// stand-ins made through the model's factories.
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "pareyouthere.h"
#include "pmanagedmountpoint.h"

#include "pftptask.h"
#include "pndao.h"
#include "pnsettings.h"
#include "sizetotext.h"
#include "wl_tovena.h"

#include "../../backup/db/dbfixture.h"
#include "../../client/appstatefixture.h"
#include "../../app/settingsfixture.h"

#include "plog.h"

#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

namespace {

using State = pnMountPointItem::State;
using Code = createMountpointEvent::createError;

// A creation whose service is the test: startNetwork writes the folder's row as the real one
// does (or ends in the code it is given), finish() is the service's answer, and each
// restart of the return timer comes back at once.
class FakeCreation : public createMountpointEvent
{
public:
    using createMountpointEvent::createMountpointEvent;

    void startNetwork() override
    {
        started = true;
        if (startCode != Success) {
            setOutcome(startCode, QStringLiteral("could not start"), -1);
            return;
        }
        PNMPL row(name(), path(), QStringLiteral("pc"));
        if (PNDAO::insertMountpoint(row))
            setOutcome(Success, QString(), row.id());
    }
    void restartDelayedReturn() override
    {
        ++restarts;
        QTimer::singleShot(5, this, [this] { emit finished(); });
    }
    void finish(Code code, const QString &message)
    {
        setOutcome(code, message, id());
        emit finished();
    }

    Code startCode = Success;
    bool started = false;
    int restarts = 0;
};

// A delete task whose outcome the test decides.
class FakeDeleteTask : public PFTP::PftpTask
{
public:
    FakeDeleteTask(const QStringList &arguments, bool startable)
        : PFTP::PftpTask(nullptr, nullptr), arguments(arguments), m_startable(startable)
    {
    }
    bool start() override
    {
        beginRun();
        return m_startable || fail(QStringLiteral("insane"));
    }
    QString name() const override { return QStringLiteral("FakeDelete"); }
    void finish(bool success, const QString &text)
    {
        if (success)
            succeed();
        else
            fail(text);
        announceCompleted();
    }

    const QStringList arguments;

private:
    bool m_startable;
};

QString productName() { return wl_tovena::instance()->productName(); }

}

class MountpointModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void emptyListHasOneRowAndNoItem();
    void announcedFolderBecomesARowWithAWatchedCopy();
    void laterRowRefreshesItsOwnRowAfterAnEarlierOneGoes();
    void addRefusalsComeInOrder_data();
    void addRefusalsComeInOrder();
    void creationRetriesUntilItsRowIsAnnounced();
    void failedCreationDropsItsRows_data();
    void failedCreationDropsItsRows();
    void creationThatEndsAtItsStartIsDropped_data();
    void creationThatEndsAtItsStartIsDropped();
    void deleteRunsOnceAndEndsEitherWay_data();
    void deleteRunsOnceAndEndsEitherWay();
    void exclusionsDropRowsOnceAndRescanWhenLifted();
    void fullAccountMarksRowsAndItsEndAsksForScans();
    void accountLines_data();
    void accountLines();
    void schedulerMarksTheRows();
    void scanOfARowIsRefusedWhileItIsBusy_data();
    void scanOfARowIsRefusedWhileItIsBusy();

private:
    // A folder on disk with its pnt_mpl row and its master, announced to the model.
    pnMountPointItem *addFolder(const QString &name, qint64 lastCompleted = 0);
    pnMountPointItem *rowNamed(const QString &name) const;
    QString folderPath(const QString &name) const { return m_tree.path() + QLatin1Char('/') + name; }
    int fileRows(qint64 id) const
    {
        return m_db->query(QStringLiteral("SELECT count(*) FROM pnt_fl WHERE pnc_mp = %1;").arg(id)).toInt();
    }

    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto folders XXXXXX")};
    QTranslator m_english;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<pnMountPointModel> m_model;
    QList<QPointer<FakeCreation>> m_creations;
    QList<FakeDeleteTask *> m_deletes;
    QList<PManagedMountpoint *> m_masters;
    bool m_startDeletes = true;
};

void MountpointModelTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY(testApplicationState());
    plog::setLevel(plog::Level::Trace);
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    qRegisterMetaType<PNMPL>("PNMPL");
    Q_INIT_RESOURCE(peltonest_lang);
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
    QVERIFY(m_tree.isValid());
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    PNSettings *settings = PNSettings::instance();
    // The temporary folder may lie below a hidden one.
    settings->setIncludeHidden(true);
    settings->setDevName(QStringLiteral("My PC"));
}

void MountpointModelTest::init()
{
    PNSettings *settings = PNSettings::instance();
    settings->setupCompleted();
    settings->setPaused(false);
    settings->setUseScheduledBackup(false);
    settings->setSyncFolderLocation(QString());
    m_startDeletes = true;
    m_model = std::make_unique<pnMountPointModel>();
    // Before its first record an account counts as full.
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("demo"));
    account.setCapacity(-1);
    m_model->AccountInfoChanged(account);
    m_model->setCreateEventFactory([this](const QString &path, bool network, const QString &ip,
                                          const QStringList &paths, const QStringList &names) {
        auto *event = new FakeCreation(path, network, ip, paths, names);
        m_creations.append(event);
        return event;
    });
    m_model->setDeleteTaskFactory([this](const QString &device, const QString &name, const QString &path,
                                         QNetworkAccessManager *) {
        auto *task = new FakeDeleteTask({device, name, path}, m_startDeletes);
        m_deletes.append(task);
        return task;
    });
}

void MountpointModelTest::cleanup()
{
    m_model.reset();
    qDeleteAll(m_masters);
    m_masters.clear();
    m_creations.clear();
    m_deletes.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    PNDAO::clearDatabase();
}

pnMountPointItem *MountpointModelTest::addFolder(const QString &name, qint64 lastCompleted)
{
    QDir().mkpath(folderPath(name));
    PNMPL row(name, folderPath(name), QStringLiteral("pc"));
    if (lastCompleted)
        row.setLastCompleted(QDateTime::fromSecsSinceEpoch(lastCompleted));
    if (!PNDAO::insertMountpoint(row))
        return nullptr;
    auto *master = new PManagedMountpoint(row);
    master->setState(Pn::MountpointCreated);
    m_masters.append(master);
    pnMountPointItem *item = rowNamed(name);
    // The copy has its master's state once its sync answer came.
    if (!item || !QTest::qWaitFor([&] { return item->managedMountpoint()->state() == Pn::MountpointCreated; }))
        return nullptr;
    return item;
}

pnMountPointItem *MountpointModelTest::rowNamed(const QString &name) const
{
    for (int row = 0; row < m_model->folderCount(); ++row) {
        if (m_model->itemAt(row)->name() == name)
            return m_model->itemAt(row);
    }
    return nullptr;
}

void MountpointModelTest::emptyListHasOneRowAndNoItem()
{
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->folderCount(), 0);
    QVERIFY(!m_model->itemAt(0));
    QVERIFY(!m_model->itemAt(-1));
    QVERIFY(!m_model->data(m_model->index(0), Qt::DisplayRole).isValid());
}

// Faults caught: a row made without its copy following the master, a copy left uncoalesced
// (every counter change a repaint), a folder nobody watches for presence, and a removal
// announcement that takes the row (whose delete still runs) or leaves the copy alive.
void MountpointModelTest::announcedFolderBecomesARowWithAWatchedCopy()
{
    QStringList watched;
    QStringList unwatched;
    QObject context;
    connect(PAreYouThere::instance(), &PAreYouThere::addedPath, &context, [&](const QString &p) { watched << p; });
    connect(PAreYouThere::instance(), &PAreYouThere::removedPath, &context, [&](const QString &p) { unwatched << p; });
    QVERIFY(m_model->isPresenceWatcherRunning());
    QCOMPARE(PAreYouThere::instance()->thread()->objectName(), QStringLiteral("AreYouThere"));
    QSignalSpy counts(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::MountpointCountChanged);
    QSignalSpy before(m_model.get(), &QAbstractItemModel::layoutAboutToBeChanged);
    QSignalSpy after(m_model.get(), &QAbstractItemModel::layoutChanged);
    m_model->setMaintenance(true);

    pnMountPointItem *docs = addFolder(QStringLiteral("Docs"));
    QVERIFY(docs);
    QCOMPARE(before.count(), 1);
    QCOMPARE(after.count(), 1);
    QCOMPARE(m_model->rowCount(), 1);
    QCOMPARE(m_model->itemAt(0), docs);
    QCOMPARE(docs->path(), folderPath(QStringLiteral("Docs")));
    QVERIFY(docs->isMaintenance());
    m_model->setMaintenance(false);
    PManagedMountpoint *copy = m_model->managedCopy(docs->mountpointId());
    QVERIFY(copy && copy == docs->managedMountpoint());
    QCOMPARE(copy->updateInterval(), 250);
    QVERIFY(!copy->isRegisteredMaster());
    QTRY_COMPARE(watched, QStringList{docs->path()});
    QCOMPARE(counts.last().first().toInt(), 1);

    // The watcher on its thread tells the row that the folder went from the disk.
    QVERIFY(docs->isPresent());
    QVERIFY(QDir(docs->path()).removeRecursively());
    QTRY_VERIFY_WITH_TIMEOUT(!docs->isPresent(), 10000);

    // The master goes: the copy is released, the row stays until its delete completes.
    const qint64 id = docs->mountpointId();
    delete m_masters.takeFirst();
    QTRY_VERIFY(!m_model->managedCopy(id));
    QTRY_VERIFY(!docs->managedMountpoint());
    QCOMPARE(m_model->folderCount(), 1);
    QCOMPARE(docs->state(), State::Deleting);
    QTRY_COMPARE(unwatched, QStringList{docs->path()});

    // Stopped, the watcher comes back to this thread; a later list takes it again.
    m_model->stopPresenceWatcher();
    QVERIFY(!m_model->isPresenceWatcherRunning());
    QCOMPARE(PAreYouThere::instance()->thread(), QThread::currentThread());
}

// Fault caught (the trap of numbers mapped when a row is added): after an earlier row goes,
// a later row's update() repaints the row that now holds another folder, or none.
void MountpointModelTest::laterRowRefreshesItsOwnRowAfterAnEarlierOneGoes()
{
    pnMountPointItem *a = addFolder(QStringLiteral("A"));
    pnMountPointItem *b = addFolder(QStringLiteral("B"));
    pnMountPointItem *c = addFolder(QStringLiteral("C"));
    QVERIFY(a && b && c);
    m_model->folderDeleteRequest(0);
    QCOMPARE(m_deletes.size(), 1);
    m_deletes.first()->finish(true, QString());
    QCOMPARE(m_model->folderCount(), 2);

    QSignalSpy changed(m_model.get(), &QAbstractItemModel::dataChanged);
    emit c->update();
    emit b->update();
    QCOMPARE(changed.count(), 2);
    QCOMPARE(changed.at(0).at(0).toModelIndex().row(), 1);
    QCOMPARE(changed.at(0).at(1).toModelIndex().row(), 1);
    QCOMPARE(changed.at(1).at(0).toModelIndex().row(), 0);
    QCOMPARE(m_model->itemAt(1), c);
}

void MountpointModelTest::addRefusalsComeInOrder_data()
{
    QTest::addColumn<bool>("setupDone");
    QTest::addColumn<bool>("full");
    QTest::addColumn<QString>("syncFolder"); // relative to the tree; "-" none
    QTest::addColumn<bool>("paused");
    QTest::addColumn<QString>("drop");       // relative to the tree
    QTest::addColumn<int>("code");           // -1: no refusal, a creation is made
    QTest::addColumn<QString>("text");       // %P product name, %T the tree

    QTest::newRow("set-up first") << false << true << "Sync" << true << "Sync/in" << 15
                                  << "You have to complete setup before adding folders to backup";
    QTest::newRow("then the full account") << true << true << "Sync" << true << "Sync/in" << 14
                                           << "Your account is full. You cannot add additional folders to backup";
    QTest::newRow("then inside the sync folder, ignoring case") << true << false << "Sync" << true << "SYNC/in" << 1
                                                                << "You cannot add folders inside your %P folder to backup";
    QTest::newRow("the sync folder itself passes") << true << false << "Sync" << true << "Sync" << 11
                                                   << "Cannot add folders while %P is paused";
    QTest::newRow("a sibling of the sync folder passes") << true << false << "Sync" << false << "Sync2" << -1 << "";
    QTest::newRow("then the listed path") << true << false << "Sync" << false << "Listed" << 1
                                          << "There is a conflict with another backup folder: %T/Listed";
    QTest::newRow("no sync folder refuses nothing") << true << false << "-" << false << "Fresh" << -1 << "";
}

// Faults caught: a refusal out of its order or with the wrong code, the sync folder compared
// with letter case or refusing itself, an empty sync folder location refusing every folder,
// texts that are not the English catalogue's.
void MountpointModelTest::addRefusalsComeInOrder()
{
    QFETCH(bool, setupDone);
    QFETCH(bool, full);
    QFETCH(QString, syncFolder);
    QFETCH(bool, paused);
    QFETCH(QString, drop);
    QFETCH(int, code);
    QFETCH(QString, text);

    QVERIFY(addFolder(QStringLiteral("Listed")));
    PNSettings *settings = PNSettings::instance();
    if (!setupDone)
        settings->setupIncomplete();
    settings->setSyncFolderLocation(syncFolder == QLatin1String("-") ? QString() : folderPath(syncFolder));
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("demo"));
    account.setCapacity(100);
    account.setUsage(full ? 100 : 10);
    m_model->AccountInfoChanged(account);
    if (paused)
        m_model->PausedApp();
    QDir().mkpath(folderPath(drop));

    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointAddError);
    m_model->folderDropped(folderPath(drop));
    if (code < 0) {
        QCOMPARE(errors.count(), 0);
        QCOMPARE(m_creations.size(), 1);
        QVERIFY(m_creations.first()->started);
        QVERIFY(m_model->isCreationPending(drop));
        return;
    }
    QCOMPARE(m_creations.size(), 0);
    QCOMPARE(errors.count(), 1);
    QCOMPARE(int(errors.first().at(0).value<Code>()), code);
    QCOMPARE(errors.first().at(1).toString(),
             QString(text).replace(QLatin1String("%P"), productName()).replace(QLatin1String("%T"), m_tree.path()));
}

// Faults caught: a success taken before the broker's row exists (mountPointAdded for a row
// nobody has), a retry that stops, a row left in Adding, the database component told
// synchronously instead of queued, or retries after the success.
void MountpointModelTest::creationRetriesUntilItsRowIsAnnounced()
{
    PNSettings::instance()->setUseScheduledBackup(true);
    m_model->useScheduledBackupStateChanged(true);
    QDir().mkpath(folderPath(QStringLiteral("New")));
    plog::Capture log;
    m_model->folderDropped(folderPath(QStringLiteral("New")));
    QCOMPARE(m_creations.size(), 1);
    QPointer<FakeCreation> creation = m_creations.first();
    const qint64 id = creation->id();
    QVERIFY(id > 0);

    QSignalSpy added(m_model.get(), &pnMountPointModel::mountPointAdded);
    QSignalSpy created(PNDAO::instance(), &PNDAO::mountpointCreated);
    int createdWhenAdded = -1;
    connect(m_model.get(), &pnMountPointModel::mountPointAdded, this, [&] { createdWhenAdded = created.count(); });
    creation->finish(Code::Success, QStringLiteral("Success"));
    QTRY_VERIFY(creation->restarts >= 3);
    QCOMPARE(added.count(), 0);
    QVERIFY(log.contains(QStringLiteral("Round trip not complete for mp New ... Retrying")));

    // The row the event wrote reaches the list through its master.
    auto *master = new PManagedMountpoint(PNDAO::selectMountpointByName(QStringLiteral("New")));
    m_masters.append(master);
    pnMountPointItem *row = rowNamed(QStringLiteral("New"));
    QVERIFY(row);
    QVERIFY(row->isAdding());
    QTRY_COMPARE(added.count(), 1);
    QCOMPARE(added.first(), (QList<QVariant>{QStringLiteral("New"), id}));
    QVERIFY(!row->isAdding());
    QVERIFY(row->isWaitingForFirstScan());
    QVERIFY(!m_model->isCreationPending(QStringLiteral("New")));
    QCOMPARE(createdWhenAdded, 0);
    QTRY_COMPARE(created.count(), 1);
    QCOMPARE(created.first().first().toLongLong(), row->mountpointId());
    // Released after its success: no more returns.
    QTRY_VERIFY(creation.isNull());

    // The real event's return timer waits a second.
    createMountpointEvent real(folderPath(QStringLiteral("New")) + QStringLiteral("2"), false, QString(), {}, {});
    QSignalSpy again(&real, &createMountpointEvent::finished);
    QElapsedTimer clock;
    clock.start();
    real.restartDelayedReturn();
    QVERIFY(again.wait(5000));
    QVERIFY2(clock.elapsed() >= 900, qPrintable(QString::number(clock.elapsed())));
}

void MountpointModelTest::failedCreationDropsItsRows_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("error");
    QTest::newRow("client identity refused") << int(Code::InvalidCsid) << false;
    QTest::newRow("service failed") << int(Code::NetworkFailed) << true;
}

// Faults caught: a failed creation whose row (and pnt_mpl row, written before the service
// answered) stays, so that the folder is backed up to a folder the service never made; an
// error box for a refused client identity, which has its own handling.
void MountpointModelTest::failedCreationDropsItsRows()
{
    QFETCH(int, code);
    QFETCH(bool, error);
    QVERIFY(addFolder(QStringLiteral("Kept")));
    QDir().mkpath(folderPath(QStringLiteral("Bad")));
    m_model->folderDropped(folderPath(QStringLiteral("Bad")));
    QCOMPARE(m_creations.size(), 1);
    FakeCreation *creation = m_creations.first();
    const qint64 id = creation->id();
    QCOMPARE(m_db->query(QStringLiteral("SELECT pnc_name FROM pnt_mpl WHERE pnc_id = %1;").arg(id)),
             QStringLiteral("Bad"));
    m_masters.append(new PManagedMountpoint(PNDAO::selectMountpointByName(QStringLiteral("Bad"))));
    QCOMPARE(m_model->folderCount(), 2);

    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointAddError);
    QSignalSpy added(m_model.get(), &pnMountPointModel::mountPointAdded);
    creation->finish(Code(code), QStringLiteral("Server said no"));
    QCOMPARE(m_model->folderCount(), 1);
    QVERIFY(!rowNamed(QStringLiteral("Bad")));
    QCOMPARE(added.count(), 0);
    QCOMPARE(errors.count(), error ? 1 : 0);
    if (error) {
        QCOMPARE(int(errors.first().at(0).value<Code>()), code);
        QCOMPARE(errors.first().at(1).toString(), QStringLiteral("Server said no"));
    }
    QTRY_COMPARE(m_db->query(QStringLiteral("SELECT pnc_name FROM pnt_mpl ORDER BY pnc_id;")), QStringLiteral("Kept"));
}

void MountpointModelTest::creationThatEndsAtItsStartIsDropped_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("request did not start") << int(Code::NetworkFailed);
    QTest::newRow("row not written") << int(Code::DatabaseFailed);
}

// Fault caught: a creation whose start failed kept pending; with no row ever announced, its
// later finished() would be retried each second for ever.
void MountpointModelTest::creationThatEndsAtItsStartIsDropped()
{
    QFETCH(int, code);
    m_model->setCreateEventFactory([&](const QString &path, bool network, const QString &ip, const QStringList &paths,
                                       const QStringList &names) {
        auto *event = new FakeCreation(path, network, ip, paths, names);
        event->startCode = Code(code);
        m_creations.append(event);
        return event;
    });
    QDir().mkpath(folderPath(QStringLiteral("Never")));
    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointAddError);
    m_model->folderDropped(folderPath(QStringLiteral("Never")));
    QCOMPARE(errors.count(), 1);
    QCOMPARE(int(errors.first().at(0).value<Code>()), code);
    QCOMPARE(errors.first().at(1).toString(), QStringLiteral("could not start"));
    QVERIFY(!m_model->isCreationPending(QStringLiteral("Never")));
    QPointer<FakeCreation> creation = m_creations.first();
    QVERIFY(creation);
    emit creation->finished();
    QCOMPARE(creation->restarts, 0);
    QTRY_VERIFY(creation.isNull());
}

void MountpointModelTest::deleteRunsOnceAndEndsEitherWay_data()
{
    QTest::addColumn<bool>("paused");
    QTest::addColumn<bool>("startable");
    QTest::addColumn<QString>("outcome"); // success, failure, or none while it runs
    QTest::addColumn<QString>("error");
    QTest::addColumn<bool>("rowStays");

    QTest::newRow("paused") << true << true << "none" << "Cannot delete folders while %P is paused..." << true;
    QTest::newRow("task cannot start") << false << false << "none" << "Could not delete folder : insane" << true;
    QTest::newRow("service refuses") << false << true << "failure" << "Could not delete folder : Server said no" << true;
    QTest::newRow("deleted") << false << true << "success" << "" << false;
}

// Faults caught: a delete while paused, two deletes of one folder at once, a folder left in
// Deleting for good after a delete that failed or never started (every later request would be
// refused), a deleted folder that keeps its row or the count.
void MountpointModelTest::deleteRunsOnceAndEndsEitherWay()
{
    QFETCH(bool, paused);
    QFETCH(bool, startable);
    QFETCH(QString, outcome);
    QFETCH(QString, error);
    QFETCH(bool, rowStays);

    m_model->ConnectedHTTP();
    pnMountPointItem *docs = addFolder(QStringLiteral("Docs"));
    QVERIFY(docs);
    if (paused)
        m_model->PausedApp();
    m_startDeletes = startable;
    QSignalSpy errors(m_model.get(), &pnMountPointModel::mountPointDeleteError);
    QSignalSpy counts(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::MountpointCountChanged);
    m_model->folderDeleteRequest(1);
    m_model->folderDeleteRequest(-1);
    QCOMPARE(m_deletes.size(), 0);
    m_model->folderDeleteRequest(0);

    if (paused) {
        QCOMPARE(m_deletes.size(), 0);
    } else {
        QCOMPARE(m_deletes.size(), 1);
        QCOMPARE(m_deletes.first()->arguments, (QStringList{"My PC", "Docs", folderPath(QStringLiteral("Docs"))}));
        // The copy stops following its master and asks it to enter Deleting.
        QCOMPARE(docs->managedMountpoint()->state(), Pn::MountpointDeleting);
    }
    if (startable && !paused) {
        QCOMPARE(docs->state(), State::Deleting);
        QCOMPARE(m_model->deletingFolders(), QStringList{"Docs"});
        m_model->folderDeleteRequest(0);
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.takeFirst().first().toString(), QStringLiteral("Already deleting folder Docs"));
        QCOMPARE(m_deletes.size(), 1);
        m_deletes.first()->finish(outcome == QLatin1String("success"), QStringLiteral("Server said no"));
    }
    if (!error.isEmpty()) {
        QCOMPARE(errors.count(), 1);
        QCOMPARE(errors.first().first().toString(), QString(error).replace(QLatin1String("%P"), productName()));
    } else {
        QCOMPARE(errors.count(), 0);
    }
    QCOMPARE(m_model->deletingFolders(), QStringList());
    QCOMPARE(m_model->folderCount(), rowStays ? 1 : 0);
    QCOMPARE(m_model->rowCount(), 1);
    if (rowStays) {
        QVERIFY(!docs->isDeleting());
        if (!paused) {
            // Accepted again.
            m_startDeletes = true;
            m_model->folderDeleteRequest(0);
            QCOMPARE(m_deletes.size(), 2);
        }
    } else {
        QCOMPARE(counts.last().first().toInt(), 0);
    }
}

// Faults caught: an excluded folder whose rows stay in the database (or whose rows are
// dropped again on every later change of the rules, losing what was backed up since), a
// lifted exclusion that waits for the next schedule, a folder count that counts excluded
// folders.
void MountpointModelTest::exclusionsDropRowsOnceAndRescanWhenLifted()
{
    pnMountPointItem *a = addFolder(QStringLiteral("A"));
    pnMountPointItem *b = addFolder(QStringLiteral("B"));
    QVERIFY(a && b);
    const auto addFile = [&](pnMountPointItem *row, const QString &name) {
        return PNDAO::insertFile(dbtest::fileRow(row->path(), name, 10, row->mountpointId()));
    };
    QVERIFY(addFile(a, QStringLiteral("a1")) && addFile(a, QStringLiteral("a2")) && addFile(b, QStringLiteral("b1")));
    QCOMPARE(fileRows(a->mountpointId()), 2);
    QSignalSpy counts(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::MountpointCountChanged);
    QSignalSpy scans(m_model.get(), &pnMountPointModel::startScan);

    QVERIFY(PNDAO::updateExcludes({a->path()}, {}));
    QTRY_VERIFY(a->isExcluded());
    QTRY_COMPARE(fileRows(a->mountpointId()), 0);
    QCOMPARE(fileRows(b->mountpointId()), 1);
    QVERIFY(!b->isExcluded());
    QVERIFY(counts.isEmpty() || counts.last().first().toInt() == 2);

    // Still excluded when another rule comes: what was stored since stays.
    QVERIFY(addFile(a, QStringLiteral("a3")));
    QVERIFY(PNDAO::updateExcludes({a->path(), folderPath(QStringLiteral("Other"))}, {}));
    QTest::qWait(50);
    QCoreApplication::processEvents();
    QCOMPARE(fileRows(a->mountpointId()), 1);

    QVERIFY(PNDAO::updateExcludes({a->path(), b->path()}, {}));
    QTRY_VERIFY(b->isExcluded());
    QCOMPARE(counts.last().first().toInt(), 0);
    QCOMPARE(scans.count(), 0);

    QVERIFY(PNDAO::updateExcludes({b->path()}, {}));
    QTRY_VERIFY(!a->isExcluded());
    QCOMPARE(scans.count(), 1);
    QCOMPARE(scans.first(), (QList<QVariant>{a->mountpointId(), qint64(0), qint64(0)}));
    QCOMPARE(counts.last().first().toInt(), 2);
    m_model->scanAllMountpoints();
    QCOMPARE(scans.count(), 2);
    QCOMPARE(scans.last().first().toLongLong(), a->mountpointId());
}

// Faults caught: a full account that some rows do not show, rows that stay Overflowing once
// space is free, or their scans asked for synchronously (inside the account announcement) or
// more than once.
void MountpointModelTest::fullAccountMarksRowsAndItsEndAsksForScans()
{
    m_model->ConnectedHTTP();
    pnMountPointItem *a = addFolder(QStringLiteral("A"));
    pnMountPointItem *b = addFolder(QStringLiteral("B"));
    QVERIFY(a && b);
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("demo"));
    account.setCapacity(1000);
    account.setUsage(1000);
    QSignalSpy lines(m_model.get(), &pnMountPointModel::updateCapacityString);
    m_model->AccountInfoChanged(account);
    QCOMPARE(a->state(), State::Overflowing);
    QCOMPARE(b->state(), State::Overflowing);
    QCOMPARE(lines.count(), 1);

    QSignalSpy scans(m_model.get(), &pnMountPointModel::startScan);
    account.setUsage(10);
    m_model->AccountInfoChanged(account);
    QCOMPARE(a->statusMark(), 4);
    QCOMPARE(b->state(), State::UpToDate);
    QCOMPARE(scans.count(), 0);
    QTRY_COMPARE(scans.count(), 2);
    QTest::qWait(20);
    QCOMPARE(scans.count(), 2);
    QCOMPARE(scans.at(0), (QList<QVariant>{a->mountpointId(), qint64(0), qint64(0)}));
    QCOMPARE(scans.at(1), (QList<QVariant>{b->mountpointId(), qint64(0), qint64(0)}));
    // No longer Overflowing: no further scans.
    m_model->AccountInfoChanged(account);
    QTest::qWait(20);
    QCOMPARE(scans.count(), 2);
}

void MountpointModelTest::accountLines_data()
{
    QTest::addColumn<QString>("user"); // "-" an invalid record (error) with this name
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("paused");
    QTest::addColumn<qint64>("capacity");
    QTest::addColumn<QString>("line");

    const qint64 gib = qint64(1) << 30;
    QTest::newRow("no account yet") << "" << false << false << gib << "Connecting to server...";
    QTest::newRow("no account, paused") << "" << true << true << gib << "Paused";
    QTest::newRow("no account, connected") << "" << true << false << gib << "Error connecting to server...";
    QTest::newRow("paused") << "a<b>&c" << true << true << gib << "(Paused) Account: a&lt;b&gt;&amp;c | 1.00 MB used";
    QTest::newRow("unlimited") << "a<b>&c" << true << false << qint64(-1) << "Account: a&lt;b&gt;&amp;c | 1.00 MB used";
    QTest::newRow("limited") << "a<b>&c" << true << false << gib
                             << "Account: a&lt;b&gt;&amp;c | 1.00 MB of 1.00 GB used |";
}

// Faults caught: the lines out of their order, the English catalogue's texts missing, and a
// user name from the service put into the rich-text line as markup.
void MountpointModelTest::accountLines()
{
    QFETCH(QString, user);
    QFETCH(bool, connected);
    QFETCH(bool, paused);
    QFETCH(qint64, capacity);
    QFETCH(QString, line);

    setDisplayLocale(QLocale::c());
    Pelto::AccountInfo account;
    account.setUserName(user);
    account.setCapacity(capacity);
    account.setUsage(1 << 20);
    m_model->AccountInfoChanged(account);
    if (connected)
        m_model->ConnectedHTTP();
    QSignalSpy lines(m_model.get(), &pnMountPointModel::updateCapacityString);
    if (paused)
        m_model->PausedApp();
    else
        m_model->ResumedApp();
    QCOMPARE(lines.count(), 1);
    QCOMPARE(lines.first().first().toString(), line);
    QCOMPARE(m_model->accountText(), line);
}

// Faults caught: the application's scanning flag cleared while a folder still scans, a
// schedule that reaches no row, and marks set against the rules.
void MountpointModelTest::schedulerMarksTheRows()
{
    m_model->ConnectedHTTP();
    pnMountPointItem *a = addFolder(QStringLiteral("A"));
    pnMountPointItem *b = addFolder(QStringLiteral("B"), 1700000000);
    QVERIFY(a && b);
    QVERIFY(Pelto::ApplicationState::setScanning(true));
    QSignalSpy stopped(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::StoppedScanning);
    m_model->scanStarted(QStringLiteral("A"));
    QCOMPARE(a->state(), State::Scanning);

    QSignalSpy updates(b, &pnMountPointItem::update);
    m_model->mountPointIsWaitingForSchedule(QStringLiteral("B"));
    QCOMPARE(b->statusMark(), 16);
    QVERIFY(updates.count() >= 1);
    QTest::qWait(20);
    QCOMPARE(stopped.count(), 0);

    m_model->scanFinished(QStringLiteral("A"));
    m_model->mountPointIsWaitingForSchedule(QStringLiteral("B"));
    QTRY_COMPARE(stopped.count(), 1);
    m_model->mountPointIsWaitingForSchedule(QStringLiteral("Nobody"));

    const QDateTime next = QDateTime::fromSecsSinceEpoch(1800000000);
    m_model->scheduleUpdated(next, QDateTime(), QDateTime(), false);
    QCOMPARE(a->nextBackup(), next);
    QCOMPARE(a->statusMark(), 2);
    QCOMPARE(b->statusMark(), 11);
    m_model->scheduleUpdated(next, QDateTime(), next, true);
    QCOMPARE(a->statusMark(), 17);
    QCOMPARE(b->statusMark(), 17);
}

void MountpointModelTest::scanOfARowIsRefusedWhileItIsBusy_data()
{
    QTest::addColumn<QString>("make");
    QTest::addColumn<bool>("asked");
    QTest::newRow("scanning") << "scanning" << false;
    QTest::newRow("initializing") << "initializing" << false;
    QTest::newRow("deleting") << "deleting" << false;
    QTest::newRow("paused") << "paused" << false;
    QTest::newRow("uploading") << "uploading" << false;
    QTest::newRow("up to date") << "" << true;
    QTest::newRow("disconnected") << "disconnected" << true;
    QTest::newRow("account full") << "full" << true;
    QTest::newRow("no such row") << "invalid" << false;
}

void MountpointModelTest::scanOfARowIsRefusedWhileItIsBusy()
{
    QFETCH(QString, make);
    QFETCH(bool, asked);
    m_model->ConnectedHTTP();
    pnMountPointItem *row = addFolder(QStringLiteral("Docs"));
    QVERIFY(row);
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("demo"));
    account.setCapacity(5000);
    account.setUsage(make == QLatin1String("full") ? 5000 : 300);
    m_model->AccountInfoChanged(account);
    if (make == QLatin1String("scanning"))
        row->setScanning(true);
    else if (make == QLatin1String("initializing"))
        row->setWaitingForFirstScan(true);
    else if (make == QLatin1String("deleting"))
        row->setDeleting(true);
    else if (make == QLatin1String("paused"))
        m_model->PausedApp();
    else if (make == QLatin1String("uploading"))
        m_masters.first()->addNewFiles(2, 20);
    else if (make == QLatin1String("disconnected"))
        m_model->DisconnectedHTTP();
    if (make == QLatin1String("uploading"))
        QTRY_COMPARE(row->state(), State::Uploading);

    QSignalSpy scans(m_model.get(), &pnMountPointModel::startScan);
    m_model->startScanofIndex(make == QLatin1String("invalid") ? QModelIndex() : m_model->index(0));
    QCOMPARE(scans.count(), asked ? 1 : 0);
    if (asked)
        QCOMPARE(scans.first(), (QList<QVariant>{row->mountpointId(), qint64(5000), account.usage()}));
}

QTEST_GUILESS_MAIN(MountpointModelTest)
#include "mountpointmodel.moc"
