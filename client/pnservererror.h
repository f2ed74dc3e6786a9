// The error body the service sends with a failed file request: code, message, reason and
// the name of the host that answered.
#pragma once

#include <QString>

class QXmlStreamReader;

class PNServerError
{
public:
    // Reads the body; any root element is accepted and the fields count at any depth.
    explicit PNServerError(QXmlStreamReader *reader);

    int code() const { return m_code; }
    bool hasStreamError() const { return m_error; }
    QString message() const { return m_message; }
    QString hostname() const { return m_hostname; }
    QString reason() const { return m_reason; }

    // No stream error, and message, hostname and reason all present.
    bool isValid() const;
    bool isInsufficientStorage() const;
    QString toString() const;

private:
    int m_code = 0;
    bool m_error = false;
    QString m_message;
    QString m_hostname;
    QString m_reason;
};
