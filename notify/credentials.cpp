/*
 * Keeps a user name and a token together and writes them out in two ways: websocketURI() with the
 * real token, the other two texts with a mask of fixed length that does not give away the token's
 * own.
 */
#include "credentials.h"

#include <QUrl>

namespace PNote {

namespace {
const QString kTokenMask = QStringLiteral("********");

// Encodes a slash too, so that a name cannot add a path segment: "a/b" becomes "a%2Fb". The result
// is plain ASCII, which fromLatin1() keeps unchanged.
QString segment(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}
}

Credentials::Credentials() = default;

Credentials::Credentials(QString username, QString token)
    : m_username(std::move(username))
    , m_token(std::move(token))
{
}

QString Credentials::username() const
{
    return m_username;
}

QString Credentials::token() const
{
    return m_token;
}

void Credentials::setUsername(QString username)
{
    m_username = std::move(username);
}

void Credentials::setToken(QString token)
{
    m_token = std::move(token);
}

void Credentials::clear()
{
    m_username.clear();
    m_token.clear();
}

bool Credentials::isValid() const
{
    return !m_username.isEmpty() && !m_token.isEmpty();
}

QString Credentials::websocketURI() const
{
    // Both values go in by one arg() call: with chained calls, the "%2" of an encoded "%2F" in the
    // name would be taken for the token's place.
    return QStringLiteral("/ws/%1/%2").arg(segment(m_username), segment(m_token));
}

QString Credentials::maskedWebsocketURI() const
{
    return QStringLiteral("/ws/%1/%2").arg(segment(m_username), m_token.isEmpty() ? QString() : kTokenMask);
}

QString Credentials::toString() const
{
    return QStringLiteral("'%1'' / '%2'").arg(m_username, m_token.isEmpty() ? QString() : kTokenMask);
}

bool Credentials::operator==(const Credentials &other) const
{
    return m_username == other.m_username && m_token == other.m_token;
}

bool Credentials::operator!=(const Credentials &other) const
{
    return !(*this == other);
}

}
