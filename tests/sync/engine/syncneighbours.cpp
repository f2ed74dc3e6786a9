// The sync controller's login token and the sync engine's incomplete-file request, against
// the local service: both are reached by queued calls by name, as their callers do.
#include "pincompletecheckrequest.h"
#include "psyncmanager.h"
#include "credentials.h"
#include "ptokenstore.h"

#include "clientenv.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "plog.h"
#include "requestidentity.h"
#include "servicefixture.h"
#include "servicenetwork.h"
#include "testtmp.h"

#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PSync::PIncompletecheckrequest;
using PSync::PSyncManager;
using PSync::PTokenStore;

namespace {

QByteArray fileElement(const QString &name, const QString &state)
{
    return QStringLiteral("<file name=\"%1\"><abspath>/anna/Pelto/Sync</abspath><currentRevision><number>1</number>"
                          "<state>%2</state><size>3</size><created>2014-06-17-T08:55:52Z</created>"
                          "<modified>2014-06-17-T08:55:52Z</modified><md5>%3</md5>"
                          "<updated>2014-06-17-T08:55:52Z</updated></currentRevision></file>\n")
        .arg(name, state, QString(32, QLatin1Char('a')))
        .toUtf8();
}

}

// The service is shared by the class; network manager, capture and signed-in session are new for
// each test. The tests compare absolute request counts, so each has to begin with the service's
// record of requests empty.
class SyncNeighboursTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void managerAlwaysGetsFreshToken();
    void tokenBecomesCredentials();
    void incompleteRequestReportsFiles();
    void incompleteRequestFails_data();
    void incompleteRequestFails();
    void incompleteRequestWithoutManagerEnds();

private:
    int tokenRequests() const
    {
        return m_service->requestsTo(QStringLiteral("/rest/token/anna/createToken")).size();
    }
    // Answers with this body in place of the service's own listing, but just for requests with
    // mode=ic. A negative return means that the fault was not set, hence the callers' check for >=
    // 0.
    int serveBody(const QByteArray &body)
    {
        return m_service->setFault(QJsonObject{{"kind", "status"},
                                               {"status", 200},
                                               {"path", "/pfs/anna/Pelto"},
                                               {"query", QJsonObject{{"mode", "ic"}}},
                                               {"body", QString::fromUtf8(body)}});
    }

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    std::unique_ptr<plog::Capture> m_log;
};

void SyncNeighboursTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    // A queued call copies its argument into an event and finds the type by this name, so it has
    // to be registered before receiveToken is invoked.
    qRegisterMetaType<PToken>("PToken");
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret")));
}

void SyncNeighboursTest::init()
{
    QVERIFY(ServiceFixture::freshSignedInSession(*m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    m_manager = new QNetworkAccessManager(this);
    m_log = std::make_unique<plog::Capture>();
}

void SyncNeighboursTest::cleanup()
{
    // Deleted by hand although it has a parent: the parent lives for the whole class, and the
    // managers would pile up until its end.
    delete m_manager;
    m_manager = nullptr;
    m_log.reset();
    QVERIFY(ServiceFixture::releaseAccount(*m_service, QStringLiteral("anna")));
}

void SyncNeighboursTest::managerAlwaysGetsFreshToken()
{
    PTokenStore store(m_manager, m_service->hostAndPort());
    QSignalSpy got(&store, &PTokenStore::gotToken);
    store.getToken();
    QVERIFY(got.wait(10000));
    QVERIFY(store.cachedToken().isValid());
    // The first token cost one call and is now cached.
    QTRY_COMPARE(tokenRequests(), 1);

    // The notification manager was refused: a young cached token is there, yet the
    // controller's request goes to the service, and the new token becomes its credentials.
    PSyncManager controller(QStringLiteral("https://127.0.0.1"), testTempRoot());
    QSignalSpy credentials(&controller, &PSyncManager::updated_credentials);
    PNote::Credentials handedIn(QStringLiteral("stale"), QStringLiteral("old"));
    controller.update_credentials(&handedIn);
    QVERIFY(credentials.wait(10000));
    const auto fresh = credentials.first().first().value<PNote::Credentials>();
    QCOMPARE(fresh.username(), QStringLiteral("anna"));
    QVERIFY(!fresh.token().isEmpty());
    // With the cached token the count would have stayed at 1; the second call shows that the
    // controller passed it over.
    QTRY_COMPARE(tokenRequests(), 2);
    // The record handed in is not the channel of the answer.
    QCOMPARE(handedIn.username(), QStringLiteral("stale"));
}

void SyncNeighboursTest::tokenBecomesCredentials()
{
    QXmlStreamReader reader(QByteArray("<token><authToken>T</authToken><username>anna</username></token>"));
    const PToken token(&reader);
    QVERIFY(token.isValid());

    PSyncManager controller(QStringLiteral("https://127.0.0.1"), testTempRoot());
    QSignalSpy credentials(&controller, &PSyncManager::updated_credentials);
    // The slot is found by its name at run time. A renamed slot still compiles and shows up as a
    // false return, which is why the result is checked.
    QVERIFY(QMetaObject::invokeMethod(&controller, "receiveToken", Qt::QueuedConnection, Q_ARG(PToken, token)));
    QVERIFY(credentials.wait(5000));
    const auto made = credentials.first().first().value<PNote::Credentials>();
    QCOMPARE(made.username(), QStringLiteral("anna"));
    QCOMPARE(made.token(), QStringLiteral("T"));
}

void SyncNeighboursTest::incompleteRequestReportsFiles()
{
    QVERIFY(serveBody("<?xml version=\"1.0\"?>\n<files>\n" + fileElement("a", "COMPLETED")
                      + fileElement("b", "INCOMPLETE") + fileElement("c", "CORRUPT") + "</files>\n")
            >= 0);
    PIncompletecheckrequest request(m_manager, m_service->hostAndPort());
    QSignalSpy found(&request, &PIncompletecheckrequest::foundIncompleteFile);
    QSignalSpy completed(&request, &PIncompletecheckrequest::completed);
    QVERIFY(QMetaObject::invokeMethod(&request, "delayed_start", Qt::QueuedConnection));
    QVERIFY(completed.wait(20000));
    QVERIFY2(request.succeeded(), qPrintable(request.errorText()));
    // Of the three files "a" is COMPLETED and skipped; INCOMPLETE and CORRUPT are both reported,
    // in the order of the reply.
    QCOMPARE(request.fileCount(), 2);
    QCOMPARE(found.size(), 2);
    QCOMPARE(found.at(0).at(0).toString(), QStringLiteral("/anna/Pelto/Sync/b"));
    QCOMPARE(found.at(1).at(0).toString(), QStringLiteral("/anna/Pelto/Sync/c"));
    // The device asked for is the sync area's.
    QTRY_COMPARE(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto")).size(), 1);
    QCOMPARE(completed.size(), 1);
}

void SyncNeighboursTest::incompleteRequestFails_data()
{
    QTest::addColumn<bool>("locked");
    QTest::newRow("account locked") << true;
    QTest::newRow("truncated reply") << false;
}

void SyncNeighboursTest::incompleteRequestFails()
{
    QFETCH(bool, locked);
    // Either the service turns the account away, or the XML breaks off after one whole file,
    // inside the start of a second.
    if (locked)
        QVERIFY(m_service->lockAccount(QStringLiteral("anna"), true));
    else
        QVERIFY(serveBody("<?xml version=\"1.0\"?>\n<files>\n" + fileElement("b", "INCOMPLETE") + "<file name=") >= 0);
    PIncompletecheckrequest request(m_manager, m_service->hostAndPort());
    QSignalSpy completed(&request, &PIncompletecheckrequest::completed);
    QVERIFY(QMetaObject::invokeMethod(&request, "delayed_start", Qt::QueuedConnection));
    QVERIFY(completed.wait(20000));
    QVERIFY(!request.succeeded());
    // The truncated reply held "b" in full, yet the count is 0: a reply that cannot be read to its
    // end counts for nothing.
    QCOMPARE(request.fileCount(), 0);
    QVERIFY(!request.errorText().isEmpty());
    // Tells the two failures apart, so a caller can treat a locked account differently from a
    // broken reply.
    QCOMPARE(request.accountLocked(), locked);
}

void SyncNeighboursTest::incompleteRequestWithoutManagerEnds()
{
    PIncompletecheckrequest request(nullptr, m_service->hostAndPort());
    QSignalSpy completed(&request, &PIncompletecheckrequest::completed);
    QVERIFY(QMetaObject::invokeMethod(&request, "delayed_start", Qt::QueuedConnection));
    // Without a network manager no reply can arrive, so the request has to announce its own end; a
    // caller waiting for completed would otherwise wait for good.
    QVERIFY(completed.wait(5000));
    QVERIFY(!request.succeeded());
    QVERIFY(!request.errorText().isEmpty());
    QVERIFY(m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto")).isEmpty());
}

QTEST_GUILESS_MAIN(SyncNeighboursTest)
#include "syncneighbours.moc"
