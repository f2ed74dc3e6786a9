// Server deletes of vanished paths against the local service over TLS: strictly one request
// at a time at the tick's pace, file and folder rows removed after 200 or 404 (db/main.db and
// the service's store read by the sqlite3 command line), rows kept after 5xx, stalls and cuts,
// the guards that send nothing (folder not present, path back), and a scan → delete → rescan.
#include "pftpdeletequeue.h"

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pnsettings.h"
#include "pscanner.h"
#include "scandeleteevent.h"
#include "thequeue.h"

#include "backupservice.h"
#include "fullscan.h"
#include "plog.h"
#include "sqlitecli.h"
#include "sysinfo/fakesystemsource.h"
#include "sysinfo/folderpresence.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>
#include <vector>

// Named, not anonymous: the test class below holds these as members.
namespace serverdeletestest {

constexpr char kPassword[] = "delete pass";
constexpr char kDevice[] = "My PC";
constexpr int kTickMs = 100;
constexpr int kWaitMs = 60000;

const QByteArray kRootMount = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n";

// Counts the requests in flight and notes when each was sent.
class RecordingManager : public QNetworkAccessManager
{
public:
    int outstanding = 0;
    int maxOutstanding = 0;
    QList<qint64> sentAtMs;

    RecordingManager() { m_clock.start(); }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, request, data);
        sentAtMs << m_clock.elapsed();
        maxOutstanding = qMax(maxOutstanding, ++outstanding);
        connect(reply, &QNetworkReply::finished, this, [this] { --outstanding; });
        return reply;
    }

private:
    QElapsedTimer m_clock;
};

void writeFile(const QString &path, int bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qWarning("cannot write %s", qPrintable(path));
    file.write(QByteArray(bytes, 'x'));
}

}
using namespace serverdeletestest;

class ServerDeletesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void vanishedFilesGoOneAtATimeAtTheTicksPace();
    void aPathIsQueuedOnceUntilItsDeleteIsSent();
    void vanishedFolderGoesWithEverythingBelow();
    void deletesAreInTheFileWhenTheQueueIsIdle();
    void replyDecidesWhetherTheRowsGo_data();
    void replyDecidesWhetherTheRowsGo();
    void guards_data();
    void guards();
    void scanDeleteRescanEndToEnd();
    void factoryMakesTheInstanceTheControllerConnectsTo();

private:
    // The folder "Data" with a.txt, b.txt, c.txt (100, 200, 300 bytes), Old/x.txt and
    // Old/deep/y.txt (10 each) and z.tmp (1, never backed up), in db/main.db by a scan and on
    // the service.
    bool setUpFolder();
    bool scan(QList<scanDeleteEvent> *vanished = nullptr);
    bool drain();
    QString fileRows() const;
    QString folderRows() const;
    QString serviceEntries() const;
    QStringList deleteRequests();

    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto deletes XXXXXX")};
    Platform::FakeSystemSource m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installed;
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<RecordingManager> m_manager;
    std::unique_ptr<TheQueue> m_uploads;
    std::unique_ptr<PftpDeleteQueue> m_queue;
    QString m_user;
    QString m_data;
    QString m_folder;
    PNMPL m_row;
    int m_users = 0;
};

void ServerDeletesTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(m_tree.isValid());
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    m_system.mountInfoText = kRootMount;
    m_installed = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
}

void ServerDeletesTest::init()
{
    m_system.mountInfoText = kRootMount;
    m_system.fstabText.clear();
    m_user = QStringLiteral("deleter%1").arg(++m_users);
    QVERIFY(m_service->createAccount(m_user, QLatin1String(kPassword)));
    QVERIFY(backupservice::signIn(*m_service, m_user, QLatin1String(kPassword), QLatin1String(kDevice)));

    const QString run = QDir(m_tree.path()).canonicalPath() + QStringLiteral("/run %1").arg(m_users);
    m_data = run + QStringLiteral("/data");
    m_folder = run + QStringLiteral("/Data");
    QVERIFY(backupservice::freshDatabase(m_data));
    m_manager = std::make_unique<RecordingManager>();
    m_queue = std::make_unique<PftpDeleteQueue>(kTickMs);
    m_queue->setNetworkAccessManager(m_manager.get());
    m_queue->setTransferTimeout(3000);
}

void ServerDeletesTest::cleanup()
{
    m_queue.reset();
    m_uploads.reset();
    m_manager.reset();
    PNDAO::destroy();
}

bool ServerDeletesTest::setUpFolder()
{
    writeFile(m_folder + QStringLiteral("/a.txt"), 100);
    writeFile(m_folder + QStringLiteral("/b.txt"), 200);
    writeFile(m_folder + QStringLiteral("/c.txt"), 300);
    writeFile(m_folder + QStringLiteral("/Old/x.txt"), 10);
    writeFile(m_folder + QStringLiteral("/Old/deep/y.txt"), 10);
    writeFile(m_folder + QStringLiteral("/z.tmp"), 1);
    PNMPL row(QStringLiteral("Data"), m_folder, QLatin1String(kDevice));
    if (!PNDAO::insertMountpoint(row))
        return false;
    m_row = row;
    m_uploads = std::make_unique<TheQueue>();
    m_uploads->init(); // it follows the database's file deletions from here on
    m_uploads->loadMountpoints();
    // The broker's announcement reaches the delete queue through the event loop.
    QElapsedTimer waited;
    waited.start();
    while (!m_queue->hasMountpoint(row.id()) && waited.elapsed() < 10000)
        QTest::qWait(10);
    if (!m_queue->hasMountpoint(row.id())) {
        qWarning("the delete queue never heard of the folder");
        return false;
    }
    QJsonArray files;
    for (const char *rel : {"a.txt", "b.txt", "c.txt", "Old/x.txt", "Old/deep/y.txt", "z.tmp"}) {
        files.append(QJsonObject{{"device", kDevice}, {"mountpoint", "Data"}, {"path", rel}, {"content", "x"}});
    }
    if (!m_service->addFiles(m_user, files))
        return false;
    return scan();
}

bool ServerDeletesTest::scan(QList<scanDeleteEvent> *vanished)
{
    const auto collect = [this, vanished](PScanner &scanner) {
        connect(&scanner, &PScanner::deletedPath, this, [vanished](scanDeleteEvent event) {
            if (vanished)
                vanished->append(event);
        });
    };
    return scantest::runFullScan(m_uploads.get(), m_row.id(), m_row.name(), m_row.path(), collect);
}

bool ServerDeletesTest::drain()
{
    QElapsedTimer waited;
    waited.start();
    while ((m_queue->queuedCount() > 0 || m_queue->isBusy()) && waited.elapsed() < kWaitMs)
        QTest::qWait(20);
    QTest::qWait(50);
    return m_queue->queuedCount() == 0 && !m_queue->isBusy();
}

QString ServerDeletesTest::fileRows() const
{
    return sqliteCli(m_data + QStringLiteral("/db/main.db"),
                     QStringLiteral("SELECT pnc_name FROM pnt_fl ORDER BY pnc_name;"))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QString ServerDeletesTest::folderRows() const
{
    return sqliteCli(m_data + QStringLiteral("/db/main.db"),
                     QStringLiteral("SELECT pnc_name FROM pnt_folder ORDER BY pnc_name;"))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

// "dir/name:deleted" of the user's entries on the service.
QString ServerDeletesTest::serviceEntries() const
{
    return sqliteCli(m_service->dataDir() + QStringLiteral("/service.db"),
                     QStringLiteral("SELECT e.dir || '/' || e.name || ':' || e.deleted FROM entries e "
                                    "JOIN mountpoints m ON e.mountpoint_id = m.id JOIN devices d ON m.device_id = d.id "
                                    "JOIN users u ON d.user_id = u.id WHERE u.name = '%1' ORDER BY e.dir, e.name;")
                         .arg(m_user))
        .replace(QLatin1Char('\n'), QLatin1Char(' '));
}

QStringList ServerDeletesTest::deleteRequests()
{
    return backupservice::requestLines(*m_service);
}

// Faults caught: requests sent side by side or faster than the tick, a wrong address, rows
// left behind, totals that do not drop.
void ServerDeletesTest::vanishedFilesGoOneAtATimeAtTheTicksPace()
{
    QVERIFY(setUpFolder());
    PManagedMountpoint *master = m_uploads->master(m_row.id());
    QVERIFY(master);
    QTRY_COMPARE(master->bytes(), qint64(100 + 200 + 300 + 10 + 10)); // z.tmp is never backed up
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY(QFile::remove(m_folder + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(m_service->stall(QStringLiteral("*/a.txt"), 0.4, 1) > 0);
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(m_folder + QLatin1Char('/') + QLatin1String(name)),
                                                  m_row.id(), false));
    QVERIFY(drain());

    const QString base = QStringLiteral("POST /pfs/%1/My%20PC/Data/").arg(m_user);
    QCOMPARE(deleteRequests(), (QStringList{base + QStringLiteral("a.txt?dl=true 200"),
                                            base + QStringLiteral("b.txt?dl=true 200"),
                                            base + QStringLiteral("c.txt?dl=true 200")}));
    QCOMPARE(m_manager->maxOutstanding, 1);
    QCOMPARE(m_manager->sentAtMs.size(), 3);
    // The stalled first reply holds the second back; each send waits for a tick of its own.
    QVERIFY(m_manager->sentAtMs.at(1) - m_manager->sentAtMs.at(0) >= 400);
    QVERIFY(m_manager->sentAtMs.at(2) - m_manager->sentAtMs.at(1) >= kTickMs * 9 / 10);
    QCOMPARE(fileRows(), QStringLiteral("x.txt y.txt"));
    QCOMPARE(serviceEntries(), QStringLiteral("/Old:0 /a.txt:1 /b.txt:1 /c.txt:1 /z.tmp:0 Old/deep:0 "
                                              "Old/x.txt:0 Old/deep/y.txt:0"));
    QTRY_COMPARE(master->bytes(), qint64(10 + 10));
}

// Fault caught: every scan's report of a path still waiting (or on its way) queued again, so
// that churn sends more deletes than there are paths.
void ServerDeletesTest::aPathIsQueuedOnceUntilItsDeleteIsSent()
{
    QVERIFY(setUpFolder());
    for (const char *name : {"a.txt", "b.txt"})
        QVERIFY(QFile::remove(m_folder + QLatin1Char('/') + QLatin1String(name)));
    QVERIFY(QDir(m_folder + QStringLiteral("/Old")).removeRecursively());
    QVERIFY(m_service->stall(QStringLiteral("*/a.txt"), 0.5, 1) > 0);
    const auto report = [this](const char *name, bool isDir) {
        m_queue->addToDeleteQueue(
            scanDeleteEvent(QFileInfo(m_folder + QLatin1Char('/') + QLatin1String(name)), m_row.id(), isDir));
    };
    for (int scan = 0; scan < 3; ++scan) {
        report("a.txt", false);
        report("b.txt", false);
        report("Old", true);
    }
    QCOMPARE(m_queue->queuedCount(), 3);
    // a.txt on its way (its reply stalls), the others waiting: reported again, none is added.
    QTRY_VERIFY_WITH_TIMEOUT(m_queue->isBusy(), kWaitMs);
    report("a.txt", false);
    report("b.txt", false);
    report("Old", true);
    QCOMPARE(m_queue->queuedCount(), 2);
    QVERIFY(drain());
    const QString base = QStringLiteral("POST /pfs/%1/My%20PC/Data/").arg(m_user);
    QCOMPARE(deleteRequests(), (QStringList{base + QStringLiteral("a.txt?dl=true 200"),
                                            base + QStringLiteral("b.txt?dl=true 200"),
                                            base + QStringLiteral("Old?dlDir=true 200")}));
    // Once sent, a path may be queued again: a later report is a new delete.
    writeFile(m_folder + QStringLiteral("/a.txt"), 1);
    QVERIFY(scan());
    QVERIFY(QFile::remove(m_folder + QStringLiteral("/a.txt")));
    report("a.txt", false);
    QCOMPARE(m_queue->queuedCount(), 1);
}

void ServerDeletesTest::vanishedFolderGoesWithEverythingBelow()
{
    QVERIFY(setUpFolder());
    QVERIFY(QDir(m_folder + QStringLiteral("/Old")).removeRecursively());
    QList<scanDeleteEvent> vanished;
    QVERIFY(scan(&vanished));
    QCOMPARE(vanished.size(), 1);
    QVERIFY(vanished.constFirst().isDir());
    m_queue->addToDeleteQueue(vanished.constFirst());
    QVERIFY(drain());

    QCOMPARE(deleteRequests(), QStringList{QStringLiteral("POST /pfs/%1/My%20PC/Data/Old?dlDir=true 200").arg(m_user)});
    QCOMPARE(fileRows(), QStringLiteral("a.txt b.txt c.txt"));
    QVERIFY2(!folderRows().contains(QLatin1String("Old")) && !folderRows().contains(QLatin1String("deep")),
             qPrintable(folderRows()));
    QCOMPARE(serviceEntries(), QStringLiteral("/Old:1 /a.txt:0 /b.txt:0 /c.txt:0 /z.tmp:0 Old/deep:1 "
                                              "Old/x.txt:1 Old/deep/y.txt:1"));
}

// The reply can be handled while this thread holds the store's transaction, as a scan does
// when it handles its thread's events between folders. The rows must be in the file (read by
// the sqlite3 command line) by the time the queue is idle again, not at the writer's next
// commit; and the writer's own slice goes on.
// The rows are in the file for another process as soon as the queue goes idle, while the
// store's other threads (the engine thread, the uploaders) keep their connections open.
void ServerDeletesTest::deletesAreInTheFileWhenTheQueueIsIdle()
{
    // A slow tick leaves a wide gap between the end of one delete and the next request, so
    // that a busy machine cannot make the test miss an idle moment.
    m_queue = std::make_unique<PftpDeleteQueue>(1500);
    m_queue->setNetworkAccessManager(m_manager.get());
    m_queue->setTransferTimeout(3000);
    QVERIFY(setUpFolder());
    QVERIFY(QDir(m_folder + QStringLiteral("/Old")).removeRecursively());
    QVERIFY(QFile::remove(m_folder + QStringLiteral("/a.txt")));
    constexpr int kIdleThreads = 2;
    QSemaphore opened;
    QSemaphore release;
    std::vector<std::unique_ptr<QThread>> idle;
    const QString b = PNFL::pathHash(m_folder, QStringLiteral("b.txt"));
    for (int i = 0; i < kIdleThreads; ++i) {
        idle.emplace_back(QThread::create([&] {
            PNDAO::selectFileByHash(b);
            PNDAO::selectMountpoints();
            opened.release();
            release.acquire();
        }));
        idle.back()->start();
    }
    const auto endIdle = qScopeGuard([&] {
        release.release(kIdleThreads);
        for (const auto &thread : idle)
            thread->wait(kWaitMs);
    });
    QVERIFY(opened.tryAcquire(kIdleThreads, kWaitMs));
    m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(m_folder + QStringLiteral("/Old")), m_row.id(), true));
    m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(m_folder + QStringLiteral("/a.txt")), m_row.id(), false));
    QStringList seenIdle;
    QStringList foldersSeenIdle;
    for (int sent = 1; sent <= 2; ++sent) {
        QTRY_COMPARE_WITH_TIMEOUT(m_manager->sentAtMs.size(), sent, kWaitMs);
        QTRY_VERIFY_WITH_TIMEOUT(!m_queue->isBusy(), kWaitMs);
        seenIdle << fileRows();
        foldersSeenIdle << folderRows();
    }
    QCOMPARE(seenIdle, (QStringList{QStringLiteral("a.txt b.txt c.txt"), QStringLiteral("b.txt c.txt")}));
    for (const QString &folders : qAsConst(foldersSeenIdle))
        QVERIFY2(!folders.contains(QLatin1String("Old")) && !folders.contains(QLatin1String("deep")), qPrintable(folders));
}

void ServerDeletesTest::replyDecidesWhetherTheRowsGo_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("rowsGo");
    QTest::addColumn<QString>("logged");

    QTest::newRow("404: already gone") << "404" << true << "Delete successful";
    QTest::newRow("500") << "500" << false << "Could not delete path %1 ... HTTP:500 - ";
    QTest::newRow("stall") << "stall" << false << "Could not delete path %1 ... HTTP:0 - ";
    QTest::newRow("cut") << "cut" << false << "Could not delete path %1 ... HTTP:";
}

// Faults caught: rows dropped although the service still holds the file (it would never be
// deleted there), a queue that stops after a failure.
void ServerDeletesTest::replyDecidesWhetherTheRowsGo()
{
    QFETCH(QString, fault);
    QFETCH(bool, rowsGo);
    QFETCH(QString, logged);

    QVERIFY(setUpFolder());
    const QString a = m_folder + QStringLiteral("/a.txt");
    QVERIFY(QFile::remove(a));
    QVERIFY(QFile::remove(m_folder + QStringLiteral("/b.txt")));
    if (fault == QLatin1String("404"))
        QVERIFY(m_service->failWithStatus(QStringLiteral("*/a.txt"), 404, 1) > 0);
    else if (fault == QLatin1String("500"))
        QVERIFY(m_service->failWithStatus(QStringLiteral("*/a.txt"), 500, 1) > 0);
    else if (fault == QLatin1String("stall"))
        QVERIFY(m_service->stall(QStringLiteral("*/a.txt"), 30, 1) > 0);
    else
        QVERIFY(m_service->cutAfter(QStringLiteral("*/a.txt"), 0, 1) > 0);

    plog::Capture log;
    m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(a), m_row.id(), false));
    m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(m_folder + QStringLiteral("/b.txt")), m_row.id(), false));
    QVERIFY(drain());

    QVERIFY2(log.contains(QString(logged).replace(QLatin1String("%1"), a)), qPrintable(log.lines().join('\n')));
    QCOMPARE(fileRows().contains(QLatin1String("a.txt")), !rowsGo);
    // The queue goes on: the next entry is deleted all the same.
    QVERIFY(!fileRows().contains(QLatin1String("b.txt")));
    // Counted as sent: the service records a stalled request only when it ends.
    QCOMPARE(m_manager->sentAtMs.size(), 2);
    if (!rowsGo) {
        // The next scan reports the path again.
        QList<scanDeleteEvent> vanished;
        QVERIFY(scan(&vanished));
        QCOMPARE(vanished.size(), 1);
        QCOMPARE(vanished.constFirst().absoluteFilePath(), a);
    }
}

void ServerDeletesTest::guards_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("path"); // below the backup folder
    QTest::addColumn<bool>("isDir");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("logged");

    QTest::newRow("no copy of the folder") << "unknown folder" << "a.txt" << false << false << "";
    QTest::newRow("folder path gone") << "folder gone" << "a.txt" << false << false
                                      << "Mountpoint Data is not active, so skipping delete of ";
    QTest::newRow("its mount gone") << "unmounted" << "a.txt" << false << false
                                    << "Mountpoint Data is not active, so skipping delete of ";
    // Not in fstab, unmounted while the program was stopped: only the identity stored with
    // the folder tells that the empty directory is not the folder.
    QTest::newRow("its mount gone while stopped") << "unmounted at start" << "a.txt" << false << false
                                                  << "Mountpoint Data is not active, so skipping delete of ";
    QTest::newRow("fstab mount not mounted") << "fstab" << "a.txt" << false << false
                                             << "Mountpoint Data is not active, so skipping delete of ";
    QTest::newRow("file came back") << "" << "a.txt" << false << false
                                    << "Fiule exists and is not excluded so won't delete ";
    QTest::newRow("folder came back") << "" << "Old" << true << false
                                      << "Path exists and is not excluded so won't delete ";
    QTest::newRow("file now excluded") << "" << "z.tmp" << false << true << "Delete going... ";
    QTest::newRow("hidden file, hidden not backed up") << "" << ".h" << false << true << "Delete going... ";
    QTest::newRow("path outside the folder") << "outside" << "../Elsewhere/f.txt" << false << false
                                             << "No service address for ";
}

// Faults caught: a whole backup deleted on the service while its drive is unplugged (an empty
// mount directory stays), a file deleted although it came back, an excluded or hidden file
// kept on the service, a delete that addresses a path of another folder.
void ServerDeletesTest::guards()
{
    QFETCH(QString, situation);
    QFETCH(QString, path);
    QFETCH(bool, isDir);
    QFETCH(bool, sent);
    QFETCH(QString, logged);

    const bool atStart = situation == QLatin1String("unmounted at start");
    if (atStart)
        situation = QStringLiteral("unmounted");
    if (situation == QLatin1String("unmounted") || situation == QLatin1String("fstab")) {
        // The folder is a drive of its own, mounted while the queue first hears of it.
        const QString point = m_folder;
        QDir().mkpath(point);
        m_system.mountInfoText = kRootMount + QStringLiteral("50 22 8:33 / %1 rw - ext4 /dev/sdc1 rw\n")
                                                  .arg(QString(point).replace(QLatin1Char(' '), QLatin1String("\\040")))
                                                  .toUtf8();
        if (situation == QLatin1String("fstab"))
            m_system.fstabText = QStringLiteral("/dev/sdc1 %1 ext4 defaults 0 2\n")
                                     .arg(QString(point).replace(QLatin1Char(' '), QLatin1String("\\040")))
                                     .toUtf8();
    }
    QVERIFY(setUpFolder());
    const QString full = QDir::cleanPath(m_folder + QLatin1Char('/') + path);
    qint64 mountpointId = m_row.id();
    if (situation == QLatin1String("unknown folder"))
        mountpointId = m_row.id() + 100;
    else if (situation == QLatin1String("folder gone"))
        QVERIFY(QDir(m_folder).removeRecursively());
    else if (situation == QLatin1String("unmounted")) {
        m_system.mountInfoText = kRootMount; // the directory stays behind, its files on the drive
        if (atStart) {
            // A new process, which remembers nothing of the drives seen in the last run, and
            // the files went with the drive: only the mount directory is left, empty.
            Platform::FolderPresence::forgetAll();
            QVERIFY(QDir(m_folder).removeRecursively());
            QVERIFY(QDir().mkpath(m_folder));
        }
    } else if (path == QLatin1String(".h"))
        writeFile(full, 1);
    else if (situation == QLatin1String("fstab")) {
        m_system.mountInfoText = kRootMount;
        Platform::FolderPresence::forgetAll(); // fstab alone tells
    }

    plog::Capture log;
    m_queue->addToDeleteQueue(scanDeleteEvent(QFileInfo(full), mountpointId, isDir));
    QVERIFY(drain());
    QCOMPARE(m_manager->sentAtMs.size(), sent ? 1 : 0);
    if (!logged.isEmpty())
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    if (sent)
        QVERIFY(!fileRows().contains(QFileInfo(full).fileName()));
}

// Fault caught: any break between the scanner's report and the service's state.
void ServerDeletesTest::scanDeleteRescanEndToEnd()
{
    QVERIFY(setUpFolder());
    QVERIFY(QFile::remove(m_folder + QStringLiteral("/c.txt")));
    QVERIFY(QDir(m_folder + QStringLiteral("/Old")).removeRecursively());
    QList<scanDeleteEvent> vanished;
    QVERIFY(scan(&vanished));
    for (const scanDeleteEvent &event : qAsConst(vanished))
        QMetaObject::invokeMethod(m_queue.get(), "addToDeleteQueue", Qt::QueuedConnection,
                                  Q_ARG(scanDeleteEvent, event));
    QTRY_COMPARE_WITH_TIMEOUT(deleteRequests().size(), 2, kWaitMs);
    QVERIFY(drain());

    QCOMPARE(serviceEntries(), QStringLiteral("/Old:1 /a.txt:0 /b.txt:0 /c.txt:1 /z.tmp:0 Old/deep:1 "
                                              "Old/x.txt:1 Old/deep/y.txt:1"));
    QCOMPARE(fileRows(), QStringLiteral("a.txt b.txt"));
    vanished.clear();
    QVERIFY(scan(&vanished));
    QCOMPARE(vanished.size(), 0);
}

void ServerDeletesTest::factoryMakesTheInstanceTheControllerConnectsTo()
{
    QVERIFY(PftpDeleteQueue::installFactory());
    pftpExec *exec = pftpExec::instance();
    QVERIFY(qobject_cast<PftpDeleteQueue *>(exec));
    QVERIFY(exec->metaObject()->indexOfSlot("addToDeleteQueue(scanDeleteEvent)") >= 0);
    // Once made, the instance stays what it is.
    QVERIFY(!PftpDeleteQueue::installFactory());
    QCOMPARE(pftpExec::instance(), exec);
}

QTEST_GUILESS_MAIN(ServerDeletesTest)
#include "serverdeletes.moc"
