// The controller's adapters under the service client's tasks, against a real backup
// database and the real engine components: the start-up check of the backup folders, the
// deletion of one of two folders whose names share a prefix (against the local service),
// and the local lookup of file contents by checksum.
#include "controller/components.h"
#include "pftpdeletequeue.h"
#include "controller/serviceadapters.h"

#include "../../backup/scan/dobackupconfirmtask.h"
#include "../../backup/scan/pbackupscheduler.h"
#include "../../backup/scan/pscanmanager.h"
#include "../../client/deletemountpointtask.h"
#include "../../client/requestidentity.h"
#include "../../client/reuploadtask.h"
#include "../../client/startuptasks.h"
#include "../../client/taskconfig.h"
#include "pexcludelist.h"
#include "../../upload/puploader.h"
#include "../../upload/thequeue.h"
#include "pmanagedmountpointmapper.h"
#include "../backup/db/dbfixture.h"
#include "../client/servicenetwork.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "settingsfixture.h"

#include "localservice.h"
#include "pndao.h"
#include "plog.h"

#include <QNetworkAccessManager>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {
// The same device name goes into the service's file and into the local backup folder rows, so the
// deletion case's device and folder name match on both sides.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
const QString kDevice = QStringLiteral("My PC");
}

// The service, the engine thread and the components are set up once and shared by all cases; the
// database and the network manager are renewed for each case. State kept in singletons therefore
// carries over from one case to the next.
class ServiceAdaptersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void localCheckWritesBackPresentFolders();
    void deletionRemovesOnlyThatFolder();
    void checksumLookupPrefersBackupDatabase();
    void deviceCheckRowRunsTheCheck();

private:
    // A backup folder row with everything the deletion must clear: two files (one in a
    // sub-folder), their queued uploads and the folder-tree rows.
    qint64 addBackupFolder(const QString &name, const QString &path);
    QString rows(const QString &sql) const { return m_db->query(sql); }

    // Handed to the upload and backup components at init. It must be stopped before this object
    // goes, since Qt aborts when a running QThread is destroyed.
    QThread m_engine;
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<dbtest::Fixture> m_db;
    // Replaced for each case; tasks in the cases borrow it and are gone before cleanup() deletes
    // it.
    QNetworkAccessManager *m_manager = nullptr;
};

void ServiceAdaptersTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    PNSettings::instance()->setAppDirLocationHint(AppDataRoaming);
    QVERIFY(QDir().mkpath(dataFolderPath()));
    new Pelto::ApplicationState;
    // With the lowest level let through, a text absent from a captured log was not logged, rather
    // than filtered out by level.
    plog::setLevel(plog::Level::Trace);

    m_engine.start();
    QVERIFY(!initUploadComponent(&m_engine).failed);
    QVERIFY(PftpDeleteQueue::installFactory());
    QVERIFY(!initBackupComponents(&m_engine).failed);
    // Installing twice changes nothing.
    Pelto::installServiceAdapters();
    Pelto::installServiceAdapters();

    QVERIFY(trustOnlyTheBuildsCa());
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    QVERIFY(m_service->createAccount(kUser, kPassword));
    // One file under My PC/Photos gives the service the folder that the deletion case asks it to
    // remove.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{{"device", kDevice}, {"mountpoint", "Photos"},
                                                              {"path", "a.jpg"}, {"content", "x"}}}));
    PFTP::TaskConfig config;
    // The address is read only after start() has succeeded; the task configuration and the request
    // identity must both get this same one.
    config.server = m_service->baseUrl();
    config.user = kUser;
    QVERIFY(PFTP::configure(config));
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    PFTP::setDeleteMountpointTiming({20, 20, 5000});
}

void ServiceAdaptersTest::cleanupTestCase()
{
    m_engine.quit();
    // quit() only asks the event loop to end; wait() blocks until the thread has really finished,
    // so the member can be destroyed.
    m_engine.wait();
}

void ServiceAdaptersTest::init()
{
    // The fixture comes before PNDAO::init(), which runs again for each case because cleanup()
    // drops the previous database.
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_manager = new QNetworkAccessManager(this);
}

void ServiceAdaptersTest::cleanup()
{
    // Deleted by hand because its parent, the test object, lives through all cases and would
    // otherwise collect one manager per case.
    delete m_manager;
    m_manager = nullptr;
    m_db.reset();
}

// Returns the new backup folder's id, or -1 at the first insert that fails. Rows written before a
// failure stay until the fixture is dropped.
qint64 ServiceAdaptersTest::addBackupFolder(const QString &name, const QString &path)
{
    PNMPL mpl(name, path, kDevice);
    if (!PNDAO::insertMountpoint(mpl))
        return -1;
    // A tree row holds the parent path and the name apart: for /x/Photos the top row is /x plus
    // Photos, and its child is /x/Photos plus sub.
    const QFileInfo folder(path);
    PNDFolder top = dbtest::folderRow(folder.path(), folder.fileName(), -1);
    PNDFolder sub = dbtest::folderRow(path, QStringLiteral("sub"), -1);
    if (PNDAO::insertFolder(top) < 0)
        return -1;
    // The parent's id exists only once the top row is inserted, so the two inserts cannot change
    // places.
    sub.setParentId(top.id());
    if (PNDAO::insertFolder(sub) < 0)
        return -1;
    // Each file names its backup folder and its tree row by id: a.jpg hangs on the top folder,
    // b.jpg on sub.
    const PNFL files[] = {dbtest::fileRow(path, QStringLiteral("a.jpg"), 10, mpl.id(), {{"folderid", top.id()}}),
                          dbtest::fileRow(path + QStringLiteral("/sub"), QStringLiteral("b.jpg"), 20, mpl.id(),
                                          {{"folderid", sub.id()}})};
    // Each file is stored and also queued, so one call leaves two rows in pnt_fl and two in
    // pnt_flq.
    for (const PNFL &file : files) {
        if (!PNDAO::insertFile(file) || !PNDAO::insertQueuedFile(PNFLq(QStringLiteral("MOD"), file)))
            return -1;
    }
    return mpl.id();
}

void ServiceAdaptersTest::localCheckWritesBackPresentFolders()
{
    const QString present = m_db->dataFolder() + QStringLiteral("/Present");
    // Only this directory is created. Both rows start as network folders, so the directory's
    // presence on disk is what decides which one becomes normal with 127.0.0.1.
    QVERIFY(QDir().mkpath(present));
    PNMPL here(QStringLiteral("Here"), present, kDevice);
    here.setType(QStringLiteral("network"));
    here.setIp(QStringLiteral("10.0.0.1"));
    // 42 here and 7 below are recognisable values that show whether writing the row back keeps its
    // file count.
    here.setFiles(42);
    PNMPL gone(QStringLiteral("Gone"), m_db->dataFolder() + QStringLiteral("/Gone"), kDevice);
    gone.setType(QStringLiteral("network"));
    gone.setIp(QStringLiteral("10.0.0.9"));
    gone.setFiles(7);
    QVERIFY(PNDAO::insertMountpoint(here));
    QVERIFY(PNDAO::insertMountpoint(gone));
    // The counter is not reset between cases, so the check below compares against this starting
    // value and expects exactly one more load.
    const int loads = TheQueue::loadMountpointsCount();

    PFTP::LoadMountpointInfo task(m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(5000));
    QVERIFY(task.isSuccess());

    // Only type and ip change; the row's other columns are written back as they were.
    QCOMPARE(rows(QStringLiteral("SELECT pnc_name, pnc_path, pnc_device, pnc_files, pnc_type, pnc_ip "
                                 "FROM pnt_mpl ORDER BY pnc_id;")),
             QStringLiteral("Here|%1|My PC|42|normal|127.0.0.1\nGone|%2/Gone|My PC|7|network|10.0.0.9")
                 .arg(present, m_db->dataFolder()));
    // The queue loads the rows on its own thread: one master per backup folder.
    QTRY_COMPARE(TheQueue::loadMountpointsCount(), loads + 1);
    QVERIFY(PManagedMountpointMapper::instance()->hasMaster(here.id()));
    QVERIFY(PManagedMountpointMapper::instance()->hasMaster(gone.id()));
}

void ServiceAdaptersTest::deletionRemovesOnlyThatFolder()
{
    // Photos is a plain string prefix of Photos2. Matching paths without the following slash would
    // take the second folder's rows, rules and watch as well.
    const QString root = m_db->dataFolder() + QStringLiteral("/x");
    const QString photos = root + QStringLiteral("/Photos");
    const QString photos2 = root + QStringLiteral("/Photos2");
    // A system folder below the deleted folder keeps its rule.
    const QString systemFolder = photos + QStringLiteral("/.cache");
    QVERIFY(QDir().mkpath(systemFolder));
    const QByteArray cacheHome = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(systemFolder));
    // The guard also runs when a failing QVERIFY returns early, so later cases don't inherit the
    // changed cache folder.
    auto restoreCacheHome = qScopeGuard([cacheHome] { qputenv("XDG_CACHE_HOME", cacheHome); });

    const qint64 photosId = addBackupFolder(QStringLiteral("Photos"), photos);
    const qint64 photos2Id = addBackupFolder(QStringLiteral("Photos2"), photos2);
    QVERIFY(photosId > 0 && photos2Id > 0);
    for (const QString &rule : {photos + QStringLiteral("/raw"), photos2 + QStringLiteral("/raw"), systemFolder})
        QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), rule, true)));
    // A wildcard rule below the deleted folder: it must not show up among the adapter's path
    // exclusions.
    QVERIFY(PNDAO::insertExclude(ExcludeRule(QStringLiteral("wildcard"), photos + QStringLiteral("/*.tmp"), true)));

    // The pending list as the controller loads it at start.
    PExcludeList *pending = PExcludeList::instance();
    // The list is a singleton that outlives each case's database, so old entries are cleared
    // before it is filled from the new one.
    for (const QString &path : pending->exclusions())
        pending->removeExclusion(path);
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (rule.type == QLatin1String("path"))
            pending->addExclusion(rule.string);
    }
    PBackupScheduler *scheduler = backupSchedulerInstance();
    scheduler->startWatchingPath(photos);
    scheduler->startWatchingPath(photos2);

    // Three of the four stored rules are expected, in the order they were inserted; the wildcard
    // rule is left out.
    QCOMPARE(Pelto::mountpointDeletionAdapter()->pathExclusions(),
             (QStringList{photos + QStringLiteral("/raw"), photos2 + QStringLiteral("/raw"), systemFolder}));
    QCOMPARE(Pelto::mountpointDeletionAdapter()->components(),
             (QList<QObject *>{scanManagerInstance(), uploadQueueInstance(), uploaderInstance()}));

    // As the controller wires it: a commit rewrites the stored path rules.
    connect(pending, &PExcludeList::exclusionsUpdated, PNDAO::instance(), &PNDAO::updateExcludesSlot,
            Qt::UniqueConnection);
    QSignalSpy committed(pending, &PExcludeList::exclusionsUpdated);
    QSignalSpy removed(PNDAO::instance(), &PNDAO::mountpointRemoved);
    // Capturing starts before the task does, so the later check for the folder error covers the
    // whole run.
    plog::Capture log;
    PFTP::DeleteMountpointTask task(kDevice, QStringLiteral("Photos"), photos, m_manager);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    // Forgetting earlier requests makes the count of 1 below mean that the deletion itself sent a
    // single request.
    QVERIFY(m_service->clearRequests());
    QVERIFY(task.start());
    QVERIFY(done.wait(20000));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QCOMPARE(m_service->requests().size(), 1);
    QVERIFY(!log.contains(QStringLiteral("DeleteMountPoint.removefoldererror")));

    // With a kept id of 2, the queries below must give 2|Photos2, then 2|a.jpg and 2|b.jpg on
    // separate lines.
    const QString keep = QString::number(photos2Id);
    QCOMPARE(rows(QStringLiteral("SELECT pnc_id, pnc_name FROM pnt_mpl;")), keep + QStringLiteral("|Photos2"));
    QCOMPARE(rows(QStringLiteral("SELECT pnc_mp, pnc_name FROM pnt_fl ORDER BY pnc_name;")),
             QStringLiteral("%1|a.jpg\n%1|b.jpg").arg(keep));
    QCOMPARE(rows(QStringLiteral("SELECT pnc_mp, pnc_name FROM pnt_flq ORDER BY pnc_name;")),
             QStringLiteral("%1|a.jpg\n%1|b.jpg").arg(keep));
    QCOMPARE(rows(QStringLiteral("SELECT pnc_path || '/' || pnc_name FROM pnt_folder ORDER BY pnc_id;")),
             photos2 + QLatin1Char('\n') + photos2 + QStringLiteral("/sub"));
    // Removing the same tree again reports NoTree, which shows that its rows are gone and that an
    // absent tree has a result of its own.
    QCOMPARE(Pelto::mountpointDeletionAdapter()->removeFolderTree(photos),
             PFTP::MountpointDeletionStore::NoTree);

    // The removal announces the whole row, not just its id.
    QTRY_COMPARE(removed.count(), 1);
    const PNMPL gone = removed.first().first().value<PNMPL>();
    QCOMPARE(gone.id(), photosId);
    QCOMPARE(gone.path(), photos);

    // Photos/raw has gone, while the system folder's rule stays although its path also lies below
    // Photos.
    QCOMPARE(pending->exclusions(), (QStringList{photos2 + QStringLiteral("/raw"), systemFolder}));
    QTRY_COMPARE(committed.count(), 1);
    QCOMPARE(committed.first().first().toStringList(), (QStringList{photos2 + QStringLiteral("/raw"), systemFolder}));
    QStringList stored{photos2 + QStringLiteral("/raw"), systemFolder};
    // The query sorts by text, the list by insertion. After the common prefix Photos, '/' sorts
    // before '2', so the .cache rule comes first here but second in the pending list.
    stored.sort();
    QTRY_COMPARE(rows(QStringLiteral("SELECT pnc_string FROM pnt_excludes WHERE pnc_type = 'path' ORDER BY pnc_string;")),
                 stored.join(QLatin1Char('\n')));
    // Folders announced earlier are watched too; of these two only the kept one stays.
    QVERIFY(!scheduler->watchedPaths().contains(photos));
    QVERIFY(scheduler->watchedPaths().contains(photos2));
}

void ServiceAdaptersTest::checksumLookupPrefersBackupDatabase()
{
    const QString known = QStringLiteral("0123456789abcdef0123456789abcdef");
    QVERIFY(PNDAO::insertFile(dbtest::fileRow(QStringLiteral("/home/a/Photos"), QStringLiteral("a.jpg"), 10, 1,
                                              {{"chksum", known}})));
    plog::Capture log;
    // This logged text is the only sign the case has that the sync side was asked, so it must
    // match the logged wording exactly.
    const QString syncAsked = QStringLiteral("TODO: start at a better time");

    // The backup database's answer is taken without asking the sync side.
    QCOMPARE(Pelto::localPathForChecksum(known), QStringLiteral("/home/a/Photos/a.jpg"));
    // This check has to come before the second lookup, because the capture keeps collecting and
    // that lookup logs the text.
    QVERIFY(!log.contains(syncAsked));

    // No backed-up file: the sync side is asked, which first brings up its component.
    QCOMPARE(Pelto::localPathForChecksum(QStringLiteral("ffffffffffffffffffffffffffffffff")), QString());
    QVERIFY(log.contains(syncAsked));
}

// The server-assigned task table has the device check's row, and the check it makes runs: with
// no backup folder it passes at once, asks the service nothing and leaves no database behind.
void ServiceAdaptersTest::deviceCheckRowRunsTheCheck()
{
    // The whole key list is compared, so adding or removing a server task also means changing this
    // line.
    QCOMPARE(PFTP::clientTaskHandlers().keys(), (QStringList{"DEVICE_CHECK", "UPLOAD_CHECKSUMS"}));
    // The chain becomes the parent of the check and deletes it at the end of the case; the check
    // must not be deleted here too.
    PFTP::ReUploadTask chain(m_manager);
    PFTP::PftpTask *check = PFTP::clientTaskHandlers().value(QStringLiteral("DEVICE_CHECK"))(
        QStringLiteral("token-1"), m_manager, &chain);
    QVERIFY(qobject_cast<PFTP::DoBackupConfirmTask *>(check));
    QCOMPARE(check->parent(), &chain);
    QCOMPARE(check->authToken(), QStringLiteral("token-1"));
    QSignalSpy done(check, &PFTP::PftpTask::completed);
    QVERIFY(check->start());
    // Completion must not be signalled from inside start(), even when there is nothing to do;
    // callers can count on it arriving later through the event loop.
    QVERIFY(done.isEmpty());
    QVERIFY(done.wait(5000));
    QVERIFY2(check->isSuccess(), qPrintable(check->errorString()));
    QVERIFY(!QFile::exists(dataFolderPath() + QStringLiteral("/db/bcmp.db")));
    // One more pass of the event loop lets a second completed signal arrive, which the count of 1
    // would then expose.
    QTest::qWait(0);
    QCOMPARE(done.count(), 1);
}

// All cases run in this one process in the order of their declaration, sharing the components that
// initTestCase() installed.
QTEST_MAIN(ServiceAdaptersTest)
#include "serviceadapters.moc"
