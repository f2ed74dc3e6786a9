/*
 * Keeps one process-wide identity record behind a mutex, turns copies of it into request headers,
 * and builds the addresses those requests go to. The setters change the record under the lock, and
 * current() copies it under the same lock, so a request never mixes an old user with a new
 * password. addHeaders() then works on the copy and needs no lock. The sealed client id is built
 * only in setDeviceIds(), with the cipher as it stands at that moment, so initialize() and
 * setServerKey() belong before it. The URL helpers at the end touch none of this state.
 */
#include "requestidentity.h"

#include "notificationcenter.h"

#include "deployment.h"
#include "pnsettings.h"
#include "rsacipher.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkRequest>
#include <QSysInfo>
#include <QUrlQuery>

#include <memory>

namespace {

// The service expects this word after the client id in the plain text it decrypts.
constexpr char kClientIdTag[] = "peltodesk";
constexpr int kMinClientIdLength = 16;
constexpr int kMinSidLength = 4;
const QByteArray kApiVersion = QByteArrayLiteral("2.1");

}

struct RequestIdentityStore
{
    // Guards the record and the cipher. It is not recursive: code that holds it must not call
    // current() or a setter, or the thread blocks on itself.
    QMutex mutex;
    RequestIdentity record;
    std::unique_ptr<RsaCipher> cipher;

    // Under the mutex.
    void rebuildClientIdHeader()
    {
        // Cleared first, so that ids that are too short or a failed encryption leave no header
        // behind that was sealed for an earlier id.
        record.m_clientIdHeader.clear();
        if (record.m_clientId.size() < kMinClientIdLength || record.m_sid.size() < kMinSidLength || !cipher)
            return;
        // A client id of "0123456789abcdef" just reaches the minimum and gives
        // "0123456789abcdef@peltodesk". The sid is only checked for length; it is not part of the
        // text.
        const QByteArray plain = record.m_clientId.toLatin1() + '@' + kClientIdTag;
        const QByteArray sealed = cipher->encryptForServer(plain);
        if (!sealed.isEmpty())
            record.m_clientIdHeader = sealed.toBase64();
    }
};

namespace {

RequestIdentityStore &store()
{
    // Never deleted, so a thread or static destructor that still asks for the identity at exit
    // finds it alive.
    static RequestIdentityStore *s = new RequestIdentityStore; // lives until the process ends
    return *s;
}

QString architecture()
{
    const QString arch = QSysInfo::currentCpuArchitecture();
    if (arch == QLatin1String("x86_64"))
        return arch;
    if (arch == QLatin1String("i386"))
        return QStringLiteral("x86");
    return arch;
}

}

void RequestIdentity::initialize(const QString &baseUrl)
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    s.record.m_baseUrl = baseUrl;
    s.record.m_clientId = PNSettings::instance()->clientId();
    // A new cipher object replaces the one an earlier setServerKey() loaded, which is why the key
    // is set after this call.
    s.cipher = std::make_unique<RsaCipher>();
}

void RequestIdentity::setCredentials(const QString &user, const QString &password)
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    s.record.m_user = user;
    s.record.m_password = password;
    // Derived together with its two parts: "ann" and "pw" give "ann:pw" and so "Basic YW5uOnB3".
    // Until this line has run the value is null, which addHeaders() takes as having no
    // credentials.
    s.record.m_authorization = "Basic " + (user + QLatin1Char(':') + password).toUtf8().toBase64();
    Account::NotificationCenter::instance()->setCredentials(user, password);
}

void RequestIdentity::setDeviceIds(const QString &clientId, const QString &sid, const QString &deviceName)
{
    RequestIdentityStore &s = store();
    {
        QMutexLocker lock(&s.mutex);
        s.record.m_clientId = clientId;
        s.record.m_sid = sid;
        s.record.m_deviceName = deviceName;
        // Reads both ids from the record, so it has to follow the assignments.
        s.rebuildClientIdHeader();
    }
    // After the identity lock: the settings announce the change, and a direct receiver may
    // well take a snapshot.
    PNSettings::instance()->setSID(sid);
    PNSettings::instance()->setDevName(deviceName);
}

bool RequestIdentity::setServerKey(const QByteArray &pem)
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    s.record.m_serverKey = pem;
    // Lets the key be set even when initialize() has not run.
    if (!s.cipher)
        s.cipher = std::make_unique<RsaCipher>();
    return s.cipher->setServerKey(pem);
}

void RequestIdentity::setCredentialsVerified(bool verified)
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    s.record.m_verified = verified;
}

RequestIdentity RequestIdentity::current()
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    // An empty value means not built yet. Later calls reuse the text, so a version set on the
    // application after the first snapshot does not show.
    if (s.record.m_userAgent.isEmpty()) {
        const QString product = wl_tovena::instance()->productName().replace(QLatin1Char(' '), QLatin1Char('_'));
        const QString agent = QStringLiteral("Desktop_") + product + QLatin1Char(' ')
            + QCoreApplication::applicationVersion() + QLatin1Char(' ') + cachedOsDescription();
        s.record.m_userAgent = agent.toLatin1();
    }
    return s.record;
}

void RequestIdentity::resetForTesting()
{
    RequestIdentityStore &s = store();
    QMutexLocker lock(&s.mutex);
    s.record = RequestIdentity();
    s.cipher.reset();
}

bool RequestIdentity::addHeaders(QNetworkRequest &request) const
{
    request.setRawHeader("User-Agent", m_userAgent);
    if (!m_authorization.isNull() && request.url().scheme() == QLatin1String("https"))
        request.setRawHeader("Authorization", m_authorization);
    request.setRawHeader("X-PeltoAPIVersion", kApiVersion);
    if (!m_deviceName.isEmpty())
        request.setRawHeader("X-Pfs-DeviceName", m_deviceName.toUtf8());
    return true;
}

QString cachedOsDescription()
{
    // A mutex of its own, because current() calls this while it holds the identity's mutex.
    static QMutex mutex;
    static QString description;
    QMutexLocker lock(&mutex);
    // Emptiness can serve as the flag: the finished text holds at least its two blanks.
    if (description.isEmpty()) {
        QString name = osDescription();
        name.replace(QLatin1Char(' '), QLatin1Char('_'));
        description = name + QLatin1Char(' ') + QSysInfo::kernelVersion() + QLatin1Char(' ') + architecture();
    }
    return description;
}

QString defaultServerUrl()
{
    return QStringLiteral("%1://%2").arg(QStringLiteral("https"), QLatin1String(Deployment::kServerTaskHost));
}

QByteArray percentEncodeForUrl(const QString &text)
{
    // "a b+c/d" becomes "a%20b%2Bc/d". A "%" is encoded too, so text that is already encoded comes
    // out encoded twice.
    return QUrl::toPercentEncoding(text, "/:", "+");
}

QUrl encodedUrl(const QString &text)
{
    return QUrl::fromEncoded(percentEncodeForUrl(text), QUrl::StrictMode);
}

QString loggedUrl(const QUrl &url)
{
    if (!url.hasQuery())
        return url.toString();
    QUrlQuery query(url);
    QUrlQuery redacted;
    // "?token=abc&n=1" is logged as "?token=...&n=...". The path stays readable.
    for (const auto &item : query.queryItems())
        redacted.addQueryItem(item.first, QStringLiteral("..."));
    QUrl copy(url);
    copy.setQuery(redacted);
    return copy.toString();
}

QUrl serviceUrl(const QString &base, const QStringList &segments, const QList<QPair<QString, QString>> &query,
                const QByteArray &keep)
{
    // The base is taken as it is and must already be in encoded form. Only the segments are
    // encoded: "a b" and "c/d" add "/a%20b/c%2Fd".
    QByteArray path = base.toUtf8();
    for (const QString &segment : segments) {
        // Dots are unreserved and would pass through the encoding unchanged, so ".." has to be
        // refused before it becomes a path step.
        if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String(".."))
            return QUrl();
        path += '/' + QUrl::toPercentEncoding(segment, keep, "+");
    }
    QUrl url = QUrl::fromEncoded(path, QUrl::StrictMode);
    // With "?" and "#" encoded in the segments, a query or fragment here comes from the base or
    // from `keep`, and the path would have ended inside it.
    if (!url.isValid() || url.hasQuery() || url.hasFragment())
        return QUrl();
    if (!query.isEmpty()) {
        QUrlQuery items;
        for (const auto &item : query) {
            // Encoded before QUrlQuery sees it: the value "a&b=c" goes in as "a%26b%3Dc" and stays
            // one value.
            items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(item.first)),
                               QString::fromLatin1(QUrl::toPercentEncoding(item.second)));
        }
        url.setQuery(items);
    }
    return url;
}
