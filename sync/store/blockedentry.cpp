/*
 * Turns blocked operations into stored names, paths to test against and log text. A type is kept
 * as its name in the database and as a number in memory, and the name table converts in both
 * directions. An entry read back by fromRecord starts from the defaults and takes over the columns
 * that have a value. The attempt count and time that stampAttempt sets feed the age and the log
 * line.
 */
#include "blockedentry.h"

#include "pdlq.h"
#include "syncfilesystem.h"

#include <QSqlRecord>
#include <QVariant>

namespace PSync {

namespace {

// Indexed by the BlockType number, so the order must follow the enum. Stored rows hold these
// texts, so a changed name would make older rows read as InvalidBat.
const char *const kBlockTypeNames[] = {
    "InvalidBat",         "BlockedDeleteFile", "BlockedDeleteFolder", "BlockedUploadFile", "BlockedUploadCapacity",
    "BlockedDownload404", "BlockedDownload",   "BlockMissingDRoot",   "BlockMissingURoot",
    "BlockedCaseTwin",
};

}

QString blockTypeName(int type)
{
    if (type < BlockedDeleteFile || type > BlockedCaseTwin)
        type = InvalidBat;
    return QLatin1String(kBlockTypeNames[type]);
}

int blockTypeFromString(const QString &text)
{
    // Starts at 1 because "InvalidBat" itself ends up at the same 0 as an unknown text.
    for (int type = BlockedDeleteFile; type <= BlockedCaseTwin; ++type) {
        if (text == QLatin1String(kBlockTypeNames[type]))
            return type;
    }
    return InvalidBat;
}

BlockedEntry::BlockedEntry(int blockType, const QString &blockedPath, std::shared_ptr<PDLq> item)
    : path(blockedPath), type(blockType), downloadItem(std::move(item))
{
}

BlockedEntry BlockedEntry::fromRecord(const QSqlRecord &record)
{
    BlockedEntry entry;
    // A column the query did not select reads as a null value, just like an empty field, so both
    // leave the default in place. A row without pnc_lastattempt keeps 0 and counts as never
    // attempted.
    const auto value = [&record](const char *column) {
        const int index = record.indexOf(QLatin1String(column));
        return index < 0 ? QVariant() : record.value(index);
    };
    const QVariant id = value("pnc_id");
    if (!id.isNull())
        entry.id = id.toLongLong();
    const QVariant type = value("pnc_type");
    if (!type.isNull())
        entry.type = blockTypeFromString(type.toString());
    const QVariant path = value("pnc_path");
    if (!path.isNull())
        entry.path = path.toString();
    const QVariant attempts = value("pnc_attempts");
    if (!attempts.isNull())
        entry.attempts = attempts.toInt();
    const QVariant lastAttempt = value("pnc_lastattempt");
    if (!lastAttempt.isNull())
        entry.lastAttempt = lastAttempt.toLongLong();
    return entry;
}

// For a blocked delete of folder "/s/a" the path "/s/a/b.txt" matches too, while a blocked upload
// of "/s/a" matches that one path only.
bool BlockedEntry::matches(const QString &otherPath) const
{
    switch (type) {
    case BlockedDeleteFile:
    case BlockedUploadFile:
    case BlockedUploadCapacity:
    case BlockedDownload404:
    case BlockedDownload:
        return path == otherPath;
    case BlockedDeleteFolder:
    case BlockedCaseTwin:
        return path == otherPath || isSubPath(path, otherPath);
    default:
        return false;
    }
}

void BlockedEntry::stampAttempt(qint64 nowSecs)
{
    ++attempts;
    lastAttempt = nowSecs;
}

// The 0 of an untried entry must not enter the subtraction, or its age would be the whole time
// since 1970. Stamped at 1000 and asked at 1060, the result is 60.
qint64 BlockedEntry::secondsSinceLastAttempt(qint64 nowSecs) const
{
    return lastAttempt == 0 ? -1 : nowSecs - lastAttempt;
}

// Id, attempts and flags are left out, so a newly made entry equals a stored one for the same
// operation.
bool BlockedEntry::sameBlock(const BlockedEntry &other) const
{
    return type == other.type && path == other.path;
}

// Deletes and case twins return their own texts from inside the switch; the remaining known types
// only choose a label and share the ending below.
QString BlockedEntry::toString(qint64 nowSecs) const
{
    const char *kind = nullptr;
    switch (type) {
    case BlockedDeleteFile:
    case BlockedDeleteFolder: {
        const QString what = type == BlockedDeleteFile ? QStringLiteral("Delete file %1") : QStringLiteral("Delete folder %1");
        if (lastAttempt == 0)
            return (what + QStringLiteral(" - Not attempted yet")).arg(path);
        return (what + QStringLiteral(" - Attempts:%2 LastAttempt:%3"))
            .arg(path)
            .arg(attempts)
            .arg(secondsSinceLastAttempt(nowSecs));
    }
    case BlockedUploadFile: kind = "Upload file"; break;
    case BlockedUploadCapacity: kind = "Capacity missing file"; break;
    case BlockedDownload404: kind = "Download 404 file"; break;
    case BlockedDownload: kind = "Download file"; break;
    case BlockMissingDRoot: kind = "Download root missing file"; break;
    case BlockMissingURoot: kind = "Upload root missing file"; break;
    case BlockedCaseTwin:
        return QStringLiteral("Case twin %1 - not synchronised: another item in its folder has the same name in "
                              "another letter case, and the service cannot hold both")
            .arg(path);
    default: return QStringLiteral("NO BLOCK?");
    }
    // Completed is tested before busy, so an entry with both flags reads as completed. An idle
    // upload entry tried twice reads "Upload file /s/a.txt - Attempted 2 times".
    const char *tail = completed ? " - %2 attempts" : busy ? " - Attempt %2 ongoing" : " - Attempted %2 times";
    return (QLatin1String(kind) + QStringLiteral(" %1") + QLatin1String(tail)).arg(path).arg(attempts);
}

}
