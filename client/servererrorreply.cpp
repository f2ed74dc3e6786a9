#include "servererrorreply.h"

#include <QXmlStreamReader>

namespace PFTP {

ServerErrorReply::ServerErrorReply(QXmlStreamReader *reader)
{
    bool codeSeen = false;
    bool codesParsed = true;
    bool atStartTag = false;
    while (!reader->atEnd() && !reader->hasError()) {
        // The token after a start tag is its text, or, for an element with children written
        // without white space, the next start tag, which must not be skipped.
        if (!atStartTag && reader->readNext() != QXmlStreamReader::StartElement)
            continue;
        atStartTag = false;
        const QString name = reader->name().toString();
        reader->readNext();
        if (reader->isStartElement())
            atStartTag = true;
        const QString text = reader->isCharacters() ? reader->text().toString() : QString();
        if (name == QLatin1String("responseCode")) {
            codeSeen = true;
            bool ok = false;
            const int code = text.toInt(&ok);
            if (!ok) {
                codesParsed = false;
                break;
            }
            m_responseCode = code;
        } else if (name == QLatin1String("errorId")) {
            m_errorId = text;
        } else if (name == QLatin1String("message")) {
            m_message = text;
        }
    }
    m_valid = codeSeen && codesParsed && !reader->hasError();
}

QString ServerErrorReply::toString() const
{
    if (!m_valid)
        return QStringLiteral("Invalid Error");
    return QStringLiteral("%1 - %2 - %3").arg(QString::number(m_responseCode), m_errorId, m_message);
}

}
