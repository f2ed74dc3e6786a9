/*
 * Turns XML replies into plain values in one forward pass of a QXmlStreamReader. PShares::read
 * walks the listing and, at a "sharedFolder" start, lends its reader to ShareEntry::read, which
 * advances it to an end tag of that name before the outer loop goes on. ShareFolderResult::read
 * handles its reply in a loop of its own. Fields read before an XML error stay filled, so callers
 * must look at valid or ok first.
 */
#include "sharereplies.h"

#include "pnsettings.h"

#include <QXmlStreamReader>

namespace PSync {

namespace {

void shareAdjustPath(ShareEntry &entry, const QString &localRoot)
{
    // For the own user "ann" and the root "/r", "/bob/pc/Sync/Docs/x" splits into "", "bob", "pc",
    // "Sync", "Docs", "x". Index 1 becomes "ann", and the parts from index 4 give the local path
    // "/r/Docs/x".
    QStringList parts = entry.path.split(QLatin1Char('/'));
    // Without a slash there is no user section; the path stays as it came and localPath stays
    // empty.
    if (parts.size() < 2)
        return;
    const QString own = PNSettings::instance()->uname();
    if (parts.at(1) != own) {
        parts[1] = own;
        entry.path = parts.join(QLatin1Char('/'));
    }
    entry.localPath = localRoot + QLatin1Char('/') + parts.mid(4).join(QLatin1Char('/'));
}

}

ShareEntry ShareEntry::read(QXmlStreamReader *reader, const QString &localRoot)
{
    ShareEntry entry;
    if (reader->isStartElement() && reader->name() == QLatin1String("sharedFolder")) {
        const QXmlStreamAttributes attributes = reader->attributes();
        entry.uuid = attributes.value(QLatin1String("uuid")).toString();
        entry.status = attributes.value(QLatin1String("status")).toString();
        entry.title = attributes.value(QLatin1String("title")).toString();
        entry.owner = attributes.value(QLatin1String("owner")).toString();
        if (attributes.hasAttribute(QLatin1String("path"))) {
            entry.path = attributes.value(QLatin1String("path")).toString();
            shareAdjustPath(entry, localRoot);
        }
    }
    // An XML error ends the loop as well and returns a partly filled entry; the caller finds the
    // error in the reader it lent.
    while (!reader->atEnd() && !reader->hasError()) {
        const QXmlStreamReader::TokenType token = reader->readNext();
        if (token == QXmlStreamReader::EndElement && reader->name() == QLatin1String("sharedFolder"))
            break;
        if (token != QXmlStreamReader::StartElement)
            continue;
        const QXmlStreamAttributes attributes = reader->attributes();
        if (reader->name() == QLatin1String("member")) {
            if (attributes.hasAttribute(QLatin1String("username")))
                entry.members.append(attributes.value(QLatin1String("username")).toString());
        } else if (reader->name() == QLatin1String("operation")) {
            if (attributes.hasAttribute(QLatin1String("type")))
                entry.operationType = attributes.value(QLatin1String("type")).toString();
            // Moves on to the token after the start tag. For an empty "operation" that is its end
            // tag, so the text is empty.
            reader->readNext();
            entry.operationText = reader->isCharacters() ? reader->text().toString() : QString();
        }
    }
    return entry;
}

ShareFolderResult ShareFolderResult::read(const QByteArray &body)
{
    ShareFolderResult result;
    QXmlStreamReader reader(body);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement) {
            const QXmlStreamAttributes attributes = reader.attributes();
            if (reader.name() == QLatin1String("sharedFolder")) {
                // A text that does not fit this pattern, dash before the T included, gives an
                // invalid QDateTime and no XML error, so ok says nothing about the time.
                if (attributes.hasAttribute(QLatin1String("time")))
                    result.time = QDateTime::fromString(attributes.value(QLatin1String("time")).toString(),
                                                        QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'"));
                if (attributes.hasAttribute(QLatin1String("uuid")))
                    result.uuid = attributes.value(QLatin1String("uuid")).toString();
                if (attributes.hasAttribute(QLatin1String("title")))
                    result.title = attributes.value(QLatin1String("title")).toString();
                if (attributes.hasAttribute(QLatin1String("host")))
                    result.host = attributes.value(QLatin1String("host")).toString();
                if (attributes.hasAttribute(QLatin1String("path")))
                    result.path = attributes.value(QLatin1String("path")).toString();
            } else if (reader.name() == QLatin1String("webGuiRedirUrl")) {
                if (attributes.hasAttribute(QLatin1String("url")))
                    result.url = attributes.value(QLatin1String("url")).toString();
            }
        }
        // Renewed after each token, so the last one decides: a reply cut off in the middle ends
        // with false.
        result.ok = !reader.hasError();
    }
    return result;
}

}

PShares PShares::read(const QByteArray &body, const QString &localRoot)
{
    PShares shares;
    QXmlStreamReader reader(body);
    while (!reader.atEnd() && !reader.hasError()) {
        if (reader.readNext() == QXmlStreamReader::StartElement && reader.name() == QLatin1String("sharedFolder"))
            shares.entries.append(PSync::ShareEntry::read(&reader, localRoot));
    }
    // An empty body is a premature end to the reader and gives false; a well-formed listing
    // without shares gives true and no entries.
    shares.valid = !reader.hasError();
    return shares;
}
