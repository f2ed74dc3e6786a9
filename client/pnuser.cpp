/*
 * Reads the account reply into one record, field by field, until the user element closes. Elements
 * may come in any order, and a field whose element is absent or has no text keeps its default from
 * the header. Devices are parsed by PNDevice from the same reader and then filtered.
 */
#include "pnuser.h"

#include "pntime.h"
#include "pnxml.h"

#include <QXmlStreamReader>

PNUser::PNUser(QXmlStreamReader *reader)
{
    auto at = [&](const char *name) { return reader->isStartElement() && reader->name() == QLatin1String(name); };
    // An element without text leaves the flag alone; a text that is not a flag text sets it to
    // false.
    auto flag = [&](bool *out) {
        QString text;
        if (PNXml::readTextChild(reader, &text))
            *out = PNXml::isFlagText(text);
    };

    while (!reader->atEnd() && !reader->hasError()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::StartDocument)
            continue;
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("user"))
            break;
        QString text;
        // The loop fetches a token before it looks, so the reader has to stand before the user
        // start tag; otherwise the time stays 0.
        if (at("user"))
            m_time = PNTime::attributeTime(reader->attributes().value(QLatin1String("time")).toString());
        if (at("username") && PNXml::readTextChild(reader, &text))
            m_username = text.toLower();
        if (at("locked"))
            flag(&m_locked);
        if (at("read-locked"))
            flag(&m_readLocked);
        if (at("quota-write-locked"))
            flag(&m_quotaWriteLocked);
        if (at("write-locked"))
            flag(&m_writeLocked);
        // A text that is not a number becomes 0, not the -1 that means unlimited.
        if (at("capacity") && PNXml::readTextChild(reader, &text))
            m_capacity = text.toLongLong();
        if (at("usage") && PNXml::readTextChild(reader, &text))
            m_usage = text.toLongLong();
        if (at("max-devices") && PNXml::readTextChild(reader, &text))
            m_maxDevices = text.toInt();
        if (at("device")) {
            // Built before the Android test because the answer comes from the parsed device. An
            // Android device is dropped after reading.
            const PNDevice device(reader);
            if (!device.isAndroid())
                m_devices.append(device);
        }
        // The match is exact. Any other role text keeps NoBusinessRole, and isBusiness() stays
        // false.
        if (at("business-role") && PNXml::readTextChild(reader, &text)) {
            if (text == QLatin1String("ADMIN"))
                m_businessRole = BusinessAdmin;
            else if (text == QLatin1String("USER"))
                m_businessRole = BusinessUser;
        }
        if (at("business-name"))
            PNXml::readTextChild(reader, &m_businessName);
    }
}
