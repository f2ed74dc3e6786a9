/*
 * Collects the fields of an error reply into one record and answers questions about it. The
 * constructor reads the whole body; an element that comes twice keeps its last text. Fields read
 * before a stream error stay set, but isValid() is then false.
 */
#include "pnservererror.h"

#include "pnxml.h"

#include <QXmlStreamReader>

namespace {
const QString kInsufficientStorage = QStringLiteral("Account has insufficient storage available.");
}

PNServerError::PNServerError(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        const QStringRef name = reader->name();
        QString text;
        if (name == QLatin1String("code")) {
            // A text that is not a number gives code 0.
            if (PNXml::readTextChild(reader, &text))
                m_code = text.toInt();
        } else if (name == QLatin1String("message")) {
            PNXml::readTextChild(reader, &m_message);
        } else if (name == QLatin1String("reason")) {
            PNXml::readTextChild(reader, &m_reason);
        } else if (name == QLatin1String("hostname")) {
            PNXml::readTextChild(reader, &m_hostname);
        }
    }
    m_error = reader->hasError();
}

bool PNServerError::isValid() const
{
    return !m_error && !m_message.isEmpty() && !m_hostname.isEmpty() && !m_reason.isEmpty();
}

bool PNServerError::isInsufficientStorage() const
{
    // The whole message has to match, in any letter case; a longer message that merely contains
    // the sentence does not.
    return m_message.compare(kInsufficientStorage, Qt::CaseInsensitive) == 0;
}

QString PNServerError::toString() const
{
    // The three texts are filled in together, so a "%2" inside the message stays as it is. Code
    // 404 gives "ERROR 404 : message host name".
    return QStringLiteral("ERROR %3 : %1 host %2").arg(m_message, m_hostname, QString::number(m_code));
}
