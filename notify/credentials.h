// Who connects to the notification server: a user name and the token the service issued.
#pragma once

#include "pnoteglobal.h"

#include <QMetaType>
#include <QString>

namespace PNote {

class PNOTE_EXPORT Credentials
{
public:
    Credentials();
    Credentials(QString username, QString token);

    QString username() const;
    QString token() const;
    void setUsername(QString username);
    void setToken(QString token);
    void clear();
    bool isValid() const;

    // The request path of the opening handshake, "/ws/<user>/<token>", each segment
    // percent-encoded so that no character of either can change the request line.
    QString websocketURI() const;
    // The same path with the token segment masked, for log lines.
    QString maskedWebsocketURI() const;
    // Debug text; the token is always masked.
    QString toString() const;

    bool operator==(const Credentials &other) const;
    bool operator!=(const Credentials &other) const;

private:
    QString m_username;
    QString m_token;
};

}

Q_DECLARE_METATYPE(PNote::Credentials)
