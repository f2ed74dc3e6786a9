/*
 * Builds a file record from an XML reader shared with the caller, then answers questions about it
 * from its revisions. The constructor and the PNFileRevision constructors advance the same reader
 * in turn, so each must stop exactly at its own end tag. The accessors choose a valid revision
 * when called and store no result.
 */
#include "pnfile.h"

#include "pntime.h"
#include "pnxml.h"

#include <QDebug>
#include <QStringList>
#include <QXmlStreamReader>

PNFile::PNFile(QXmlStreamReader *reader)
{
    auto at = [&](const char *name) { return reader->isStartElement() && reader->name() == QLatin1String(name); };

    while (!reader->atEnd() && !reader->hasError()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::StartDocument)
            continue;
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("file"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        // Each test sees the reader where the earlier ones left it.
        if (at("file")) {
            const QXmlStreamAttributes attributes = reader->attributes();
            m_name = attributes.value(QLatin1String("name")).toString();
            m_uuid = attributes.value(QLatin1String("uuid")).toString();
            // Any non-empty value marks the file deleted, whatever the text says.
            m_deleted = !attributes.value(QLatin1String("deleted")).isEmpty();
            m_time = PNTime::attributeTime(attributes.value(QLatin1String("time")).toString());
        }
        if (at("abspath"))
            PNXml::readTextChild(reader, &m_abspath);
        if (at("publicURI") && PNXml::readTextChild(reader, &m_publicURI))
            m_hasPublicURI = true;
        if (at("path"))
            PNXml::readTextChild(reader, &m_path);
        // The revision reads through to its own end tag, so its children never reach the tests
        // here. A second such element would replace the first, whereas `revision` elements
        // accumulate.
        if (at("currentRevision"))
            m_currentRevision = PNFileRevision(reader);
        if (at("latestRevision"))
            m_latestRevision = PNFileRevision(reader);
        if (at("foundRevision") || at("seeOtherRevision"))
            m_foundRevision = PNFileRevision(reader);
        if (at("revision"))
            m_revisions.append(PNFileRevision(reader));
    }
}

QString PNFile::state() const
{
    if (m_currentRevision.isValid())
        return m_currentRevision.state();
    if (m_latestRevision.isValid())
        return m_latestRevision.state();
    if (m_foundRevision.isValid())
        return m_foundRevision.state();
    return QString();
}

qint64 PNFile::size() const
{
    if (m_currentRevision.isValid())
        return m_currentRevision.size();
    if (m_latestRevision.isValid())
        return m_latestRevision.size();
    return 0;
}

QString PNFile::md5() const
{
    return m_currentRevision.isValid() ? m_currentRevision.md5() : QString();
}

QString PNFile::mime() const
{
    return m_currentRevision.isValid() ? m_currentRevision.mime() : QString();
}

qint64 PNFile::created() const
{
    return m_currentRevision.isValid() ? m_currentRevision.created() : 0;
}

qint64 PNFile::modified() const
{
    return m_currentRevision.isValid() ? m_currentRevision.modified() : 0;
}

qint64 PNFile::updated() const
{
    return m_currentRevision.isValid() ? m_currentRevision.updated() : 0;
}

bool PNFile::hasValidRevision() const
{
    // A found revision alone is enough here, although size() then gives 0 and md5() is empty.
    return m_currentRevision.isValid() || m_latestRevision.isValid() || m_foundRevision.isValid();
}

QString PNFile::fullPath() const
{
    return m_abspath + QLatin1Char('/') + m_name;
}

QString PNFile::MountpointName() const
{
    // The leading slash yields an empty first part, which must be kept: "/user/pc/Docs/a" splits
    // into "", "user", "pc", "Docs", "a", and index 3 is "Docs". "/user/pc" has three parts and
    // gives an empty name.
    const QStringList parts = m_abspath.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    if (parts.size() > 3)
        return parts.at(3);
    qDebug() << "No path for MountpointName()";
    return QString();
}
