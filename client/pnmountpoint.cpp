/*
 * Builds a backup folder record from its XML element and owns the file records found in it. The
 * constructor takes the plain text fields itself and passes the two lists to readFiles() and
 * readFolders(), which each read up to their own closing tag. All of them advance one shared
 * reader, so the position one leaves is where the next goes on.
 */
#include "pnmountpoint.h"

#include "pnfile.h"
#include "pnxml.h"

#include <QXmlStreamReader>

PNMountPoint::PNMountPoint(QXmlStreamReader *reader)
{
    // Looks at the token the reader stands on now, not at the one the loop fetched: after a text
    // has been read, the tests below see that text and do not match. End tags never match.
    auto at = [&](const char *name) { return reader->isStartElement() && reader->name() == QLatin1String(name); };

    // atEnd() also turns true on a stream error, so a broken reply ends the loop too.
    while (!reader->atEnd()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::StartDocument)
            continue;
        // Stopping at the closing tag leaves whatever follows to the caller, such as the loop of
        // PNFolder.
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("mountPoint"))
            break;
        if (at("name"))
            PNXml::readTextChild(reader, &m_name);
        if (at("description"))
            PNXml::readTextChild(reader, &m_description);
        if (at("deleted")) {
            // Any text at all marks the folder deleted; the value itself is not looked at.
            QString text;
            if (PNXml::readTextChild(reader, &text))
                m_deleted = true;
        }
        if (at("device"))
            PNXml::readTextChild(reader, &m_device);
        if (at("user"))
            PNXml::readTextChild(reader, &m_user);
        if (at("files"))
            readFiles(reader);
        if (at("folders"))
            readFolders(reader);
    }
}

// The other record must not be null. Its file pointers are not taken over, so no file has two
// owners.
PNMountPoint::PNMountPoint(const PNMountPoint *other)
    : m_name(other->m_name), m_description(other->m_description), m_device(other->m_device),
      m_user(other->m_user)
{
}

PNMountPoint::~PNMountPoint()
{
    // Pointers obtained from files() end here; whoever needs a file longer has to copy it first.
    qDeleteAll(m_files);
}

bool PNMountPoint::isValid() const
{
    return !m_deleted && !m_name.isEmpty() && !m_device.isEmpty() && !m_user.isEmpty();
}

// The lists are read from the token after their start tag. Skipping that token blindly
// would lose the first entry of a reply written without white space.
void PNMountPoint::readFiles(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        // An empty list, <files/>, still yields a start and an end token, so it ends here at the
        // first step.
        if (reader->isEndElement() && reader->name() == QLatin1String("files"))
            break;
        if (reader->isStartElement() && reader->name() == QLatin1String("file")) {
            // Taken before PNFile gets the reader, because attributes are those of the current
            // token.
            const QXmlStreamAttributes attributes = reader->attributes();
            const QString name = attributes.value(QLatin1String("name")).toString();
            const bool deleted = attributes.hasAttribute(QLatin1String("deleted"));
            auto *file = new PNFile(reader);
            if (deleted)
                file->setDeleted(true);
            file->setName(name);
            m_files.append(file);
        }
    }
}

void PNMountPoint::readFolders(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isEndElement() && reader->name() == QLatin1String("folders"))
            break;
        // An entry without a name attribute adds an empty string.
        if (reader->isStartElement() && reader->name() == QLatin1String("folder"))
            m_folders.append(reader->attributes().value(QLatin1String("name")).toString());
    }
}
