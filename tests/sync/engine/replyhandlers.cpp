// The sync path requests through the sync request client against the local service: the
// outcome of each reply handler, inner moves (and a chain of them, which is bounded),
// encoded addresses, copy by hash with its headers, the guide download, and refused
// requests that are parked and sent again.
#include "innermove.h"
#include "pftperrorhelper.h"
#include "ppdfdownloader.h"
#include "psyncpftp.h"
#include "psyncrequests.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "fakeclock.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QCryptographicHash>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using namespace PSync;

namespace {

// Drives the sync request client against a local HTTP service and checks both ends: the result
// signals the client emits, and the requests and files the service holds afterwards. Service,
// credentials, client and log capture are built for each test row and torn down after it. A test
// seeds files or a fault, attaches its signal spies, sends its requests, waits for the results,
// then questions the service or the log. Spies come before requests, so no signal is missed. The
// last four tests hold requests back through refused credentials or a locked account and watch
// parkedCount() before releasing them.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
const QString kRemote = QStringLiteral("/anna/Pelto/Sync");
const QString kLocal = QStringLiteral("/home/anna/Sync");

// The members are filled by position: the local path first, then the remote path twice. Tests
// compare the localPath that comes back with the signal against the same kLocal prefix.
PSyncPostPathRequest folderRequest(const QString &name)
{
    return PSyncPostPathRequest{kLocal + QLatin1Char('/') + name, kRemote + QLatin1Char('/') + name,
                                kRemote + QLatin1Char('/') + name};
}

// Both local paths come before both remote paths, and each pair runs from source to target. The
// folder flag decides the query item the service sees: "mvDir" for a folder, "mv" for a file.
PSyncMoveRequest moveRequest(const QString &from, const QString &to, bool folder = false)
{
    return PSyncMoveRequest{kLocal + QLatin1Char('/') + from, kLocal + QLatin1Char('/') + to,
                            kRemote + QLatin1Char('/') + from, kRemote + QLatin1Char('/') + to, folder};
}

// The path is relative to the mountpoint, so "c" becomes kRemote + "/c". Device and mountpoint
// must match the end of kRemote, or the seeded file lies where no request looks.
QJsonObject syncFile(const QString &path, const QString &content = QStringLiteral("x"))
{
    return QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", path}, {"content", content}};
}

}

// Qt Test calls init() and cleanup() around every data row, not just around every function, so
// each row starts with its own service and client and may use the same file names again.
class ReplyHandlersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void createFolder_data();
    void createFolder();
    void addressesAreEncoded();
    void restoreFolder_data();
    void restoreFolder();
    void move_data();
    void move();
    void innerMovesChain();
    void innerMoveChainIsBounded();
    void copyByHash_data();
    void copyByHash();
    void guideDownload();

    void refusedRequestsAreSentAgain();
    void refusalsOlderThanThirtySecondsAreGivenUp();
    void lockedAccountWaitsForTheUnlock();
    void stopGivesUpParkedRequests();

private:
    bool exists(const QString &remotePath);
    int serveBody(const QString &path, int status, const QString &body);

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<PSyncPftp> m_client;
    std::unique_ptr<plog::Capture> m_log;
    // Parented to the test object, yet deleted in cleanup(): the parent alone would keep one
    // manager per row alive until the whole run ends.
    QNetworkAccessManager *m_manager = nullptr;
    // A member and not a local, because the error helper is given its address and must be able to
    // use it until cleanup() detaches it.
    FakeClock m_clock;
};

void ReplyHandlersTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    testApplicationState();
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    // QSignalSpy can record an argument only if its type is known to Qt's meta-type system, so
    // this has to run before the first spy on a request signal.
    registerSyncRequestTypes();
}

void ReplyHandlersTest::init()
{
    ClientEnv::freshStore();
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    PNSettings::instance()->setPort(m_service->apiPort()); // the settings' base URL is the service's
    // Setting the port must be enough to make both base URLs equal. Otherwise code that reads the
    // settings would talk to another address than the client built below.
    QCOMPARE(PNSettings::instance()->baseUrl(), m_service->baseUrl());
    RequestIdentity::initialize(m_service->baseUrl());
    // exists() takes its headers from this identity too, so the checks go out under the same
    // account as the client's requests.
    RequestIdentity::setCredentials(kUser, kPassword);
    m_client = std::make_unique<PSyncPftp>(m_service->baseUrl());
    m_client->initialize();
    m_client->setRetryDelay(20);
    m_manager = new QNetworkAccessManager(this);
    m_log = std::make_unique<plog::Capture>();
}

// Also runs after a failed check, so whatever a test changes outside its own objects is put back
// here and not at the end of the test. The client goes first, while the service it talks to still
// exists.
void ReplyHandlersTest::cleanup()
{
    m_client.reset();
    delete m_manager;
    m_manager = nullptr;
    m_service.reset();
    m_log.reset();
    // The clock is set through a static call and would otherwise stay in force for later tests,
    // pointing at m_clock with its advanced time.
    PftpErrorHelper::setClock(nullptr);
    // Undoes the lock even if lockedAccountWaitsForTheUnlock() stops before it reaches its own
    // unlock.
    Pelto::ApplicationState::setAccountLocked(false);
    disconnect(Account::NotificationCenter::instance(), nullptr, this, nullptr);
}

// Asks the service itself instead of trusting the client's signal. Only a 200 counts, so a refusal
// or a network error also reads as "not there". The question is a request to the same service, so
// tests that count the requests to a path count them before asking about it.
bool ReplyHandlersTest::exists(const QString &remotePath)
{
    QNetworkRequest request(remoteUrl(m_service->baseUrl(), remotePath));
    RequestIdentity::current().addHeaders(request);
    return fetch(m_manager, request).status == 200;
}

// Replaces the service's answer for one request to the path ("times" is 1); later ones are not
// affected by this fault. The result is that of setFault(), and callers treat a negative value as
// failure.
int ReplyHandlersTest::serveBody(const QString &path, int status, const QString &body)
{
    return m_service->setFault(QJsonObject{{"kind", "status"}, {"status", status}, {"path", path}, {"times", 1},
                                           {"body", body}});
}

void ReplyHandlersTest::createFolder_data()
{
    QTest::addColumn<QString>("seed"); // what stands at the name: nothing, folder, deleted, file
    QTest::addColumn<bool>("movesAside");
    // movesAside says whether the client must first rename what occupies the name. A live folder
    // needs no rename, because creating it again already counts as success.
    QTest::newRow("new folder") << "nothing" << false;
    QTest::newRow("folder exists") << "folder" << false;
    QTest::newRow("deleted folder") << "deleted" << true;
    QTest::newRow("file in the way") << "file" << true;
}

void ReplyHandlersTest::createFolder()
{
    QFETCH(QString, seed);
    QFETCH(bool, movesAside);
    // A live and a deleted folder are seeded by the same call and differ only in the "deleted"
    // flag. The "nothing" row falls through both branches.
    if (seed == QLatin1String("folder") || seed == QLatin1String("deleted")) {
        QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"},
                                                                  {"path", "B"}, {"folder", true},
                                                                  {"deleted", seed == QLatin1String("deleted")}}}));
    } else if (seed == QLatin1String("file")) {
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("B"))}));
    }
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    QSignalSpy innerMoves(m_client.get(), &PSyncPftp::movePathTriggeredInnerMove);
    m_client->postPath(folderRequest(QStringLiteral("B")));
    // wait() returns as soon as the signal arrives, so 20000 ms is only an upper limit. It sees
    // only signals emitted while it runs, which works because the answer arrives through the event
    // loop.
    QVERIFY(posted.wait(20000));
    // The result signals carry the original request as argument 0 and the success flag as argument
    // 1; the tests below read them the same way.
    QCOMPARE(posted.first().at(0).value<PSyncPostPathRequest>().localPath, kLocal + QStringLiteral("/B"));
    QVERIFY(posted.first().at(1).toBool());
    QCOMPARE(innerMoves.count(), movesAside ? 1 : 0);
    if (movesAside) {
        const PSyncMoveRequest move = innerMoves.first().at(0).value<PSyncMoveRequest>();
        QCOMPARE(move.localFrom, kLocal + QStringLiteral("/B"));
        QCOMPARE(move.localTo, kLocal + QStringLiteral("/B (1)"));
        QCOMPARE(move.remoteFrom, kRemote + QStringLiteral("/B"));
        QCOMPARE(move.remoteTo, kRemote + QStringLiteral("/B (1)"));
        // Expected in both rows that get here, also where a file stands in the way: the flag does
        // not depend on the kind of item being moved.
        QVERIFY(move.isFolder);
        QVERIFY(exists(kRemote + QStringLiteral("/B (1)")));
        // A move is posted to its source path, so the rename of "B" to "B (1)" counts among the
        // requests to B, between the refused and the repeated creation.
        QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/B")).size(), 3); // create, move, create
    }
    QVERIFY(exists(kRemote + QStringLiteral("/B")));
}

void ReplyHandlersTest::addressesAreEncoded()
{
    const QString name = QStringLiteral("a b+c#d \u00e9");
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    m_client->postPath(folderRequest(name));
    QVERIFY(posted.wait(20000));
    QVERIFY(posted.first().at(1).toBool());
    QTRY_COMPARE(m_service->requests().size(), 1); // recorded once answered
    const QList<LocalService::Request> sent = m_service->requests();
    QCOMPARE(sent.first().rawPath, QStringLiteral("/pfs/anna/Pelto/Sync/a%20b%2Bc%23d%20%C3%A9"));
    QCOMPARE(sent.first().queryItem(QStringLiteral("mkDir")), QStringLiteral("true"));
    QCOMPARE(sent.first().header("Content-Type"), QByteArray("application/octet-stream"));

    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    // Left unescaped, "&mv=z" would split off a second query item and "+" could be read as a
    // space.
    const QString target = QStringLiteral("x+y&mv=z");
    m_client->movePath(moveRequest(name, target, true));
    QVERIFY(moved.wait(20000));
    QVERIFY(moved.first().at(1).toBool());
    QTRY_COMPARE(m_service->requests().size(), 2);
    const LocalService::Request move = m_service->requests().last();
    // Exactly one item proves that the "&" stayed inside the value; the next check proves that the
    // value decodes to the full target.
    QCOMPARE(move.query.size(), 1);
    QCOMPARE(move.queryItem(QStringLiteral("mvDir")), kRemote + QLatin1Char('/') + target);
    QVERIFY(exists(kRemote + QLatin1Char('/') + target));
}

void ReplyHandlersTest::restoreFolder_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("logged");
    QTest::newRow("deleted folder") << "deleted" << true << "";
    QTest::newRow("live folder lists its contents") << "folder" << false << "";
    QTest::newRow("missing") << "nothing" << false << "Error restoring path No such folder";
}

void ReplyHandlersTest::restoreFolder()
{
    QFETCH(QString, seed);
    QFETCH(QString, logged);
    if (seed != QLatin1String("nothing")) {
        QVERIFY(m_service->addFiles(kUser, QJsonArray{QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"},
                                                                  {"path", "R"}, {"folder", true},
                                                                  {"deleted", seed == QLatin1String("deleted")}}}));
    }
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    m_client->restorePath(folderRequest(QStringLiteral("R")));
    QVERIFY(posted.wait(20000));
    // QTEST reads the expected value from the named column itself, which is why "succeeded" has no
    // QFETCH above.
    QTEST(posted.first().at(1).toBool(), "succeeded");
    // Rows without an expected text must stay silent. For the live folder this means that the
    // restore fails without either message in the log.
    if (logged.isEmpty())
        QVERIFY(!m_log->contains(QStringLiteral("Error restoring path")) && !m_log->contains(QStringLiteral("Still deleted")));
    else
        QVERIFY(m_log->contains(logged));
}

void ReplyHandlersTest::move_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("injected409");
    QTest::addColumn<int>("innerMoves");
    QTest::newRow("plain") << "d" << false << 0;
    // Moving "c" to the occupied "c (1)" first needs "c (1)" renamed, hence one inner move.
    QTest::newRow("target exists") << "c (1)" << false << 1;
    // The status alone must not start an inner move: without the message the client reports
    // failure and leaves the target name untouched.
    QTest::newRow("409 without a unique-path message") << "d" << true << 0;
}

void ReplyHandlersTest::move()
{
    QFETCH(QString, target);
    QFETCH(bool, injected409);
    QFETCH(int, innerMoves);
    // Both files exist in every row; only the target decides whether the second one is in the way.
    // "d" is free.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("c"), QStringLiteral("mine")),
                                                  syncFile(QStringLiteral("c (1)"), QStringLiteral("theirs"))}));
    // The fault sits on the source path, where a move is posted. It is limited to one POST, so the
    // GET requests of exists() are not caught by it.
    if (injected409)
        QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/anna/Pelto/Sync/c"), 409, 1, QStringLiteral("POST")) >= 0);
    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    QSignalSpy inner(m_client.get(), &PSyncPftp::movePathTriggeredInnerMove);
    m_client->movePath(moveRequest(QStringLiteral("c"), target));
    QVERIFY(moved.wait(20000));
    QCOMPARE(moved.first().at(1).toBool(), !injected409);
    QCOMPARE(inner.count(), innerMoves);
    if (innerMoves) {
        const PSyncMoveRequest aside = inner.first().at(0).value<PSyncMoveRequest>();
        // The existing number is counted up, not extended: "c (1)" goes to "c (2)" and not to "c
        // (1) (1)".
        QCOMPARE(aside.localFrom, kLocal + QStringLiteral("/c (1)"));
        QCOMPARE(aside.remoteTo, kRemote + QStringLiteral("/c (2)"));
        QVERIFY(!aside.isFolder);
        // A file is moved aside with "mv".
        QTRY_VERIFY(!m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/c (1)")).isEmpty());
        QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/c (1)")).first().queryItem(QStringLiteral("mv")),
                 kRemote + QStringLiteral("/c (2)"));
        QVERIFY(exists(kRemote + QStringLiteral("/c (2)")));
    }
    QCOMPARE(exists(kRemote + QLatin1Char('/') + target), !injected409);
}

// "c" wants "c (1)", which wants "c (2)", which wants "c (3)", which wants the free "c (4)". The
// moves can only succeed from the far end backwards, and each one that was blocked is then tried
// again.
void ReplyHandlersTest::innerMovesChain()
{
    QJsonArray files{syncFile(QStringLiteral("c"))};
    for (int i = 1; i <= 3; ++i)
        files.append(syncFile(QStringLiteral("c (%1)").arg(i)));
    QVERIFY(m_service->addFiles(kUser, files));
    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    QSignalSpy inner(m_client.get(), &PSyncPftp::movePathTriggeredInnerMove);
    m_client->movePath(moveRequest(QStringLiteral("c"), QStringLiteral("c (1)")));
    QVERIFY(moved.wait(20000));
    QCOMPARE(moved.count(), 1); // the inner moves report nothing of their own
    QVERIFY(moved.first().at(1).toBool());
    QStringList targets;
    for (const QList<QVariant> &args : inner)
        targets << args.at(0).value<PSyncMoveRequest>().remoteTo.section(QLatin1Char('/'), -1);
    // The signals come as each obstacle is found, so the order runs from the nearest name to the
    // farthest, the reverse of the order in which the moves can succeed.
    QCOMPARE(targets, (QStringList{QStringLiteral("c (2)"), QStringLiteral("c (3)"), QStringLiteral("c (4)")}));
    // Everything has shifted up by one: the three numbered files now hold 2 to 4, "c" has become
    // "c (1)", and no file was overwritten.
    for (int i = 1; i <= 4; ++i)
        QVERIFY(exists(kRemote + QStringLiteral("/c (%1)").arg(i)));
    QVERIFY(!exists(kRemote + QStringLiteral("/c")));
}

void ReplyHandlersTest::innerMoveChainIsBounded()
{
    // The same files as in the chain test need three inner moves, so a limit of 2 stops just
    // before the one that would have reached the free name.
    m_client->setMaxInnerMoves(2);
    QJsonArray files{syncFile(QStringLiteral("c"))};
    for (int i = 1; i <= 3; ++i)
        files.append(syncFile(QStringLiteral("c (%1)").arg(i)));
    QVERIFY(m_service->addFiles(kUser, files));
    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    QSignalSpy inner(m_client.get(), &PSyncPftp::movePathTriggeredInnerMove);
    m_client->movePath(moveRequest(QStringLiteral("c"), QStringLiteral("c (1)")));
    QVERIFY(moved.wait(20000));
    QVERIFY(!moved.first().at(1).toBool());
    QCOMPARE(inner.count(), 2);
    // The message names the move the caller asked for, not the inner move at which the limit was
    // reached.
    QVERIFY(m_log->contains(QStringLiteral("Too many inner moves for Move /home/anna/Sync/c >> /home/anna/Sync/c (1)")));
    const int sent = m_service->requests().size();
    // Here the expected result of wait() is a timeout: 300 ms without another movedPath signal,
    // after which the request count must be unchanged.
    QVERIFY(!moved.wait(300)); // nothing more goes out
    QCOMPARE(m_service->requests().size(), sent);
    QVERIFY(exists(kRemote + QStringLiteral("/c")));
}

void ReplyHandlersTest::copyByHash_data()
{
    QTest::addColumn<QString>("content"); // the service holds it, or not
    QTest::addColumn<int>("status");      // 0: the service's own answer
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("logged");
    QTest::newRow("known content") << "hello" << 0 << "" << true << "";
    QTest::newRow("unknown content") << "" << 0 << "" << false << "Failed cphash /anna/Pelto/Sync/copy.txt";
    // Success takes both a 200 and a completed state. A 200 with another state fails with a
    // message of its own.
    QTest::newRow("200 but incomplete") << "" << 200 << "INCOMPLETE" << false << "Failed to post hash or something";
    // Even with a completed state, a 201 is treated as a failed copy, just like content the
    // service does not know.
    QTest::newRow("201") << "" << 201 << "COMPLETED" << false << "Failed cphash /anna/Pelto/Sync/copy.txt";
}

void ReplyHandlersTest::copyByHash()
{
    QFETCH(QString, content);
    QFETCH(int, status);
    QFETCH(QString, state);
    QFETCH(QString, logged);
    const QByteArray bytes = "hello";
    // The hash is that of "hello" in every row. When content is empty the service was never given
    // those bytes, so the same request meets an unknown hash.
    const QString md5 = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    if (!content.isEmpty())
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("src.txt"), content)}));
    if (status) {
        const QString body = QStringLiteral("<file name=\"copy.txt\"><currentRevision><number>1</number><state>%1</state>"
                                            "<size>5</size><md5>%2</md5><updated>2014-06-17-T08:55:52Z</updated>"
                                            "</currentRevision></file>")
                                 .arg(state, md5);
        // The fault goes on the target path: a copy by hash is posted to the file to be created,
        // not to the file that holds the content.
        QVERIFY(serveBody(QStringLiteral("/pfs/anna/Pelto/Sync/copy.txt"), status, body) >= 0);
    }
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedHash);
    // The two zeros are the creation and modification times, which must arrive as the start of
    // 1970 in the headers. The 5 is the length of "hello" and must match PSize.
    PSyncPostHashRequest request{kLocal + QStringLiteral("/copy.txt"), kRemote + QStringLiteral("/copy.txt"), md5, 0, 0, 5};
    m_client->postHash(request);
    QVERIFY(posted.wait(20000));
    QCOMPARE(posted.first().at(0).value<PSyncPostHashRequest>().path, request.path);
    QTEST(posted.first().at(1).toBool(), "succeeded");
    if (!logged.isEmpty())
        QVERIFY(m_log->contains(logged));
    // The service records a request once it has answered, so the list may lag behind the signal;
    // reading first() straight away could hit an empty list.
    QTRY_VERIFY(!m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/copy.txt")).isEmpty());
    const LocalService::Request sent = m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/copy.txt")).first();
    QCOMPARE(sent.queryItem(QStringLiteral("cphash")), md5);
    QCOMPARE(sent.header("PMd5"), md5.toLatin1());
    QCOMPARE(sent.header("PSize"), QByteArray("5"));
    QCOMPARE(sent.header("PCreated"), QByteArray("1970-01-01T00:00:00+00:00"));
    QCOMPARE(sent.header("PModified"), QByteArray("1970-01-01T00:00:00+00:00"));
}

void ReplyHandlersTest::guideDownload()
{
    // 15 bytes of heading and 5000 of filling make 5015, well below the 20000 bytes of the old
    // file. A download that overwrote without truncating would leave 14985 old bytes at the end.
    const QByteArray guide = QByteArray("%PDF-1.4 guide ") + QByteArray(5000, 'g');
    QVERIFY(m_service->putDownloadFile(QStringLiteral("guide.pdf"), guide));
    const QString folder = testTempRoot() + QStringLiteral("/guide");
    // Clears what an earlier run may have left, since the checks below rely on files being absent.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder));
    const QString target = folder + QStringLiteral("/guide.pdf");
    {
        // The inner scope closes the file, so the old content is on disk before the downloader
        // opens the same path.
        QFile longer(target);
        QVERIFY(longer.open(QIODevice::WriteOnly));
        longer.write(QByteArray(20000, 'o'));
    }
    // The result of wait() is ignored on purpose: succeeded() gives the verdict, also when the
    // signal came before the wait or not at all. The failing downloads below go through here as
    // well.
    const auto download = [&](const QString &name, const QString &path) {
        PPDFDownloader downloader(m_manager->get(QNetworkRequest(QUrl(m_service->origin() + QStringLiteral("/download/") + name))),
                                  path);
        QSignalSpy completed(&downloader, &PPDFDownloader::completed);
        completed.wait(20000);
        return downloader.succeeded();
    };
    QVERIFY(download(QStringLiteral("guide.pdf"), target));
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), guide); // the body exactly, the longer old file replaced
    QVERIFY(m_log->contains(QStringLiteral("Successfully downloaded ") + target));

    // The parent folder does not exist, so opening the target fails although the service would
    // deliver the guide.
    const QString unwritable = folder + QStringLiteral("/missing/guide.pdf");
    QVERIFY(!download(QStringLiteral("guide.pdf"), unwritable));
    QVERIFY(m_log->contains(QStringLiteral("Could not open file for writing ") + unwritable));
    QVERIFY(!QFile::exists(unwritable));
    // The opposite case: the target could be written, but the service has no such file. No empty
    // file may be left behind.
    QVERIFY(!download(QStringLiteral("nope.pdf"), folder + QStringLiteral("/nope.pdf")));
    QVERIFY(m_log->contains(QStringLiteral("Unable to download ")));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/nope.pdf")));
}

void ReplyHandlersTest::refusedRequestsAreSentAgain()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("m.txt"))}));
    // Two refusals, one for each request below, so that the retries after the new credentials are
    // accepted.
    QVERIFY(m_service->refuseCredentials(kUser, 2) >= 0);
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    QSignalSpy asked(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsRequested);
    m_client->postPath(folderRequest(QStringLiteral("P")));
    // Waiting until the first request is parked before sending the second fixes their order; the
    // order of the retries checked below depends on it.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    m_client->movePath(moveRequest(QStringLiteral("m.txt"), QStringLiteral("n.txt")));
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 2, 20000);
    QTRY_COMPARE(asked.count(), 2);
    // A parked request has no outcome yet, so neither signal may have been emitted.
    QCOMPARE(posted.count() + moved.count(), 0);
    QTRY_COMPARE(m_service->requests().size(), 2); // recorded once answered
    // Marks the last refused request, so that requests(since) later yields only the retries.
    const qint64 since = m_service->requests().last().seq;

    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    QTRY_COMPARE_WITH_TIMEOUT(posted.count() + moved.count(), 2, 20000);
    QVERIFY(posted.first().at(1).toBool());
    QVERIFY(moved.first().at(1).toBool());
    QCOMPARE(m_client->parkedCount(), 0);
    // Retried in the order they were parked, with the current credentials.
    const QStringList lines = m_log->lines().filter(QStringLiteral("Retrying... "));
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.at(0).contains(QStringLiteral("Retrying... PostPath /home/anna/Sync/P")));
    QVERIFY(lines.at(1).contains(QStringLiteral("Retrying... Move /home/anna/Sync/m.txt >> /home/anna/Sync/n.txt")));
    QTRY_COMPARE(m_service->requests(since).size(), 2);
    for (const LocalService::Request &again : m_service->requests(since)) {
        QVERIFY(again.status == 200 || again.status == 201);
        // The move goes again as it went the first time.
        if (again.rawPath.endsWith(QLatin1String("/m.txt")))
            QCOMPARE(again.header("Content-Type"), QByteArray("application/octet-stream"));
    }
    QVERIFY(!m_log->contains(kPassword));
}

void ReplyHandlersTest::refusalsOlderThanThirtySecondsAreGivenUp()
{
    // Installed before the request goes out, so that the moment of refusal is taken from the same
    // clock that is advanced later.
    PftpErrorHelper::setClock(&m_clock);
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    m_client->postPath(folderRequest(QStringLiteral("P")));
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    // 31000 ms is just past the thirty-second limit, and the test does not have to wait for it.
    m_clock.advance(31000);
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    QVERIFY(posted.wait(20000));
    QVERIFY(!posted.first().at(1).toBool());
    QVERIFY(m_log->contains(QStringLiteral("Timeout for retry of request PostPath /home/anna/Sync/P")));
    // Only the refused request was sent: new credentials end an expired one with a failure instead
    // of sending it again.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/P")).size(), 1);
}

void ReplyHandlersTest::lockedAccountWaitsForTheUnlock()
{
    QVERIFY(m_service->lockAccount(kUser, true));
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    m_client->postPath(folderRequest(QStringLiteral("L")));
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    QVERIFY(m_log->contains(QStringLiteral("Account seems to be locked. Stopping sync")));
    QVERIFY(Pelto::ApplicationState::isAccountLocked());
    // The service must be unlocked before the application state is, because the state change sends
    // the parked request again and a locked account would refuse it once more.
    QVERIFY(m_service->lockAccount(kUser, false));
    Pelto::ApplicationState::setAccountLocked(false); // announces AccountUnlocked()
    QVERIFY(posted.wait(20000));
    QVERIFY(posted.first().at(1).toBool());
    QVERIFY(exists(kRemote + QStringLiteral("/L")));
}

void ReplyHandlersTest::stopGivesUpParkedRequests()
{
    QVERIFY(m_service->refuseCredentials(kUser, 2) >= 0);
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    m_client->postPath(folderRequest(QStringLiteral("S1")));
    m_client->postPath(folderRequest(QStringLiteral("S2")));
    // Both must be parked before stop(), otherwise the test would cover a request still under way.
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 2, 20000);
    m_client->stop();
    QTRY_COMPARE_WITH_TIMEOUT(posted.count(), 2, 5000);
    // Each parked request is reported as failed instead of vanishing, so a caller waiting for its
    // result is not left hanging.
    QVERIFY(!posted.at(0).at(1).toBool() && !posted.at(1).at(1).toBool());
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    // Credentials that arrive after the stop find nothing to retry: no third signal, and S1 was
    // sent just once.
    QVERIFY(!posted.wait(300));
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/S1")).size(), 1);
}

// Runs the tests under a QCoreApplication: the network replies and timers need its event loop, but
// no display. The moc file is included below because the Q_OBJECT class is defined in this source
// file.
QTEST_GUILESS_MAIN(ReplyHandlersTest)
#include "replyhandlers.moc"
