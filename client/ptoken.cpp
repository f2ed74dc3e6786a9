#include "ptoken.h"

#include "pnxml.h"

#include <QXmlStreamReader>

// The texts are taken wherever the two elements stand, with or without white space
// between the tags: a compact reply must not lose its token text.
PToken::PToken(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (!reader->isStartElement())
            continue;
        if (reader->name() == QLatin1String("authToken"))
            PNXml::readTextChild(reader, &m_authToken);
        else if (reader->name() == QLatin1String("username"))
            PNXml::readTextChild(reader, &m_username);
    }
    m_valid = !reader->hasError();
}
