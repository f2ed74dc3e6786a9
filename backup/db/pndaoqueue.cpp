// Upload queue rows (pnt_flq).
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"

namespace {

// The rows in the folder `path` or below it: equal, or beginning with the path and "/". A
// range on the text rather than LIKE, so that "%" and "_" in names are plain characters,
// letter case counts, and C:/a never takes in C:/ab. "0" is the character after "/".
const char *const kUnderPath = "(pnc_path = :path OR (pnc_path >= :below AND pnc_path < :beyond))";

// Binds the three values of kUnderPath. For C:/a they are C:/a, C:/a/ and C:/a0: C:/a/x.txt sorts
// between the last two, while C:/ab sorts after C:/a0 and stays out. `below` ends in a slash even
// for an empty path, so there is a last character to replace.
void bindUnderPath(Statement &q, const QString &path)
{
    const QString below = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    QString beyond = below;
    beyond[beyond.size() - 1] = QLatin1Char('0');
    q.bind(":path", path);
    q.bind(":below", below);
    q.bind(":beyond", beyond);
}

}

namespace {

// `verb` "INSERT OR REPLACE" or "INSERT OR IGNORE"; the count of rows it wrote, -1 on failure.
int insertQueueRow(const char *verb, const PNFLq &row)
{
    // Only the verb is joined into the text, and it comes from constants in the two callers; the
    // row's values are bound. The waitforzerosize column is added by createQueueIndexes, and
    // without it this statement fails.
    Statement q(QLatin1String(verb) +
                QStringLiteral(" INTO pnt_flq (pnc_cmd, pnc_hash, pnc_size, pnc_queued, pnc_attempts, pnc_accuired, "
                               "pnc_mp, pnc_path, pnc_name, pnc_apath, waitforzerosize) values (:cmd, :hash, :size, "
                               ":queued, :attempts, :accuired, :mp, :path, :name, :apath, :waitforzerosize)"));
    q.bind(":cmd", row.cmd());
    q.bind(":hash", row.hash());
    q.bind(":size", row.size());
    // The table has no modification time column: the queue time column carries it.
    q.bind(":queued", row.modified());
    q.bind(":attempts", row.attempts());
    q.bind(":accuired", row.acquired());
    q.bind(":mp", row.mp());
    q.bind(":path", row.path());
    q.bind(":name", row.name());
    q.bind(":apath", row.apath());
    q.bind(":waitforzerosize", row.waitForZeroSize());
    if (!PNDAOCore::execOrLog(q, "Unable to insert pn_flq:  %1"))
        return -1;
    // With INSERT OR IGNORE a row that conflicts with an existing one is skipped and the count is
    // 0, which insertQueuedFileIfAbsent relies on.
    return q.numRowsAffected();
}

}

// SQLite carries out a replace as a delete followed by an insert, so an id read from the earlier
// row may no longer find the entry.
bool PNDAO::insertQueuedFile(const PNFLq &row)
{
    Lock lock;
    return insertQueueRow("INSERT OR REPLACE", row) >= 0;
}

// False has two meanings: the row was there already, or the insert failed. Pass `error` to tell
// them apart.
bool PNDAO::insertQueuedFileIfAbsent(const PNFLq &row, bool *error)
{
    Lock lock;
    const int written = insertQueueRow("INSERT OR IGNORE", row);
    if (error)
        *error = written < 0;
    return written > 0;
}

// New files go before modified ones: MOD rows are looked at only when no free ADD row was found.
// The row is merely read, so the caller has to mark it with setQueuedFileAcquired or remove it, or
// a later call can return it again.
PNFLq PNDAO::nextQueuedFile(bool *error)
{
    Lock lock(Lock::Read);
    for (const char *cmd : {"ADD", "MOD"}) {
        Statement q(QStringLiteral("SELECT *FROM pnt_flq WHERE pnc_cmd = :cmd AND pnc_accuired = :acc LIMIT :limit"));
        q.bind(":cmd", QString::fromLatin1(cmd));
        q.bind(":acc", false);
        q.bind(":limit", 1);
        if (!q.exec()) {
            dbLog()->error(QStringLiteral("Unable to select pn_flq: %1"), q.errorText());
            // A failed ADD query is logged and the MOD query is still tried. `error` becomes true
            // only if that last query fails as well.
            if (qstrcmp(cmd, "MOD") == 0) {
                if (error)
                    *error = true;
                return PNFLq();
            }
            continue;
        }
        if (q.next()) {
            if (error)
                *error = false;
            return PNFLq(q.record());
        }
    }
    if (error)
        *error = false;
    // Nothing is waiting: a default row with `error` false.
    return PNFLq();
}

// Finds the row by id and takes it out of nextQueuedFile's choice. True means that the statement
// ran, not that a row was still there to mark.
bool PNDAO::setQueuedFileAcquired(const PNFLq &row)
{
    Lock lock;
    Statement q(QStringLiteral("UPDATE pnt_flq set pnc_accuired = :acc WHERE pnc_id = :id "));
    q.bind(":acc", true);
    q.bind(":id", row.id());
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to set uploading for %1 - %2"), row.absolutePath(), q.errorText());
        return false;
    }
    return true;
}

// Deletes by id, and a row that is already gone counts as success.
bool PNDAO::removeQueuedFile(const PNFLq &row)
{
    Lock lock;
    Statement q(QStringLiteral("DELETE FROM pnt_flq where pnc_id = :id"));
    q.bind(":id", row.id());
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to remove rmFLqHash: %1 %2"), q.errorText(), row.absolutePath());
        return false;
    }
    return true;
}

bool PNDAO::removeQueuedFilesForMountpoint(qint64 mountpointId)
{
    Lock lock;
    return PNDAOCore::execOrLog(QStringLiteral("DELETE FROM pnt_flq WHERE pnc_mp = :id"), {{":id", mountpointId}},
                                "Unable to remove files from mountPoint:  %1");
}

// For callers that already hold the lock, such as checkSchema during init.
bool PNDAO::clearUploadQueueUnlocked()
{
    return PNDAOCore::execOrLog(sqlFor("lfs.deleteFQ"), {}, "Unable to delete Filequeue: %1");
}

bool PNDAO::clearUploadQueue()
{
    Lock lock;
    return clearUploadQueueUnlocked();
}

// A failed query also returns false, so a caller that must not mistake it for "not queued" has to
// look at `error`.
bool PNDAO::existsInQueue(const QString &hash, bool *error)
{
    Lock lock(Lock::Read);
    Statement q(sqlFor("queues.exists"));
    q.bind(":hash", hash);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to queues.exists: %1"), q.errorText());
        if (error)
            *error = true;
        return false;
    }
    if (error)
        *error = false;
    return q.next();
}

// Counts the rows in the folder or below it by command, then deletes them, under one lock so that
// the numbers match what is removed. The out pointers may be null. A value is written only when
// rows with its command exist, so the caller sets them to zero first.
bool PNDAO::purgeQueuedFilesForExcludedPath(qint64 *modifiedFiles, qint64 *modifiedBytes, qint64 *newFiles,
                                            qint64 *newBytes, const QString &path)
{
    Lock lock;
    dbLog()->trace(QStringLiteral("purgeFilesForExcludedPath called for %1"), path);
    qint64 modCount = 0, modSize = 0, addCount = 0, addSize = 0;
    {
        // Gives one result row per command: the count, the sum of sizes and the command, read
        // below as columns 0 to 2. For ADD rows of 10 and 20 bytes that is 2, 30, ADD.
        Statement q(QStringLiteral("SELECT COUNT(1),SUM(pnc_size),pnc_cmd FROM pnt_flq WHERE ") +
                    QLatin1String(kUnderPath) + QStringLiteral(" GROUP BY pnc_cmd"));
        bindUnderPath(q, path);
        if (!q.exec()) {
            dbLog()->error(QStringLiteral("Unable to remove purgeQueuedFilesForExcludedPath::get_size: %1 %2"),
                           q.errorText(), path);
            // The out values are untouched here, unlike after a failed delete.
            return false;
        }
        while (q.next()) {
            const QString cmd = q.value(2).toString();
            if (cmd == QLatin1String("MOD")) {
                modCount = q.value(0).toLongLong();
                modSize = q.value(1).toLongLong();
                if (modifiedFiles)
                    *modifiedFiles = modCount;
                if (modifiedBytes)
                    *modifiedBytes = modSize;
            } else if (cmd == QLatin1String("ADD")) {
                addCount = q.value(0).toLongLong();
                addSize = q.value(1).toLongLong();
                if (newFiles)
                    *newFiles = addCount;
                if (newBytes)
                    *newBytes = addSize;
            }
        }
    }
    dbLog()->trace(QStringLiteral("The subfolders containted %1"),
                   QStringLiteral("MOD( %1 / %2 )  ADD( %3 / %4 )")
                       .arg(modCount)
                       .arg(modSize)
                       .arg(addCount)
                       .arg(addSize));

    // Deletes by path alone, so rows with a command other than ADD or MOD go too, though they are
    // in neither count.
    Statement remove(QStringLiteral("DELETE FROM pnt_flq where ") + QLatin1String(kUnderPath));
    bindUnderPath(remove, path);
    if (!remove.exec()) {
        dbLog()->error(QStringLiteral("Unable to remove purgeQueuedFilesForExcludedPath::remove_files: %1 %2"),
                       remove.errorText(), path);
        // The counts have been handed out by now, but nothing was removed. They are overwritten
        // with -1 so that the caller does not subtract them from its totals.
        for (qint64 *out : {modifiedFiles, modifiedBytes, newFiles, newBytes}) {
            if (out)
                *out = -1;
        }
        return false;
    }
    return true;
}
