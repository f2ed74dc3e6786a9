/*
 * Holds a transfer's error code and texts, and sorts a failed upload's answer body into an
 * internal code by searching it for known phrases.
 */
#include "errorrecord.h"

namespace {
const char *const kNoError = "No Error!";
// The service's own spelling.
const char *const kExceptionMarker = "no.pelto.backup.api.exeception";
}

ErrorRecord::ErrorRecord() : m_code(0), m_text(QString::fromLatin1(kNoError)) {}

ErrorRecord::ErrorRecord(int code, const QString &text, const QString &detail)
    : m_code(code), m_text(text), m_detail(detail)
{
}

void ErrorRecord::set(int code, const QString &text)
{
    m_code = code;
    m_text = text;
}

void ErrorRecord::clear()
{
    set(0, QString::fromLatin1(kNoError));
}

int classifyUploadErrorBody(const QString &body)
{
    // Tested first: a body with a "have not got any data" text but no marker gives 16, not 14.
    if (!body.contains(QLatin1String(kExceptionMarker)))
        return 16;
    if (body.contains(QLatin1String("Illegal state have not got any data"))
        || body.contains(QLatin1String("Upload failed have not got any data")))
        return 14;
    return 20;
}
