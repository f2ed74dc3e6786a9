/*
 * Brings the held blocked entries into line with new sync activity. matchLocal and matchRemote
 * take an activity's kind and path, drop entries the activity makes obsolete, and answer Pass,
 * Blocked or MoveBlocks. MoveBlocks means entries still stand under the old path; moveLocalBlocks
 * or moveRemoteBlocks then rewrites their paths, rows and keys. All four work directly on the
 * index's map, so they belong on the sync thread, and they answer Pass while no index exists. The
 * two functions at the end only build the texts for finished sync activity.
 */
#include "blockmatcher.h"

#include "blockindex.h"
#include "pdlq.h"
#include "psyncdatabase.h"
#include "syncfilesystem.h"

#include "log/plog.h"

#include <QCoreApplication>
#include <QObject>

namespace PSync {

namespace {

plog::Logger *matcherLog()
{
    static plog::Logger *log = plog::logger("BlockMatcher");
    return log;
}

// The two groups keep the directions apart: a local activity touches upload entries only, a remote
// one download entries only. A type in neither group, such as a held folder delete, is left as it
// is by every function here.
bool matcherIsLocal(int type) { return type == BlockedUploadFile || type == BlockedUploadCapacity; }
bool matcherIsRemote(int type) { return type == BlockedDownload404 || type == BlockedDownload; }

// The keys of the held entries of one group at or below `folder` (strictly below when
// `strictly`), in path order: the entries are ordered by path, so only that range is read.
QStringList matcherKeysBelow(const QMap<QString, BlockedEntry> &entries, const QString &folder, bool strictly,
                             bool (*group)(int))
{
    // The result is a list of its own, so callers may erase or take entries from the map while
    // they walk it.
    QStringList keys;
    if (!strictly) {
        auto exact = entries.constFind(folder);
        if (exact != entries.cend() && group(exact->type))
            keys.append(folder);
    }
    // Without this return an empty folder would give the prefix "/" and so match every path that
    // starts with a slash.
    if (folder.isEmpty())
        return keys;
    // The closing slash keeps siblings out: for "/a/b" the prefix is "/a/b/", which "/a/b/x"
    // matches but "/a/bc" does not.
    const QString prefix = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    for (auto it = entries.lowerBound(prefix); it != entries.cend() && it.key().startsWith(prefix); ++it) {
        if (group(it->type) && isSubPath(folder, it.key()))
            keys.append(it.key());
    }
    return keys;
}

// The key must be held, as the lookup is not checked. If the row cannot be deleted, that is logged
// and the entry still leaves memory, so the activity is not held up by the database.
void matcherRemove(BlockIndex *index, const QString &key, const char *trace, const char *failure,
                   const QString &changed)
{
    QMap<QString, BlockedEntry> &entries = index->heldEntries();
    auto it = entries.find(key);
    // Taken before the erase, which destroys the entry that both log lines describe.
    const QString text = it->toString(index->nowSecs());
    matcherLog()->trace(QLatin1String(trace), changed, text);
    if (!index->database()->removeBlock(*it))
        matcherLog()->error(QLatin1String(failure), text);
    entries.erase(it);
}

// Puts the moved entries back under their new keys; an entry whose key is taken is dropped
// with its row, and the held one stays.
void matcherPutBack(BlockIndex *index, const QList<QPair<QString, BlockedEntry>> &moved, bool remote)
{
    QMap<QString, BlockedEntry> &entries = index->heldEntries();
    for (const auto &item : moved) {
        const QString movedText = item.second.toString(index->nowSecs());
        auto held = entries.constFind(item.first);
        if (held != entries.cend()) {
            // First come, first kept: this also settles two moved entries that arrive at the same
            // key.
            matcherLog()->warn(remote ? QStringLiteral("Already R exists %1 >> %2") : QStringLiteral("Already L exists %1 >> %2"),
                               movedText, held->toString(index->nowSecs()));
            // The held entry keeps its row; the moved one's row would wait orphaned until the
            // next start.
            if (item.second.id != -1 && item.second.id != held->id && !index->database()->removeBlock(item.second))
                matcherLog()->warn("Failed to remove dropped block %1", movedText);
        } else {
            matcherLog()->trace(remote ? QStringLiteral("Adding block back %1 >> %2")
                                       : QStringLiteral("Adding local block back %1 >> %2"),
                                item.first, movedText);
            entries.insert(item.first, item.second);
        }
        // Each moved entry, even a dropped one, restarts its direction's clock, so the next retry
        // waits the full spacing after the move. With nothing moved the clock runs on.
        if (remote)
            index->restartDownloadClock();
        else
            index->restartUploadClock();
    }
}

}

namespace BlockMatcher {

int matchLocal(int kind, const QString &path)
{
    BlockIndex *index = BlockIndex::instance();
    if (!index)
        return Pass;
    // Fetching the map marks the counts as stale even when nothing changes below. No state is
    // announced from here; the next announcement counts anew.
    const QMap<QString, BlockedEntry> &entries = index->heldEntries();
    switch (kind) {
    case DeleteLocalPath:
        for (const QString &key : matcherKeysBelow(entries, path, false, matcherIsLocal))
            matcherRemove(index, key, "DeleteLocalPath %1 >> removed block %2",
                          "DeleteLocalPath Failed to remove block from database %1", path);
        return Pass;
    // Both need an entry at exactly this path. A blocked upload is held back and its entry stays
    // for the retry; a move answers MoveBlocks and leaves the rewriting to moveLocalBlocks.
    case UploadLocalFile:
    case MoveLocalFile: {
        auto it = entries.constFind(path);
        if (it == entries.cend() || !matcherIsLocal(it->type))
            return Pass;
        const bool upload = kind == UploadLocalFile;
        matcherLog()->trace(upload ? QStringLiteral("UploadLocalFile %1 >> hit block %2")
                                   : QStringLiteral("MoveLocalFile %1 >> modify block %2"),
                            path, it->toString(index->nowSecs()));
        return upload ? Blocked : MoveBlocks;
    }
    case MoveLocalDir: {
        // The folder's own path counts too. Only the first hit is logged, though several entries
        // may be affected.
        const QStringList keys = matcherKeysBelow(entries, path, false, matcherIsLocal);
        if (keys.isEmpty())
            return Pass;
        matcherLog()->trace("MoveLocalDir %1 >> modify block %2", path, entries.value(keys.first()).toString(index->nowSecs()));
        return MoveBlocks;
    }
    default:
        return Pass;
    }
}

int matchRemote(int kind, const QString &path)
{
    BlockIndex *index = BlockIndex::instance();
    if (!index)
        return Pass;
    const QMap<QString, BlockedEntry> &entries = index->heldEntries();
    switch (kind) {
    case DeleteRemoteDir:
        for (const QString &key : matcherKeysBelow(entries, path, false, matcherIsRemote))
            matcherRemove(index, key, "DeleteRemoteDir %1 >> removed block %2",
                          "DeleteRemoteDir Failed to remove block from database %1", path);
        return Pass;
    // Unlike a local upload, a new download is not held back: it replaces the blocked one, whose
    // entry and row go first.
    case DownloadRemoteFile: {
        auto it = entries.constFind(path);
        if (it != entries.cend() && matcherIsRemote(it->type))
            matcherRemove(index, path, "DownloadRemoteFile old: %1 >> remove block %2",
                          "DownloadRemoteFile Failed to remove block from database %1", path);
        return Pass;
    }
    case MoveRemoteDir: {
        // Strictly below: an entry at exactly the folder's path does not by itself lead to
        // MoveBlocks. moveRemoteBlocks, once called, takes such an entry along as well.
        const QStringList keys = matcherKeysBelow(entries, path, true, matcherIsRemote);
        if (keys.isEmpty())
            return Pass;
        matcherLog()->trace("MoveRemotedir old: %1 >> modify block %2", path,
                            entries.value(keys.first()).toString(index->nowSecs()));
        return MoveBlocks;
    }
    case MoveRemoteFile: {
        auto it = entries.constFind(path);
        if (it == entries.cend() || !matcherIsRemote(it->type))
            return Pass;
        matcherLog()->trace("MoveRemoteFile old: %1 >> modify block %2", path, it->toString(index->nowSecs()));
        return MoveBlocks;
    }
    default:
        return Pass;
    }
}

// Answers Blocked only when a single file's entry was moved; a folder move answers Pass however
// many entries it moved.
int moveRemoteBlocks(int kind, const QString &oldRemote, const QString &newRemote)
{
    BlockIndex *index = BlockIndex::instance();
    if (!index || kind == NoRemoteCheck || (kind != MoveRemoteDir && kind != MoveRemoteFile))
        return Pass;
    QMap<QString, BlockedEntry> &entries = index->heldEntries();
    const SyncRootPaths roots = index->rootPaths();
    const bool folder = kind == MoveRemoteDir;
    int result = Pass;
    // Every affected entry is taken out before the first is put back, so a new key cannot clash
    // with an entry that has yet to move.
    QList<QPair<QString, BlockedEntry>> moved;
    const QStringList keys = folder ? matcherKeysBelow(entries, oldRemote, false, matcherIsRemote)
                                    : (entries.contains(oldRemote) && matcherIsRemote(entries.value(oldRemote).type)
                                           ? QStringList{oldRemote}
                                           : QStringList());
    for (const QString &key : keys) {
        BlockedEntry entry = entries.take(key);
        // Read before the item's paths are rewritten, so that the log shows the old ones.
        const QString itemText = entry.downloadItem ? entry.downloadItem->toString() : QString();
        if (!folder)
            matcherLog()->trace("Hit %1 >> %2", oldRemote, newRemote);
        matcherLog()->trace("Updating %1 === %2", entry.toString(index->nowSecs()), itemText);
        // Only the leading part is swapped: moving "/a/b" to "/a/c" turns "/a/b/x.txt" into "/a/c"
        // plus "/x.txt". An entry at the folder itself has an empty rest and becomes the new path.
        entry.path = folder ? newRemote + entry.path.mid(oldRemote.size()) : newRemote;
        if (entry.downloadItem)
            entry.downloadItem->replacePathPrefix(oldRemote, newRemote, roots.localRoot, roots.remoteRoot);
        // The row is written before the key is known to be free; matcherPutBack deletes it again
        // if the entry is dropped. A failed write is only logged, and the entry moves in memory
        // all the same.
        if (!index->database()->updateBlock(entry))
            matcherLog()->warn(folder ? QStringLiteral("Failed to update block on MoveRemoteDir %1 >> %2 - %3")
                                      : QStringLiteral("Failed to update block on MoveRemoteFile %1 >> %2 - %3"),
                               oldRemote, newRemote, entry.toString(index->nowSecs()));
        // In a folder move the key follows the download item's rewritten remote path; without an
        // item, or for a single file, it is the entry's path.
        const QString target = folder && entry.downloadItem ? entry.downloadItem->remotePath() : entry.path;
        matcherLog()->trace("Updated %1 === %2", entry.toString(index->nowSecs()),
                            entry.downloadItem ? entry.downloadItem->toString() : QString());
        moved.append({target, entry});
        if (!folder)
            result = Blocked;
    }
    matcherPutBack(index, moved, true);
    return result;
}

// The local counterpart of moveRemoteBlocks: it rewrites only the entry's path, leaves any
// download item alone, and answers Pass even when entries were moved.
int moveLocalBlocks(int kind, const QString &oldLocal, const QString &newLocal)
{
    matcherLog()->trace("Modifying local block %1 >> %2", oldLocal, newLocal);
    BlockIndex *index = BlockIndex::instance();
    if (!index || (kind != MoveLocalDir && kind != MoveLocalFile))
        return Pass;
    QMap<QString, BlockedEntry> &entries = index->heldEntries();
    const bool folder = kind == MoveLocalDir;
    QList<QPair<QString, BlockedEntry>> moved;
    // The contains() test must come first, since value() on a missing key yields a default entry
    // whose type says nothing.
    const QStringList keys = folder ? matcherKeysBelow(entries, oldLocal, false, matcherIsLocal)
                                    : (entries.contains(oldLocal) && matcherIsLocal(entries.value(oldLocal).type)
                                           ? QStringList{oldLocal}
                                           : QStringList());
    for (const QString &key : keys) {
        BlockedEntry entry = entries.take(key);
        matcherLog()->trace(folder ? QStringLiteral("MoveLocalDir %1 >> %2 modify block %3")
                                   : QStringLiteral("MoveLocalFile %1 >> %2 modify block %3"),
                            oldLocal, newLocal, entry.toString(index->nowSecs()));
        entry.path = folder ? newLocal + entry.path.mid(oldLocal.size()) : newLocal;
        if (!index->database()->updateBlock(entry))
            matcherLog()->warn(folder ? QStringLiteral("Failed to update block on MoveLocalDir %1 >> %2 - %3")
                                      : QStringLiteral("Failed to update block on MoveLocalFile %1 >> %2 - %3"),
                               oldLocal, newLocal, entry.toString(index->nowSecs()));
        moved.append({entry.path, entry});
    }
    matcherPutBack(index, moved, false);
    return Pass;
}

}

QString syncDoneTextForFolder(const PeltoCommon::Owner &activityOwner, const PeltoCommon::Owner &ownOwner)
{
    // The activity must name at least one folder, because first() may not be called on an empty
    // list.
    const QString folder = activityOwner.folder().first();
    if (activityOwner.owner() == ownOwner.owner())
        return QObject::tr("Your changes to the %1 folder are in sync").arg(folder);
    // Both values go in with one arg() call, so a "%2" inside an owner's name stays as text
    // instead of being replaced by the folder.
    return QObject::tr("%1 updated the %2 folder:").arg(activityOwner.owner(), folder);
}

QString syncDoneText()
{
    return QObject::tr("Your changes are in sync");
}

}
