/*
 * Turns a mime type and a pixel size into an icon path by looking the type up in one of three hash
 * tables, all built from the single row list below. iconPath() registers the images, has
 * tableFor() pick the table and, when the size or the type is not found, logs it and answers with
 * the path of an empty icon. The tables and the set of types already reported are function-local
 * statics, so they last for the whole process and are shared by callers.
 */
#include "mimetypes.h"

#include "plog.h"

#include <QHash>
#include <QSet>

namespace {

plog::Logger *mimeLog()
{
    static plog::Logger *const log = plog::logger("MimeTypes");
    return log;
}

// One bit per size, so a row can name more than one: AllSizes is 1 | 2 | 4 = 7.
enum Sizes { At16 = 1, At32 = 2, At128 = 4, AllSizes = At16 | At32 | At128 };

struct Row
{
    const char *mime;
    const char *icon; // empty: the path ends with the size's folder
    int sizes;
};

// clang-format off
const Row kRows[] = {
    {"application/xml-dtd", "empty", AllSizes},
    {"application/zip", "archive", AllSizes},
    {"application/pdf", "pdf", AllSizes},
    {"application/msword", "document", AllSizes},
    {"application/vnd.ms-excel", "spreadsheet", AllSizes},
    {"application/vnd.ms-powerpoint", "presentation", AllSizes},
    {"application/x-iwork-keynote-sffkey", "presentation", AllSizes},
    {"application/vnd.oasis.opendocument.text", "document", AllSizes},
    {"application/vnd.oasis.opendocument.spreadsheet", "spreadsheet", AllSizes},
    {"application/vnd.oasis.opendocument.presentation", "presentation", AllSizes},
    {"application/rtf", "empty", AllSizes},
    {"application/octet-stream", "empty", AllSizes},
    {"audio/ac3", "sound", AllSizes},
    {"audio/mpeg", "sound", AllSizes},
    {"audio/vnd.rn-realaudio", "sound", AllSizes},
    {"audio/x-ms-wma", "sound", AllSizes},
    {"audio/x-aiff", "sound", AllSizes},
    {"image/gif", "image", AllSizes},
    {"image/jpeg", "image", AllSizes},
    {"image/png", "image", AllSizes},
    {"image/tif", "image", AllSizes},
    {"image/tiff", "image", At32},
    {"image/vnd.microsoft.icon", "image", AllSizes},
    {"image/x-nikon-nef", "image", AllSizes},
    // These name no image: the path is the folder of the 16-pixel icons.
    {"multipart/alternative", "", At16},
    {"multipart/mixed", "", At16},
    {"multipart/related", "", At16},
    {"application/xhtml+xml", "txt", AllSizes},
    {"text/css", "txt", AllSizes},
    {"text/html", "txt", AllSizes},
    {"text/javascript", "txt", AllSizes},
    {"text/plain", "txt", AllSizes},
    {"text/xml", "txt", AllSizes},
    {"application/json", "txt", AllSizes},
    {"video/mp4", "video", AllSizes},
    {"video/mpeg", "video", AllSizes},
    {"video/quicktime", "video", AllSizes},
    {"video/x-ms-wmv", "video", AllSizes},
    {"video/x-msvideo", "video", AllSizes},
};
// clang-format on

struct Tables
{
    QHash<QString, QString> at16;
    QHash<QString, QString> at32;
    QHash<QString, QString> at128;
};

QString prefix(int size)
{
    return QStringLiteral(":images/mime/%1/").arg(size);
}

// `size` goes into the path and `bit` picks the rows, so the two have to be passed as a matching
// pair. A mime type listed twice for one size would keep the later row's icon, since insert()
// replaces.
void fill(QHash<QString, QString> *table, int size, int bit)
{
    for (const Row &row : kRows) {
        // image/tiff carries only At32 (2): 2 & 1 and 2 & 4 are 0, so it enters the 32-pixel table
        // alone and gets the empty icon at 16 and 128.
        if (row.sizes & bit)
            table->insert(QLatin1String(row.mime), prefix(size) + QLatin1String(row.icon));
    }
}

const Tables &tables()
{
    // Filled once, 16 then 32 then 128, on the first lookup.
    static const Tables filled = [] {
        Tables t;
        fill(&t.at16, 16, At16);
        fill(&t.at32, 32, At32);
        fill(&t.at128, 128, At128);
        return t;
    }();
    return filled;
}

// Null for a size without a table, which callers have to check. Other results point into a static
// and stay valid.
const QHash<QString, QString> *tableFor(int size)
{
    switch (size) {
    case 16: return &tables().at16;
    case 32: return &tables().at32;
    case 128: return &tables().at128;
    default: return nullptr;
    }
}

}

void MimeTypes::ensureResources()
{
    // Q_INIT_RESOURCE declares a function of the global namespace, so it would not link from a
    // function inside a namespace such as the unnamed one above.
    static const bool registered = [] {
        Q_INIT_RESOURCE(guimain_images);
        return true;
    }();
    Q_UNUSED(registered)
}

QString MimeTypes::iconPath(const QString &mime, int size)
{
    ensureResources();
    const QHash<QString, QString> *table = tableFor(size);
    if (!table) {
        mimeLog()->error(QStringLiteral("Attempting to request unsupported iconsize( %1 ) for mime %2"), size, mime);
        return QStringLiteral(":images/mime/128/empty");
    }
    const auto found = table->constFind(mime);
    if (found != table->constEnd())
        return found.value();
    // Each row of a listing asks: an unknown type is reported once per size, not per file.
    static QSet<QString> reported;
    // For 32 and image/foo the key is "32 image/foo", so the same type missing at 16 is still
    // reported.
    const QString reportKey = QString::number(size) + QLatin1Char(' ') + mime;
    if (!reported.contains(reportKey)) {
        reported.insert(reportKey);
        switch (size) {
        case 16: mimeLog()->error(QStringLiteral("Missing mime image for 16px for %1"), mime); break;
        case 32: mimeLog()->error(QStringLiteral("Missing mime image for 32px for %1"), mime); break;
        // Only 128 gets here: tableFor() has turned other sizes away.
        default: mimeLog()->error(QStringLiteral("Missing mime image for 128px %1"), mime); break;
        }
    }
    mimeLog()->trace(QStringLiteral("Did not find mime icon for %1 %2"), mime, size);
    return prefix(size) + QLatin1String("empty");
}

QStringList MimeTypes::knownTypes(int size)
{
    const QHash<QString, QString> *table = tableFor(size);
    return table ? table->keys() : QStringList();
}
