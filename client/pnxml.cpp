/*
 * Takes the text of simple elements and interprets flag words for the XML readers.
 */
#include "pnxml.h"

#include <QXmlStreamReader>

namespace PNXml {

bool readTextChild(QXmlStreamReader *reader, QString *out)
{
    // The reader moves on even when this fails: after <name/> it stands on the end tag.
    if (reader->readNext() != QXmlStreamReader::Characters)
        return false;
    *out = reader->text().toString();
    return true;
}

bool isFlagText(const QString &text)
{
    return text.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("on"), Qt::CaseInsensitive) == 0
        || text.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

}
