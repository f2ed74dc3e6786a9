#include "pnfilerevision.h"

#include "pntime.h"
#include "pnxml.h"

#include <QXmlStreamReader>

namespace {
const QString kCompleted = QStringLiteral("COMPLETED");
}

PNFileRevision::PNFileRevision(QXmlStreamReader *reader)
{
    // The revision ends with its own end tag. Ending at the end of its `updated` child
    // instead would hand the rest of the element (or, without an `updated`, the following
    // elements) to the wrong reader.
    bool inside = reader->isStartElement();
    int depth = inside ? 1 : 0;
    auto advance = [&]() {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::StartElement) {
            inside = true;
            ++depth;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
        return token;
    };
    auto textChild = [&](QString *out) {
        if (advance() != QXmlStreamReader::Characters)
            return false;
        *out = reader->text().toString();
        return true;
    };
    auto at = [&](const char *name) { return reader->isStartElement() && reader->name() == QLatin1String(name); };

    while (!reader->atEnd()) {
        if (advance() == QXmlStreamReader::StartDocument)
            continue;
        QString text;
        if (at("redirectpath") && textChild(&text)) {
            m_redirectPath = text;
            m_hasRedirect = true;
        }
        if (at("number") && textChild(&text))
            m_number = text.toLongLong();
        if (at("state"))
            textChild(&m_state);
        if (at("mime"))
            textChild(&m_mime);
        if (at("size") && textChild(&text))
            m_size = text.toLongLong();
        if (at("md5"))
            textChild(&m_md5);
        if (at("created") && textChild(&text))
            m_created = PNTime::revisionTime(text);
        if (at("updated") && textChild(&text))
            m_updated = PNTime::revisionTime(text);
        if (at("modified") && textChild(&text))
            m_modified = PNTime::revisionTime(text);
        // Also ends at a stray end tag met before any element: nothing to read there.
        if (reader->isEndElement() && depth <= 0)
            break;
    }
}

bool PNFileRevision::isValid() const
{
    return m_number != 0 && !m_md5.isEmpty() && !m_state.isEmpty();
}

bool PNFileRevision::isCompleted() const
{
    return m_state == kCompleted;
}
