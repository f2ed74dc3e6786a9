// The error body a service task receives with a failed reply: response code, error id and
// message.
#pragma once

#include <QString>

class QXmlStreamReader;

namespace PFTP {

class ServerErrorReply
{
public:
    // The three elements count wherever they stand; a response code that is not a number
    // ends the reading and leaves the reply invalid.
    explicit ServerErrorReply(QXmlStreamReader *reader);

    bool isValid() const { return m_valid; }
    QString errorId() const { return m_errorId; }
    int responseCode() const { return m_responseCode; }
    QString message() const { return m_message; }

    // "%1 - %2 - %3" (response code, error id, message), or "Invalid Error".
    QString toString() const;

private:
    bool m_valid = false;
    QString m_errorId;
    int m_responseCode = 0;
    QString m_message;
};

}
