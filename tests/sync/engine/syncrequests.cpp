// The sync request client against the local service, over TLS: the folder requests as the
// service records them, deletes, refused and failed requests, the web actions with their
// one-time tokens and the pages they open, the share listing and its replies, the guide
// download, and the incomplete-file check with its sync event.
#include "innermove.h"
#include "pincompletecheckevent.h"
#include "pftperrorhelper.h"
#include "psyncpftp.h"
#include "psyncrequests.h"
#include "sharereplies.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "notificationcenter.h"
#include "pnsettings.h"
#include "psyncdatabase.h"
#include "psyncstate.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "desktop/fakeurlopener.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "fakeclock.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

#include <memory>

#include "puploadevent.h"
#include "recordingevents.h"

using namespace PSync;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");
// Remote and local root of the sync folder. The client maps one to the other, so
// /anna/Pelto/Sync/Mine/Sub becomes /home/anna/Sync/Mine/Sub.
const QString kRemote = QStringLiteral("/anna/Pelto/Sync");
const QString kLocal = QStringLiteral("/home/anna/Sync");
const QString kDevice = QStringLiteral("Laptop \u00e9");
// Pages are to be opened at this host, while requests go to the local service; no page is loaded,
// since the opener is a fake that keeps the addresses.
const QString kHome = QStringLiteral("home.example");

// The path is relative to the sync folder: "a/b" becomes /anna/Pelto/Sync/a/b at the service.
QJsonObject syncFolder(const QString &path)
{
    return QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", path}, {"folder", true}};
}

QJsonObject syncFile(const QString &path)
{
    return QJsonObject{{"device", "Pelto"}, {"mountpoint", "Sync"}, {"path", path}, {"content", "x"}};
}

// Just the two paths are filled in. The outcome (succeeded, shareId, webUrl, errorText) is read
// from the copy that shareRequestFinished carries.
PSyncShareRequest shareRequest(const QString &remotePath, const QString &localPath)
{
    PSyncShareRequest request;
    request.remotePath = remotePath;
    request.localPath = localPath;
    return request;
}

QByteArray incompleteFile(const QString &name)
{
    return QStringLiteral("<file name=\"%1\"><abspath>/anna/Pelto/Sync</abspath><currentRevision><number>1</number>"
                          "<state>INCOMPLETE</state><size>3</size><created>2014-06-17-T08:55:52Z</created>"
                          "<modified>2014-06-17-T08:55:52Z</modified><md5>%2</md5>"
                          "<updated>2014-06-17-T08:55:52Z</updated></currentRevision></file>\n")
        .arg(name, QString(32, QLatin1Char('a')))
        .toUtf8();
}

}

// Most tests send through m_client, wait for one of its signals and then compare with what the
// service recorded and what the log captured. One service and its accounts last for the whole
// class; settings, identity, token store, client and log are set up anew for each test.
class SyncRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void addressesKeepSlashAndColon_data();
    void addressesKeepSlashAndColon();
    void folderRequestsOnTheWire_data();
    void folderRequestsOnTheWire();
    void deleteOutcomes_data();
    void deleteOutcomes();
    void refusedDeleteGoesWithTheNewCredentials();
    void lockedListingIsHeldUntilUnlock();
    void failuresAreNotParked_data();
    void failuresAreNotParked();
    void endlessRefusalEndsAfterItsWindow();
    void refusedRequestGoesAgainAsItWas_data();
    void refusedRequestGoesAgainAsItWas();
    void stalledServerEndsTheRequest_data();
    void stalledServerEndsTheRequest();
    void challengeLogsNoToken();
    void createOverAFileMovesItAsideFirst();

    void eachShareGetsATokenOfItsOwn();
    void clearShareAndPageShareOneToken();
    void sharedFoldersPageNeedsAValidToken();
    void tokenWaitsForTheAccount();
    void shareOutcomes();
    void shareIdCannotAddAFormField();
    void leaveAndUnshareReplies_data();
    void leaveAndUnshareReplies();
    void shareListing();
    void stalledShareListingIsAborted();
    void guideIsFetchedOnce();
    void guideKeptOnlyFromAWhole200();

    void incompleteCheckForcesUploadOfUpdatedFiles();
    void incompleteCheckRunsAgainAfterNewCredentials();

private:
    std::unique_ptr<PSyncPftp> makeClient();
    // A web action needs a one-time token first, so this count tells how many tokens the client
    // drew.
    int tokenRequests() { return m_service->requestsTo(QStringLiteral("/rest/token/anna/createToken")).size(); }
    QList<LocalService::Request> webActions(const QString &action)
    {
        return m_service->requestsTo(QStringLiteral("/rest/webrest/anna/action/") + action);
    }
    // Sets one canned answer; after it is used up the service answers for itself again. An empty
    // query is left out, so that the fault then goes by the path alone.
    int serveBody(const QString &path, int status, const QString &body, const QJsonObject &query = {})
    {
        QJsonObject fault{{"kind", "status"}, {"status", status}, {"path", path}, {"times", 1}, {"body", body}};
        if (!query.isEmpty())
            fault.insert("query", query);
        return m_service->setFault(fault);
    }
    QString adminShare(const QString &owner, const QString &path, const QStringList &members = {},
                       const QString &id = {});
    void noTokenLogged();

    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<PTokenStore> m_store;
    std::unique_ptr<PSyncPftp> m_client;
    std::unique_ptr<plog::Capture> m_log;
    QNetworkAccessManager *m_manager = nullptr;
    // Records the addresses of the pages the client would show, in place of a browser.
    Platform::FakeUrlOpener m_opener;
    // Moved by hand with advance(). The token store has it in each test; the client and
    // PftpErrorHelper get it just where a test needs to control the retry window.
    FakeClock m_clock;
    QString m_guideFolder;
};

void SyncRequestsTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    testApplicationState();
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    // QSignalSpy keeps signal arguments as QVariant and queued signals copy them; both need the
    // types to be registered.
    registerSyncRequestTypes();
    qRegisterMetaType<PToken>("PToken");
    qRegisterMetaType<SharedFolderSet>("SharedFolderSet");
    Platform::Desktop::setUrlOpener(&m_opener);
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    // A second user, so that shares can have a member or an owner other than anna.
    QVERIFY(m_service->createAccount(QStringLiteral("bob"), QStringLiteral("bobs")));
}

void SyncRequestsTest::init()
{
    ClientEnv::freshStore();
    QVERIFY(ServiceFixture::clearService(*m_service));
    // Shares outlive a test at the service; one left behind would turn up in the next share
    // listing.
    QVERIFY(m_service->adminJson("DELETE", QStringLiteral("/admin/shares"), {}) == 200);
    PNSettings::instance()->setPort(m_service->apiPort());
    PNSettings::instance()->setUname(kUser);
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    // The device name given here is the one that the X-Pfs-DeviceName checks expect back from the
    // service's record.
    RequestIdentity::setDeviceIds(QStringLiteral("cid"), QStringLiteral("sid"), kDevice);
    m_manager = new QNetworkAccessManager(this);
    // With a spacing of 0 the store need not pause between two tokens; three shares queued
    // together each draw one.
    PTokenStoreTiming timing;
    timing.spacingMs = 0;
    timing.retryMs = 60000;
    m_store = std::make_unique<PTokenStore>(m_manager, m_service->hostAndPort(), timing, &m_clock);
    m_opener.clear();
    m_log = std::make_unique<plog::Capture>();
    // Made after the store, and cleanup takes them down in the opposite order, so the store is
    // there as long as the client is.
    m_client = makeClient();
    m_guideFolder = testTempRoot() + QStringLiteral("/guide dir");
    // The folder is emptied because guideKeptOnlyFromAWhole200 lists all its files and expects
    // exactly one.
    QDir(m_guideFolder).removeRecursively();
    QVERIFY(QDir().mkpath(m_guideFolder));
}

std::unique_ptr<PSyncPftp> SyncRequestsTest::makeClient()
{
    auto client = std::make_unique<PSyncPftp>(m_service->baseUrl());
    // API host, page host and the address of the guide. The first and the last point to the local
    // service, the second to a name that is not contacted.
    client->setHosts(PSyncPftp::Hosts{m_service->hostAndPort(), kHome, m_service->origin() + QStringLiteral("/download/guide.pdf")});
    client->setVerbose(true);
    client->initialize();
    client->setRetryDelay(20);
    // Needed to turn the remote paths of a share listing into local ones and to cut the root off
    // the path in a page's address.
    client->setBasePaths(kLocal, kRemote);
    return client;
}

void SyncRequestsTest::cleanup()
{
    m_client.reset();
    m_store.reset();
    delete m_manager;
    m_manager = nullptr;
    m_log.reset();
    // The clock is set for the whole process. Left in place, it would also time the requests of
    // the next test, which may expect real time.
    PftpErrorHelper::setClock(nullptr);
    // A failed check leaves its test at once, perhaps while the account is still locked. Both the
    // application's flag and the service's lock are therefore undone here.
    Pelto::ApplicationState::setAccountLocked(false);
    QVERIFY(m_service->lockAccount(kUser, false));
}

QString SyncRequestsTest::adminShare(const QString &owner, const QString &path, const QStringList &members,
                                     const QString &id)
{
    QJsonObject body{{"owner", owner}, {"path", path}, {"members", QJsonArray::fromStringList(members)}};
    // Without an id the service picks one, and the return value is how a test learns it; an empty
    // string means that the share was not made.
    if (!id.isEmpty())
        body.insert("uuid", id);
    QJsonDocument reply;
    if (m_service->adminJson("POST", QStringLiteral("/admin/shares"), body, &reply) != 200)
        return QString();
    return reply.object().value("uuid").toString();
}

// The tokens the web actions were sent with never reach the log.
void SyncRequestsTest::noTokenLogged()
{
    // Looks for the token text itself in the captured log. A failure ends this function and marks
    // the test as failed, but the caller runs on.
    for (const LocalService::Request &request : m_service->requests()) {
        const QString token = request.queryItem(QStringLiteral("authToken"));
        if (!token.isEmpty())
            QVERIFY2(!m_log->contains(token), qPrintable(token));
    }
}

void SyncRequestsTest::addressesKeepSlashAndColon_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("encoded");
    // "/" stays as it is, so the sections of the path survive; a bare "#" would cut the address
    // off there, and "+" could be read as a blank.
    QTest::newRow("space plus hash") << "/anna/Pelto/Sync/a b+c#d" << QByteArray("/anna/Pelto/Sync/a%20b%2Bc%23d");
    QTest::newRow("utf-8 and colon") << "/anna/Pelto/Sync/\u00e9t\u00e9:x" << QByteArray("/anna/Pelto/Sync/%C3%A9t%C3%A9:x");
    // Unencoded, "?" would end the path, and "&mv=y" would add a second destination to a move.
    QTest::newRow("query characters") << "/anna/Pelto/Sync/x&mv=y?z" << QByteArray("/anna/Pelto/Sync/x%26mv%3Dy%3Fz");
}

// A path or an "mv" value with its reserved characters left as they are would change the
// request or name another path.
void SyncRequestsTest::addressesKeepSlashAndColon()
{
    QFETCH(QString, path);
    QFETCH(QByteArray, encoded);
    const QString base = QStringLiteral("https://127.0.0.1:1/pfs");
    // The path of an address, the value of "mv" and the bare helper have to agree on one encoding,
    // or a file could be moved to a name that later requests miss.
    QCOMPARE(remoteUrl(base, path).toEncoded(), QByteArray("https://127.0.0.1:1/pfs") + encoded);
    QCOMPARE(moveUrl(base, QStringLiteral("/anna/Pelto/Sync/f"), path, false).toEncoded(),
             QByteArray("https://127.0.0.1:1/pfs/anna/Pelto/Sync/f?mv=") + encoded);
    QCOMPARE(percentEncodeForUrl(path), encoded);
    QVERIFY(!remoteUrl(base, QStringLiteral("/anna/Pelto/Sync/../x")).isValid());
}

void SyncRequestsTest::folderRequestsOnTheWire_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("queryName");
    QTest::addColumn<QString>("queryValue");
    QTest::newRow("listing") << "list" << "GET" << "mode" << "list";
    QTest::newRow("create") << "create" << "POST" << "mkDir" << "true";
    QTest::newRow("delete file") << "delete" << "POST" << "dl" << "true";
    QTest::newRow("delete folder") << "deleteFolder" << "POST" << "dlDir" << "true";
    // The value is also the destination handed to movePath; the service's record is compared with
    // it after decoding.
    QTest::newRow("move") << "move" << "POST" << "mv" << "/anna/Pelto/Sync/t a+b#\u00e9:1";
    QTest::newRow("copy by hash") << "hash" << "POST" << "cphash" << "5d41402abc4b2a76b9719d911017c592";
}

// Each of the five requests as the service saw it: method, encoded path, query, the identity
// headers, and for a POST the octet-stream type and no body.
void SyncRequestsTest::folderRequestsOnTheWire()
{
    QFETCH(QString, kind);
    QFETCH(QString, method);
    QFETCH(QString, queryName);
    QFETCH(QString, queryValue);
    const QString name = QStringLiteral("a b+c#d \u00e9:") + kind; // one service serves every row
    const QString remote = kRemote + QLatin1Char('/') + name;
    // Listing and folder delete need a folder, the create needs the name to be free, and the
    // remaining kinds get a file.
    if (kind == QLatin1String("list") || kind == QLatin1String("deleteFolder"))
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(name)}));
    else if (kind != QLatin1String("create"))
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(name)}));
    // The signals differ in argument type, so they are picked as SIGNAL() strings. The text must
    // match the declared signature, PSync:: included, or the spy connects to nothing.
    const char *result = kind == QLatin1String("list")     ? SIGNAL(fileListingCompletedR(PSync::PSyncListRequest, bool))
                       : kind == QLatin1String("create") ? SIGNAL(postedPath(PSync::PSyncPostPathRequest, bool))
                       : kind == QLatin1String("move")   ? SIGNAL(movedPath(PSync::PSyncMoveRequest, bool))
                       : kind == QLatin1String("hash")   ? SIGNAL(postedHash(PSync::PSyncPostHashRequest, bool))
                                                         : SIGNAL(deletedPath(PSync::PSyncDeleteRequest, bool));
    QSignalSpy done(m_client.get(), result);
    if (kind == QLatin1String("list"))
        m_client->getFileListing(PSyncListRequest{kLocal, remote, QStringLiteral("q")});
    else if (kind == QLatin1String("create"))
        m_client->postPath(PSyncPostPathRequest{kLocal + QLatin1Char('/') + name, remote, remote});
    else if (kind == QLatin1String("move"))
        m_client->movePath(PSyncMoveRequest{kLocal + QLatin1Char('/') + name, kLocal + QStringLiteral("/t"), remote, queryValue, false});
    else if (kind == QLatin1String("hash"))
        m_client->postHash(PSyncPostHashRequest{QStringLiteral("p"), kRemote + QStringLiteral("/copy"), queryValue, 0, 0, 5});
    else
        m_client->deletePath(PSyncDeleteRequest{kLocal + QLatin1Char('/') + name, remote, kind == QLatin1String("deleteFolder")});
    QVERIFY(done.wait(20000));
    // For the copy by hash just the request is checked; its outcome is left open.
    if (kind != QLatin1String("hash"))
        QVERIFY(done.first().at(1).toBool());
    // One request and no more: a folder request draws no token and asks nothing beforehand.
    QTRY_COMPARE(m_service->requests().size(), 1);
    const LocalService::Request sent = m_service->requests().first();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.rawPath, kind == QLatin1String("hash") ? QStringLiteral("/pfs/anna/Pelto/Sync/copy")
                                                         : QStringLiteral("/pfs/anna/Pelto/Sync/a%20b%2Bc%23d%20%C3%A9:") + kind);
    // A single item shows that the "+" and "#" in the move's destination stayed within its value.
    QCOMPARE(sent.query.size(), 1);
    QCOMPARE(sent.query.first().first, queryName);
    QCOMPARE(sent.query.first().second, queryValue);
    QVERIFY(sent.header("User-Agent").startsWith("Desktop_"));
    QCOMPARE(sent.authUser, kUser);
    QCOMPARE(sent.header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(sent.header("X-Pfs-DeviceName"), kDevice.toUtf8());
    if (method == QLatin1String("POST")) {
        QCOMPARE(sent.header("Content-Type"), QByteArray("application/octet-stream"));
        QCOMPARE(sent.bodySize, qint64(0));
    }
    if (kind == QLatin1String("hash")) {
        // Zero times are the epoch with the zero-offset text.
        QCOMPARE(sent.header("PCreated"), QByteArray("1970-01-01T00:00:00+00:00"));
        QCOMPARE(sent.header("PModified"), QByteArray("1970-01-01T00:00:00+00:00"));
    }
}

void SyncRequestsTest::deleteOutcomes_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<bool>("folder");
    QTest::addColumn<bool>("succeeded");
    QTest::newRow("file") << "file" << false << true;
    QTest::newRow("folder") << "folder" << true << true;
    // Nothing is there to delete, which is the state the caller wanted, so 404 counts as success.
    QTest::newRow("already gone: 404") << "" << false << true;
    // 400 is a real failure: the request went out as "dl", which is for a file, while a folder
    // needs "dlDir".
    QTest::newRow("folder asked for as a file: 400") << "folder" << false << false;
}

void SyncRequestsTest::deleteOutcomes()
{
    QFETCH(QString, seed);
    QFETCH(bool, folder);
    const QString name = QStringLiteral("D ") + QLatin1String(QTest::currentDataTag()); // one service serves every row
    if (!seed.isEmpty())
        QVERIFY(m_service->addFiles(kUser, QJsonArray{seed == QLatin1String("folder") ? syncFolder(name) : syncFile(name)}));
    QSignalSpy deleted(m_client.get(), &PSyncPftp::deletedPath);
    m_client->deletePath(PSyncDeleteRequest{kLocal + QLatin1Char('/') + name, kRemote + QLatin1Char('/') + name, folder});
    QVERIFY(deleted.wait(20000));
    // The request comes back with the result, so the caller can tell which of several deletes it
    // belongs to.
    QCOMPARE(deleted.first().at(0).value<PSyncDeleteRequest>().localPath, kLocal + QLatin1Char('/') + name);
    QTEST(deleted.first().at(1).toBool(), "succeeded");
    QCOMPARE(m_client->parkedCount(), 0);
}

// A refused delete waits for new credentials and goes again with them; its result comes
// back as if nothing had happened.
void SyncRequestsTest::refusedDeleteGoesWithTheNewCredentials()
{
    PftpErrorHelper::setClock(&m_clock);
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("D"))}));
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    QSignalSpy deleted(m_client.get(), &PSyncPftp::deletedPath);
    m_client->deletePath(PSyncDeleteRequest{kLocal + QStringLiteral("/D"), kRemote + QStringLiteral("/D"), false});
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    QCOMPARE(deleted.count(), 0);
    // The password changes while the delete is parked, so a retry with the old one could not
    // succeed.
    QVERIFY(m_service->adminJson("PATCH", QStringLiteral("/admin/accounts/anna"), QJsonObject{{"password", "renewed"}}) == 200);
    // The 5000 ms pass on the test clock and have to stay within the window after which a parked
    // request is given up.
    m_clock.advance(5000);
    // Set before provideNewCredentials, which releases the parked request; in the other order the
    // retry could still go out with the old password.
    RequestIdentity::setCredentials(kUser, QStringLiteral("renewed"));
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, QStringLiteral("renewed"));
    QVERIFY(deleted.wait(20000));
    QVERIFY(deleted.first().at(1).toBool());
    QVERIFY(m_log->contains(QStringLiteral("Retrying... DeletePath /home/anna/Sync/D")));
    // The first send was refused with 401; the second is a new request that carries the same
    // "dl=true".
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/D")).size(), 2);
    const QList<LocalService::Request> sent = m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/D"));
    QCOMPARE(sent.at(0).status, 401);
    QCOMPARE(sent.at(1).status, 200);
    QCOMPARE(sent.at(1).queryItem(QStringLiteral("dl")), QStringLiteral("true"));
    QVERIFY(!m_log->contains(QStringLiteral("renewed")));
    // The account outlives this test, and the others sign in with kPassword.
    QVERIFY(m_service->adminJson("PATCH", QStringLiteral("/admin/accounts/anna"), QJsonObject{{"password", kPassword}}) == 200);
}

// A locked account stops the listing once: one warning, no result until the unlock.
void SyncRequestsTest::lockedListingIsHeldUntilUnlock()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("f.txt"))}));
    QVERIFY(m_service->lockAccount(kUser, true));
    QSignalSpy listed(m_client.get(), &PSyncPftp::fileListingCompletedR);
    m_client->getFileListing(PSyncListRequest{kLocal, kRemote, QStringLiteral("q")});
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    // The lock is not passed on as a failure: 300 ms bring no result while the listing stays
    // parked.
    QVERIFY(!listed.wait(300));
    QCOMPARE(m_log->lines().filter(QStringLiteral("Account seems to be locked. Stopping sync")).size(), 1);
    QVERIFY(Pelto::ApplicationState::isAccountLocked());
    // The service is unlocked first. Clearing the application's flag sets the parked listing
    // going, and it could run into the lock again if the order were reversed.
    QVERIFY(m_service->lockAccount(kUser, false));
    Pelto::ApplicationState::setAccountLocked(false);
    QVERIFY(listed.wait(20000));
    QVERIFY(listed.first().at(1).toBool());
    // Counted again after the retry: still one line for the whole hold.
    QCOMPARE(m_log->lines().filter(QStringLiteral("Account seems to be locked. Stopping sync")).size(), 1);
}

void SyncRequestsTest::failuresAreNotParked_data()
{
    QTest::addColumn<bool>("cut");
    QTest::addColumn<bool>("listing");
    QTest::newRow("500 on a delete") << false << false;
    QTest::newRow("500 on a listing") << false << true;
    // The service breaks off after 200 bytes, so the reply ends in the middle of the listing.
    QTest::newRow("cut listing") << true << true;
}

// Only refused credentials and a locked account wait; any other failure ends the request.
void SyncRequestsTest::failuresAreNotParked()
{
    QFETCH(bool, cut);
    QFETCH(bool, listing);
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(QStringLiteral("f.txt")), syncFile(QStringLiteral("g.txt"))}));
    const QString path = listing ? QStringLiteral("/pfs/anna/Pelto/Sync") : QStringLiteral("/pfs/anna/Pelto/Sync/f.txt");
    // The last argument limits the fault to one use. A client that repeated the request would meet
    // a working service and succeed, and the check for failure would catch it.
    QVERIFY((cut ? m_service->cutAfter(path, 200, 1) : m_service->failWithStatus(path, 500, 1)) >= 0);
    QSignalSpy listed(m_client.get(), &PSyncPftp::fileListingCompletedR);
    QSignalSpy deleted(m_client.get(), &PSyncPftp::deletedPath);
    if (listing)
        m_client->getFileListing(PSyncListRequest{kLocal, kRemote, QStringLiteral("q")});
    else
        m_client->deletePath(PSyncDeleteRequest{kLocal + QStringLiteral("/f.txt"), kRemote + QStringLiteral("/f.txt"), false});
    // Both arms are lvalues, so this waits on one of the two spies themselves, and the next line
    // reads the same one.
    QVERIFY((listing ? listed : deleted).wait(20000));
    QVERIFY(!(listing ? listed : deleted).first().at(1).toBool());
    QCOMPARE(m_client->parkedCount(), 0);
}

// Catches a refused request sent again for ever: the window was counted from the latest
// refusal, which every new send renewed. The credentials come back on the default
// intervals (the delay before they are asked for, the retry timer), on a test clock.
void SyncRequestsTest::endlessRefusalEndsAfterItsWindow()
{
    // Helper and client get the same clock; the handler below advances it, and the window is
    // measured on it.
    PftpErrorHelper::setClock(&m_clock);
    m_client->setClock(&m_clock);
    const QString path = QStringLiteral("/pfs/anna/Pelto/Sync/R");
    // No count is given, so each send of this delete is refused and nothing but the window can end
    // it.
    QVERIFY(m_service->failWithStatus(path, 401) >= 0);
    const qint64 start = m_clock.nowMs();
    auto *center = Account::NotificationCenter::instance();
    const auto renew = connect(center, &Account::NotificationCenter::NewCredentialsRequested, this, [&] {
        // One round costs the two default intervals on the test clock. The same credentials go in
        // again, the delete is sent again, and it is refused again.
        m_clock.advance(Account::NotificationCenter::kNewCredentialsDelayMs + PSyncPftp::kRetryDelayMs);
        center->provideNewCredentials(kUser, kPassword);
    });
    QSignalSpy deleted(m_client.get(), &PSyncPftp::deletedPath);
    m_client->deletePath(PSyncDeleteRequest{kLocal + QStringLiteral("/R"), kRemote + QStringLiteral("/R"), false});
    QVERIFY(deleted.wait(60000));
    // The center outlives the test; a handler left connected would go on answering the requests of
    // later tests.
    disconnect(renew);
    QVERIFY(!deleted.first().at(1).toBool());
    QCOMPARE(m_client->parkedCount(), 0);
    // Measured from before the first send, so a window renewed by each refusal would run past
    // 35000 ms.
    QVERIFY2(m_clock.nowMs() - start <= 35000, qPrintable(QString::number(m_clock.nowMs() - start)));
    const int sends = m_service->requestsTo(path).size();
    // More than one send shows that the delete was retried at all, and the upper bound that the
    // rounds are few.
    QVERIFY2(sends > 1 && sends < 30, qPrintable(QString::number(sends)));
    QVERIFY(m_log->contains(QStringLiteral("Timeout for retry of request")));
    // No open request for credentials may stay with the center, which the next tests share.
    QTRY_COMPARE(center->pendingNewCredentialsRequests(), 0);
}

void SyncRequestsTest::refusedRequestGoesAgainAsItWas_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("move") << "move";
    QTest::newRow("create") << "create";
}

// Catches a retry after new credentials that lost the request's content type (the move's
// went out without it).
void SyncRequestsTest::refusedRequestGoesAgainAsItWas()
{
    QFETCH(QString, kind);
    const QString name = QStringLiteral("again ") + kind;
    // A move needs its source at the service, while a create needs the name to be free.
    if (kind == QLatin1String("move"))
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFile(name)}));
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    const QString remote = kRemote + QLatin1Char('/') + name;
    QSignalSpy moved(m_client.get(), &PSyncPftp::movedPath);
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    if (kind == QLatin1String("move"))
        m_client->movePath(PSyncMoveRequest{kLocal + QLatin1Char('/') + name, kLocal + QStringLiteral("/moved"), remote,
                                            kRemote + QStringLiteral("/moved"), false});
    else
        m_client->postPath(PSyncPostPathRequest{kLocal + QLatin1Char('/') + name, remote, remote});
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    // The row's kind decides which signal comes, so the two spies are counted together and the
    // next line reads the one that is not empty.
    QTRY_COMPARE_WITH_TIMEOUT(moved.count() + posted.count(), 1, 20000);
    QVERIFY((moved.isEmpty() ? posted : moved).first().at(1).toBool());
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs") + remote).size(), 2);
    const QList<LocalService::Request> sent = m_service->requestsTo(QStringLiteral("/pfs") + remote);
    QCOMPARE(sent.at(0).status, 401);
    QCOMPARE(sent.at(1).method, sent.at(0).method);
    QCOMPARE(sent.at(1).query, sent.at(0).query);
    // The body is empty, so the type does not follow from any content; the retry has to take it
    // over from the first send.
    QCOMPARE(sent.at(1).header("Content-Type"), QByteArray("application/octet-stream"));
    QCOMPARE(sent.at(1).authUser, kUser);
}

void SyncRequestsTest::stalledServerEndsTheRequest_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("path"); // where the service stalls
    QTest::newRow("create") << "create" << "/pfs/anna/Pelto/Sync/S";
    // A restore is reported through postedPath, the signal of the create.
    QTest::newRow("restore") << "restore" << "/pfs/anna/Pelto/Sync/S";
    QTest::newRow("delete") << "delete" << "/pfs/anna/Pelto/Sync/S";
    QTest::newRow("move") << "move" << "/pfs/anna/Pelto/Sync/S";
    QTest::newRow("copy by hash") << "hash" << "/pfs/anna/Pelto/Sync/S";
    // In the web-action rows the stall hits the action, not createToken, so the token is fetched
    // first and the time-out falls on the POST after it.
    QTest::newRow("share") << "share" << "/rest/webrest/anna/action/initFolderShare";
    QTest::newRow("unshare") << "unshare" << "/rest/webrest/anna/action/unshareFolderShare";
    QTest::newRow("leave") << "leave" << "/rest/webrest/anna/action/leaveFolderShare";
    QTest::newRow("incomplete-file check") << "check" << "/pfs/anna/Pelto";
}

// Catches a request left waiting for a server that never answers: the sync queue behind it
// stood still. Each ends as an ordinary failure soon after its time-out.
void SyncRequestsTest::stalledServerEndsTheRequest()
{
    QFETCH(QString, kind);
    QFETCH(QString, path);
    // 1500 ms against a stall of 30 seconds: the request ends by the client's decision, well
    // before the service would answer.
    const int timeoutMs = 1500;
    m_client->setRequestTimeout(timeoutMs);
    if (kind == QLatin1String("share"))
        QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("S"))}));
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "stall"}, {"seconds", 30}, {"path", path}, {"times", 1}}) >= 0);
    const QString remote = kRemote + QStringLiteral("/S");
    const QString local = kLocal + QStringLiteral("/S");
    bool failed = false;
    int results = 0;
    // The nine kinds answer through seven signals; this brings them down to one count and one
    // flag.
    const auto done = [&](bool succeeded) {
        ++results;
        failed = !succeeded;
    };
    connect(m_client.get(), &PSyncPftp::postedPath, this, [&](const PSyncPostPathRequest &, bool ok) { done(ok); });
    connect(m_client.get(), &PSyncPftp::deletedPath, this, [&](const PSyncDeleteRequest &, bool ok) { done(ok); });
    connect(m_client.get(), &PSyncPftp::movedPath, this, [&](const PSyncMoveRequest &, bool ok) { done(ok); });
    connect(m_client.get(), &PSyncPftp::postedHash, this, [&](const PSyncPostHashRequest &, bool ok) { done(ok); });
    connect(m_client.get(), &PSyncPftp::shareRequestFinished, this,
            [&](const PSyncShareRequest &request) { done(request.succeeded); });
    connect(m_client.get(), &PSyncPftp::shareLeaveCompleted, this,
            [&](const PSyncClearShareRequest &request) { done(request.succeeded); });
    connect(m_client.get(), &PSyncPftp::incompleteCheckRequestcompleted, this,
            [&](const PSyncIncompleteFileRequest &request) { done(request.succeeded); });
    QElapsedTimer clock;
    clock.start();
    if (kind == QLatin1String("create"))
        m_client->postPath(PSyncPostPathRequest{local, remote, remote});
    else if (kind == QLatin1String("restore"))
        m_client->restorePath(PSyncPostPathRequest{local, remote, remote});
    else if (kind == QLatin1String("delete"))
        m_client->deletePath(PSyncDeleteRequest{local, remote, false});
    else if (kind == QLatin1String("move"))
        m_client->movePath(PSyncMoveRequest{local, kLocal + QStringLiteral("/T"), remote, kRemote + QStringLiteral("/T"), false});
    else if (kind == QLatin1String("hash"))
        m_client->postHash(PSyncPostHashRequest{QStringLiteral("p"), remote, QStringLiteral("5d41402abc4b2a76b9719d911017c592"), 0, 0, 5});
    else if (kind == QLatin1String("share"))
        m_client->startShare(shareRequest(remote, local));
    else if (kind == QLatin1String("check"))
        m_client->StartIncompleteCheckRequest();
    else
        m_client->ClearShare(PSyncClearShareRequest{QStringLiteral("u1"), remote, QString(), kind == QLatin1String("unshare"), false});
    QTRY_VERIFY_WITH_TIMEOUT(results > 0, 15000);
    QVERIFY(failed);
    // An early failure would mean that the request did not get as far as the stall; the 100 ms
    // allow for timers that fire a little early.
    QVERIFY2(clock.elapsed() >= timeoutMs - 100, qPrintable(QString::number(clock.elapsed())));
    // The abort must not be reported a second time when the aborted reply finishes.
    QCOMPARE(results, 1);
    QCOMPARE(m_client->parkedCount(), 0);
}

// Catches the one-time token of a web action written to the log with the address that
// drew a challenge (the line took the whole address, query and all).
void SyncRequestsTest::challengeLogsNoToken()
{
    // The level belongs to the process, so it is put back once the trace line has been seen.
    const plog::Level level = plog::level();
    plog::setLevel(plog::Level::Trace);
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("C"))}));
    // 401 together with WWW-Authenticate makes Qt ask for credentials, and the client writes its
    // "Auth req" line while it handles that.
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"},
                                            {"status", 401},
                                            {"path", "/rest/webrest/anna/action/initFolderShare"},
                                            {"times", 1},
                                            {"headers", QJsonObject{{"WWW-Authenticate", "Basic realm=\"web\""}}}})
            >= 0);
    m_client->startShare(shareRequest(kRemote + QStringLiteral("/C"), kLocal + QStringLiteral("/C")));
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Auth req https://")), 20000);
    plog::setLevel(level);
    QTRY_COMPARE(webActions(QStringLiteral("initFolderShare")).size(), 1);
    // First makes sure that the request did carry a token; otherwise noTokenLogged would have
    // nothing to look for and would pass.
    QVERIFY(!webActions(QStringLiteral("initFolderShare")).first().queryItem(QStringLiteral("authToken")).isEmpty());
    noTokenLogged();
}

// The file in the way is moved aside before the create goes again: the service records the
// create, the move to "B (1)" and the create, in that order.
void SyncRequestsTest::createOverAFileMovesItAsideFirst()
{
    // "a/b" is a file, so making a folder of that name is refused with 409.
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("a")), syncFile(QStringLiteral("a/b"))}));
    QSignalSpy posted(m_client.get(), &PSyncPftp::postedPath);
    QSignalSpy inner(m_client.get(), &PSyncPftp::movePathTriggeredInnerMove);
    const QString remote = kRemote + QStringLiteral("/a/b");
    m_client->postPath(PSyncPostPathRequest{kLocal + QStringLiteral("/a/b"), remote, remote});
    QVERIFY(posted.wait(20000));
    QVERIFY(posted.first().at(1).toBool());
    QCOMPARE(inner.count(), 1);
    // This signal is how the caller learns that a/b is now called "a/b (1)"; postedPath itself
    // reports just the create.
    const PSyncMoveRequest aside = inner.first().at(0).value<PSyncMoveRequest>();
    QCOMPARE(aside.localFrom, kLocal + QStringLiteral("/a/b"));
    QCOMPARE(aside.localTo, kLocal + QStringLiteral("/a/b (1)"));
    QCOMPARE(aside.remoteTo, remote + QStringLiteral(" (1)"));
    // The move runs on the address of the refused create, so all three requests are found under
    // a/b.
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/a/b")).size(), 3);
    QStringList steps;
    for (const LocalService::Request &sent : m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/a/b")))
        steps << QStringLiteral("%1 %2=%3 %4").arg(sent.method, sent.query.value(0).first, sent.query.value(0).second).arg(sent.status);
    // The move goes as mvDir although b is a file; the second create answers 201 because the name
    // is free by then.
    QCOMPARE(steps, (QStringList{QStringLiteral("POST mkDir=true 409"),
                                 QStringLiteral("POST mvDir=/anna/Pelto/Sync/a/b (1) 200"),
                                 QStringLiteral("POST mkDir=true 201")}));
}

// Every share request waits for a token of its own; each POST carries only the form type
// and the device name, and its token.
void SyncRequestsTest::eachShareGetsATokenOfItsOwn()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("S1")), syncFolder(QStringLiteral("S2")),
                                                  syncFolder(QStringLiteral("S3"))}));
    QSignalSpy finished(m_client.get(), &PSyncPftp::shareRequestFinished);
    // Asked for in one go, before the first token can arrive, so all three wait in the client
    // together.
    for (int i = 1; i <= 3; ++i)
        m_client->startShare(shareRequest(kRemote + QStringLiteral("/S%1").arg(i), kLocal + QStringLiteral("/S%1").arg(i)));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 30000);
    QSet<QString> ids;
    QStringList paths;
    for (int i = 0; i < 3; ++i) {
        const PSyncShareRequest done = finished.at(i).at(0).value<PSyncShareRequest>();
        paths << done.remotePath;
        QVERIFY2(done.succeeded, qPrintable(done.errorText));
        QVERIFY(done.webUrl.startsWith(QStringLiteral("/share/edit?uuid=")));
        ids.insert(done.shareId);
    }
    QCOMPARE(ids.size(), 3);
    paths.sort(); // the replies may come in any order
    QCOMPARE(paths, (QStringList{kRemote + QStringLiteral("/S1"), kRemote + QStringLiteral("/S2"), kRemote + QStringLiteral("/S3")}));
    // Sent in the order asked for, one for each token.
    const QStringList sent = m_log->lines().filter(QRegularExpression(QStringLiteral("Sending https://.*initFolderShare")));
    // The log line is written at sending and ends in the path, which gives the order of sending;
    // the order of the replies does not.
    QCOMPARE(sent.size(), 3);
    for (int i = 0; i < 3; ++i)
        QVERIFY2(sent.at(i).endsWith(kRemote + QStringLiteral("/S%1").arg(i + 1)), qPrintable(sent.at(i)));
    // Three createToken calls and, below, three different authToken values: no token serves two
    // shares.
    QCOMPARE(tokenRequests(), 3);
    QSet<QString> tokens;
    for (const LocalService::Request &post : webActions(QStringLiteral("initFolderShare"))) {
        QCOMPARE(post.status, 201);
        tokens.insert(post.queryItem(QStringLiteral("authToken")));
        QCOMPARE(post.header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
        QCOMPARE(post.header("X-Pfs-DeviceName"), kDevice.toUtf8());
        // The token in the query is what identifies the user here, so neither credentials nor the
        // API version go along.
        QVERIFY(!post.hasHeader("Authorization"));
        QVERIFY(!post.hasHeader("X-PeltoAPIVersion"));
    }
    QCOMPARE(tokens.size(), 3);
    noTokenLogged();
}

// An unshare and two pages queued together use one token, the unshare first; the page's
// "hash" is the path below the sync root with its space encoded and its slash kept, and a
// share id cannot add a query item.
void SyncRequestsTest::clearShareAndPageShareOneToken()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("Team"))}));
    const QString id = adminShare(kUser, kRemote + QStringLiteral("/Team"), {QStringLiteral("bob")});
    QVERIFY(!id.isEmpty());
    QSignalSpy left(m_client.get(), &PSyncPftp::shareLeaveCompleted);
    // This and the next two calls are queued before a token is there. The fourth field, true, asks
    // for an unshare instead of leaving.
    m_client->ClearShare(PSyncClearShareRequest{id, kRemote + QStringLiteral("/Team"), QString(), true, false});
    m_client->ViewPathOnline(kRemote + QStringLiteral("/a b/c.txt"));
    m_client->startViewShare(SharedFolder(QStringLiteral("id&x"), kLocal + QStringLiteral("/Team"), kRemote + QStringLiteral("/Team"),
                                          kUser, {}));
    QVERIFY(left.wait(20000));
    const PSyncClearShareRequest done = left.first().at(0).value<PSyncClearShareRequest>();
    QVERIFY(done.succeeded);
    QCOMPARE(done.shareId, id);
    QVERIFY(m_log->contains(QStringLiteral("Share was removed as requested")));
    QTRY_COMPARE(m_opener.urls().size(), 2);
    // One token for the unshare and both pages, whereas new shares take one each.
    QCOMPARE(tokenRequests(), 1);
    const QList<LocalService::Request> unshares = webActions(QStringLiteral("unshareFolderShare"));
    QCOMPARE(unshares.size(), 1);
    const QString token = unshares.first().queryItem(QStringLiteral("authToken"));
    // "/anna/Pelto/Sync/a b/c.txt" loses the sync root and gets "sync/" in front. The expected
    // token is percent-encoded, as it may hold characters that mean something in a query.
    QCOMPARE(QString::fromLatin1(m_opener.urls().first().toEncoded()),
             QStringLiteral("https://home.example/home?username=anna&token=%1&hash=sync/a%20b/c.txt")
                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(token))));
    // "id&x" goes as id%26x; left bare, the "&" would end the uuid and start another item.
    QCOMPARE(QString::fromLatin1(m_opener.urls().at(1).toEncoded()),
             QStringLiteral("https://home.example/share/edit?username=anna&token=%1&uuid=id%26x")
                 .arg(QString::fromLatin1(QUrl::toPercentEncoding(token))));
    const QStringList order = m_log->lines().filter(QRegularExpression(QStringLiteral("Sending https://.*unshareFolderShare|Opening https://home")));
    QCOMPARE(order.size(), 3);
    QVERIFY(order.first().contains(QStringLiteral("unshareFolderShare")));
    QVERIFY(m_service->requests().size() >= 2);
    noTokenLogged();
}

// Without a valid token the shared-folders page is not opened; a token that arrives while
// nothing waits is passed on unchanged.
void SyncRequestsTest::sharedFoldersPageNeedsAValidToken()
{
    QSignalSpy passed(m_client.get(), &PSyncPftp::gotToken);
    m_client->startViewShares();
    // An invalid token handed in directly plays the part of a failed fetch and uses up the waiting
    // page. The store's real answer then finds nothing waiting.
    m_client->getTokenFinishedPrivate(PToken()); // before the store's answer
    QVERIFY(m_log->contains(QStringLiteral("Failed to create token for VIEW SHARED FOLDERS")));
    QVERIFY(passed.wait(20000));
    QVERIFY(passed.first().at(0).value<PToken>().isValid());
    // Gives a page that was opened late the chance to show up before the check for none.
    QTest::qWait(50);
    QVERIFY(m_opener.urls().isEmpty());

    m_client->startViewShares();
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 1, 20000);
    QCOMPARE(m_opener.urls().first().path(), QStringLiteral("/share/sharedFolders"));
    QCOMPARE(QUrlQuery(m_opener.urls().first()).queryItemValue(QStringLiteral("username")), kUser);
    // Still 1: a token used for a page is not passed on through gotToken as well.
    QCOMPARE(passed.count(), 1);
}

// Before the account is known a token request only waits; an invalid account leaves it
// waiting, a valid one sends it.
void SyncRequestsTest::tokenWaitsForTheAccount()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("W"))}));
    // An empty user name means that the account is not known yet.
    RequestIdentity::setCredentials(QString(), QString());
    QSignalSpy finished(m_client.get(), &PSyncPftp::shareRequestFinished);
    m_client->startShare(shareRequest(kRemote + QStringLiteral("/W"), kLocal + QStringLiteral("/W")));
    // No wait is needed: the line is written inside startShare.
    QVERIFY(m_log->contains(QStringLiteral("Waiting for Pong")));
    m_client->AccountInfoChanged(Pelto::AccountInfo());
    // A default AccountInfo is not valid and must not set the waiting token request going.
    QVERIFY(!finished.wait(300));
    QCOMPARE(tokenRequests(), 0);
    RequestIdentity::setCredentials(kUser, kPassword);
    Pelto::AccountInfo info;
    info.setUserName(kUser);
    // The valid account starts the request that has waited since startShare; the share itself is
    // not asked for again.
    m_client->AccountInfoChanged(info);
    QVERIFY(finished.wait(20000));
    QVERIFY(finished.first().at(0).value<PSyncShareRequest>().succeeded);
    QCOMPARE(tokenRequests(), 1);
}

// A second share of one folder is "Already shared"; a path the service lacks gives its
// message; a request the client cannot get a token for is told so without being sent.
void SyncRequestsTest::shareOutcomes()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("T"))}));
    QSignalSpy finished(m_client.get(), &PSyncPftp::shareRequestFinished);
    // T is asked for twice in a row. Whichever request the service takes first succeeds, and the
    // other gets "Already shared".
    m_client->startShare(shareRequest(kRemote + QStringLiteral("/T"), kLocal + QStringLiteral("/T")));
    m_client->startShare(shareRequest(kRemote + QStringLiteral("/T"), kLocal + QStringLiteral("/T")));
    m_client->startShare(shareRequest(kRemote + QStringLiteral("/missing"), kLocal + QStringLiteral("/missing")));
    QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 3, 30000);
    // The replies may come in any order: the outcomes by path, the two of T in either order.
    QStringList outcomes;
    PSyncShareRequest missing;
    for (const QList<QVariant> &args : finished) {
        const PSyncShareRequest done = args.at(0).value<PSyncShareRequest>();
        if (done.remotePath.endsWith(QLatin1String("/missing")))
            missing = done;
        else
            outcomes << (done.succeeded ? QStringLiteral("shared") : done.errorText);
    }
    // In sorted order "Already shared" comes before "shared", as capitals precede small letters.
    outcomes.sort();
    QCOMPARE(outcomes, (QStringList{QStringLiteral("Already shared"), QStringLiteral("shared")}));
    QVERIFY(!missing.succeeded);
    QVERIFY2(missing.errorText.endsWith(QStringLiteral("no.pelto.backup.errors.NoSuchPathException")),
             qPrintable(missing.errorText));

    finished.clear();
    m_client->startShareWithToken(shareRequest(kRemote + QStringLiteral("/T"), kLocal + QStringLiteral("/T")));
    // startShareWithToken was called while no token was held, so it fails within the call; the
    // count is 1 without an event loop having run.
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).value<PSyncShareRequest>().errorText, QStringLiteral("Unable to retrieve token"));
    // Still the three POSTs from above: nothing was sent for the last request.
    QCOMPARE(webActions(QStringLiteral("initFolderShare")).size(), 3);
}

// The share id goes encoded: one with "&" and "=" reaches the service as that id and adds
// no field of its own.
void SyncRequestsTest::shareIdCannotAddAFormField()
{
    QVERIFY(m_service->addFiles(kUser, QJsonArray{syncFolder(QStringLiteral("Amp"))}));
    const QString id = QStringLiteral("a&deleteMembersFolder=false&uuid=b c+d");
    // The admin call takes JSON, so the id is stored with its special characters as they are.
    QCOMPARE(adminShare(kUser, kRemote + QStringLiteral("/Amp"), {}, id), id);
    QSignalSpy left(m_client.get(), &PSyncPftp::shareLeaveCompleted);
    m_client->ClearShare(PSyncClearShareRequest{id, kRemote + QStringLiteral("/Amp"), QString(), true, false});
    QVERIFY(left.wait(20000));
    QVERIFY(left.first().at(0).value<PSyncClearShareRequest>().succeeded);
    QJsonDocument shares;
    QCOMPARE(m_service->admin("GET", QStringLiteral("/admin/shares"), {}, &shares), 200);
    // The share is gone, so the service found it by the whole id. Split at "&" the uuid would have
    // been "a" or "b c+d", and no share has either.
    QVERIFY(shares.array().isEmpty());
}

void SyncRequestsTest::leaveAndUnshareReplies_data()
{
    QTest::addColumn<bool>("unshare");
    QTest::addColumn<QString>("operation"); // type and text of the reply's operation, or a status
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("logged");
    // An unshare succeeds on the type "delete" with the text "success", whatever the letter case
    // of either.
    QTest::newRow("removed, other letter case") << true << "DeLeTe success" << true << "Share was removed as requested";
    QTest::newRow("not removed") << true << "delete FAILED" << false << "Not deleted ... WTF?";
    // Leaving counts as done once the service answers 200; the operation in the reply changes the
    // log line, not the result.
    QTest::newRow("left, whatever it says") << false << "nothing NONE" << true << "Not deleted but left?";
    QTest::newRow("server error") << true << "500" << false << "Failed to leave / remove share Broken";
}

void SyncRequestsTest::leaveAndUnshareReplies()
{
    QFETCH(bool, unshare);
    QFETCH(QString, operation);
    QFETCH(QString, logged);
    const QString action = unshare ? QStringLiteral("unshareFolderShare") : QStringLiteral("leaveFolderShare");
    const QStringList parts = operation.split(QLatin1Char(' '));
    // Two words are an operation inside a 200 reply; a single word is the status of an error
    // reply, as with "500".
    if (parts.size() == 2) {
        QVERIFY(serveBody(QStringLiteral("/rest/webrest/anna/action/") + action, 200,
                          QStringLiteral("<sharedFolder uuid=\"u1\" owner=\"bob\" path=\"/bob/Pelto/Sync/X\">"
                                         "<member username=\"anna\"/><operation type=\"%1\">%2</operation></sharedFolder>")
                              .arg(parts.at(0), parts.at(1))) >= 0);
    } else {
        QVERIFY(serveBody(QStringLiteral("/rest/webrest/anna/action/") + action, parts.first().toInt(),
                          QStringLiteral("<error><code>500</code><message>Broken</message></error>")) >= 0);
    }
    QSignalSpy left(m_client.get(), &PSyncPftp::shareLeaveCompleted);
    m_client->ClearShare(PSyncClearShareRequest{QStringLiteral("u1"), QStringLiteral("/bob/Pelto/Sync/X"), QString(), unshare, false});
    QVERIFY(left.wait(20000));
    QTEST(left.first().at(0).value<PSyncClearShareRequest>().succeeded, "succeeded");
    QVERIFY2(m_log->contains(logged), qPrintable(m_log->lines().join(QLatin1Char('\n'))));
}

// The listing names the own user in every path and maps it into the local root; a share
// of another user is followed, members in order; paths that could lead elsewhere are
// dropped with a line in the log.
void SyncRequestsTest::shareListing()
{
    // bob's folder is expected under anna's own path: /bob/Pelto/Sync/Team is listed as
    // /anna/Pelto/Sync/Team and maps to /home/anna/Sync/Team, with bob kept as the owner.
    adminShare(QStringLiteral("bob"), QStringLiteral("/bob/Pelto/Sync/Team"),
               {QStringLiteral("anna"), QStringLiteral("carl"), QStringLiteral("dora")}, QStringLiteral("s-team"));
    adminShare(kUser, kRemote + QStringLiteral("/Mine/Sub"), {QStringLiteral("bob")}, QStringLiteral("s-mine"));
    // This path climbs above the sync root, the next has an empty section, and the third lies in
    // another folder than Sync. None of them names a proper place below the local root.
    adminShare(kUser, kRemote + QStringLiteral("/../Other"), {}, QStringLiteral("s-up"));
    adminShare(kUser, kRemote + QStringLiteral("//x"), {}, QStringLiteral("s-empty"));
    adminShare(kUser, QStringLiteral("/anna/Pelto/Elsewhere/x"), {}, QStringLiteral("s-outside"));
    // anna is neither owner nor member, so this share is not listed and leaves no "refused" line
    // either: three lines, not four.
    adminShare(QStringLiteral("bob"), QStringLiteral("/bob/Pelto/Sync/NotMine"), {QStringLiteral("carl")}, QStringLiteral("s-no"));
    QSignalSpy got(m_client.get(), &PSyncPftp::gotShares);
    m_client->getShares();
    QVERIFY(got.wait(20000));
    QVERIFY(got.first().at(1).toBool());
    QStringList seen;
    for (const SharedFolder &share : got.first().at(0).value<SharedFolderSet>())
        seen << QStringLiteral("%1 %2 %3 %4 %5").arg(share.shareId, share.remotePath, share.localPath, share.owner,
                                                     share.members().join(QLatin1Char(',')));
    seen.sort();
    QCOMPARE(seen, (QStringList{
                       QStringLiteral("s-mine /anna/Pelto/Sync/Mine/Sub /home/anna/Sync/Mine/Sub anna bob"),
                       QStringLiteral("s-team /anna/Pelto/Sync/Team /home/anna/Sync/Team bob anna,carl,dora"),
                   }));
    QCOMPARE(m_log->lines().filter(QStringLiteral("Share path refused")).size(), 3);
    QTRY_COMPARE(webActions(QStringLiteral("listFolderShares")).size(), 1);
    // Unlike initFolderShare, the listing goes with the user's credentials.
    QCOMPARE(webActions(QStringLiteral("listFolderShares")).first().authUser, kUser);
}

// A listing that does not end in time is aborted and still answers, empty and failed.
void SyncRequestsTest::stalledShareListingIsAborted()
{
    m_client->setShareListTimeout(500);
    // With a share in place, the empty set below is due to the abort and not to a lack of shares.
    adminShare(kUser, kRemote + QStringLiteral("/Team"));
    QVERIFY(m_service->stall(QStringLiteral("/rest/webrest/anna/action/listFolderShares"), 20, 1) >= 0);
    QSignalSpy got(m_client.get(), &PSyncPftp::gotShares);
    m_client->getShares();
    QVERIFY(got.wait(10000));
    QVERIFY(!got.first().at(1).toBool());
    // A receiver has to look at the flag first: the set is as empty as that of a user without
    // shares.
    QVERIFY(got.first().at(0).value<SharedFolderSet>().isEmpty());
    QVERIFY(m_log->contains(QStringLiteral("Aborted https://")));
    QCOMPARE(m_client->parkedCount(), 0);
}

// Two guide calls in a row: one fetch, one result, the second call logged.
void SyncRequestsTest::guideIsFetchedOnce()
{
    // 3009 bytes, nine of heading and 3000 of filler, compared in full at the end.
    const QByteArray guide = QByteArray("%PDF-1.4 ") + QByteArray(3000, 'g');
    QVERIFY(m_service->putDownloadFile(QStringLiteral("guide.pdf"), guide));
    const QString target = m_guideFolder + QStringLiteral("/guide.pdf");
    QSignalSpy done(m_client.get(), &PSyncPftp::pdfDownloadded);
    m_client->downloadPeltoskyPDF(target);
    m_client->downloadPeltoskyPDF(target);
    // The first download is still running, since no event loop has run between the two calls, so
    // the second is turned down at once.
    QVERIFY(m_log->contains(QStringLiteral("Already downloading pdf")));
    QVERIFY(done.wait(20000));
    QVERIFY(done.first().at(0).toBool());
    QVERIFY(!done.wait(300));
    QCOMPARE(done.count(), 1);
    QCOMPARE(m_service->requestsTo(QStringLiteral("/download/guide.pdf")).size(), 1);
    // The guide is fetched without the user's credentials.
    QVERIFY(!m_service->requestsTo(QStringLiteral("/download/guide.pdf")).first().hasHeader("Authorization"));
    QFile written(target);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), guide);
}

// Anything but a whole 200 over https leaves the file that is there as it was.
void SyncRequestsTest::guideKeptOnlyFromAWhole200()
{
    QVERIFY(m_service->putDownloadFile(QStringLiteral("guide.pdf"), QByteArray(4000, 'n')));
    const QString target = m_guideFolder + QStringLiteral("/guide.pdf");
    {
        // The block closes the file, so its bytes are on disk before the download comes near the
        // name.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old guide");
    }
    QSignalSpy done(m_client.get(), &PSyncPftp::pdfDownloadded);
    // 203 lies in the success range and Qt reports no error for it, so the client has to look at
    // the status itself.
    QVERIFY(serveBody(QStringLiteral("/download/guide.pdf"), 203, QStringLiteral("not the guide")) >= 0);
    m_client->downloadPeltoskyPDF(target);
    QVERIFY(done.wait(20000));
    QVERIFY(!done.last().at(0).toBool());
    QVERIFY(m_log->contains(QStringLiteral("download pdf FAIL")));
    // 1000 of 4000 bytes arrive. The earlier fault was for one use and no longer applies.
    QVERIFY(m_service->cutAfter(QStringLiteral("/download/guide.pdf"), 1000, 1) >= 0);
    m_client->downloadPeltoskyPDF(target);
    QVERIFY(done.wait(20000));
    QVERIFY(!done.last().at(0).toBool());
    QFile kept(target);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("old guide"));
    // Hidden files are included, so a partial download left beside the guide would be found.
    QCOMPARE(QDir(m_guideFolder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("guide.pdf")});
}

namespace {

// A sync database whose rows say a and b are up to date and d is being uploaded.
struct IncompleteFixture
{
    // Declared before db, hence destroyed after it: the database object is gone before its folder
    // is removed.
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/incomplete XXXXXX")};
    PDao::PSyncDatabase db;

    // Stops at the first step that fails. c gets neither a row nor a file, so a reply that names
    // it meets an unknown path.
    bool setUp()
    {
        if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("data/db")) || !QDir(dir.path()).mkpath(QStringLiteral("Sync")))
            return false;
        db.setDataFolder(dir.path() + QStringLiteral("/data"));
        if (!db.open() || !db.insertState(PSyncState::create(QStringLiteral("state-1"), dir.path() + QStringLiteral("/Sync"), kRemote)))
            return false;
        return add(QStringLiteral("a"), UpdatedFileState) && add(QStringLiteral("b"), UpdatedFileState)
            && add(QStringLiteral("d"), UploadingFileState);
    }
    PEventContext context(QObject *requests)
    {
        PEventContext context;
        // The context points into the fixture, so the fixture has to outlive the event; both tests
        // declare it first.
        context.db = &db;
        context.requests = requests;
        context.maker = std::make_shared<eventtest::RecordingEventMaker>();
        return context;
    }
    bool add(const QString &name, int state)
    {
        PSyncFile file;
        file.setLocalPath(dir.path() + QStringLiteral("/Sync/") + name);
        file.setRemotePath(kRemote + QLatin1Char('/') + name);
        file.state = state;
        file.valid = true;
        QFile disk(file.localPath);
        // A real file stands behind each row; its three bytes match the size given by
        // incompleteFile.
        return disk.open(QIODevice::WriteOnly) && disk.write("abc") == 3 && db.insertFile(file);
    }
};

}

// Three files reported, two up to date in the database: the two go to a forced upload,
// the third is logged as unknown.
void SyncRequestsTest::incompleteCheckForcesUploadOfUpdatedFiles()
{
    IncompleteFixture fixture;
    QVERIFY(fixture.setUp());
    // a and b are up to date, c has no row and d is uploading, so two of the four names remain for
    // the upload.
    QVERIFY(serveBody(QStringLiteral("/pfs/anna/Pelto"), 200,
                      QString::fromUtf8("<?xml version=\"1.0\"?>\n<files>\n" + incompleteFile(QStringLiteral("a"))
                                        + incompleteFile(QStringLiteral("c")) + incompleteFile(QStringLiteral("b"))
                                        + incompleteFile(QStringLiteral("d")) + "</files>\n"),
                      QJsonObject{{"mode", "ic"}})
            >= 0);
    PIncompleteCheckEvent event(QUuid::createUuid(), true);
    event.loadContext(fixture.context(m_client.get()));
    QSignalSpy completed(&event, &PAbstractEvent::eventCompleted);
    QVERIFY(event.start());
    // A second start is refused while the event runs.
    QVERIFY(!event.start());
    // Also ends when the event completes without an upload, so that such a failure shows in the
    // checks below instead of as a time-out.
    QTRY_VERIFY_WITH_TIMEOUT(event.uploadEvent() || completed.count() > 0, 20000);
    QStringList files;
    for (const PSyncFile &file : event.files())
        files << file.remotePath;
    QCOMPARE(files, (QStringList{kRemote + QStringLiteral("/a"), kRemote + QStringLiteral("/b")}));
    QVERIFY(m_log->contains(QStringLiteral("No such file ... /anna/Pelto/Sync/c")));
    QVERIFY(m_log->contains(QStringLiteral("Had file, but state is uploading /anna/Pelto/Sync/d")));
    QVERIFY(m_log->contains(QStringLiteral("Incomplete request completed . 4 file found ")));
    auto *upload = qobject_cast<PUploadEvent *>(event.uploadEvent());
    QVERIFY(upload);
    QVERIFY(upload->isForced());
    QCOMPARE(upload->fileCount(), 2);
    // The event holds back its own end until the upload has finished; it then ends as successful,
    // like the upload.
    QCOMPARE(completed.count(), 0);
    QVERIFY(eventtest::finishEvent(upload, true));
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.count(), 1);
    QVERIFY(event.succeeded());
}

// A refused check waits for new credentials, runs again, and its result reaches the event
// as if the first run had succeeded.
void SyncRequestsTest::incompleteCheckRunsAgainAfterNewCredentials()
{
    IncompleteFixture fixture;
    QVERIFY(fixture.setUp());
    QVERIFY(m_service->refuseCredentials(kUser, 1) >= 0);
    PIncompleteCheckEvent event(QUuid::createUuid(), false);
    event.loadContext(fixture.context(m_client.get()));
    QSignalSpy completed(&event, &PAbstractEvent::eventCompleted);
    QSignalSpy results(m_client.get(), &PSyncPftp::incompleteCheckRequestcompleted);
    QVERIFY(event.start());
    QTRY_COMPARE_WITH_TIMEOUT(m_client->parkedCount(), 1, 20000);
    QCOMPARE(results.count(), 0);
    // Set after the refusal has been seen, so the first run meets the refusal and the second gets
    // the canned reply.
    QVERIFY(serveBody(QStringLiteral("/pfs/anna/Pelto"), 200,
                      QString::fromUtf8("<?xml version=\"1.0\"?>\n<files>\n" + incompleteFile(QStringLiteral("a")) + "</files>\n"),
                      QJsonObject{{"mode", "ic"}})
            >= 0);
    Account::NotificationCenter::instance()->provideNewCredentials(kUser, kPassword);
    QVERIFY(results.wait(20000));
    const PSyncIncompleteFileRequest result = results.first().at(0).value<PSyncIncompleteFileRequest>();
    QVERIFY2(result.succeeded, qPrintable(result.errorText));
    QCOMPARE(result.fileCount, 1);
    QVERIFY(m_log->contains(QStringLiteral("Retrying... IncompleteCheck")));
    QTRY_VERIFY_WITH_TIMEOUT(event.uploadEvent() || completed.count() > 0, 5000);
    QCOMPARE(event.files().size(), 1);
    // Two requests in all, the refused one and its repeat.
    QCOMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto")).size(), 2);
}

QTEST_GUILESS_MAIN(SyncRequestsTest)
#include "syncrequests.moc"
