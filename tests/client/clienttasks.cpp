// Server-assigned client tasks against the local service: token, task list, every known
// handler in list order, the streamed re-upload of the files found locally and the
// form-encoded report.
#include "ptokenstore.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "taskconfig.h"

#include "clientenv.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {
// The name is also written out in the expected addresses, such as "/opin/tasks/anna/", so the two
// must change together.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");

// Gives 32 lower-case hex digits, the form that isChecksumText accepts and under which m_files is
// keyed.
QString md5(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// Stands for the device check: succeeds from the event loop and notes its turn.
class FakeHandler : public PFTP::PftpTask
{
public:
    // The list is borrowed and must outlive the handler. Here it is the fixture's m_order.
    FakeHandler(QStringList *order, QNetworkAccessManager *manager, QObject *parent)
        : PftpTask(manager, parent), m_order(order)
    {
    }
    bool start() override
    {
        beginRun();
        *m_order << name();
        // The outcome is set before the completion is queued, so whoever hears of the completion
        // can already read it.
        succeed(true);
        completeLater();
        return true;
    }
    // This is the text that lands in the order list. It differs from the identifier DEVICE_CHECK,
    // under which the handler is registered.
    QString name() const override { return QStringLiteral("FakeDeviceCheck"); }

private:
    QStringList *m_order;
};
}

// Runs ReUploadTask against one local service that lives for the whole test binary. The checksum
// lookup and the device check handler are registered once and reach m_files and m_order through
// the fixture, so a test steers them by changing these members. Before each test init() empties
// both and makes a new session, manager and token store. A test then tells the service which tasks
// and checksums to hand out, runs the task through run() and compares the requests that the
// service recorded.
class ClientTasksTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void everyKnownTaskRunsInOrder();
    void checksumListIsFiltered();
    void emptyTaskListSucceeds();
    void failedUploadSendsNoReport();

private:
    // Tells whether the task ended exactly once, not whether it succeeded. Callers check
    // isSuccess() themselves.
    bool run(PFTP::ReUploadTask *task);

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QMap<QString, QString> m_files; // checksum to local path
    QStringList m_order;
};

void ClientTasksTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    // The map is read at each call, so files added by a test count at once. A checksum that is not
    // in it yields an empty path, which the task counts as not found.
    PFTP::setChecksumLookup([this](const QString &checksum) { return m_files.value(checksum); });
    // The key is the identifier that the service sends in its task list. The task that asks for
    // the handler becomes its parent.
    PFTP::clientTaskHandlers().insert(QStringLiteral("DEVICE_CHECK"),
                                      [this](const QString &, QNetworkAccessManager *manager, PFTP::PftpTask *parent) {
                                          return new FakeHandler(&m_order, manager, parent);
                                      });
}

void ClientTasksTest::init()
{
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, kUser, kPassword));
    m_manager = new QNetworkAccessManager(this);
    PFTP::setServerTaskBase(m_service->origin());
    m_tokens = std::make_unique<PSync::PTokenStore>(m_manager, m_service->hostAndPort());
    m_files.clear();
    m_order.clear();
    // The tests compare exact numbers of requests and stored reports, so nothing from an earlier
    // test may remain on the service.
    QVERIFY(ServiceFixture::clearService(*m_service));
}

void ClientTasksTest::cleanup()
{
    // The token store was built on the manager, so it goes first.
    m_tokens.reset();
    delete m_manager;
    m_manager = nullptr;
}

bool ClientTasksTest::run(PFTP::ReUploadTask *task)
{
    // wait() notices only signals that arrive after it is called. The completion therefore has to
    // come from the event loop and not from inside start().
    QSignalSpy done(task, &PFTP::PftpTask::completed);
    if (!task->start())
        return false;
    if (!done.wait(30000))
        return false;
    // Leaves time for a wrong second completion to arrive, which the size check then rejects.
    QTest::qWait(20);
    return done.size() == 1;
}

// The service lists three tasks: one with the fake handler, one that nobody handles and the
// upload. The unknown one must be logged and passed over without stopping the upload behind it.
void ClientTasksTest::everyKnownTaskRunsInOrder()
{
    const QString dir = testTempRoot() + QStringLiteral("/files");
    QDir().mkpath(dir);
    QStringList checksums;
    qint64 bytes = 0;
    // One file of 300000 bytes and one of 19 bytes that holds characters with a meaning in form
    // encoding. Together they make the 300019 bytes that the report must name.
    for (const QByteArray &content : {QByteArray(300000, 'a'), QByteArray("second & = + % file")}) {
        const QString sum = md5(content);
        const QString path = dir + QLatin1Char('/') + sum;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file closes at the end of each pass, so the whole content is on disk before the task
        // reads it.
        file.write(content);
        m_files.insert(sum, path);
        checksums << sum;
        bytes += content.size();
    }
    // A valid checksum without a local file. It raises the total to three but must cause no
    // upload.
    checksums << md5("nowhere on this machine");
    QVERIFY(m_service->setReuploadChecksums(kUser, checksums));
    QVERIFY(m_service->setClientTasks(kUser, {QStringLiteral("DEVICE_CHECK"), QStringLiteral("NOT_OURS"),
                                              QStringLiteral("UPLOAD_CHECKSUMS")}));

    plog::Capture log;
    PFTP::ReUploadTask task(m_manager);
    QSignalSpy added(&task, &PFTP::ReUploadTask::addDownload);
    QSignalSpy removed(&task, &PFTP::ReUploadTask::removeDownload);
    QVERIFY(run(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QCOMPARE(m_order, QStringList{QStringLiteral("FakeDeviceCheck")});
    QVERIFY(log.contains(QStringLiteral("No handler for identifier NOT_OURS")));
    // One pair of signals for each file uploaded, and none for the checksum that was not found.
    QCOMPARE(added.size(), 2);
    QCOMPARE(removed.size(), 2);

    QStringList paths;
    for (const auto &request : m_service->requests())
        paths << request.method + QLatin1Char(' ') + request.path;
    const QString tasks = QStringLiteral("/opin/tasks/anna/");
    // The uploads are expected in the order of their checksums, not in the order given to the
    // service. mid(0, 2) leaves out the one without a file.
    QStringList sorted = checksums.mid(0, 2);
    std::sort(sorted.begin(), sorted.end());
    // The filter drops requests outside "/opin/". What is left shows the full sequence: the report
    // comes after the last upload, and neither DEVICE_CHECK nor NOT_OURS causes a request of its
    // own.
    QCOMPARE(paths.filter(QStringLiteral("/opin/")),
             (QStringList{QStringLiteral("GET ") + tasks + QStringLiteral("getTasks"),
                          QStringLiteral("GET ") + tasks + QStringLiteral("UPLOAD_CHECKSUMS/getInfo"),
                          QStringLiteral("POST /opin/reupload/anna/") + sorted.at(0),
                          QStringLiteral("POST /opin/reupload/anna/") + sorted.at(1),
                          QStringLiteral("POST ") + tasks + QStringLiteral("UPLOAD_CHECKSUMS/storeTaskStats")}));
    for (const auto &request : m_service->requests()) {
        if (!request.path.startsWith(QLatin1String("/opin/")))
            continue;
        QVERIFY(!request.header("x-auth-token").isEmpty());
        QCOMPARE(request.header("x-client-taskversion"), QByteArray("1"));
        if (request.path.startsWith(QLatin1String("/opin/reupload/"))) {
            QCOMPARE(request.status, 200);
            // The size announced in the header must equal the number of body bytes that the
            // service received.
            QCOMPARE(request.header("x-file-size"), QByteArray::number(request.bodySize));
        }
    }
    const QJsonArray stats = m_service->account(kUser).value(QStringLiteral("task_stats")).toArray();
    QCOMPARE(stats.size(), 1);
    // The line break, slashes and spaces must survive the form encoding. The text ends in
    // "Uploaded 2 / 2 found files 300019 bytes".
    QCOMPARE(stats.first().toObject().value(QStringLiteral("stats")).toString(),
             QStringLiteral("Found 2 / 3 files locally\nUploaded 2 / 2 found files %1 bytes").arg(bytes));
}

void ClientTasksTest::checksumListIsFiltered()
{
    // Nothing usable: the empty digest, a short text and one that is not lower-case hex.
    QVERIFY(m_service->setClientTasks(kUser, {QStringLiteral("UPLOAD_CHECKSUMS")}));
    // This text has the right length and alphabet, but it is the digest of empty content. With it
    // dropped the list is empty, and the task ends early as a success without a report.
    QVERIFY(m_service->setReuploadChecksums(kUser, {QStringLiteral("d41d8cd98f00b204e9800998ecf8427e")}));
    plog::Capture log;
    PFTP::ReUploadTask task(m_manager);
    QVERIFY(run(&task));
    QVERIFY2(task.isSuccess(), qPrintable(task.errorString()));
    QVERIFY(log.contains(QStringLiteral("Nothing to do. Returning")));
    QVERIFY(m_service->requestsTo(QStringLiteral("/opin/tasks/anna/UPLOAD_CHECKSUMS/storeTaskStats")).isEmpty());
    QVERIFY(PFTP::isChecksumText(QStringLiteral("0123456789abcdef0123456789abcdef")));
    QVERIFY(!PFTP::isChecksumText(QStringLiteral("0123456789ABCDEF0123456789abcdef")));
    // This text is also 32 characters long, 14 of path and 18 of hex, so only the check of each
    // character turns it down.
    QVERIFY(!PFTP::isChecksumText(QStringLiteral("../../../../x/0123456789abcdef01")));
}

// No tasks is a normal answer: the list is fetched once, and the upload's getInfo is not asked
// for.
void ClientTasksTest::emptyTaskListSucceeds()
{
    QVERIFY(m_service->setClientTasks(kUser, {}));
    PFTP::ReUploadTask task(m_manager);
    QVERIFY(run(&task));
    QVERIFY(task.isSuccess());
    QCOMPARE(m_service->requestsTo(QStringLiteral("/opin/tasks/anna/getTasks")).size(), 1);
    QVERIFY(m_service->requestsTo(QStringLiteral("/opin/tasks/anna/UPLOAD_CHECKSUMS/getInfo")).isEmpty());
}

// The lookup finds a file for the checksum, but its content has another digest. The file counts as
// found, its upload fails, and the task must then fail without storing a report.
void ClientTasksTest::failedUploadSendsNoReport()
{
    const QString path = testTempRoot() + QStringLiteral("/changed");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("the content changed since");
    // The file object stays in scope while the task runs, so it has to be closed here for the
    // content to reach the disk.
    file.close();
    const QString sum = md5("what the service asked for");
    m_files.insert(sum, path);
    QVERIFY(m_service->setReuploadChecksums(kUser, {sum}));
    QVERIFY(m_service->setClientTasks(kUser, {QStringLiteral("UPLOAD_CHECKSUMS")}));
    PFTP::ReUploadTask task(m_manager);
    QVERIFY(run(&task));
    QVERIFY(!task.isSuccess());
    QCOMPARE(task.errorString(), QStringLiteral("1 / 1 reuploads failed"));
    QVERIFY(m_service->requestsTo(QStringLiteral("/opin/tasks/anna/UPLOAD_CHECKSUMS/storeTaskStats")).isEmpty());
}

// The tests need an event loop for the network and the waits, but no display.
QTEST_GUILESS_MAIN(ClientTasksTest)
#include "clienttasks.moc"
