// The error of one transfer: a code (0 for none), a message and an optional second text.
// A value type shared by the upload instance and the download and sync code.
#pragma once

#include <QString>

class ErrorRecord
{
public:
    // Cleared: code 0, "No Error!".
    ErrorRecord();
    ErrorRecord(int code, const QString &text, const QString &detail = QString());

    int code() const { return m_code; }
    QString text() const { return m_text; }
    QString detail() const { return m_detail; }
    bool isError() const { return m_code != 0; }

    // Keeps the detail.
    void set(int code, const QString &text);
    void clear();

private:
    int m_code;
    QString m_text;
    QString m_detail;
};

// The internal upload code of a failed upload's answer body: 16 without the service's
// exception marker, 14 when the service got no data, 20 otherwise.
int classifyUploadErrorBody(const QString &body);
