// The web page request handler: pages opened signed in with one token per batch, duplicates
// dropped, the credentials kept to this brand's https pages, and the token store of the
// local service as the source of fresh tokens. Pages that would open are caught by a fake
// desktop.
#include "requesthandler.h"

#include "pnsettings.h"
#include "ptoken.h"
#include "ptokenstore.h"
#include "wl_tovena.h"

#include "desktop/fakeurlopener.h"
#include "plog.h"
#include "servicefixture.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace {

PToken tokenOf(const QByteArray &text)
{
    QXmlStreamReader reader("<token><authToken>" + text + "</authToken><username>anna</username></token>");
    return PToken(&reader);
}

QUrl page(const QString &path, const QString &host = wl_tovena::instance()->homeHost())
{
    return QUrl(QStringLiteral("https://") + host + path);
}

QString tokenIn(const QUrl &url)
{
    return QUrlQuery(url).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
}

}

class RequestHandlerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void pagesWaitingForATokenOpenInOrderWithIt();
    void userNameIsTakenOnce();
    void credentialsGoOnlyToTheBrandsHttpsPages_data();
    void credentialsGoOnlyToTheBrandsHttpsPages();
    void everyBatchGetsAFreshTokenFromTheService();

private:
    int tokenRequests() const { return m_service->requestsTo(QStringLiteral("/rest/token/anna/createToken")).size(); }

    std::unique_ptr<LocalService> m_service;
    Platform::FakeUrlOpener m_opener;
};

void RequestHandlerTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    qRegisterMetaType<PToken>("PToken");
    QVERIFY(ServiceFixture::startWithAccount(m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    Platform::Desktop::setUrlOpener(&m_opener);
}

void RequestHandlerTest::init()
{
    QVERIFY(ServiceFixture::freshSignedInSession(*m_service, QStringLiteral("anna"), QStringLiteral("secret")));
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    m_opener.clear();
}

void RequestHandlerTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
}

// Would catch a page opened twice, pages out of order, a second token asked for a batch,
// query items put before the page's own, and the token written to the log.
void RequestHandlerTest::pagesWaitingForATokenOpenInOrderWithIt()
{
    plog::Capture log;
    PTray::RequestHandler handler;
    const QUrl first = page(QStringLiteral("/page?x=1&y=a%20b"));
    const QUrl second = page(QStringLiteral("/other"));
    handler.addRequest(first);
    handler.addRequest(first); // the current one
    handler.addRequest(second);
    handler.addRequest(second); // already waiting
    QVERIFY(log.contains(QStringLiteral("Duplicate request of current ") + first.toString()));
    QVERIFY(log.contains(QStringLiteral("Duplicate request ") + second.toString()));
    QVERIFY(log.contains(QStringLiteral("req \"%1\"").arg(first.toString())));

    handler.receiveToken(tokenOf("t+k&amp;n=1"));
    QTRY_COMPARE(m_opener.urls().size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(m_opener.urls().size(), 2);
    const QUrl opened = m_opener.urls().at(0);
    QCOMPARE(opened.path(), QStringLiteral("/page"));
    QCOMPARE(opened.query(QUrl::FullyEncoded), QStringLiteral("x=1&y=a%20b&username=anna&token=t%2Bk%26n%3D1"));
    QCOMPARE(m_opener.urls().at(1).path(), QStringLiteral("/other"));
    QCOMPARE(tokenIn(m_opener.urls().at(1)), QStringLiteral("t+k&n=1"));
    QVERIFY(log.contains(QStringLiteral("Opening ") + second.toString()));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("t+k")) && !line.contains(QStringLiteral("t%2Bk")), qPrintable(line));
}

// Would catch a user name replaced by a later account record, or none when no record came.
void RequestHandlerTest::userNameIsTakenOnce()
{
    PTray::RequestHandler named;
    named.setUserName(QStringLiteral("first"));
    named.setUserName(QStringLiteral("second"));
    QCOMPARE(named.userName(), QStringLiteral("first"));

    PTray::RequestHandler handler;
    handler.addRequest(page(QStringLiteral("/a")));
    handler.receiveToken(tokenOf("t"));
    handler.setUserName(QStringLiteral("bob"));
    handler.addRequest(page(QStringLiteral("/b")));
    handler.receiveToken(tokenOf("u"));
    QTRY_COMPARE(m_opener.urls().size(), 2);
    for (const QUrl &url : m_opener.urls())
        QCOMPARE(QUrlQuery(url).queryItemValue(QStringLiteral("username")), QStringLiteral("anna"));
}

void RequestHandlerTest::credentialsGoOnlyToTheBrandsHttpsPages_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("opens");
    const QString home = wl_tovena::instance()->homeHost();
    const QString web = wl_tovena::instance()->webHost();
    const QUrl homeUrl(QStringLiteral("https://") + home);
    QTest::newRow("home host") << QStringLiteral("https://%1/home").arg(home) << true;
    QTest::newRow("web host") << QStringLiteral("https://%1/business/dashboard").arg(web) << true;
    QTest::newRow("the profile's upgrade page") << wl_tovena::instance()->upgradeUrl() << true;
    QTest::newRow("home host, other letter case") << QStringLiteral("https://%1/home").arg(home.toUpper()) << true;
    QTest::newRow("plain http") << QStringLiteral("http://%1/home").arg(home) << false;
    QTest::newRow("another host") << QStringLiteral("https://elsewhere.example/home") << false;
    QTest::newRow("the host's name inside another")
        << QStringLiteral("https://%1.elsewhere.example/home").arg(homeUrl.host()) << false;
    QTest::newRow("another port") << QStringLiteral("https://%1:%2/home").arg(homeUrl.host()).arg(homeUrl.port(443) + 1)
                                  << false;
    QTest::newRow("with user info") << QStringLiteral("https://someone@%1/home").arg(home) << false;
    QTest::newRow("no address") << QString() << false;
}

// Would catch the login token sent to a foreign site, or in the clear.
void RequestHandlerTest::credentialsGoOnlyToTheBrandsHttpsPages()
{
    QFETCH(QString, address);
    QFETCH(bool, opens);
    plog::Capture log;
    PTray::RequestHandler handler;
    handler.addRequest(QUrl(address));
    handler.receiveToken(tokenOf("secret-token"));
    if (opens) {
        QTRY_COMPARE(m_opener.urls().size(), 1);
        QCOMPARE(tokenIn(m_opener.urls().first()), QStringLiteral("secret-token"));
    } else {
        QCoreApplication::processEvents();
        QVERIFY(m_opener.urls().isEmpty());
        QVERIFY(log.contains(QStringLiteral("Not opening ") + QUrl(address).toString()));
    }
}

// Would catch a token used for a second batch (the service takes it once), an invalid
// token that leaves pages waiting for the next one, or a request after it that asks no
// token at all.
void RequestHandlerTest::everyBatchGetsAFreshTokenFromTheService()
{
    QNetworkAccessManager manager;
    PSync::PTokenStoreTiming timing;
    timing.spacingMs = 0;
    PSync::PTokenStore store(&manager, m_service->hostAndPort(), timing);
    PTray::RequestHandler handler;

    handler.addRequest(page(QStringLiteral("/a")));
    handler.addRequest(page(QStringLiteral("/b")));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 2, 10000);
    QCOMPARE(tokenRequests(), 1);
    const QString batch = tokenIn(m_opener.urls().at(0));
    QVERIFY(!batch.isEmpty());
    QCOMPARE(tokenIn(m_opener.urls().at(1)), batch);

    handler.addRequest(page(QStringLiteral("/c")));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 3, 10000);
    QCOMPARE(tokenRequests(), 2);
    QVERIFY(tokenIn(m_opener.urls().at(2)) != batch);

    // An invalid answer drops both waiting pages; the store's own answer finds none left.
    plog::Capture log;
    QSignalSpy delivered(&store, &PSync::PTokenStore::gotToken);
    handler.addRequest(page(QStringLiteral("/d")));
    handler.addRequest(page(QStringLiteral("/e")));
    handler.receiveToken(PToken());
    QVERIFY(log.contains(QStringLiteral("Invalid token. Cannot start request")));
    QVERIFY(delivered.wait(10000));
    QTRY_COMPARE(tokenRequests(), 3);
    QTRY_VERIFY(!store.cachedToken().isValid()); // handed back unused
    handler.addRequest(page(QStringLiteral("/f")));
    QTRY_COMPARE_WITH_TIMEOUT(m_opener.urls().size(), 4, 10000);
    QCOMPARE(tokenRequests(), 4);
    QStringList paths;
    for (const QUrl &url : m_opener.urls())
        paths << url.path();
    QCOMPARE(paths, (QStringList{"/a", "/b", "/c", "/f"}));
}

QTEST_MAIN(RequestHandlerTest)
#include "requesthandler.moc"
