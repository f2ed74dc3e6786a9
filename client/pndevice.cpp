/*
 * Fills a device by pulling tokens from the caller's XML reader until the end tag "device", the
 * end of the document or a parse error, and hands the same reader to PNMountPoint for each backup
 * folder.
 */
#include "pndevice.h"

#include "pntime.h"
#include "pnxml.h"

#include <QXmlStreamReader>

PNDevice::PNDevice(QXmlStreamReader *reader)
{
    auto at = [&](const char *name) { return reader->isStartElement() && reader->name() == QLatin1String(name); };

    while (!reader->atEnd() && !reader->hasError()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::StartDocument)
            continue;
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("device"))
            break;
        // Met only when the caller has not consumed the start tag yet; otherwise the time stays 0.
        if (at("device"))
            m_time = PNTime::attributeTime(reader->attributes().value(QLatin1String("time")).toString());
        if (at("name"))
            PNXml::readTextChild(reader, &m_name);
        if (at("type"))
            PNXml::readTextChild(reader, &m_type);
        if (at("sid"))
            PNXml::readTextChild(reader, &m_sid);
        if (at("user"))
            PNXml::readTextChild(reader, &m_user);
        if (at("mountPoint"))
            m_mountPoints.append(new PNMountPoint(reader));
    }
}
