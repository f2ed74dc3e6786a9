/*
 * Reads an XML reply up to its end, its first error or the start of a content list, and returns
 * what was seen until then.
 */
#include "pathreply.h"

#include <QXmlStreamReader>

namespace PSync {

PathReply PathReply::scan(const QByteArray &body)
{
    PathReply reply;
    QXmlStreamReader reader(body);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        // Stops here so that folder elements inside the list cannot set the flags.
        if (reader.name() == QLatin1String("files") || reader.name() == QLatin1String("folders")) {
            reply.listsContent = true;
            break;
        }
        if (reader.name() == QLatin1String("folder")) {
            reply.folderSeen = true;
            if (!reader.attributes().value(QLatin1String("deleted")).isEmpty())
                reply.deleted = true;
        }
    }
    return reply;
}

}
