// Who sends every request to the service: credentials, program and system (User-Agent),
// API version and device. One process-wide record under one mutex; each request starter
// takes a snapshot by value and lets it stamp the common headers.
#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkRequest;

class RequestIdentity
{
public:
    // The process-wide record. Any thread may call these.
    static void initialize(const QString &baseUrl);
    static void setCredentials(const QString &user, const QString &password);
    static void setDeviceIds(const QString &clientId, const QString &sid, const QString &deviceName);
    static bool setServerKey(const QByteArray &pem);
    static void setCredentialsVerified(bool verified);
    // A snapshot; the User-Agent is built by the first call.
    static RequestIdentity current();

    // Tests only: back to the empty record of process start.
    static void resetForTesting();

    // The snapshot.
    QString deviceName() const { return m_deviceName; }
    QByteArray clientIdHeader() const { return m_clientIdHeader; }
    QByteArray cidBytes() const { return m_clientId.toLatin1(); }
    QByteArray userAgent() const { return m_userAgent; }
    QString user() const { return m_user; }
    QString password() const { return m_password; }
    QString sid() const { return m_sid; }
    QString baseUrl() const { return m_baseUrl; }
    bool isVerified() const { return m_verified; }

    // User-Agent, Authorization, X-PeltoAPIVersion and X-Pfs-DeviceName, in that order.
    // Authorization goes only with a request whose URL is https: Basic credentials are
    // the password in clear. Always true.
    bool addHeaders(QNetworkRequest &request) const;

private:
    bool m_verified = false;
    QString m_deviceName;
    QString m_baseUrl;
    QString m_user;
    QString m_password;
    QByteArray m_clientIdHeader;
    QString m_clientId;
    QString m_sid;
    QByteArray m_serverKey;
    QByteArray m_userAgent;
    QByteArray m_authorization;

    friend struct RequestIdentityStore;
};

// The operating-system description of the User-Agent: the system's name with "_" for
// blanks, its kernel release and the processor architecture; computed once.
QString cachedOsDescription();

// "https://" and the service's fixed host of the server-assigned tasks.
QString defaultServerUrl();

// The text percent-encoded as UTF-8 bytes, except the unreserved characters and "/" and
// ":"; "+" is always encoded.
QByteArray percentEncodeForUrl(const QString &text);

// A URL whose encoded form is percentEncodeForUrl of the text. Every "/" in the text stays
// a separator: build addresses from parts that may hold one with serviceUrl.
QUrl encodedUrl(const QString &text);

// The URL for a log line: query values may carry keys and tokens, so only their names show.
QString loggedUrl(const QUrl &url);

// base + "/" + each segment with every reserved character percent-encoded, and the query
// items encoded so that no value can add an item. A segment that is empty, "." or ".."
// gives an invalid URL: nothing a user or the service names may climb out of its place.
// `keep` names characters the segments carry unencoded (the sync folder's paths keep ":").
QUrl serviceUrl(const QString &base, const QStringList &segments,
                const QList<QPair<QString, QString>> &query = {}, const QByteArray &keep = {});
