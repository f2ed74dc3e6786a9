/*
 * Walks a listing reply token by token and hands each known element to a reader of its own, which
 * moves the same reader on and fills the result lists. Device, folder and file elements return to
 * the constructor's loop, while a user element ends it. Records parsed on the way are temporary:
 * the names, files and revisions kept here are copies.
 */
#include "pnfolder.h"

#include "pndevice.h"
#include "pnmountpoint.h"
#include "pnxml.h"

#include <QXmlStreamReader>

namespace {
// The service's own sync device, which the browser does not list under its name.
const QString kSyncDeviceName = QStringLiteral("Pelto");
const QString kFileCompleted = QStringLiteral("COMPLETED");
}

PNFolder::PNFolder(QXmlStreamReader *reader)
{
    // Names are compared on every token, end tags included: the closing tag of a folder
    // reply enters the folder branch once more and finds nothing.
    while (!reader->atEnd() && !reader->hasError()) {
        if (reader->readNext() == QXmlStreamReader::StartDocument)
            continue;
        if (reader->name() == QLatin1String("user")) {
            readUser(reader);
            break;
        }
        if (reader->name() == QLatin1String("device"))
            readDevice(reader);
        if (reader->name() == QLatin1String("mountPoint"))
            readMountPoint(reader);
        if (reader->name() == QLatin1String("folder"))
            readFolder(reader);
        if (reader->name() == QLatin1String("file"))
            readFile(reader);
    }
    // Entries gathered before the error stay in the lists, so hasError() is what tells a cut-off
    // listing from a full one.
    if (reader->hasError()) {
        m_error = true;
        m_errorString = reader->errorString();
    }
}

// A device's name is held in m_currentDeviceName until its type arrives, and the type completes
// the pair: name "Laptop", then type "MAC", appends ("Laptop", "MAC"). The name therefore has to
// come before the type.
void PNFolder::readUser(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        if (reader->isEndElement() && reader->name() == QLatin1String("devices"))
            break;
        if (!reader->isStartElement())
            continue;
        QString text;
        if (reader->name() == QLatin1String("name")) {
            if (PNXml::readTextChild(reader, &text) && text.compare(kSyncDeviceName, Qt::CaseInsensitive) != 0)
                m_currentDeviceName = text;
        } else if (reader->name() == QLatin1String("type")) {
            if (PNXml::readTextChild(reader, &text))
                m_devices.append(qMakePair(m_currentDeviceName, text));
        }
    }
}

void PNFolder::readDevice(QXmlStreamReader *reader)
{
    const PNDevice device(reader);
    for (const PNMountPoint *mountPoint : device.mountPoints()) {
        m_names.append(mountPoint->name());
        // A deleted backup folder stands in both lists, so m_names alone does not tell it from a
        // live one.
        if (mountPoint->isDeleted())
            m_deletedNames.append(mountPoint->name());
    }
}

void PNFolder::readMountPoint(QXmlStreamReader *reader)
{
    const PNMountPoint mountPoint(reader);
    for (const PNFile *file : mountPoint.files()) {
        // The files belong to mountPoint and die with it at the end of this method, hence the
        // copy. The state must match letter for letter; files in another state are left out.
        if (file->state() == kFileCompleted)
            m_files.append(*file);
    }
    m_names.append(mountPoint.folders());
}

void PNFolder::readFolder(QXmlStreamReader *reader)
{
    while (!reader->atEnd() && !reader->hasError()) {
        reader->readNext();
        // Once the file list closes, nothing more of the folder is needed. A folder without one is
        // read to the end of the reply.
        if (reader->isEndElement() && reader->name() == QLatin1String("files"))
            break;
        if (!reader->isStartElement())
            continue;
        if (reader->name() == QLatin1String("folder"))
            m_names.append(reader->attributes().value(QLatin1String("name")).toString());
        else if (reader->name() == QLatin1String("file"))
            readFile(reader);
    }
}

void PNFolder::readFile(QXmlStreamReader *reader)
{
    // Attributes belong to the token the reader stands on, so they are taken before PNFile gets
    // the reader.
    const QXmlStreamAttributes attributes = reader->attributes();
    const QString name = attributes.value(QLatin1String("name")).toString();
    // The presence of the attribute counts, whatever its value.
    const bool deleted = attributes.hasAttribute(QLatin1String("deleted"));
    PNFile file(reader);
    if (deleted)
        file.setDeleted(true);
    file.setName(name);
    m_files.append(file);
    // The current revision goes first, ahead of the others, and is added without a look at its
    // isValid().
    m_revisions.append(file.currentRevision());
    m_revisions.append(file.revisions());
}
