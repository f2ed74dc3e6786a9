// A listing of the remote tree read from XML a test wrote, as the main window reads a reply.
#pragma once

#include "pnfolder.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QtGlobal>

inline PNFolder parseListing(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    PNFolder folder(&reader);
    if (folder.hasError())
        qWarning("fixture does not parse: %s", qPrintable(folder.errorString()));
    return folder;
}
