// Backed-up file rows (pnt_fl).
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"

namespace {

// Reads and writes the file rows of pnt_fl, one statement per call on the calling thread's
// connection. Writers take the default Lock and readers a Read lock, declared before the statement
// so that the statement is reset while the mutex is still held. countFilesForMountpoint,
// selectFilesForMountpoint and removeFilesForMountpointUnlocked take no lock and rely on their
// caller's. Insert and update share the bindings set here. Failures are logged and answered with
// false, -1 or an empty result.
void bindFile(Statement &q, const PNFL &file)
{
    q.bind(":name", file.name());
    q.bind(":path", file.path());
    q.bind(":hash", file.hash());
    q.bind(":phash", file.phash());
    q.bind(":chksum", file.chksum());
    q.bind(":size", file.size());
    q.bind(":created", file.created());
    q.bind(":modified", file.modified());
    q.bind(":mp", file.mp());
    q.bind(":revision", file.revision());
    // This and the next value are fixed at 0, whatever the record holds.
    q.bind(":checked", 0);
    q.bind(":err", 0);
    q.bind(":nextupload", file.nextUpload());
    q.bind(":parentfolder", file.parentFolder());
    q.bind(":folderid", file.folderId());
}

// Shared by the full and the chunked query, so both fill BackupConfirmDbFile from the same
// columns. The trailing space is needed because the callers append "where" directly.
const char *const kConfirmColumns = "select pnc_id,pnc_name,pnc_path,pnc_chksum,pnc_size from pnt_fl ";

}

// A default PNFL stands for both no match and a failed query; only the log tells them apart.
PNFL PNDAO::selectFileByHash(const QString &hash)
{
    Lock lock(Lock::Read);
    return PNDAOCore::selectOne<PNFL>(sqlFor("lfs.sFLHash"), {{":hash", hash}}, "Unable to select file by hash %1 ");
}

bool PNDAO::insertFile(const PNFL &file)
{
    Lock lock;
    Statement q(sqlFor("lfs.iFL"));
    bindFile(q, file);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to insert pn_fl:  %1  %2"), q.errorText(),
                       file.path() + QLatin1Char('/') + file.name());
        return false;
    }
    // False also when the statement ran without error but added no row.
    return q.numRowsAffected() > 0;
}

bool PNDAO::updateFile(const PNFL &file)
{
    Lock lock;
    // This check and the next only report; the row is still written with the values given.
    if (file.folderId() == -1)
        dbLog()->error(QStringLiteral("Attempting to update with illegal folder id %1"), file.name());
    if (file.mp() == 0)
        dbLog()->error(QStringLiteral("Updating with invalid mp %1"), file.path());
    Statement q(sqlFor("lfs.uFL"));
    bindFile(q, file);
    // Bound apart from bindFile because an insert shares those bindings and has no id to give.
    // True from here means the statement ran, not that a row with this id existed.
    q.bind(":id", file.id());
    return PNDAOCore::execOrLog(q, "Unable to update pn_fl: %1 ");
}

// The hash alone is bound to the delete; size and mountpointId serve only to tell listeners what
// went away.
bool PNDAO::removeFileByHash(const QString &hash, const qint64 &size, const qint64 &mountpointId)
{
    Lock lock;
    Statement q(sqlFor("lfs.removeFileByHash"));
    q.bind(":hash", hash);
    if (!PNDAOCore::execOrLog(q, "Unable to removeFileByHash:  %1 "))
        return false;
    const int removed = q.numRowsAffected();
    // The size given is that of one file, so the signal goes out only when exactly one row went.
    // It is emitted with the mutex held: a slot connected directly must not take a Lock, or it
    // would block its own thread.
    if (removed == 1 && self())
        emit self()->filesDeletedFromMountpoint(mountpointId, 1, size);
    else
        dbLog()->trace(QStringLiteral("Not updating gui for file already deleted"));
    return removed > 0;
}

// For callers that already hold the Lock; calling removeFilesForMountpoint from there would lock
// the mutex twice.
bool PNDAO::removeFilesForMountpointUnlocked(const qint64 &mountpointId)
{
    return PNDAOCore::execOrLog(QStringLiteral("DELETE FROM pnt_fl WHERE pnc_mp = :id"), {{":id", mountpointId}},
                                "Unable to remove files from mountPoint:  %1");
}

bool PNDAO::removeFilesForMountpoint(const qint64 &mountpointId)
{
    Lock lock;
    return removeFilesForMountpointUnlocked(mountpointId);
}

// Answers with the location of one file that has this checksum, or an empty string when there is
// none or the lookup failed. With several matches it is whichever row SQLite returns first, as the
// query sets no order.
QString PNDAO::hasChecksum(const QString &checksum)
{
    Lock lock(Lock::Read);
    if (!self() || !self()->initialised) {
        dbLog()->error(QStringLiteral("Invalid database for has_checksum"));
        return QString();
    }
    Statement q(QStringLiteral("SELECT pnc_path,pnc_name FROM pnt_fl WHERE pnc_chksum = :checksum"));
    q.bind(":checksum", checksum);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to has_checksum: %1 %2"), q.errorText(), checksum);
        return QString();
    }
    if (!q.next())
        return QString();
    const QVariant path = q.value(0);
    const QVariant name = q.value(1);
    // A row lacking either part cannot give a full location, so it counts as not found.
    if (path.isNull() || name.isNull() || !path.canConvert<QString>() || !name.canConvert<QString>())
        return QString();
    // Both values go into one arg() call, so a "%2" inside the path is kept as text and not
    // replaced by the name.
    return QStringLiteral("%1/%2").arg(path.toString(), name.toString());
}

int PNDAO::countFilesForMountpoint(const PNMPL &mpl)
{
    Statement q(QStringLiteral("select count(1) from pnt_fl where pnc_mp = :mpid"));
    q.bind(":mpid", mpl.id());
    // A count query returns one row even for no files, so a missing row is treated as a failure.
    // That keeps 0 for an empty mountpoint and -1 for an error.
    if (!q.exec() || !q.next()) {
        dbLog()->error(QStringLiteral("Unable to get files for mountpoint %1 "), q.errorText());
        return -1;
    }
    return q.value(0).toInt();
}

QList<BackupConfirmDbFile> PNDAO::selectFilesForMountpoint(const PNMPL &mpl)
{
    return PNDAOCore::selectAll<BackupConfirmDbFile>(QLatin1String(kConfirmColumns) +
                                                         QStringLiteral("where pnc_mp = :mpid"),
                                                     {{":mpid", mpl.id()}}, "Unable to get files for mountpoint %1 ");
}

// Pages by id: the caller passes the last id it received. With ids 1, 4 and 9 and max 2, currentid
// 0 gives 1 and 4, and currentid 4 gives 9. The lock is let go between pages, and rows deleted
// meanwhile do not shift the next one.
QList<BackupConfirmDbFile> PNDAO::selectFilesChunk(const PNMPL &mpl, int currentid, int max)
{
    Lock lock(Lock::Read);
    return PNDAOCore::selectAll<BackupConfirmDbFile>(
        QLatin1String(kConfirmColumns) +
            QStringLiteral("where pnc_mp = :mpid and pnc_id > :currentid order by pnc_id asc limit :max"),
        {{":mpid", mpl.id()}, {":currentid", currentid}, {":max", max}}, "Unable to get chunk of files %1");
}

QHash<QString, PNFL> PNDAO::getFilesForFolder(qint64 folderId)
{
    Lock lock(Lock::Read);
    QHash<QString, PNFL> files;
    Statement q(QStringLiteral("SELECT * from pnt_fl where pnc_folderid = :folderid"));
    q.bind(":folderid", folderId);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Error getFilesForFolder id=%1 %2"), QString::number(folderId), q.errorText());
        return files;
    }
    while (q.next()) {
        PNFL file(q.record());
        // Keyed by name, so if two rows of the folder share a name the later one read replaces the
        // earlier.
        files.insert(file.name(), file);
    }
    return files;
}

// The ascending order matters: the last row's id is the afterId of the next page, and without the
// order rows could be skipped.
QList<PNFL> PNDAO::getFilesForFolderAfter(qint64 folderId, qint64 afterId, int limit)
{
    Lock lock(Lock::Read);
    return PNDAOCore::selectAll<PNFL>(
        QStringLiteral("SELECT * from pnt_fl where pnc_folderid = :folderid AND pnc_id > :after "
                       "ORDER BY pnc_id LIMIT :limit"),
        {{":folderid", folderId}, {":after", afterId}, {":limit", limit}}, "Error getFilesForFolder %1");
}

// A lighter form of getFilesForFolderAfter with the same paging. `ok` must not be null; it tells a
// failed query from a page with no rows left, which both return an empty vector.
QVector<PNDAO::StoredFile> PNDAO::storedFilesForFolderAfter(qint64 folderId, qint64 afterId, int limit, bool *ok)
{
    Lock lock(Lock::Read);
    QVector<StoredFile> rows;
    // The checksum is reduced to a yes or no inside SQLite, so its text is not copied for each
    // row. The IS NULL test is needed because comparing NULL with '' gives NULL, not true. The
    // columns are read by position below, so both must change together.
    Statement q(QStringLiteral("SELECT pnc_id, pnc_name, pnc_path, pnc_size, pnc_modified, pnc_revision, "
                               "pnc_nextupload, pnc_chksum IS NULL OR pnc_chksum = '' from pnt_fl "
                               "where pnc_folderid = :folderid AND pnc_id > :after ORDER BY pnc_id LIMIT :limit"));
    q.bind({{":folderid", folderId}, {":after", afterId}, {":limit", limit}});
    *ok = PNDAOCore::execOrLog(q, "Error getFilesForFolder %1");
    if (!*ok)
        return rows;
    rows.reserve(limit);
    while (q.next()) {
        StoredFile row;
        // Read as the full record reads them (PNFL(QSqlRecord)).
        row.id = q.value(0).toLongLong();
        row.name = q.value(1).toString();
        row.path = q.value(2).toString();
        row.size = q.value(3).toLongLong();
        row.modified = q.value(4).toLongLong();
        row.revision = q.value(5).toLongLong();
        row.nextUpload = q.value(6).toLongLong();
        row.checksumEmpty = q.value(7).toBool();
        rows.append(std::move(row));
    }
    return rows;
}

bool PNDAO::setFileRevision(int id, int revision)
{
    Lock lock;
    Statement q(QStringLiteral("update pnt_fl set pnc_revision = :revision where pnc_id = :id"));
    q.bind(":revision", revision);
    q.bind(":id", id);
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to set file revision"));
        return false;
    }
    // False also when no row has this id.
    return q.numRowsAffected() > 0;
}

void PNDAO::GetCountForMountpointSlot(PNMPL mpl)
{
    // Stays outside the locked block so that the signal is emitted after the mutex is released; a
    // directly connected slot may then call back into the store. A count of -1 reports a failed
    // query.
    int count = -1;
    {
        Lock lock(Lock::Read);
        count = countFilesForMountpoint(mpl);
    }
    emit GotCountForMountpoint(count);
}

void PNDAO::GetFilesForMountpointSlot(PNMPL mpl)
{
    QList<BackupConfirmDbFile> files;
    {
        // Held only for the query, as in GetCountForMountpointSlot. Listeners get an empty list
        // both for a mountpoint with no files and for a failed query.
        Lock lock(Lock::Read);
        files = selectFilesForMountpoint(mpl);
    }
    emit GotFilesForMountpoint(files);
}
