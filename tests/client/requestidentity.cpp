// The identity every request carries: the common headers in their order, the encrypted
// client id, and addresses built so that names cannot change which resource is meant.
// The last tests send requests to the local service and read its recording.
#include "notificationcenter.h"
#include "requestidentity.h"

#include "localservice.h"
#include "clientenv.h"
#include "servicenetwork.h"

#include <QFile>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUrlQuery>
#include <QtTest>

namespace {

// 28 characters, comfortably above the 16 that clientIdHeader_data shows to be the shortest client
// id for which a header is built.
const QString kClientId = QStringLiteral("1234567890ssssssssssssssssss");
// The text after the "@" in the deciphered client id; both decipher tests compare against it.
const QByteArray kTag = QByteArrayLiteral("peltodesk");

// Stamps a new request with the current identity and returns the header names in the order they
// were added. The default address is https, since over http the Authorization header would be
// missing from the list.
QList<QByteArray> stamped(const QString &url = QStringLiteral("https://127.0.0.1/pfs/anna"))
{
    QNetworkRequest request{QUrl(url)};
    RequestIdentity::current().addHeaders(request);
    return request.rawHeaderList();
}

// The value of one header after stamping. A header that was not added reads as empty, so the tests
// check for absence with isEmpty().
QByteArray header(const QByteArray &name, const QString &url = QStringLiteral("https://127.0.0.1/pfs/anna"))
{
    QNetworkRequest request{QUrl(url)};
    RequestIdentity::current().addHeaders(request);
    return request.rawHeader(name);
}

// Runs openssl with the input on its standard input. False when it does not start within 10
// seconds, does not finish within 30, or exits with an error; the output is then left untouched.
bool openssl(const QStringList &arguments, const QByteArray &input, QByteArray *output)
{
    QProcess process;
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000))
        return false;
    process.write(input);
    // Signals the end of the input. Without it a command that reads standard input to its end, as
    // pkeyutl does here, would keep waiting until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return false;
    *output = process.readAllStandardOutput();
    return true;
}

// The plain text of a client-id header, deciphered by openssl with the private key.
QByteArray decipherClientId(const QByteArray &header, const QString &privateKeyPath)
{
    QByteArray plain;
    // The header is base64 text while openssl expects the raw cipher block, so it is decoded
    // first. On failure a readable marker is returned instead of an empty array, so the failed
    // comparison shows what went wrong.
    if (!openssl({QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"), privateKeyPath,
                  QStringLiteral("-pkeyopt"), QStringLiteral("rsa_padding_mode:pkcs1")},
                 QByteArray::fromBase64(header), &plain))
        return QByteArray("(openssl failed)");
    return plain;
}

// Header names of one recorded request in the order they came over the wire. The
// recording file keeps them in that order; a parsed JSON object would sort them.
QList<QByteArray> wireOrder(const LocalService &service, qint64 seq)
{
    QFile file(service.dataDir() + QStringLiteral("/requests.jsonl"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Matches one "name": "value" pair, with an optional comma before it and escaped quotes
    // allowed inside both strings. \G ties the match to the given offset, so the scan stops at the
    // closing brace of the headers object instead of skipping ahead to later fields of the line.
    const QRegularExpression pair(QStringLiteral("\\G\\s*,?\\s*\"((?:[^\"\\\\]|\\\\.)*)\"\\s*:\\s*\"(?:[^\"\\\\]|\\\\.)*\""));
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QString text = QString::fromUtf8(line);
        // The comma or brace after the number is part of the search, so that looking for 1 does
        // not find the line of 12.
        if (!text.contains(QStringLiteral("\"seq\": %1,").arg(seq)) && !text.contains(QStringLiteral("\"seq\": %1}").arg(seq)))
            continue;
        int pos = text.indexOf(QLatin1String("\"headers\": {"));
        if (pos < 0)
            return {};
        // Steps over the 12 characters of "headers": { to the first pair.
        pos += 12;
        QList<QByteArray> names;
        // Each round resumes where the last match ended. With "a": "1", "b": "2"} the first match
        // ends before the comma, the second takes the comma and b, and the third fails at the
        // brace, giving a, b.
        for (QRegularExpressionMatch m = pair.match(text, pos); m.hasMatch(); m = pair.match(text, pos)) {
            names << m.captured(1).toLatin1();
            pos = m.capturedEnd();
        }
        return names;
    }
    // No line carries this number. The empty list then makes inOrder fail for any wanted name.
    return {};
}

// True when the wanted names occur in this sequence, with other headers allowed in between,
// because the network layer adds its own. The comparison is case-sensitive.
bool inOrder(const QList<QByteArray> &all, const QList<QByteArray> &wanted)
{
    int at = -1;
    for (const QByteArray &name : wanted) {
        // The search starts behind the previous hit. For all = host, a, x, b and wanted = a, b the
        // hits are 1 and 3; for wanted = b, a the search for a starts at 4 and fails.
        const int next = all.indexOf(name, at + 1);
        if (next < 0)
            return false;
        at = next;
    }
    return true;
}

}

class RequestIdentityTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void headersWithoutCredentials();
    void headersWithCredentials_data();
    void headersWithCredentials();
    void credentialsGoOnlyOverHttps();
    void userAgentIsBuiltOnce();
    void clientIdHeader_data();
    void clientIdHeader();
    void aBadServerKeyLeavesTheHeaderEmpty();
    void deviceIdsAreWrittenThrough();

    void encodedUrl_data();
    void encodedUrl();
    void serviceUrlSegments_data();
    void serviceUrlSegments();
    void serviceUrlQuery();

    void theServiceSeesTheHeadersInOrder();

private:
    // Holds server.pem, the private key, and is removed together with the test object.
    QTemporaryDir m_keys;
    QByteArray m_publicKey;
};

// Makes one RSA pair for the whole run, as generating a key is slow. The private half stays in a
// file because openssl reads it from a path; the public half is kept as PEM text for setServerKey.
void RequestIdentityTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(m_keys.isValid());
    const QString privatePath = m_keys.filePath(QStringLiteral("server.pem"));
    QByteArray ignored;
    QVERIFY(openssl({QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("RSA"),
                     QStringLiteral("-pkeyopt"), QStringLiteral("rsa_keygen_bits:2048"), QStringLiteral("-out"),
                     privatePath},
                    {}, &ignored));
    QVERIFY(openssl({QStringLiteral("pkey"), QStringLiteral("-in"), privatePath, QStringLiteral("-pubout")}, {},
                    &m_publicKey));
}

// Runs before every test function and every data row. clientIdHeader depends on it: each of its
// rows expects an empty header at first, although the row before has set a server key.
void RequestIdentityTest::init()
{
    ClientEnv::freshStore();
    RequestIdentity::initialize(QStringLiteral("https://127.0.0.1:8443/pfs"));
}

void RequestIdentityTest::headersWithoutCredentials()
{
    // The whole list is compared, so Authorization and the device name must be left out entirely,
    // not sent empty.
    QCOMPARE(stamped(), (QList<QByteArray>{"User-Agent", "X-PeltoAPIVersion"}));
    QCOMPARE(header("X-PeltoAPIVersion"), QByteArray("2.1"));
}

void RequestIdentityTest::headersWithCredentials_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("device");
    QTest::newRow("a and b") << "a" << "b" << "PC";
    // Basic authentication splits at the first colon, so a colon is harmless in the password.
    QTest::newRow("colon and blanks in the password") << "anna" << "se:cret pass" << "Anna's PC";
    QTest::newRow("outside ASCII") << QString::fromUtf8("åsa") << QString::fromUtf8("pässwörd€")
                                   << QString::fromUtf8("Åsas bærbare");
}

void RequestIdentityTest::headersWithCredentials()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, device);
    RequestIdentity::setCredentials(user, password);
    RequestIdentity::setDeviceIds(kClientId, QStringLiteral("sid-1234"), device);
    QCOMPARE(stamped(), (QList<QByteArray>{"User-Agent", "Authorization", "X-PeltoAPIVersion", "X-Pfs-DeviceName"}));
    // User and password are joined before encoding: "a" and "b" become "a:b" and then "YTpi". The
    // bytes are UTF-8, which the last row depends on.
    QCOMPARE(header("Authorization"), "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64());
    QCOMPARE(header("X-Pfs-DeviceName"), device.toUtf8());
    // The hub learns the pair without announcing it.
    QCOMPARE(Account::NotificationCenter::instance()->user(), user);
    QCOMPARE(Account::NotificationCenter::instance()->password(), password);
}

void RequestIdentityTest::credentialsGoOnlyOverHttps()
{
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    // Shows that the credentials are in place, so that the empty results below mean they were
    // withheld.
    QVERIFY(!header("Authorization").isEmpty());
    QVERIFY(header("Authorization", QStringLiteral("http://127.0.0.1:8080/pfs/anna")).isEmpty());
    // An empty address has no scheme and counts as not https.
    QVERIFY(header("Authorization", QString()).isEmpty());
    QCOMPARE(header("X-PeltoAPIVersion", QStringLiteral("http://127.0.0.1:8080/pfs/anna")), QByteArray("2.1"));
}

void RequestIdentityTest::userAgentIsBuiltOnce()
{
    const QByteArray agent = RequestIdentity::current().userAgent();
    QVERIFY2(agent.startsWith("Desktop_Tovena_Personal_Backup 3.0.21.201 "), agent.constData());
    const QString os = cachedOsDescription();
    QCOMPARE(QString::fromLatin1(agent), QStringLiteral("Desktop_Tovena_Personal_Backup 3.0.21.201 ") + os);
    // Name, kernel release and architecture; blanks only between them.
    QCOMPARE(os.split(QLatin1Char(' ')).size(), 3);
    // The version changes and setCredentials alters the identity, yet the agent must stay as first
    // built.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.9.9.9"));
    RequestIdentity::setCredentials(QStringLiteral("x"), QStringLiteral("y"));
    QCOMPARE(RequestIdentity::current().userAgent(), agent);
    // The application version belongs to the whole process, so it is put back for the tests that
    // follow.
    QCoreApplication::setApplicationVersion(QLatin1String(ClientEnv::kAppVersion));
}

void RequestIdentityTest::clientIdHeader_data()
{
    QTest::addColumn<QString>("clientId");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<bool>("built");
    QTest::newRow("28 and 8 characters") << kClientId << "sid-1234" << true;
    // The shortest accepted pair; the next two rows each fall one character short on one side.
    QTest::newRow("16 and 4 characters") << "1234567890123456" << "abcd" << true;
    QTest::newRow("client id of 15") << "123456789012345" << "sid-1234" << false;
    QTest::newRow("sid of 3") << kClientId << "abc" << false;
    QTest::newRow("empty") << "" << "" << false;
}

// Empty before the server key arrives; after it and a second setDeviceIds, the service
// deciphers "<client id>@<tag>" from it.
void RequestIdentityTest::clientIdHeader()
{
    QFETCH(QString, clientId);
    QFETCH(QString, sid);
    QFETCH(bool, built);
    RequestIdentity::setDeviceIds(clientId, sid, QStringLiteral("PC"));
    QVERIFY(RequestIdentity::current().clientIdHeader().isEmpty());
    QVERIFY(RequestIdentity::setServerKey(m_publicKey));
    // Setting the key alone does not build the header. That happens in setDeviceIds, which
    // therefore has to be called again once the key is known.
    QVERIFY(RequestIdentity::current().clientIdHeader().isEmpty());
    RequestIdentity::setDeviceIds(clientId, sid, QStringLiteral("PC"));
    const QByteArray value = RequestIdentity::current().clientIdHeader();
    QCOMPARE(!value.isEmpty(), built);
    if (built) {
        // A 2048-bit RSA key yields a cipher block of 256 bytes, whatever the length of the text.
        QCOMPARE(QByteArray::fromBase64(value).size(), 256);
        // The plain text includes a closing zero byte: for the 28-character id that is 28 + 1 + 9
        // + 1 = 39 bytes.
        QCOMPARE(decipherClientId(value, m_keys.filePath(QStringLiteral("server.pem"))),
                 clientId.toLatin1() + '@' + kTag + '\0');
    }
    // The client id is kept even when it is too short for a header.
    QCOMPARE(RequestIdentity::current().cidBytes(), clientId.toLatin1());
}

void RequestIdentityTest::aBadServerKeyLeavesTheHeaderEmpty()
{
    // Has to precede the call that logs. It also makes the message mandatory: the test fails if it
    // does not appear.
    QTest::ignoreMessage(QtCriticalMsg, "Can not parse RSA server key PEM");
    QVERIFY(!RequestIdentity::setServerKey("-----BEGIN PUBLIC KEY-----\nnot a key\n-----END PUBLIC KEY-----\n"));
    RequestIdentity::setDeviceIds(kClientId, QStringLiteral("sid-1234"), QStringLiteral("PC"));
    QVERIFY(RequestIdentity::current().clientIdHeader().isEmpty());
}

void RequestIdentityTest::deviceIdsAreWrittenThrough()
{
    RequestIdentity::setDeviceIds(kClientId, QStringLiteral("sid-5678"), QStringLiteral("Annas PC"));
    // setDeviceIds stores the values in the settings as well as in the identity.
    QCOMPARE(PNSettings::instance()->sid(), QStringLiteral("sid-5678"));
    QCOMPARE(PNSettings::instance()->devName(), QStringLiteral("Annas PC"));
    const RequestIdentity identity = RequestIdentity::current();
    QCOMPARE(identity.deviceName(), QStringLiteral("Annas PC"));
    QCOMPARE(identity.sid(), QStringLiteral("sid-5678"));
    QCOMPARE(identity.baseUrl(), QStringLiteral("https://127.0.0.1:8443/pfs"));
    QVERIFY(!identity.isVerified());
    RequestIdentity::setCredentialsVerified(true);
    QVERIFY(RequestIdentity::current().isVerified());
    QVERIFY(!identity.isVerified()); // a snapshot does not follow
}

void RequestIdentityTest::encodedUrl_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("encoded");
    QTest::addColumn<QString>("path");
    QTest::newRow("blank and plus") << "https://h:8443/pfs/anna/My PC/C++ code"
                                    << QByteArray("https://h:8443/pfs/anna/My%20PC/C%2B%2B%20code")
                                    << "/pfs/anna/My PC/C++ code";
    // The text is taken as a path throughout, so "?", "=" and "#" are escaped and a file of that
    // name stays reachable.
    QTest::newRow("query and fragment stay in the path")
        << "https://h/pfs/anna/PC/what?dl=false#x" << QByteArray("https://h/pfs/anna/PC/what%3Fdl%3Dfalse%23x")
        << "/pfs/anna/PC/what?dl=false#x";
    QTest::newRow("outside ASCII") << QString::fromUtf8("https://h/pfs/åsa/Bilder")
                                   << QByteArray("https://h/pfs/%C3%A5sa/Bilder") << QString::fromUtf8("/pfs/åsa/Bilder");
}

void RequestIdentityTest::encodedUrl()
{
    QFETCH(QString, text);
    // The leading :: is needed because the test method of the same name hides the free function.
    const QUrl url = ::encodedUrl(text);
    QVERIFY(url.isValid());
    QTEST(url.toEncoded(), "encoded");
    QTEST(url.path(), "path");
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
}

void RequestIdentityTest::serviceUrlSegments_data()
{
    QTest::addColumn<QStringList>("segments");
    QTest::addColumn<QByteArray>("encoded");
    QTest::newRow("plain") << QStringList{"anna", "PC", "Docs"} << QByteArray("https://h:8443/pfs/anna/PC/Docs");
    // Each segment is one name, so its slash becomes %2F and does not open a further level.
    QTest::newRow("a slash in a name") << QStringList{"anna", "PC", "a/b"} << QByteArray("https://h:8443/pfs/anna/PC/a%2Fb");
    QTest::newRow("query and fragment characters")
        << QStringList{"anna", "x?mode=list&y=1#z"} << QByteArray("https://h:8443/pfs/anna/x%3Fmode%3Dlist%26y%3D1%23z");
    QTest::newRow("percent and plus") << QStringList{"100% C++"} << QByteArray("https://h:8443/pfs/100%25%20C%2B%2B");
    // Only a segment that is exactly "." or ".." is refused; leading dots in a longer name are
    // kept.
    QTest::newRow("dots inside a name") << QStringList{"anna", "..hidden", "a.txt"}
                                        << QByteArray("https://h:8443/pfs/anna/..hidden/a.txt");
    // Resolved as a path, anna/../bob would mean bob's folder, so the whole address is refused. An
    // empty expected value marks such rows.
    QTest::newRow("parent segment") << QStringList{"anna", "..", "bob"} << QByteArray();
    QTest::newRow("current segment") << QStringList{"anna", "."} << QByteArray();
    QTest::newRow("empty segment") << QStringList{"anna", "", "x"} << QByteArray();
}

void RequestIdentityTest::serviceUrlSegments()
{
    QFETCH(QStringList, segments);
    QFETCH(QByteArray, encoded);
    const QUrl url = serviceUrl(QStringLiteral("https://h:8443/pfs"), segments);
    if (encoded.isEmpty()) {
        QVERIFY(!url.isValid());
        return;
    }
    QVERIFY(url.isValid());
    QCOMPARE(url.toEncoded(), encoded);
    QVERIFY(!url.hasQuery());
    QVERIFY(!url.hasFragment());
    // One slash for /pfs and one per segment: anna, PC, a/b gives /pfs/anna/PC/a%2Fb, four slashes
    // for three segments.
    QCOMPARE(url.path(QUrl::FullyEncoded).count(QLatin1Char('/')), segments.size() + 1);
}

// Values that look like further items, or like encoded text, arrive as themselves.
void RequestIdentityTest::serviceUrlQuery()
{
    const QList<QPair<QString, QString>> items{{"mode", "list"},
                                               {"q", "a&b=c"},
                                               {"plus", "1+1 %20#frag"},
                                               {QString::fromUtf8("ké y"), QString::fromUtf8("vä lue")}};
    const QUrl url = serviceUrl(QStringLiteral("https://h/pfs"), {QStringLiteral("anna")}, items);
    QVERIFY(url.isValid());
    QVERIFY(!url.hasFragment());
    const QUrlQuery query(url);
    QCOMPARE(query.queryItems(QUrl::FullyDecoded), items);
    // Fixes the exact encoding too. The plus becomes %2B, since many servers read a bare plus as a
    // blank, and the literal %20 becomes %2520 so that it decodes back to %20.
    QCOMPARE(url.query(QUrl::FullyEncoded),
             QStringLiteral("mode=list&q=a%26b%3Dc&plus=1%2B1%20%2520%23frag&k%C3%A9%20y=v%C3%A4%20lue"));
}

// The recording shows every common header, in order, on a request the service accepts, and
// the encrypted client id deciphers with the service's own key.
void RequestIdentityTest::theServiceSeesTheHeadersInOrder()
{
    LocalService service;
    QVERIFY2(service.start(), qPrintable(service.errorString()));
    QVERIFY(service.createAccount(QStringLiteral("anna"), QStringLiteral("se:cret pass")));
    // Has to come before the first request, which takes its TLS settings from the process's
    // default configuration.
    QVERIFY(trustOnlyTheBuildsCa());
    QNetworkAccessManager manager;

    // Replaces the fixed address that init() set with that of the running service.
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setDeviceIds(kClientId, QStringLiteral("sid-1234"), QStringLiteral("Anna's PC"));
    // Fetched before credentials are set, so this request carries no Authorization header.
    QNetworkRequest keyRequest(serviceUrl(service.baseUrl(), {QStringLiteral("PublicKey")}, {{"encoding", "pem"}}));
    RequestIdentity::current().addHeaders(keyRequest);
    const FetchedReply key = fetch(&manager, keyRequest);
    QCOMPARE(key.status, 200);
    QVERIFY(RequestIdentity::setServerKey(key.body));
    // Repeated with the same values because only now, with the key present, can the client id be
    // encrypted.
    RequestIdentity::setDeviceIds(kClientId, QStringLiteral("sid-1234"), QStringLiteral("Anna's PC"));
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("se:cret pass"));

    QNetworkRequest request(serviceUrl(service.baseUrl(), {QStringLiteral("anna")}));
    // One snapshot serves both the common headers and px_csid, and is compared with the recording
    // below.
    const RequestIdentity identity = RequestIdentity::current();
    identity.addHeaders(request);
    // As the upload requests carry it.
    request.setRawHeader("px_csid", identity.clientIdHeader());
    QCOMPARE(fetch(&manager, request).status, 200);

    // Filtered by path, so the earlier key request is not counted.
    const QList<LocalService::Request> seen = service.requestsTo(QStringLiteral("/pfs/anna"));
    QCOMPARE(seen.size(), 1);
    const LocalService::Request &r = seen.first();
    QCOMPARE(r.authUser, QStringLiteral("anna"));
    QCOMPARE(r.header("User-Agent"), identity.userAgent());
    QCOMPARE(r.header("Authorization"), QByteArray("Basic ") + QByteArray("anna:se:cret pass").toBase64());
    QCOMPARE(r.header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(r.header("X-Pfs-DeviceName"), QByteArray("Anna's PC"));
    const QList<QByteArray> order = wireOrder(service, r.seq);
    // The names are lower case here because the comparison is exact and the recording is expected
    // to hold them that way.
    QVERIFY2(inOrder(order, {"user-agent", "authorization", "x-peltoapiversion", "x-pfs-devicename", "px_csid"}),
             order.join(' ').constData());
    QCOMPARE(decipherClientId(r.header("px_csid"), service.dataDir() + QStringLiteral("/keys/server-private.pem")),
             kClientId.toLatin1() + '@' + kTag + '\0');
}

QTEST_GUILESS_MAIN(RequestIdentityTest)
#include "requestidentity.moc"
