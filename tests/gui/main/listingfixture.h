// The remote tree's tests build their listings from XML written in the test.
#pragma once

#include "pnfolder.h"

#include <QByteArray>
#include <QXmlStreamReader>
#include <QtGlobal>

// The listing a reply of that XML gives; a warning when it does not parse.
inline PNFolder parseListing(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    PNFolder folder(&reader);
    if (folder.hasError())
        qWarning("fixture does not parse: %s", qPrintable(folder.errorString()));
    return folder;
}
