// The device check against the local service over TLS: the three requests on the wire, the
// revisions it sets in db/main.db and the progress it keeps in db/bcmp.db (both read by the
// sqlite3 command line), the report as Python's parse_qs and json.loads read it, and the
// service's faults (5xx, cuts, stalls, 430, broken lists).
#include "backupconfirmdb.h"
#include "dobackupconfirmmountpointtask.h"
#include "dobackupconfirmtask.h"
#include "localrowreader.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pnsettings.h"
#include "pscanner.h"
#include "reuploadtask.h"
#include "thequeue.h"

#include "../db/dbfixture.h"
#include "fullscan.h"
#include "scanfixture.h"
#include "plog.h"
#include "servicefixture.h"
#include "sqlitecli.h"

#include <QDir>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QSemaphore>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <memory>

using PFTP::DoBackupConfirmMountpointTask;
using PFTP::DoBackupConfirmTask;

namespace {

constexpr char kPassword[] = "s3cret pass";
constexpr char kDevice[] = "LAPTOP";
constexpr int kRunTimeoutMs = 120000;

// Reads every report body the service received as parse_qs and json.loads do: one line per
// folder "name|total|totalbytes|deleted|deletedbytes|missing|missingbytes", then "quoted" when
// every statistic was a quoted decimal number.
const char kReportReader[] = R"PY(
import json, sys
from urllib.parse import parse_qs
out = []
for report in json.load(sys.stdin)["reports"]:
    form = parse_qs(report["raw"], strict_parsing=True, keep_blank_values=True)
    stats = json.loads(form["stats"][0])
    out.append("user=%s device=%s" % (stats["username"], stats["device"]))
    quoted = True
    for m in stats["mountpoints"]:
        s = m["Stats"]
        quoted = quoted and all(isinstance(v, str) and v.isdigit() for v in s.values()) and len(s) == 7
        out.append("|".join([m["Name"]] + [s[k] for k in ("total", "totalbytes", "deleted", "deletedbytes",
                                                           "missing", "missingbytes")]))
    out.append("quoted" if quoted else "NOT QUOTED")
print(json.dumps(out))
)PY";

QStringList python(const char *script, const QByteArray &input)
{
    QProcess process;
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(script)});
    if (!process.waitForStarted(10000))
        return {QStringLiteral("python3 did not start")};
    process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    const QJsonDocument doc = QJsonDocument::fromJson(process.readAllStandardOutput());
    if (!doc.isArray())
        return {QStringLiteral("python3 failed: ") + QString::fromUtf8(process.readAllStandardError())};
    QStringList lines;
    for (const QJsonValue &v : doc.array())
        lines << v.toString();
    return lines;
}

// Holds the thread of an object inside one call until released (at the latest after
// `giveUpMs`, so that a thread of the test waiting for it cannot hang for good), so that
// work for it piles up. The held call shares its state, which outlives this object.
class ThreadHold
{
public:
    explicit ThreadHold(QObject *onThread, int giveUpMs = -1) : m_state(std::make_shared<State>())
    {
        QMetaObject::invokeMethod(
            onThread,
            [state = m_state, giveUpMs] {
                state->holding = true;
                state->gate.tryAcquire(1, giveUpMs);
                state->holding = false;
            },
            Qt::QueuedConnection);
    }
    ~ThreadHold() { release(); }
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_state->gate.release();
        }
    }
    bool isHolding() const { return m_state->holding; }

private:
    struct State
    {
        QSemaphore gate;
        std::atomic<bool> holding{false};
    };
    std::shared_ptr<State> m_state;
    bool m_released = false;
};

// Lets what is still on its way between this thread and `other` arrive: each round waits
// until `other` has handled what was posted to it, then handles here what came back.
void settle(QThread *other, int rounds = 20)
{
    QObject there;
    there.moveToThread(other);
    for (int i = 0; i < rounds; ++i) {
        QMetaObject::invokeMethod(&there, [] {}, Qt::BlockingQueuedConnection);
        QCoreApplication::processEvents();
    }
}

// The backup database's object answers on an engine thread of its own, as in the program,
// until the end of the scope.
class EngineThread
{
public:
    EngineThread()
    {
        m_thread.start();
        PNDAO::instance()->moveToThread(&m_thread);
    }
    ~EngineThread()
    {
        QMetaObject::invokeMethod(
            PNDAO::instance(), [] { PNDAO::instance()->moveToThread(qApp->thread()); },
            Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait(10000);
    }
    QThread *thread() { return &m_thread; }

private:
    QThread m_thread;
};

}

class DeviceCheckTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void checksEveryFolderThenReportsOnce();
    void rescanQueuesWhatTheServiceLacks();
    void namesArriveIntact();
    void failedFolderIsCheckedAgainNextRun_data();
    void failedFolderIsCheckedAgainNextRun();
    void partOfAFailedListIsNeverCompared_data();
    void partOfAFailedListIsNeverCompared();
    void noFolderSendsNothingAndRemovedFoldersAreDropped();
    void busyServerIsAskedAgain_data();
    void busyServerIsAskedAgain();
    void longListsMoveToTheDatabase_data();
    void longListsMoveToTheDatabase();
    void spoolsToDiskWhenTheDatabaseFallsBehind();
    void lookupsLeaveTheThreadOfTheCheckFree();
    void theListIsParsedOffTheThreadOfTheCheck();
    void manyLocalRowsAreWalkedInChunks_data();
    void manyLocalRowsAreWalkedInChunks();
    void localRowsAreReadOnTheDatabaseObjectsThread();
    void brokenListFailsOnlyItsFolder();
    void destroyingTheCheckMidwayClosesCleanly();

private:
    PNMPL addFolder(const QString &name, const QString &path, bool onService = true);
    bool addLocal(const PNMPL &folder, const QString &rel, qint64 size);
    bool addRemote(const QString &folder, const QString &rel, qint64 size, bool deleted = false);
    bool generateRemote(const QString &folder, int count, int deletedEvery = 0);
    bool generateLocal(const PNMPL &folder, int count);
    // The folder Docs against `remote` paths on the service: f0 is deleted there (every 7th
    // is), f1 is there, the local "zz" is not.
    bool addDocsAgainst(int remote, PNMPL *docs);
    bool runCheck(DoBackupConfirmTask *task);
    // A full scan of the folder with the upload queue manager, which writes pnt_flq.
    bool scanFolder(const PNMPL &folder, QString *summary);
    // The check of one folder alone, its database on a thread of its own.
    struct FolderRun;
    QStringList requestLines();
    QStringList reports();
    QString mainDb(const QString &sql) const { return sqliteCli(m_data + QStringLiteral("/db/main.db"), sql); }
    QString bcmpFile() const { return m_data + QStringLiteral("/db/bcmp.db"); }

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    QString m_user;
    QString m_data;
    int m_users = 0;
};

struct DeviceCheckTest::FolderRun
{
    QThread thread;
    std::unique_ptr<BackupConfirmDb> db;
    std::unique_ptr<DoBackupConfirmMountpointTask> task;
    std::unique_ptr<QSignalSpy> done;

    FolderRun(const QString &data, const PNMPL &folder, QNetworkAccessManager *manager)
        : db(std::make_unique<BackupConfirmDb>(data))
    {
        thread.start();
        db->moveToThread(&thread);
        db->open();
        task = std::make_unique<DoBackupConfirmMountpointTask>(
            db.get(), folder, manager, PFTP::BackupConfirmEntry(int(folder.id()), folder.name(), folder.path()));
        done = std::make_unique<QSignalSpy>(task.get(), &PFTP::PftpTask::completed);
    }
    ~FolderRun()
    {
        task.reset();
        db->close();
        thread.quit();
        thread.wait(10000);
    }
    bool run()
    {
        if (!task->start())
            return false;
        return done->wait(kRunTimeoutMs) && done->count() == 1;
    }
};

void DeviceCheckTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    m_service = std::make_unique<LocalService>();
    QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
    DoBackupConfirmMountpointTask::setBusyRetryDelay(20);
    DoBackupConfirmTask::registerClientTask();
}

void DeviceCheckTest::init()
{
    m_user = QStringLiteral("user%1").arg(++m_users);
    QVERIFY(m_service->createAccount(m_user, QLatin1String(kPassword)));
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, m_user, QLatin1String(kPassword)));
    PFTP::setServerTaskBase(m_service->origin());
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890123456"), QStringLiteral("sid-1"),
                                  QLatin1String(kDevice));
    m_data = dataFolderPath();
    QDir(m_data).removeRecursively();
    QVERIFY(QDir().mkpath(m_data + QStringLiteral("/db")));
    PNDAO::destroy();
    PNDAO::setStatementsFile(QString::fromLatin1(PNDAO::kStatementsResource));
    PNDAO::setDataFolder(m_data);
    QVERIFY(PNDAO::init());
    m_manager = new QNetworkAccessManager(this);
    QVERIFY(ServiceFixture::clearService(*m_service));
}

void DeviceCheckTest::cleanup()
{
    delete m_manager;
    m_manager = nullptr;
    PNDAO::destroy();
}

PNMPL DeviceCheckTest::addFolder(const QString &name, const QString &path, bool onService)
{
    PNMPL folder(name, path, QLatin1String(kDevice));
    if (!PNDAO::insertMountpoint(folder))
        qWarning("could not insert the folder %s", qPrintable(name));
    if (onService)
        m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/mountpoints").arg(m_user),
                             {{"device", kDevice}, {"name", name}});
    return PNDAO::selectMountpointByName(name);
}

bool DeviceCheckTest::addDocsAgainst(int remote, PNMPL *docs)
{
    *docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    return generateRemote(QStringLiteral("Docs"), remote, 7) && addLocal(*docs, QStringLiteral("f0"), 3)
        && addLocal(*docs, QStringLiteral("f1"), 4) && addLocal(*docs, QStringLiteral("zz"), 5);
}

bool DeviceCheckTest::addLocal(const PNMPL &folder, const QString &rel, qint64 size)
{
    const QString full = folder.path() + QLatin1Char('/') + rel;
    const int cut = full.lastIndexOf(QLatin1Char('/'));
    return PNDAO::insertFile(dbtest::fileRow(full.left(cut), full.mid(cut + 1), size, folder.id(), {{"revision", 1}}));
}

bool DeviceCheckTest::addRemote(const QString &folder, const QString &rel, qint64 size, bool deleted)
{
    return m_service->addFiles(m_user, QJsonArray{QJsonObject{{"device", kDevice},
                                                              {"mountpoint", folder},
                                                              {"path", rel},
                                                              {"size", size},
                                                              {"md5", "0123456789abcdef0123456789abcdef"},
                                                              {"deleted", deleted}}});
}

bool DeviceCheckTest::generateRemote(const QString &folder, int count, int deletedEvery)
{
    return m_service->adminJson("POST", QStringLiteral("/admin/devicecheck/%1/generate").arg(m_user),
                                {{"device", kDevice},
                                 {"mountpoint", folder},
                                 {"count", count},
                                 {"prefix", "f"},
                                 {"deleted_every", deletedEvery}})
        == 201;
}

// Rows f0 .. f<count-1> of size 1 directly in the folder, written by sqlite3.
bool DeviceCheckTest::generateLocal(const PNMPL &folder, int count)
{
    bool ok = false;
    const QString out = mainDb(QStringLiteral(
        "WITH RECURSIVE n(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM n WHERE x + 1 < %1) "
        "INSERT INTO pnt_fl (pnc_name, pnc_path, pnc_hash, pnc_size, pnc_mp, pnc_revision) "
        "SELECT 'f' || x, '%2', 'gen-' || %3 || '-' || x, 1, %3, 1 FROM n;")
                               .arg(count)
                               .arg(folder.path())
                               .arg(folder.id()));
    ok = out.isEmpty();
    if (!ok)
        qWarning("sqlite3: %s", qPrintable(out));
    return ok;
}

bool DeviceCheckTest::runCheck(DoBackupConfirmTask *task)
{
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    if (!task->start()) {
        qWarning("the check did not start: %s", qPrintable(task->errorString()));
        return false;
    }
    if (!done.wait(kRunTimeoutMs)) {
        qWarning("the check did not complete");
        return false;
    }
    QTest::qWait(20);
    return done.count() == 1;
}

bool DeviceCheckTest::scanFolder(const PNMPL &folder, QString *summary)
{
    TheQueue queue;
    queue.loadMountpoints();
    return scantest::runFullScan(&queue, folder.id(), folder.name(), folder.path(), {},
                                 [summary](PScanner &scanner) { *summary = scanner.result()->summary(); });
}

// "METHOD path status" of every request the client sent.
QStringList DeviceCheckTest::requestLines()
{
    QStringList lines;
    for (const LocalService::Request &r : m_service->requests()) {
        if (r.listener == QLatin1String("api"))
            lines << QStringLiteral("%1 %2 %3").arg(r.method, r.path).arg(r.status);
    }
    return lines;
}

QStringList DeviceCheckTest::reports()
{
    QJsonDocument reply;
    if (m_service->admin("GET", QStringLiteral("/admin/devicecheck/reports"), {}, &reply) != 200)
        return {QStringLiteral("admin call failed")};
    QJsonArray mine;
    for (const QJsonValue &r : reply.object().value(QStringLiteral("reports")).toArray()) {
        if (r.toObject().value(QStringLiteral("user")).toString() == m_user)
            mine.append(r);
    }
    return python(kReportReader, QJsonDocument(QJsonObject{{"reports", mine}}).toJson());
}

// The whole road: the service's view, the local rows set back for upload, one report.
void DeviceCheckTest::checksEveryFolderThenReportsOnce()
{
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/home/anna/Docs"));
    const PNMPL pics = addFolder(QStringLiteral("Pics"), QStringLiteral("/home/anna/Pictures"));
    QVERIFY(addLocal(docs, QStringLiteral("a.txt"), 10));
    QVERIFY(addLocal(docs, QStringLiteral("b.txt"), 20));
    QVERIFY(addLocal(docs, QStringLiteral("c.txt"), 30));
    QVERIFY(addLocal(docs, QStringLiteral("sub/D.txt"), 40));
    QVERIFY(addLocal(pics, QStringLiteral("p.jpg"), 50));
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("a.txt"), 10));
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("b.txt"), 20, true));
    // Keys compare with letter case: "sub/d.txt" is not the local "sub/D.txt".
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("sub/d.txt"), 40));
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("only-remote.txt"), 5));
    QVERIFY(addRemote(QStringLiteral("Pics"), QStringLiteral("p.jpg"), 50));
    QVERIFY(m_service->setClientTasks(m_user, {QStringLiteral("DEVICE_CHECK")}));
    QVERIFY(ServiceFixture::clearService(*m_service));

    DoBackupConfirmTask task(QStringLiteral("login-token"), m_manager);
    QCOMPARE(task.name(), QStringLiteral("Confirming 0 mountpoints"));
    QVERIFY(runCheck(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QCOMPARE(task.name(), QStringLiteral("Confirming 2 mountpoints"));

    const QString base = QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/LAPTOP/").arg(m_user);
    QCOMPARE(requestLines(), (QStringList{QStringLiteral("GET /opin/tasks/%1/DEVICE_CHECK/getInfo 200").arg(m_user),
                                          QStringLiteral("GET %1Docs 200").arg(base),
                                          QStringLiteral("GET %1Pics 200").arg(base),
                                          QStringLiteral("POST /opin/tasks/%1/DEVICE_CHECK/storeTaskStats 200")
                                              .arg(m_user)}));
    for (const LocalService::Request &r : m_service->requests()) {
        QVERIFY2(!r.hasHeader("x-auth-token"), qPrintable(r.path));
        QCOMPARE(r.header("x-client-taskversion"), QByteArray("1"));
        QCOMPARE(r.authUser, m_user);
    }
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_id;")),
             QStringLiteral("a.txt|1\nb.txt|0\nc.txt|0\nD.txt|0\np.jpg|1"));
    QCOMPARE(reports(), (QStringList{QStringLiteral("user=%1 device=LAPTOP").arg(m_user),
                                     QStringLiteral("Docs|4|100|1|20|2|70"), QStringLiteral("Pics|1|50|0|0|0|0"),
                                     QStringLiteral("quoted")}));
    // The service took the report as the task's outcome.
    QVERIFY(m_service->account(m_user).value(QStringLiteral("client_tasks")).toArray().isEmpty());
    QVERIFY(!QFile::exists(bcmpFile()));
}

// Real files, scanned and marked backed up; the service lacks two of them and holds one as
// deleted. After the check exactly those three have revision 0, and the next scan queues
// exactly them for upload again, as "ADD". Fault caught: a row set back that the next scan
// does not queue (it would never reach the service), or a row the service holds queued anew.
void DeviceCheckTest::rescanQueuesWhatTheServiceLacks()
{
    const QString root = testTempRoot() + QStringLiteral("/device check/My Docs");
    QDir(root).removeRecursively();
    const QStringList files{QStringLiteral("kept.txt"), QStringLiteral("lacking.txt"), QStringLiteral("deleted.txt"),
                            QStringLiteral("sub dir/kept too.txt"), QStringLiteral("sub dir/lacking too.txt")};
    for (int i = 0; i < files.size(); ++i)
        QVERIFY(scantest::writeFile(root + QLatin1Char('/') + files.at(i), 10 + i));
    const PNMPL docs = addFolder(QStringLiteral("Docs"), root);
    QVERIFY(docs.id() > 0);

    QString summary;
    QVERIFY(scanFolder(docs, &summary));
    QCOMPARE(summary, QStringLiteral("U:0 N:5 M:0 D:0 E:0"));
    QCOMPARE(mainDb(QStringLiteral("SELECT count(*) FROM pnt_flq WHERE pnc_cmd = 'ADD';")), QStringLiteral("5"));
    // As after the uploads: every row backed up, the queue empty.
    QCOMPARE(mainDb(QStringLiteral("UPDATE pnt_fl SET pnc_revision = 1, pnc_chksum = 'c0ffee'; DELETE FROM pnt_flq;")),
             QString());
    QVERIFY(scanFolder(docs, &summary));
    QCOMPARE(summary, QStringLiteral("U:5 N:0 M:0 D:0 E:0"));
    QCOMPARE(mainDb(QStringLiteral("SELECT count(*) FROM pnt_flq;")), QStringLiteral("0"));

    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("kept.txt"), 10));
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("deleted.txt"), 12, true));
    QVERIFY(addRemote(QStringLiteral("Docs"), QStringLiteral("sub dir/kept too.txt"), 13));
    QVERIFY(ServiceFixture::clearService(*m_service));
    {
        DoBackupConfirmTask task(QString(), m_manager);
        QVERIFY(runCheck(&task));
        QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    }
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_name;")),
             QStringLiteral("deleted.txt|0\nkept too.txt|1\nkept.txt|1\nlacking too.txt|0\nlacking.txt|0"));
    QCOMPARE(reports(), (QStringList{QStringLiteral("user=%1 device=LAPTOP").arg(m_user),
                                     QStringLiteral("Docs|5|60|1|12|2|25"), QStringLiteral("quoted")}));

    QVERIFY(scanFolder(docs, &summary));
    QCOMPARE(summary, QStringLiteral("U:2 N:3 M:0 D:0 E:0"));
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_cmd, pnc_path, pnc_name, pnc_size FROM pnt_flq ORDER BY pnc_name;")),
             QStringLiteral("ADD|%1|deleted.txt|12\nADD|%1/sub dir|lacking too.txt|14\nADD|%1|lacking.txt|11")
                 .arg(root));
}

// Folder names go into JSON texts, a header and a form: each arrives as it was.
void DeviceCheckTest::namesArriveIntact()
{
    const QString quote = QStringLiteral("Q\"uote\\Back");
    const QString form = QStringLiteral("a&b=c+d%e");
    const QString lines = QStringLiteral("Line\r\nBreak");
    const PNMPL first = addFolder(quote, QStringLiteral("/data/one"));
    const PNMPL second = addFolder(form, QStringLiteral("/data/two"));
    const PNMPL third = addFolder(lines, QStringLiteral("/data/three"), false);
    QVERIFY(addLocal(first, QStringLiteral("x"), 1));
    QVERIFY(addRemote(quote, QStringLiteral("x"), 1));
    QVERIFY(addLocal(second, QStringLiteral("y"), 2));
    // The third was checked in an earlier run: no list is asked for, its counts are reported.
    bool ok = false;
    sqliteCli(bcmpFile(),
              QStringLiteral("CREATE TABLE pnt_mpls (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_mplid INTEGER, "
                             "pnc_name, pnc_path, pnc_state, pnc_stats );"
                             "INSERT INTO pnt_mpls (pnc_mplid, pnc_name, pnc_path, pnc_state, pnc_stats) VALUES "
                             "(%1, 'Line' || char(13) || char(10) || 'Break', '/data/three', 'COMPLETED', "
                             "'1;2;3;4;5;6;7');")
                  .arg(third.id()),
              &ok);
    QVERIFY(ok);
    QVERIFY(ServiceFixture::clearService(*m_service));

    DoBackupConfirmTask task(QString(), m_manager);
    QVERIFY(runCheck(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    const QList<LocalService::Request> sent = m_service->requests();
    QCOMPARE(sent.size(), 4);
    const QByteArray header = sent.at(0).header("x-client-mountpoint-list");
    QVERIFY(!header.contains('\r') && !header.contains('\n'));
    const QJsonObject listing = QJsonDocument::fromJson(header).object();
    QCOMPARE(listing.value(QStringLiteral("mountpoints")).toArray(), (QJsonArray{quote, form, lines}));
    QCOMPARE(listing.value(QStringLiteral("username")).toString(), m_user);
    QCOMPARE(sent.at(1).path.section(QLatin1Char('/'), -1), quote);
    QCOMPARE(sent.at(2).path.section(QLatin1Char('/'), -1), form);
    QCOMPARE(sent.at(2).status, 200);
    // Entries in row order: the one of the earlier run first.
    QCOMPARE(reports(), (QStringList{QStringLiteral("user=%1 device=LAPTOP").arg(m_user),
                                     lines + QStringLiteral("|5|6|3|4|1|2"), quote + QStringLiteral("|1|1|0|0|0|0"),
                                     form + QStringLiteral("|1|2|0|0|1|2"), QStringLiteral("quoted")}));
}

void DeviceCheckTest::failedFolderIsCheckedAgainNextRun_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("HTTP 500") << "500";
    QTest::newRow("connection cut") << "cut";
    QTest::newRow("stalled past the time-out") << "stall";
}

// A folder whose list fails stays to check; the report waits until every folder is checked.
void DeviceCheckTest::failedFolderIsCheckedAgainNextRun()
{
    QFETCH(QString, fault);
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    const PNMPL pics = addFolder(QStringLiteral("Pics"), QStringLiteral("/d/Pics"));
    QVERIFY(addLocal(docs, QStringLiteral("a"), 1));
    QVERIFY(addLocal(pics, QStringLiteral("p"), 2));
    for (int i = 0; i < 3; ++i)
        QVERIFY(addLocal(pics, QStringLiteral("f%1").arg(i), 3));
    QVERIFY(generateRemote(QStringLiteral("Pics"), 3000));
    QVERIFY(ServiceFixture::clearService(*m_service));
    const QString picsList = QStringLiteral("/opin/devicecheck/*/getMountPointFileList/LAPTOP/Pics");
    if (fault == QLatin1String("500"))
        QVERIFY(m_service->failWithStatus(picsList, 500, 1) > 0);
    else if (fault == QLatin1String("cut"))
        QVERIFY(m_service->cutAfter(picsList, 4000, 1) > 0);
    else
        QVERIFY(m_service->setFault({{"kind", "stall"}, {"path", picsList}, {"after_bytes", 4000}, {"seconds", 3},
                                     {"times", 1}}) > 0);
    DoBackupConfirmMountpointTask::setTransferTimeout(fault == QLatin1String("stall") ? 1000 : -1);

    plog::Capture log;
    {
        DoBackupConfirmTask task(QString(), m_manager);
        QVERIFY(runCheck(&task));
        QVERIFY(task.isSuccess());
    }
    DoBackupConfirmMountpointTask::setTransferTimeout(-1);
    QVERIFY(log.contains(QStringLiteral("Error confirming")));
    QVERIFY(log.contains(QStringLiteral("Pics is not completed. Deferring reporting til done")));
    QVERIFY(!requestLines().join(QLatin1Char('\n')).contains(QStringLiteral("storeTaskStats")));
    QCOMPARE(sqliteCli(bcmpFile(), QStringLiteral("SELECT pnc_name, pnc_state FROM pnt_mpls ORDER BY pnc_id;")),
             QStringLiteral("Docs|COMPLETED\nPics|INITIAL"));
    // Nothing was compared against the part of the list that arrived.
    QCOMPARE(mainDb(QStringLiteral("SELECT count(*) FROM pnt_fl WHERE pnc_revision = 0;")), QStringLiteral("1"));

    // The service records the failed list when its handler ends, for a stall seconds after the
    // check gave up: cleared before that, it would turn up among the next run's requests.
    const QString picsPath = QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/LAPTOP/Pics").arg(m_user);
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->requestsTo(picsPath).isEmpty(), 30000);
    QVERIFY(ServiceFixture::clearService(*m_service));
    DoBackupConfirmTask again(QString(), m_manager);
    QVERIFY(runCheck(&again));
    QVERIFY(again.isSuccess());
    QCOMPARE(requestLines(),
             (QStringList{QStringLiteral("GET /opin/tasks/%1/DEVICE_CHECK/getInfo 200").arg(m_user),
                          QStringLiteral("GET /opin/devicecheck/%1/getMountPointFileList/LAPTOP/Pics 200").arg(m_user),
                          QStringLiteral("POST /opin/tasks/%1/DEVICE_CHECK/storeTaskStats 200").arg(m_user)}));
    QCOMPARE(reports(), (QStringList{QStringLiteral("user=%1 device=LAPTOP").arg(m_user),
                                     QStringLiteral("Docs|1|1|0|0|1|1"), QStringLiteral("Pics|4|11|0|0|1|2"),
                                     QStringLiteral("quoted")}));
    QVERIFY(!QFile::exists(bcmpFile()));
}

void DeviceCheckTest::partOfAFailedListIsNeverCompared_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("connection cut") << "cut";
    QTest::newRow("stalled past the time-out") << "stall";
}

// The list fails while pieces of it still wait for the parser (on a busy machine they
// do): their records, parsed after the check has failed, must not start a comparison of
// the part that arrived. Fault caught: every local file beyond the cut set back for
// upload, and the failed check turned into a success.
void DeviceCheckTest::partOfAFailedListIsNeverCompared()
{
    QFETCH(QString, fault);
    const PNMPL pics = addFolder(QStringLiteral("Pics"), QStringLiteral("/d/Pics"));
    // f0 arrives before the cut, f2999 would come far beyond it.
    QVERIFY(addLocal(pics, QStringLiteral("f0"), 1));
    QVERIFY(addLocal(pics, QStringLiteral("f2999"), 1));
    QVERIFY(generateRemote(QStringLiteral("Pics"), 3000));
    QVERIFY(ServiceFixture::clearService(*m_service));
    const QString picsList = QStringLiteral("/opin/devicecheck/*/getMountPointFileList/LAPTOP/Pics");
    // The first bytes arrive well before the end: the stall lets the cut come after them, or
    // outlasts the time-out.
    const bool cut = fault == QLatin1String("cut");
    QVERIFY(m_service->setFault({{"kind", "stall"}, {"path", picsList}, {"after_bytes", 4000}, {"seconds", cut ? 2 : 3},
                                 {"times", 1}}) > 0);
    if (cut)
        QVERIFY(m_service->cutAfter(picsList, 4000, 1) > 0);
    DoBackupConfirmMountpointTask::setTransferTimeout(cut ? -1 : 1000);

    plog::Capture log;
    FolderRun run(m_data, pics, m_manager);
    QObject onParser;
    onParser.moveToThread(run.task->parserThread());
    // Held before the first piece: the parser's thread starts with it.
    ThreadHold held(&onParser, kRunTimeoutMs);
    QVERIFY(run.task->start());
    QTRY_VERIFY(held.isHolding());
    const bool ran = run.done->wait(kRunTimeoutMs);
    DoBackupConfirmMountpointTask::setTransferTimeout(-1);
    QVERIFY(ran);
    QVERIFY(!run.task->isSuccess());
    const QString error = run.task->errorString();
    QCOMPARE(run.task->remoteRecordCount(), 0);

    held.release();
    settle(run.task->parserThread());
    QCOMPARE(run.done->count(), 1);
    QVERIFY(!run.task->isSuccess());
    QCOMPARE(run.task->errorString(), error);
    QVERIFY(!run.task->entry().isCompleted());
    QVERIFY(!log.contains(QStringLiteral("Starting local listing")));
    QCOMPARE(mainDb(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_fl WHERE pnc_revision = 0;")), QString());
}

void DeviceCheckTest::noFolderSendsNothingAndRemovedFoldersAreDropped()
{
    {
        DoBackupConfirmTask task(QString(), m_manager);
        QVERIFY(runCheck(&task));
        QVERIFY(task.isSuccess());
        QVERIFY(requestLines().isEmpty());
        QVERIFY(!QFile::exists(bcmpFile()));
    }
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    bool ok = false;
    sqliteCli(bcmpFile(),
              QStringLiteral("CREATE TABLE pnt_mpls (pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT, pnc_mplid INTEGER, "
                             "pnc_name, pnc_path, pnc_state, pnc_stats );"
                             "INSERT INTO pnt_mpls (pnc_mplid, pnc_name, pnc_path, pnc_state, pnc_stats) VALUES "
                             "(%1, 'Gone', '/d/Gone', 'COMPLETED', '0;0;0;0;9;9;1');")
                  .arg(docs.id() + 100),
              &ok);
    QVERIFY(ok);
    plog::Capture log;
    DoBackupConfirmTask task(QString(), m_manager);
    QVERIFY(runCheck(&task));
    QVERIFY(task.isSuccess());
    QVERIFY(log.contains(QStringLiteral("It seems like /d/Gone was deleted between sessions")));
    QCOMPARE(reports(), (QStringList{QStringLiteral("user=%1 device=LAPTOP").arg(m_user),
                                     QStringLiteral("Docs|0|0|0|0|0|0"), QStringLiteral("quoted")}));
}

void DeviceCheckTest::busyServerIsAskedAgain_data()
{
    QTest::addColumn<int>("busy");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("three 430s") << 3 << true;
    QTest::newRow("six 430s") << 6 << false;
}

void DeviceCheckTest::busyServerIsAskedAgain()
{
    QFETCH(int, busy);
    QFETCH(bool, succeeds);
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    QVERIFY(addLocal(docs, QStringLiteral("a"), 1));
    QVERIFY(generateRemote(QStringLiteral("Docs"), 5));
    QVERIFY(ServiceFixture::clearService(*m_service));
    QVERIFY(m_service->failWithStatus(QStringLiteral("/opin/devicecheck/*"), 430, busy) > 0);
    FolderRun run(m_data, docs, m_manager);
    QVERIFY(run.run());
    QCOMPARE(run.task->isSuccess(), succeeds);
    const int asked = m_service->requestsTo(
                                   QStringLiteral("/opin/devicecheck/%1/getMountPointFileList/LAPTOP/Docs").arg(m_user))
                          .size();
    QCOMPARE(asked, succeeds ? busy + 1 : 6);
    if (succeeds) {
        QCOMPARE(run.task->entry().state, QStringLiteral("COMPLETED"));
        QCOMPARE(run.task->entry().stats.missing, 1);
    } else {
        QCOMPARE(run.task->errorString(), QStringLiteral("Server busy"));
        QCOMPARE(mainDb(QStringLiteral("SELECT pnc_revision FROM pnt_fl;")), QStringLiteral("1"));
    }
}

void DeviceCheckTest::longListsMoveToTheDatabase_data()
{
    QTest::addColumn<int>("remote");
    QTest::addColumn<bool>("database");
    QTest::newRow("99,999 paths stay in memory") << 99999 << false;
    QTest::newRow("100,000 paths go to the database") << 100000 << true;
}

void DeviceCheckTest::longListsMoveToTheDatabase()
{
    QFETCH(int, remote);
    QFETCH(bool, database);
    PNMPL docs;
    QVERIFY(addDocsAgainst(remote, &docs));
    FolderRun run(m_data, docs, m_manager);
    QVERIFY(run.run());
    QVERIFY2(run.task->isSuccess(), qPrintable(run.task->errorString()));
    QCOMPARE(run.task->usedDatabase(), database);
    QCOMPARE(run.task->remoteRecordCount(), remote);
    const PFTP::BackupConfirmStats stats = run.task->entry().stats;
    QCOMPARE(stats.toText().section(QLatin1Char(';'), 0, 5), QStringLiteral("1;5;1;3;3;12"));
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_id;")),
             QStringLiteral("f0|0\nf1|1\nzz|0"));
    QCOMPARE(sqliteCli(bcmpFile(), QStringLiteral("SELECT count(*) FROM pnt_files;")), QStringLiteral("0"));
}

// With the database held up, more than five batches wait: the rest of the reply goes to
// db/bmcp.buffer, is read back in blocks afterwards and then deleted, not put in the trash.
void DeviceCheckTest::spoolsToDiskWhenTheDatabaseFallsBehind()
{
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    QVERIFY(generateRemote(QStringLiteral("Docs"), 220000, 7));
    QVERIFY(addLocal(docs, QStringLiteral("f219999"), 3));
    QVERIFY(addLocal(docs, QStringLiteral("f0"), 4));
    QVERIFY(addLocal(docs, QStringLiteral("nope"), 5));
    // Paced, so that the reply keeps arriving while the batches wait.
    QVERIFY(m_service->slowTo(QStringLiteral("/opin/devicecheck/*"), 8e6) > 0);
    FolderRun run(m_data, docs, m_manager);
    ThreadHold hold(run.db.get());
    QVERIFY(run.task->start());
    QTRY_VERIFY_WITH_TIMEOUT(run.task->usedBuffer(), 60000);
    QVERIFY(QFile::exists(m_data + QStringLiteral("/db/bmcp.buffer")));
    hold.release();
    QVERIFY(run.done->wait(kRunTimeoutMs));
    QVERIFY2(run.task->isSuccess(), qPrintable(run.task->errorString()));
    QCOMPARE(run.task->remoteRecordCount(), 220000);
    QCOMPARE(run.task->entry().stats.toText().section(QLatin1Char(';'), 0, 5), QStringLiteral("1;5;1;4;3;12"));
    QVERIFY(!QFile::exists(m_data + QStringLiteral("/db/bmcp.buffer")));
    QVERIFY(QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Trash/files"))
                .entryList(QDir::NoDotAndDotDot | QDir::AllEntries)
                .isEmpty());
}

// In database mode each group of local rows is looked up on the database's thread. With that
// thread held, the thread of the check (the GUI thread in the program) must go on handling its
// events instead of waiting for the answer; the comparison goes on once the answer comes.
void DeviceCheckTest::lookupsLeaveTheThreadOfTheCheckFree()
{
    PNMPL docs;
    QVERIFY(addDocsAgainst(100000, &docs));
    plog::Capture log;
    EngineThread engine;
    FolderRun run(m_data, docs, m_manager);
    // The local rows wait until the database's thread is held.
    auto rowsHeld = std::make_unique<ThreadHold>(PNDAO::instance(), 60000);
    QVERIFY(run.task->start());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(QStringLiteral("Remote listing complete")), 60000);
    QVERIFY(run.task->usedDatabase());
    ThreadHold lookupsHeld(run.db.get(), 20000);
    QTRY_VERIFY(lookupsHeld.isHolding());
    rowsHeld.reset();
    // The rows arrive and their lookup is asked for; this thread stays free meanwhile.
    QTest::qWait(500);
    QVERIFY(lookupsHeld.isHolding());
    QCOMPARE(run.done->count(), 0);
    lookupsHeld.release();
    QVERIFY(run.done->wait(kRunTimeoutMs));
    QVERIFY2(run.task->isSuccess(), qPrintable(run.task->errorString()));
    QCOMPARE(run.task->entry().stats.toText().section(QLatin1Char(';'), 0, 5), QStringLiteral("1;5;1;3;3;12"));
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_id;")),
             QStringLiteral("f0|0\nf1|1\nzz|0"));
}

// Fault caught: the list parsed on the thread of the check (the GUI thread in the program),
// which a long or hostile list then holds; or records lost or the input ended early while
// the parser is behind.
void DeviceCheckTest::theListIsParsedOffTheThreadOfTheCheck()
{
    PNMPL docs;
    QVERIFY(addDocsAgainst(20000, &docs));
    FolderRun run(m_data, docs, m_manager);
    QThread *parser = run.task->parserThread();
    QVERIFY(parser && parser != QThread::currentThread() && parser != &run.thread);
    QObject onParser;
    onParser.moveToThread(parser);
    ThreadHold held(&onParser, 20000);
    QVERIFY(run.task->start());
    // The reply arrives and is handed over; this thread goes on meanwhile.
    QTRY_VERIFY(held.isHolding());
    QTest::qWait(500);
    QCOMPARE(run.task->remoteRecordCount(), 0);
    QCOMPARE(run.done->count(), 0);
    held.release();
    QVERIFY(run.done->wait(kRunTimeoutMs));
    QVERIFY2(run.task->isSuccess(), qPrintable(run.task->errorString()));
    QCOMPARE(run.task->remoteRecordCount(), 20000);
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_id;")),
             QStringLiteral("f0|0\nf1|1\nzz|0"));
}

void DeviceCheckTest::manyLocalRowsAreWalkedInChunks_data()
{
    QTest::addColumn<int>("local");
    QTest::addColumn<bool>("chunks");
    QTest::newRow("100,000 rows in one list") << 100000 << false;
    QTest::newRow("100,001 rows in chunks") << 100001 << true;
}

void DeviceCheckTest::manyLocalRowsAreWalkedInChunks()
{
    QFETCH(int, local);
    QFETCH(bool, chunks);
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    QVERIFY(generateRemote(QStringLiteral("Docs"), local - 2));
    QVERIFY(generateLocal(docs, local));
    plog::Capture log;
    // The rows are read where the backup database's object lives and answered back here.
    EngineThread engine;
    FolderRun run(m_data, docs, m_manager);
    QVERIFY(run.run());
    QVERIFY2(run.task->isSuccess(), qPrintable(run.task->errorString()));
    QCOMPARE(log.contains(QStringLiteral("too hight for in memory comparison")), chunks);
    QCOMPARE(run.task->entry().stats.toText().section(QLatin1Char(';'), 0, 5),
             QStringLiteral("2;2;0;0;%1;%1").arg(local));
    QCOMPARE(mainDb(QStringLiteral("SELECT group_concat(pnc_name) FROM pnt_fl WHERE pnc_revision = 0;")),
             QStringLiteral("f%1,f%2").arg(local - 2).arg(local - 1));
}

// A chunk of 50,000 rows is a long query: it runs on the backup database object's thread, not
// on the thread of the check; chunks follow each other by row id and end empty.
void DeviceCheckTest::localRowsAreReadOnTheDatabaseObjectsThread()
{
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    const PNMPL other = addFolder(QStringLiteral("Other"), QStringLiteral("/d/Other"));
    QVERIFY(generateLocal(other, 2));
    QVERIFY(generateLocal(docs, 5));
    EngineThread engine;
    auto *reader = new LocalRowReader(docs);
    reader->moveToThread(engine.thread());
    QStringList chunks;
    QMutex mutex;
    QList<QThread *> threads;
    int lastId = -1;
    QObject::connect(reader, &LocalRowReader::chunkRead, reader, [&](const QList<BackupConfirmDbFile> &) {
        QMutexLocker lock(&mutex);
        threads << QThread::currentThread();
    }, Qt::DirectConnection);
    QObject::connect(reader, &LocalRowReader::chunkRead, this, [&](const QList<BackupConfirmDbFile> &rows) {
        QStringList names;
        for (const BackupConfirmDbFile &row : rows)
            names << row.path.section(QLatin1Char('/'), -1);
        chunks << names.join(QLatin1Char(','));
        if (!rows.isEmpty())
            lastId = rows.constLast().id;
    });
    for (int i = 0; i < 3; ++i) {
        const int after = lastId;
        QVERIFY(QMetaObject::invokeMethod(reader, "readChunk", Qt::QueuedConnection, Q_ARG(int, after),
                                          Q_ARG(int, 3)));
        QTRY_COMPARE(chunks.size(), i + 1);
    }
    QCOMPARE(chunks, (QStringList{QStringLiteral("f0,f1,f2"), QStringLiteral("f3,f4"), QString()}));
    QMutexLocker lock(&mutex);
    QCOMPARE(threads, (QList<QThread *>{engine.thread(), engine.thread(), engine.thread()}));
    reader->deleteLater();
}

void DeviceCheckTest::brokenListFailsOnlyItsFolder()
{
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    const PNMPL pics = addFolder(QStringLiteral("Pics"), QStringLiteral("/d/Pics"));
    QVERIFY(addLocal(docs, QStringLiteral("a"), 1));
    QVERIFY(addLocal(pics, QStringLiteral("b"), 1));
    QVERIFY(ServiceFixture::clearService(*m_service));
    QVERIFY(m_service->setFault({{"kind", "status"},
                                 {"status", 200},
                                 {"path", "/opin/devicecheck/*/Docs"},
                                 {"body", "<files><File><path>/x</path></Fil></files>"},
                                 {"content_type", "application/xml"}})
            > 0);
    plog::Capture log;
    DoBackupConfirmTask task(QString(), m_manager);
    QVERIFY(runCheck(&task));
    QVERIFY(task.isSuccess());
    QVERIFY(log.contains(QStringLiteral("Error confirming Xml parsing error")));
    QCOMPARE(sqliteCli(bcmpFile(), QStringLiteral("SELECT pnc_name, pnc_state FROM pnt_mpls ORDER BY pnc_id;")),
             QStringLiteral("Docs|INITIAL\nPics|COMPLETED"));
    QCOMPARE(mainDb(QStringLiteral("SELECT pnc_name, pnc_revision FROM pnt_fl ORDER BY pnc_id;")),
             QStringLiteral("a|1\nb|0"));
}

// The task is destroyed with its chain while a list is on its way: the database is closed on
// its own thread, the thread ends, and the next run finds the file as it was left.
void DeviceCheckTest::destroyingTheCheckMidwayClosesCleanly()
{
    const PNMPL docs = addFolder(QStringLiteral("Docs"), QStringLiteral("/d/Docs"));
    QVERIFY(addLocal(docs, QStringLiteral("a"), 1));
    QVERIFY(m_service->stall(QStringLiteral("/opin/devicecheck/*"), 5, 1) > 0);
    auto *chain = new PFTP::ReUploadTask(m_manager);
    PFTP::PftpTask *task = PFTP::clientTaskHandlers().value(QStringLiteral("DEVICE_CHECK"))(QString(), m_manager, chain);
    QVERIFY(task);
    QVERIFY(task->start());
    QTRY_VERIFY_WITH_TIMEOUT(!m_service->requestsTo(QStringLiteral("/opin/tasks/%1/DEVICE_CHECK/getInfo").arg(m_user))
                                  .isEmpty(),
                             30000);
    QTest::qWait(100);
    delete chain;
    QVERIFY(!QSqlDatabase::contains(QLatin1String(BackupConfirmDb::kConnectionName)));
    QCOMPARE(sqliteCli(bcmpFile(), QStringLiteral("SELECT pnc_name, pnc_state FROM pnt_mpls;")),
             QStringLiteral("Docs|INITIAL"));
}

QTEST_GUILESS_MAIN(DeviceCheckTest)
#include "devicecheck.moc"
