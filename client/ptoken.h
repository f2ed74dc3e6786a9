// A one-time web login token from the service: the user it belongs to and the token text.
// Its age is kept by the token store, not by the record.
#pragma once

#include <QMetaType>
#include <QString>

class QXmlStreamReader;

class PToken
{
public:
    // A token older than this counts as expired.
    static constexpr qint64 kLifetimeMs = 300000;

    PToken() = default;
    // Reads a token reply; valid when the reader met no stream error.
    explicit PToken(QXmlStreamReader *reader);

    bool isValid() const { return m_valid; }
    QString username() const { return m_username; }
    QString authToken() const { return m_authToken; }

    // Not valid, or older than the lifetime.
    static bool isExpired(const PToken &token, qint64 ageMs) { return !token.isValid() || ageMs > kLifetimeMs; }

private:
    bool m_valid = false;
    QString m_username;
    QString m_authToken;
};

Q_DECLARE_METATYPE(PToken)
