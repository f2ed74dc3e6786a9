// One sync operation that keeps failing and is retried on a timer (a row of
// pnt_blockingevents): what was blocked, how often it was tried and when last.
//
// A plain value used on the sync thread. A download entry carries a copy of the failed
// download item; copies of the entry share it, and it goes with the last of them.
#pragma once

#include <QMetaType>
#include <QString>

#include <memory>

class PDLq;
class QSqlRecord;

namespace PSync {

enum BlockType {
    InvalidBat = 0,
    BlockedDeleteFile = 1,
    BlockedDeleteFolder = 2,
    BlockedUploadFile = 3,
    BlockedUploadCapacity = 4,
    BlockedDownload404 = 5,
    BlockedDownload = 6,
    BlockMissingDRoot = 7,
    BlockMissingURoot = 8,
    // A local item whose name another item of its folder holds in another letter case: the
    // service compares names without case and cannot hold both, so it stays out of sync,
    // untouched on disk, until one of the two is renamed or goes (its subtree with it).
    BlockedCaseTwin = 9,
};

// The stored name of 1..9, "InvalidBat" for 0 and any unknown number.
QString blockTypeName(int type);
// Exact names only; anything else reads 0.
int blockTypeFromString(const QString &text);

struct BlockedEntry
{
    BlockedEntry() = default;
    // A new entry: id -1, never attempted.
    BlockedEntry(int type, const QString &path, std::shared_ptr<PDLq> downloadItem = nullptr);
    // A stored entry: id, type (by name), path, attempts and last attempt, each only when the
    // row has a value for it.
    static BlockedEntry fromRecord(const QSqlRecord &record);

    // Types 1, 3, 4, 5, 6: the very path; a blocked folder delete (2) and a case twin (9)
    // also every path below it; missing-root and unknown entries block nothing.
    bool matches(const QString &otherPath) const;
    // One more attempt, made at `nowSecs` (seconds since 1970, UTC).
    void stampAttempt(qint64 nowSecs);
    // -1 while never attempted.
    qint64 secondsSinceLastAttempt(qint64 nowSecs) const;
    // Same type and path (letter case counts).
    bool sameBlock(const BlockedEntry &other) const;
    // The entry's text in every log line.
    QString toString(qint64 nowSecs) const;

    int attempts = 0;
    qint64 lastAttempt = 0; // seconds since 1970 (UTC); 0 = never retried
    qint64 id = -1;
    QString path;
    int type = InvalidBat;
    bool busy = false;
    bool completed = false;
    std::shared_ptr<PDLq> downloadItem;
};

}

Q_DECLARE_METATYPE(PSync::BlockedEntry)
