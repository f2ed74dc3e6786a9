// The C++ harness starts the real local service; Qt's network stack reaches it over
// TLS trusting only the development CA.

#include "localservice.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QTest>

namespace {
// Longest wait for one request. A reply still unfinished after it is returned as it stands, and
// the caller's checks on status or body then fail.
constexpr int kReplyTimeoutMs = 20000;

// The colon separates the two parts, so a user name containing one would be split at the wrong
// place by the receiver. Blanks and "@" in the password need no escaping, because the joined text
// is encoded as base64.
QByteArray basicAuth(const QString &user, const QString &password)
{
    return "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
}
} // namespace

// Qt Test runs the slots in declared order, and the tests share one service. The request count in
// httpsWithTheDevelopmentCa holds only while no earlier test asks for /pfs/anna.
class HarnessTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void httpsWithTheDevelopmentCa();
    void unknownCaIsRefused();
    void faultsAndLockedAccount();

private:
    // Blocks until the reply has finished or timed out. The caller owns the reply and must delete
    // it before its manager; a null manager means the shared one.
    QNetworkReply *get(const QString &url, const QByteArray &authorization = {},
                       const QSslConfiguration &ssl = LocalService::sslConfiguration(),
                       QNetworkAccessManager *nam = nullptr);

    QNetworkAccessManager m_nam;
    LocalService m_service;
};

void HarnessTest::initTestCase()
{
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.apiPort() > 0);
    QVERIFY2(m_service.createAccount(QStringLiteral("anna"), QStringLiteral("p@ss word")),
             qPrintable(m_service.errorString()));
}

QNetworkReply *HarnessTest::get(const QString &url, const QByteArray &authorization, const QSslConfiguration &ssl,
                                QNetworkAccessManager *nam)
{
    QNetworkRequest request{QUrl(url)};
    request.setSslConfiguration(ssl);
    // Keeps Qt from following a redirect, so the status a test sees is the one the service gave to
    // this very request.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!authorization.isEmpty())
        request.setRawHeader("Authorization", authorization);
    request.setRawHeader("X-PeltoAPIVersion", "2.1");
    QNetworkReply *reply = (nam ? nam : &m_nam)->get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    // A signal that has already gone would never end the wait, so a finished reply skips it.
    if (!reply->isFinished())
        finished.wait(kReplyTimeoutMs);
    return reply;
}

void HarnessTest::httpsWithTheDevelopmentCa()
{
    std::unique_ptr<QNetworkReply> key(get(m_service.baseUrl() + QStringLiteral("/PublicKey?encoding=pem")));
    QCOMPARE(key->error(), QNetworkReply::NoError);
    QVERIFY(key->readAll().startsWith("-----BEGIN PUBLIC KEY-----"));

    std::unique_ptr<QNetworkReply> user(
        get(m_service.baseUrl() + QStringLiteral("/anna"), basicAuth(QStringLiteral("anna"), QStringLiteral("p@ss word"))));
    QCOMPARE(user->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QVERIFY(user->readAll().contains("<username>anna</username>"));

    // The credentials go out with the first request, without waiting for a challenge, so exactly
    // one request is recorded.
    const QList<LocalService::Request> seen = m_service.requestsTo(QStringLiteral("/pfs/anna"));
    QCOMPARE(seen.size(), 1);
    QCOMPARE(seen.first().method, QStringLiteral("GET"));
    QCOMPARE(seen.first().header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(seen.first().authUser, QStringLiteral("anna"));
    QCOMPARE(seen.first().status, 200);
}

void HarnessTest::unknownCaIsRefused()
{
    // The system's CAs do not know the development CA (a manager of its own: no connection to reuse).
    QNetworkAccessManager nam;
    std::unique_ptr<QNetworkReply> reply(get(m_service.baseUrl() + QStringLiteral("/PublicKey?encoding=pem"), {},
                                             QSslConfiguration::defaultConfiguration(), &nam));
    // The refusal must come from the handshake itself; another network error would not show that
    // the certificate was checked.
    QCOMPARE(reply->error(), QNetworkReply::SslHandshakeFailedError);
}

void HarnessTest::faultsAndLockedAccount()
{
    const QByteArray auth = basicAuth(QStringLiteral("anna"), QStringLiteral("p@ss word"));
    // The fault is set for one request only, so the next one gets the 423 of the lock and not
    // another 503.
    QVERIFY(m_service.failWithStatus(QStringLiteral("/pfs/anna"), 503, 1) > 0);
    std::unique_ptr<QNetworkReply> failed(get(m_service.baseUrl() + QStringLiteral("/anna"), auth));
    QCOMPARE(failed->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 503);

    QVERIFY(m_service.lockAccount(QStringLiteral("anna"), true));
    std::unique_ptr<QNetworkReply> locked(get(m_service.baseUrl() + QStringLiteral("/anna"), auth));
    QCOMPARE(locked->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 423);
    QVERIFY(m_service.account(QStringLiteral("anna")).value(QStringLiteral("locked")).toBool());

    // Unlocking must restore access with the same password, which shows that the lock left the
    // account otherwise intact.
    QVERIFY(m_service.lockAccount(QStringLiteral("anna"), false));
    std::unique_ptr<QNetworkReply> open(get(m_service.baseUrl() + QStringLiteral("/anna"), auth));
    QCOMPARE(open->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
}

QTEST_GUILESS_MAIN(HarnessTest)
#include "harnesstest.moc"
