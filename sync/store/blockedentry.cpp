#include "blockedentry.h"

#include "pdlq.h"

#include <QSqlRecord>
#include <QVariant>

namespace PSync {

namespace {

const char *const kBlockTypeNames[] = {
    "InvalidBat",         "BlockedDeleteFile", "BlockedDeleteFolder", "BlockedUploadFile", "BlockedUploadCapacity",
    "BlockedDownload404", "BlockedDownload",   "BlockMissingDRoot",   "BlockMissingURoot",
};

}

QString blockTypeName(int type)
{
    if (type < BlockedDeleteFile || type > BlockMissingURoot)
        type = InvalidBat;
    return QLatin1String(kBlockTypeNames[type]);
}

int blockTypeFromString(const QString &text)
{
    for (int type = BlockedDeleteFile; type <= BlockMissingURoot; ++type) {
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

}
