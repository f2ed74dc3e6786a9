// Login tokens and partner links: the two readers, compact and indented, and the token
// store against the local service: cache, spacing, retries, refused credentials, the
// parser's time-out, and tokens that never reach the log.
#include "notificationcenter.h"
#include "peltolinks.h"
#include "ptoken.h"
#include "ptokenparser.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "reuploadtask.h"

#include "clientenv.h"
#include "fakeclock.h"
#include "localservice.h"
#include "plog.h"
#include "servicefixture.h"
#include "servicenetwork.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using PSync::PTokenStore;

namespace {

// The reader slots parse short XML texts directly, while the store slots drive a PTokenStore
// against a running service and count the createToken requests that arrive. Token age and request
// spacing follow m_clock, which the slots advance by hand; retries and time-outs run on real
// timers, so slots shorten them and wait for signals. init() signs in afresh and starts the log
// capture, and cleanup() searches that capture before it drops it.
const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret");

// Stands for the tray's request handler and the sync manager: takes tokens by name.
class Receiver : public QObject
{
    Q_OBJECT

public:
    // The order list is shared between receivers and not owned, so it has to be declared before
    // them and outlive them.
    Receiver(const QString &name, QStringList *order) : m_name(name), m_order(order) {}
    QList<PToken> tokens;

public slots:
    // The slot is found by its name and argument type at run time, so renaming it would still
    // compile but no token would arrive.
    void receiveToken(PToken token)
    {
        tokens << token;
        *m_order << m_name;
    }

private:
    QString m_name;
    QStringList *m_order;
};

}

class TokensTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void tokenReader_data();
    void tokenReader();
    void linksReader_data();
    void linksReader();

    void twoFirstRequestsAreNotSpaced();
    void cachedTokenAge();
    void requestsAreSpacedOnceTheFirstTwoWent();
    void aLongPauseDoesNotWrap();
    void invalidatedTokenIsFetchedAgain();
    void failedRequestIsRetriedOnce();
    void refusedCredentialsWaitForNewOnes();
    void stalledRequestTimesOut();
    void parserCompletesOnce();
    void tokenThatCannotBeHadEndsTheTask_data();
    void tokenThatCannotBeHadEndsTheTask();

private:
    std::unique_ptr<PTokenStore> makeStore(PSync::PTokenStoreTiming timing = PSync::PTokenStoreTiming());
    int tokenRequests() const;
    void useUpUnspacedRequests(PTokenStore *store);

    std::unique_ptr<LocalService> m_service;
    QNetworkAccessManager *m_manager = nullptr;
    // Never set back between slots. Each slot makes its own store and works with time differences,
    // so the 301 seconds added by one do not disturb the next.
    FakeClock m_clock;
    std::unique_ptr<plog::Capture> m_log;
};

void TokensTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    Account::NotificationCenter::instance()->setNewCredentialsDelay(10);
    // Registered under the name that the by-name call uses, so that a PToken can be passed through
    // a queued connection.
    qRegisterMetaType<PToken>("PToken");
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
}

void TokensTest::init()
{
    QVERIFY(ServiceFixture::freshSignedInSession(*m_service, kUser, kPassword));
    m_manager = new QNetworkAccessManager(this);
    // The capture starts last, so lines logged while signing in are not part of the search in
    // cleanup().
    m_log = std::make_unique<plog::Capture>();
}

void TokensTest::cleanup()
{
    // This cuts the handler of the refused-credentials slot, which refers to that slot's local
    // variables. It runs after a failed slot too, before the event loop can call the handler
    // again.
    disconnect(Account::NotificationCenter::instance(), nullptr, this, nullptr);
    delete m_manager;
    m_manager = nullptr;
    // No token text is ever written to the log.
    for (const QString &line : m_log->lines())
        QVERIFY2(!line.contains(QStringLiteral("authToken")), qPrintable(line));
    m_log.reset();
}

// The store only borrows the manager and the clock. It must be gone before cleanup() deletes the
// manager, which holds as long as a slot keeps it in a local variable.
std::unique_ptr<PTokenStore> TokensTest::makeStore(PSync::PTokenStoreTiming timing)
{
    return std::make_unique<PTokenStore>(m_manager, m_service->hostAndPort(), timing, &m_clock);
}

// Failed and refused requests count too. The user name is written out in the path and has to
// change together with kUser.
int TokensTest::tokenRequests() const
{
    return m_service->requestsTo(QStringLiteral("/rest/token/anna/createToken")).size();
}

// A new store sends its first two requests without spacing. This spends both and empties the
// cache, so the next getToken() has to ask the service and comes under the spacing rule.
void TokensTest::useUpUnspacedRequests(PTokenStore *store)
{
    QSignalSpy got(store, &PTokenStore::gotToken);
    store->getToken();
    QVERIFY(got.wait(20000));
    // An empty token clears the cache whatever it holds. Without this the next getToken() would
    // answer at once from the cache, and the wait after it would see no signal.
    store->invalidateTokenPrivate(PToken());
    m_clock.advance(20000);
    store->getToken();
    QVERIFY(got.wait(20000));
    // The clock is not moved after the second request, so the caller's next advance() is exactly
    // the time since that request.
    store->invalidateTokenPrivate(PToken());
}

void TokensTest::tokenReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("token");
    QTest::newRow("indented") << QByteArray("<?xml version=\"1.0\"?>\n<token>\n  <authToken>T</authToken>\n"
                                            "  <username>u</username>\n</token>\n")
                              << true << "u" << "T";
    // The token text directly after the token tag is read as well.
    QTest::newRow("compact") << QByteArray("<token><authToken>T</authToken><username>u</username></token>") << true
                             << "u" << "T";
    // Empty elements still make a valid token: validity does not depend on the texts having
    // content.
    QTest::newRow("empty texts") << QByteArray("<token><authToken/><username/></token>") << true << "" << "";
    // Both texts were read before the wrong end tag, so they are kept although the token is
    // invalid.
    QTest::newRow("broken") << QByteArray("<token><authToken>T</authToken><username>u</token>") << false << "u"
                            << "T";
}

void TokensTest::tokenReader()
{
    QFETCH(QByteArray, xml);
    QXmlStreamReader reader(xml);
    const PToken token(&reader);
    QTEST(token.isValid(), "valid");
    QTEST(token.username(), "user");
    QTEST(token.authToken(), "token");
    // The limit itself still counts as fresh: a valid token expires one millisecond after
    // kLifetimeMs, while an invalid one is expired at both times.
    QVERIFY(PToken::isExpired(token, PToken::kLifetimeMs + 1));
    QCOMPARE(PToken::isExpired(token, PToken::kLifetimeMs), !token.isValid());
}

void TokensTest::linksReader_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("facebook");
    QTest::addColumn<QString>("faq");
    QTest::addColumn<bool>("hasSupport");
    QTest::newRow("compact") << QByteArray("<links><facebookLink>F</facebookLink><faqLink>Q</faqLink></links>") << true
                             << "F" << "Q" << false;
    // White space after an element belongs to no link and replaces none.
    QTest::newRow("indented") << QByteArray("<links>\n  <facebookLink>F</facebookLink>\n  <faqLink>Q</faqLink>\n"
                                            "  <supportLink>S</supportLink>\n</links>\n")
                              << true << "F" << "Q" << true;
    // Unlike the token reader, a link is stored only when its own element ends properly: F is
    // kept, but Q is dropped at the wrong end tag.
    QTest::newRow("broken") << QByteArray("<links><facebookLink>F</facebookLink><faqLink>Q</links>") << false << "F"
                            << "" << false;
}

void TokensTest::linksReader()
{
    QFETCH(QByteArray, xml);
    QXmlStreamReader reader(xml);
    const PeltoLinks links = PeltoLinks::readXml(&reader);
    QTEST(links.isValid(), "valid");
    QTEST(links.link(PeltoLinks::FacebookLink), "facebook");
    QTEST(links.link(PeltoLinks::FaqLink), "faq");
    QTEST(links.hasLink(PeltoLinks::SupportLink), "hasSupport");
    QVERIFY(!links.hasLink(2) && !links.hasLink(4));
    // An error text is present exactly when the links are invalid, so a caller may test either.
    QCOMPARE(links.errorString().isEmpty(), links.isValid());
    // Links that were never read are invalid, which keeps them apart from a good reply with few
    // links.
    QVERIFY(!PeltoLinks().isValid());
}

void TokensTest::twoFirstRequestsAreNotSpaced()
{
    const std::unique_ptr<PTokenStore> store = makeStore();
    QStringList order;
    Receiver first(QStringLiteral("first"), &order);
    Receiver second(QStringLiteral("second"), &order);
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    store->getTokenAsync(&first);
    store->getTokenAsync(&second);
    // Both calls go out as requests, since neither is spaced. The first answer serves both
    // receivers in the order they asked, although the second request is still open.
    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 20000);
    QTRY_COMPARE(tokenRequests(), 2);
    QCOMPARE(order, (QStringList{QStringLiteral("first"), QStringLiteral("second")}));
    const PToken delivered = got.at(0).at(0).value<PToken>();
    QVERIFY(delivered.isValid());
    QCOMPARE(delivered.username(), kUser);
    QCOMPARE(first.tokens.first().authToken(), delivered.authToken());
    QCOMPARE(second.tokens.first().authToken(), delivered.authToken());
    // The second answer only replaces the cache and is announced.
    const PToken later = got.at(1).at(0).value<PToken>();
    // The service gives a new token for each request, so differing texts prove that the second
    // answer took the first one's place in the cache.
    QVERIFY(later.authToken() != delivered.authToken());
    QCOMPARE(store->cachedToken().authToken(), later.authToken());
}

void TokensTest::cachedTokenAge()
{
    const std::unique_ptr<PTokenStore> store = makeStore();
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    store->getToken();
    QVERIFY(got.wait(20000));
    // At 299,000 ms the token is still served from the cache; the later 2,000 ms make it 301,000
    // ms old, and a second request is needed.
    m_clock.advance(299000);
    store->getToken();
    QCOMPARE(got.count(), 2); // from the cache, at once
    QTRY_COMPARE(tokenRequests(), 1);
    m_clock.advance(2000);
    store->getToken();
    QVERIFY(got.wait(20000));
    QTRY_COMPARE(tokenRequests(), 2);
}

void TokensTest::requestsAreSpacedOnceTheFirstTwoWent()
{
    PSync::PTokenStoreTiming timing;
    timing.spacingMs = 1000; // so the wait is short; the rule is the same
    const std::unique_ptr<PTokenStore> store = makeStore(timing);
    useUpUnspacedRequests(store.get());
    QTRY_COMPARE(tokenRequests(), 2);
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    // With 400 ms of the 1,000 ms spacing gone, the delayed start is due in 600 ms.
    m_clock.advance(400);
    store->getToken();
    QVERIFY(store->retryPending());
    QCOMPARE(store->retryDelayMs(), 600);
    m_clock.advance(100);
    store->getToken(); // schedules nothing more
    // At 500 ms a new timer would show 500; the unchanged 600 shows that the first one was left
    // running.
    QCOMPARE(store->retryDelayMs(), 600);
    QTRY_COMPARE(tokenRequests(), 2);
    m_clock.advance(500); // the spacing has passed when the delayed start runs
    QVERIFY(got.wait(20000));
    QTRY_COMPARE(tokenRequests(), 3);
    QVERIFY(!store->retryPending());
}

void TokensTest::aLongPauseDoesNotWrap()
{
    const std::unique_ptr<PTokenStore> store = makeStore();
    useUpUnspacedRequests(store.get());
    // 26 days are 2,246,400,000 ms, above the 32-bit limit of 2,147,483,647. Held in an int, the
    // pause would turn negative and look as if the spacing had not passed. The LL makes the
    // multiplication itself 64 bits wide.
    m_clock.advance(26LL * 24 * 3600 * 1000);
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    store->getToken();
    QVERIFY(!store->retryPending());
    QVERIFY(got.wait(20000));
    QTRY_COMPARE(tokenRequests(), 3);
}

void TokensTest::invalidatedTokenIsFetchedAgain()
{
    const std::unique_ptr<PTokenStore> store = makeStore();
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    store->getToken();
    QVERIFY(got.wait(20000));
    m_clock.advance(10000);
    // The call names no store, yet this slot's store has to be the one that is emptied. Being
    // queued, it takes effect only when the next line runs the event loop.
    PTokenStore::invalidateToken(PToken()); // queued on the process-wide store
    QTRY_VERIFY(!store->cachedToken().isValid());
    store->getToken();
    QVERIFY(got.wait(20000));
    QTRY_COMPARE(tokenRequests(), 2);
}

void TokensTest::failedRequestIsRetriedOnce()
{
    PSync::PTokenStoreTiming timing;
    timing.retryMs = 200;
    const std::unique_ptr<PTokenStore> store = makeStore(timing);
    // Only one request fails. The retry 200 ms later succeeds, and the receiver that was waiting
    // through the failure still gets its token, which makes two requests in all.
    QVERIFY(m_service->failWithStatus(QStringLiteral("/rest/token/*"), 500, 1) >= 0);
    QStringList order;
    Receiver waiting(QStringLiteral("waiting"), &order);
    store->getTokenAsync(&waiting);
    // The pending state is polled, so retryMs has to stay well above the polling step or the state
    // could pass unseen.
    QTRY_VERIFY_WITH_TIMEOUT(store->retryPending(), 20000);
    QCOMPARE(store->retryDelayMs(), 200);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.tokens.size(), 1, 20000);
    QVERIFY(waiting.tokens.first().isValid());
    QTRY_COMPARE(tokenRequests(), 2);
}

void TokensTest::refusedCredentialsWaitForNewOnes()
{
    const std::unique_ptr<PTokenStore> store = makeStore();
    // The wrong password makes the first request fail as refused, which has to lead to a question
    // for credentials instead of a timed retry.
    RequestIdentity::setCredentials(kUser, QStringLiteral("old"));
    auto *hub = Account::NotificationCenter::instance();
    int asked = 0;
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, this, [&] {
        ++asked;
        QTRY_COMPARE(tokenRequests(), 1);
        QVERIFY(!store->retryPending()); // no retry timer: it waits for the credentials
        // The identity is corrected before the hub announces the credentials, so the repeated
        // request already carries the right password.
        RequestIdentity::setCredentials(kUser, kPassword);
        hub->provideNewCredentials(kUser, kPassword);
    });
    QStringList order;
    Receiver waiting(QStringLiteral("waiting"), &order);
    store->getTokenAsync(&waiting);
    QTRY_COMPARE_WITH_TIMEOUT(waiting.tokens.size(), 1, 20000);
    QVERIFY(waiting.tokens.first().isValid());
    QCOMPARE(asked, 1);
    QTRY_COMPARE(tokenRequests(), 2);
}

void TokensTest::stalledRequestTimesOut()
{
    PSync::PTokenStoreTiming timing;
    timing.parserTimeoutMs = 200;
    timing.retryMs = 100;
    const std::unique_ptr<PTokenStore> store = makeStore(timing);
    // The stall has to outlast the parser's 200 ms, so that the time-out ends the request and not
    // a late answer.
    QVERIFY(m_service->stall(QStringLiteral("/rest/token/*"), 3.0, 1) >= 0);
    QSignalSpy got(store.get(), &PTokenStore::gotToken);
    store->getToken();
    QTRY_VERIFY_WITH_TIMEOUT(m_log->contains(QStringLiteral("Timeout for GetToken")), 20000);
    // This wait needs a signal still to come; the 100 ms before the retry leave time to get here
    // from the log check.
    QVERIFY(got.wait(20000)); // the retry brings one
    QVERIFY(got.first().at(0).value<PToken>().isValid());
}

void TokensTest::parserCompletesOnce()
{
    QNetworkRequest request(QUrl(m_service->origin() + QStringLiteral("/rest/token/anna/createToken")));
    RequestIdentity::current().addHeaders(request);
    // The parser is used without a store and given 300 ms. The second wait below lasts 600 ms, so
    // a timer still running after the answer would fire within it and be counted.
    PSync::PTokenParser parser(m_manager->get(request), 300);
    QSignalSpy completed(&parser, &PSync::PTokenParser::completed);
    QVERIFY(completed.wait(20000));
    QVERIFY(parser.isValid());
    QVERIFY(!parser.authFailed());
    // The time-out after the end announces nothing more.
    QVERIFY(!completed.wait(600));
    QCOMPARE(completed.count(), 1);
}

void TokensTest::tokenThatCannotBeHadEndsTheTask_data()
{
    QTest::addColumn<QString>("cause");
    QTest::newRow("web host down") << "down";
    QTest::newRow("web host answers 500") << "500";
    QTest::newRow("no user name yet") << "no user";
}

// Would catch a task that waits for a token for ever (and with it the start-up run), a store
// that gives up trying, and a token that comes late completing the task a second time.
void TokensTest::tokenThatCannotBeHadEndsTheTask()
{
    QFETCH(QString, cause);
    QVERIFY(ServiceFixture::pointTasksAt(*m_service, kUser, kPassword));
    QString webHost = m_service->hostAndPort();
    if (cause == QLatin1String("down")) {
        // Listening briefly obtains a free port. The server closes at the end of this block, so
        // nothing answers on that port when the store connects.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        webHost = QStringLiteral("127.0.0.1:%1").arg(closed.serverPort());
    } else if (cause == QLatin1String("500")) {
        // Six failures with 100 ms between tries put the first good answer at 600 ms or later,
        // well after the task's 300 ms limit.
        QVERIFY(m_service->failWithStatus(QStringLiteral("/rest/token/*"), 500, 6) >= 0);
    } else {
        RequestIdentity::setCredentials(QString(), QString());
    }
    PSync::PTokenStoreTiming timing;
    timing.retryMs = 100;
    // The clock stands still in this slot, so any spacing above zero would never pass and could
    // hold back the retries.
    timing.spacingMs = 0;
    PTokenStore store(m_manager, webHost, timing, &m_clock);
    const int defaultTimeout = PFTP::GetTokenTask::defaultTimeout();
    PFTP::GetTokenTask::setDefaultTimeout(300);
    PFTP::GetTokenTask task(m_manager);
    // The task takes the default when it is built, so the old value is put back at once, before a
    // failed check could leave 300 ms to later slots.
    PFTP::GetTokenTask::setDefaultTimeout(defaultTimeout);
    QSignalSpy done(&task, &PFTP::PftpTask::completed);
    QVERIFY(task.start());
    QVERIFY(done.wait(10000));
    QVERIFY(!task.isSuccess());
    QCOMPARE(task.errorString(), QStringLiteral("Unable to get token"));
    QVERIFY(m_log->contains(QStringLiteral("No login token within 300 ms")));

    // The store goes on trying in the background; a token it finds then changes nothing here.
    if (cause == QLatin1String("500")) {
        QTRY_VERIFY_WITH_TIMEOUT(store.cachedToken().isValid(), 10000);
        // Six failed requests and the one that succeeded make at least seven.
        QVERIFY(tokenRequests() >= 7);
    } else {
        // Polled because no retry is pending while an attempt is under way.
        QTRY_VERIFY(store.retryPending());
    }
    // Delivers a token still queued for the finished task, so that a second completion would show
    // in the count below.
    QCoreApplication::processEvents();
    QCOMPARE(done.count(), 1);
    QVERIFY(!task.isSuccess());
    QVERIFY(m_service->clearFaults());
}

QTEST_GUILESS_MAIN(TokensTest)
#include "tokens.moc"
