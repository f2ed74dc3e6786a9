// Sync file rows (pnt_files).
#include "psyncdatabase.h"

#include "pdlq.h"
#include "plog.h"

#include <QSqlError>
#include <QSqlRecord>
#include <QVariant>

namespace PDao {

namespace {

const char kSelectAllFiles[] = "SELECT * FROM pnt_files";
// pnc_newpath is left out, so a rename target set on the file is not stored by an insert; it takes
// an updateFile call to write it.
const char kInsertFile[] =
    "INSERT INTO pnt_files (pnc_remotepath, pnc_remotesize, pnc_remotehash,pnc_localpath, pnc_localsize, "
    "pnC_localhash, pnc_relativepath, pnc_created, pnc_modified, pnc_updated, pnc_status, pnc_checksum, "
    "pnc_state, pnc_uuid, pnc_revision, pnc_folderid )values(:pnc_remotepath, :pnc_remotesize, "
    ":pnc_remotehash, :pnc_localpath, :pnc_localsize, :pnc_localhash, :pnc_relativepath, :pnc_created, "
    ":pnc_modified, :pnc_updated, :pnc_status, :pnc_checksum, :pnc_state, :pnc_uuid, :pnc_revision, "
    ":pnc_folderid )";
// Every column but the key is rewritten, so the file passed in must be complete. A field left at
// its default replaces the stored value.
const char kUpdateFile[] =
    "UPDATE pnt_files SET pnc_remotepath = :pnc_remotepath, pnc_remotesize = :pnc_remotesize, pnc_localpath "
    "= :pnc_localpath, pnc_localsize = :pnc_localsize, pnc_relativepath = :pnc_relativepath, pnc_created = "
    ":pnc_created, pnc_modified = :pnc_modified, pnc_updated = :pnc_updated, pnc_status = :pnc_status, "
    "pnc_checksum = :pnc_checksum, pnc_localhash = :pnc_localhash, pnc_remotehash = :pnc_remotehash, "
    "pnc_state = :pnc_state, pnc_uuid = :pnc_uuid, pnc_revision = :pnc_revision, pnc_folderid = "
    ":pnc_folderid, pnc_newpath = :pnc_newpath WHERE pnc_id = :id";
const char kFileByRemoteHash[] = "SELECT * FROM pnt_files WHERE pnc_remotehash = :hash";
const char kFileByLocalHash[] = "SELECT * FROM pnt_files WHERE pnc_localhash = :hash";
// The path test excludes the asking file itself, so a hit is another file with the same content. A
// row whose pnc_localpath is NULL does not match, because != against NULL is not true in SQL.
const char kFileByChecksum[] = "SELECT * FROM pnt_files WHERE pnc_checksum = :checksum AND pnc_localpath != :path "
                               "and pnc_state = 'UpdatedFileState'";

// The columns insert and update share.
void bindFileFields(QSqlQuery &query, const PSync::PSyncFile &file)
{
    query.bindValue(QStringLiteral(":pnc_remotepath"), file.remotePath);
    query.bindValue(QStringLiteral(":pnc_remotesize"), file.remoteSize);
    query.bindValue(QStringLiteral(":pnc_remotehash"), file.remoteHash);
    query.bindValue(QStringLiteral(":pnc_localpath"), file.localPath);
    query.bindValue(QStringLiteral(":pnc_localsize"), file.localSize);
    query.bindValue(QStringLiteral(":pnc_localhash"), file.localHash);
    query.bindValue(QStringLiteral(":pnc_relativepath"), file.relativePath);
    query.bindValue(QStringLiteral(":pnc_created"), file.created);
    query.bindValue(QStringLiteral(":pnc_modified"), file.modified);
    query.bindValue(QStringLiteral(":pnc_updated"), file.updated);
    query.bindValue(QStringLiteral(":pnc_status"), QStringLiteral("lololol"));
    query.bindValue(QStringLiteral(":pnc_checksum"), file.checksum);
    // States are stored by name, not by number. The statements that spell out a state, such as
    // 'UpdatedFileState', match only as long as fileStateName returns that same text.
    query.bindValue(QStringLiteral(":pnc_state"), PSync::fileStateName(file.state));
    // A null QUuid is stored as its all-zero text and not as NULL.
    query.bindValue(QStringLiteral(":pnc_uuid"), file.uuid.toString());
    query.bindValue(QStringLiteral(":pnc_revision"), file.revision);
    query.bindValue(QStringLiteral(":pnc_folderid"), file.folderId);
}

// The first row; the statement is finished, so that a kept one holds no read lock.
PSync::PSyncFile firstFile(QSqlQuery &query)
{
    // The record is copied into the file before finish is called, since finishing the statement
    // makes its current row unavailable. With no row the result is a default file, which callers
    // test with isValid.
    PSync::PSyncFile file = query.next() ? PSync::PSyncFile(query.record()) : PSync::PSyncFile();
    query.finish();
    return file;
}

}

bool PSyncDatabase::insertFile(const PSync::PSyncFile &file)
{
    // The statement is kept between calls and can still hold the values of an earlier file. Each
    // placeholder has to be bound again before exec, so a new column needs a line in
    // bindFileFields as well as in the SQL text.
    QSqlQuery &query = cached(kInsertFile);
    bindFileFields(query, file);
    if (!query.exec()) {
        syncDbLog()->error("Error inserting into pnt_files %1 %2 %3", query.lastError().text(), file.remotePath,
                           file.checksum);
        return false;
    }
    noteCaseVariant(file.localPath);
    return true;
}

// Returns true only if exactly one row was rewritten. False covers both an SQL error, for example
// a clash with another row's unique key, and an id that matches nothing; resolveCacheConflict
// reacts to either by looking for a row in the way.
bool PSyncDatabase::updateFile(const PSync::PSyncFile &file)
{
    QSqlQuery &query = cached(kUpdateFile);
    bindFileFields(query, file);
    // No pending rename is NULL, so that such rows drop out of getPendingRenames.
    query.bindValue(QStringLiteral(":pnc_newpath"),
                    file.newPath.isEmpty() ? QVariant(QVariant::String) : QVariant(file.newPath));
    // This binding is separate from bindFileFields because the insert statement has no :id
    // placeholder.
    query.bindValue(QStringLiteral(":id"), file.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable to update file by id %1", query.lastError().text());
        return false;
    }
    const int changed = query.numRowsAffected();
    noteCaseVariant(file.localPath);
    if (changed == 1)
        return true;
    syncDbLog()->trace("Updated file %1 modified %2", file.localPath, QString::number(file.modified));
    syncDbLog()->trace("Updated file state '%3' %1 %2 - '%4' - '%5'", PSync::fileStateName(file.state),
                       file.remotePath, changed, file.uuid.toString(), file.localPath);
    return false;
}

// Success means the statement ran, so a hash that matches no row also returns true. The totals in
// the current state are not adjusted here, in contrast to removeFileById.
bool PSyncDatabase::removeFileByLocalHash(const QString &hash)
{
    QSqlQuery query = prepare("DELETE FROM pnt_files WHERE pnc_localhash = :hash");
    query.bindValue(QStringLiteral(":hash"), hash);
    if (!query.exec()) {
        syncDbLog()->error("Unable to delete file %1 ", query.lastError().text());
        return false;
    }
    return true;
}

bool PSyncDatabase::removeFileById(const PSync::PSyncFile &file)
{
    QSqlQuery query = prepare("DELETE FROM pnt_files WHERE pnc_id = :id");
    query.bindValue(QStringLiteral(":id"), file.id);
    if (!query.exec()) {
        syncDbLog()->error("Unable to delete file %1 ", query.lastError().text());
        return false;
    }
    if (hasStates()) {
        PSync::PSyncState *state = currentState();
        // The totals follow the deletion using the size in the object passed in, so file should be
        // a loaded row and not just an id. With 10 files and 5000 bytes, removing a file whose
        // remoteSize is 1200 leaves 9 files and 3800 bytes.
        state->setCounts(state->files() - 1, state->bytes() - file.remoteSize);
    }
    return true;
}

// A failed query and an unknown hash both give an invalid file, so callers cannot tell them apart
// without the log.
PSync::PSyncFile PSyncDatabase::getFileByRemoteHash(const QString &hash)
{
    QSqlQuery &query = cached(kFileByRemoteHash);
    query.bindValue(QStringLiteral(":hash"), hash);
    if (!query.exec()) {
        syncDbLog()->error("Unable to get file by remote hash %1 %2", hash, query.lastError().text());
        return PSync::PSyncFile();
    }
    return firstFile(query);
}

PSync::PSyncFile PSyncDatabase::getFileByLocalHash(const QString &hash)
{
    QSqlQuery &query = cached(kFileByLocalHash);
    query.bindValue(QStringLiteral(":hash"), hash);
    if (!query.exec()) {
        syncDbLog()->error("Unable to get file by local hash %1 %2", hash, query.lastError().text());
        return PSync::PSyncFile();
    }
    return firstFile(query);
}

// Despite its name this returns the matching file, not a flag. If several files share the
// checksum, the one SQLite yields first is taken, as no order is asked for.
PSync::PSyncFile PSyncDatabase::hasChecksum(const QString &checksum, const QString &localPath)
{
    QSqlQuery &query = cached(kFileByChecksum);
    query.bindValue(QStringLiteral(":checksum"), checksum);
    query.bindValue(QStringLiteral(":path"), localPath);
    if (!query.exec()) {
        syncDbLog()->error("Unable to hasChecksum for %1 - %2", checksum, query.lastError().text());
        return PSync::PSyncFile();
    }
    return firstFile(query);
}

// Unlike hasChecksum this has no path to exclude, so the answer may be the very file the caller is
// asking about. A null string means no match, a failed query or a stored NULL path.
QString PSyncDatabase::getLocalPathByChecksum(const QString &checksum)
{
    QSqlQuery query = prepare(
        "SELECT pnc_localpath FROM pnt_files WHERE pnc_checksum = :checksum and pnc_state = 'UpdatedFileState'");
    query.bindValue(QStringLiteral(":checksum"), checksum);
    if (!query.exec()) {
        syncDbLog()->error("Unable to hasChecksum for %1 - %2", checksum, query.lastError().text());
        return QString();
    }
    if (!query.next())
        return QString();
    const QVariant path = query.value(0);
    return path.canConvert<QString>() ? path.toString() : QString();
}

namespace {

// Expects a prepared query with its values already bound, and runs it itself. The whole result is
// loaded into memory, and an error gives an empty list just as an empty table does.
QList<PSync::PSyncFile> filesOf(QSqlQuery &query, bool logRenames)
{
    QList<PSync::PSyncFile> files;
    if (!query.exec()) {
        syncDbLog()->error("getAllFilesError %1", query.lastError().text());
        return files;
    }
    while (query.next()) {
        files.append(PSync::PSyncFile(query.record()));
        if (logRenames)
            syncDbLog()->trace("Found %1 >> %2", files.last().localPath, files.last().newPath);
    }
    return files;
}

}

QList<PSync::PSyncFile> PSyncDatabase::getUpdatedFiles()
{
    QSqlQuery query = prepare("SELECT * FROM pnt_files where pnc_state = :state");
    query.bindValue(QStringLiteral(":state"), PSync::fileStateName(PSync::UpdatedFileState));
    return filesOf(query, false);
}

QList<PSync::PSyncFile> PSyncDatabase::getAllFiles()
{
    QSqlQuery query = prepare(kSelectAllFiles);
    return filesOf(query, false);
}

// A pending rename is a row in the uploading state whose pnc_newpath was filled by updateFile.
// Both conditions must hold: an ordinary upload has NULL there and is skipped.
QList<PSync::PSyncFile> PSyncDatabase::getPendingRenames()
{
    QSqlQuery query = prepare("SELECT * FROM pnt_files where pnc_state = :state and pnc_newpath is not null");
    query.bindValue(QStringLiteral(":state"), PSync::fileStateName(PSync::UploadingFileState));
    return filesOf(query, true);
}

// The visitor returns false to stop early, and that still counts as success; the result is false
// only if the select could not run. Just one file is held at a time, which makes this lighter than
// getAllFiles for a large table.
bool PSyncDatabase::forEachFile(const std::function<bool(const PSync::PSyncFile &)> &visit)
{
    QSqlQuery query = prepare(kSelectAllFiles);
    // Rows are read once, front to back; no cache of the result set is needed.
    query.setForwardOnly(true);
    if (!query.exec()) {
        syncDbLog()->error("getAllFilesError %1", query.lastError().text());
        return false;
    }
    while (query.next()) {
        if (!visit(PSync::PSyncFile(query.record())))
            break;
    }
    return true;
}

// Reads five columns instead of whole records. The visitor has no way to stop the walk.
bool PSyncDatabase::forEachUpdatedFile(const std::function<void(const UpdatedFileColumns &)> &visit)
{
    QSqlQuery query = prepare("SELECT pnc_localpath, pnc_localsize, pnc_modified, pnc_remotepath, pnc_checksum "
                              "FROM pnt_files where pnc_state = :state");
    // Forward-only mode has to be set before exec to take effect.
    query.setForwardOnly(true);
    query.bindValue(QStringLiteral(":state"), PSync::fileStateName(PSync::UpdatedFileState));
    if (!query.exec()) {
        syncDbLog()->error("Unable to read the updated files %1", query.lastError().text());
        return false;
    }
    // One row object is reused for the whole walk, so the visitor must copy whatever it wants to
    // keep after it returns.
    UpdatedFileColumns row;
    while (query.next()) {
        // Values are read by position, so the indexes 0 to 4 must follow the column order of the
        // select. A NULL size or time is read as 0.
        row.localPath = query.value(0).toString();
        row.localSize = query.value(1).toLongLong();
        row.modified = query.value(2).toLongLong();
        row.remotePath = query.value(3).toString();
        row.checksum = query.value(4).toString();
        visit(row);
    }
    return true;
}

// Only rows that carry this folder id are returned; files of subfolders carry their own folder's
// id and need a call of their own. The result is keyed by local path, so if two rows had the same
// path the later one would replace the earlier.
QHash<QString, PSync::PSyncFile> PSyncDatabase::getFilesInFolder(qint64 folderId)
{
    QHash<QString, PSync::PSyncFile> files;
    QSqlQuery query = prepare("SELECT * FROM pnt_files where pnc_folderid = :id");
    query.bindValue(QStringLiteral(":id"), folderId);
    if (!query.exec()) {
        syncDbLog()->error("Unable to getFilesHash.folderid %1", query.lastError().text());
        return files;
    }
    while (query.next()) {
        PSync::PSyncFile file(query.record());
        files.insert(file.localPath, file);
    }
    return files;
}

// cleared may be null, and it is written only after the delete has run, so on failure the caller's
// number is untouched.
bool PSyncDatabase::clearUploadingFiles(int *cleared)
{
    QSqlQuery query = prepare("DELETE FROM pnt_files WHERE pnc_state = 'UploadingFileState'");
    if (!query.exec()) {
        syncDbLog()->error("Unable to clear uploading entries in pnt_files %1 - %2", query.lastError().text());
        return false;
    }
    if (cleared)
        *cleared = query.numRowsAffected();
    return true;
}

// Empties the table but keeps the table itself, so inserts work straight afterwards. An already
// empty table is also a success.
bool PSyncDatabase::dropFiles()
{
    QSqlQuery query = prepare("DELETE FROM pnt_files");
    if (!query.exec()) {
        syncDbLog()->error("Unable to drop pnt_files %1 ", query.lastError().text());
        return false;
    }
    return true;
}

// The row must already exist, because nothing is inserted here. It is loaded first since
// updateFile writes all columns: paths, hashes, remote size, revision and folder id are carried
// over, and only the fields set below come from the item.
bool PSyncDatabase::updateFileFromItem(const PDLq &item)
{
    // Rows are keyed by a hash of the local path, so the item's path has to go through
    // syncPathHash to match the stored pnc_localhash.
    PSync::PSyncFile file = getFileByLocalHash(PSync::syncPathHash(item.localPath()));
    if (!file.isValid()) {
        syncDbLog()->error("File is invalid lol ");
        return false;
    }
    file.state = PSync::UpdatedFileState;
    file.checksum = item.checksum();
    file.localSize = item.localSize();
    file.modified = item.modified();
    file.created = item.created();
    file.uuid = QUuid(item.uuid());
    return updateFile(file);
}

}
