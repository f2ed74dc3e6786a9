// Blocked-entry rows (pnt_blockingevents) and share rows (pnt_shares).
#include "psyncdatabase.h"

#include "plog.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace PDao {

// A duplicate is an expected outcome here, so a failed insert returns false without a log line. On
// success entry.id receives the new row's key, which updateBlock and removeBlock need to find the
// row again; on failure it keeps the value it came with.
bool PSyncDatabase::insertBlock(PSync::BlockedEntry &entry)
{
    QSqlQuery query = prepare("INSERT INTO pnt_blockingevents (pnc_type, pnc_path, pnc_attempts, pnc_lastattempt "
                              ")values(:type, :path, :attempts, :lastattempt )");
    query.bindValue(QStringLiteral(":attempts"), qint32(entry.attempts));
    query.bindValue(QStringLiteral(":lastattempt"), qint64(entry.lastAttempt));
    query.bindValue(QStringLiteral(":path"), entry.path);
    query.bindValue(QStringLiteral(":type"), PSync::blockTypeName(entry.type));
    // A taken (type, path) fails through the unique index; the blocked index knows the entry.
    if (!query.exec())
        return false;
    entry.id = query.lastInsertId().toLongLong();
    return true;
}

// The row is found by entry.id alone, so the entry must come from insertBlock or getBlocks. The
// type is not part of the SET list: a changed entry.type is not written.
bool PSyncDatabase::updateBlock(const PSync::BlockedEntry &entry)
{
    QSqlQuery query = prepare("UPDATE pnt_blockingevents SET pnc_path = :path, pnc_attempts = :attempts, "
                              "pnc_lastattempt = :lastattempt WHERE pnc_id = :id");
    query.bindValue(QStringLiteral(":path"), entry.path);
    query.bindValue(QStringLiteral(":attempts"), qint32(entry.attempts));
    query.bindValue(QStringLiteral(":lastattempt"), qint64(entry.lastAttempt));
    query.bindValue(QStringLiteral(":id"), entry.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable to update block by id %1 - %2", entry.id, query.lastError().text());
        return false;
    }
    // SQLite counts a matched row as affected even when the new values equal the old ones. A count
    // of 0 therefore means that no row has this id, not that nothing changed.
    if (query.numRowsAffected() == 1)
        return true;
    syncDbLog()->error("No block updated %1 %2", entry.id, entry.path);
    return false;
}

bool PSyncDatabase::removeBlock(const PSync::BlockedEntry &entry)
{
    QSqlQuery query = prepare("DELETE FROM pnt_blockingevents WHERE pnc_id = :id");
    query.bindValue(QStringLiteral(":id"), entry.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable to remove block %1", query.lastError().text());
        return false;
    }
    if (query.numRowsAffected() == 1)
        return true;
    syncDbLog()->error("No block removed %1 %2", entry.id, entry.path);
    return false;
}

// Rows are appended without clearing the list, so entries already in it stay in front. If the
// select fails, the list is left as it was.
bool PSyncDatabase::getBlocks(QList<PSync::BlockedEntry> *entries)
{
    // The caller must pass a list; the assertion checks this only in builds that keep Qt
    // assertions.
    Q_ASSERT(entries);
    QSqlQuery query = prepare("SELECT * from pnt_blockingevents");
    if (!query.exec()) {
        syncDbLog()->error("Unable to get from pnt_blockingevents %1", query.lastError().text());
        return false;
    }
    while (query.next())
        entries->append(PSync::BlockedEntry::fromRecord(query.record()));
    return true;
}

namespace {

// The two share statements name their placeholders differently (":local" against
// ":pnc_localpath"), so the caller passes the names in. Each must match the statement text
// exactly, colon included. Only ":id" is the same in both and is fixed here.
void bindShareFields(QSqlQuery &query, const PSync::SharedFolder &share, const char *local, const char *remote,
                     const char *owner, const char *members)
{
    query.bindValue(QLatin1String(local), share.localPath);
    query.bindValue(QLatin1String(remote), share.remotePath);
    query.bindValue(QLatin1String(owner), share.owner);
    // The members go into one text column, flattened by membersText.
    query.bindValue(QLatin1String(members), share.membersText());
    query.bindValue(QStringLiteral(":id"), share.shareId);
}

}

// The key pnc_shareid is supplied by the caller in share.shareId, so no generated id is read back
// as insertBlock does.
bool PSyncDatabase::insertShare(const PSync::SharedFolder &share)
{
    QSqlQuery query = prepare("INSERT INTO pnt_shares (pnc_shareid, pnc_localpath, pnc_remotepath, pnc_owner, "
                              "pnc_members )values(:id, :local, :remote, :owner, :members )");
    bindShareFields(query, share, ":local", ":remote", ":owner", ":members");
    if (!query.exec()) {
        syncDbLog()->error("Unable to insert into pnt_shares %1", query.lastError().text());
        return false;
    }
    return true;
}

bool PSyncDatabase::updateShare(const PSync::SharedFolder &share)
{
    QSqlQuery query = prepare("UPDATE pnt_shares SET pnc_localpath = :pnc_localpath, pnc_remotepath = "
                              ":pnc_remotepath, pnc_owner = :pnc_owner, pnc_members = :pnc_members WHERE "
                              "pnc_shareid = :id");
    bindShareFields(query, share, ":pnc_localpath", ":pnc_remotepath", ":pnc_owner", ":pnc_members");
    if (!query.exec()) {
        syncDbLog()->error("Unable to update share %1", query.lastError().text());
        syncDbLog()->error("QRY %1", query.executedQuery());
        return false;
    }
    // Exactly one row must match. With 0 the share is not stored yet; with 2 or more the call also
    // returns false, although those rows have been rewritten by then.
    const int changed = query.numRowsAffected();
    if (changed == 1)
        return true;
    syncDbLog()->error("Not 1 row affected for updateShare but '%1'", changed);
    return false;
}

bool PSyncDatabase::removeShare(const PSync::SharedFolder &share)
{
    QSqlQuery query = prepare("DELETE FROM pnt_shares WHERE pnc_shareid = :id");
    query.bindValue(QStringLiteral(":id"), share.shareId);
    if (!query.exec()) {
        syncDbLog()->error("Unable to delete pnt_shares %1", query.lastError().text());
        return false;
    }
    // More than one deleted row still counts as success here, whereas updateShare insists on
    // exactly one. Only a share that was not stored gives false.
    if (query.numRowsAffected() > 0)
        return true;
    syncDbLog()->error("No share deleted '%1'", share.toString());
    return false;
}

// An empty list can mean either no shares or a failed select; only the log tells them apart.
QList<PSync::SharedFolder> PSyncDatabase::getShares()
{
    QList<PSync::SharedFolder> shares;
    QSqlQuery query = prepare("SELECT * from pnt_shares");
    if (!query.exec()) {
        syncDbLog()->error("Unable to get from pnt_shares %1", query.lastError().text());
        return shares;
    }
    while (query.next())
        shares.append(PSync::SharedFolder::fromRecord(query.record()));
    return shares;
}

}
