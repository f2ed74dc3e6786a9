// The schema of db/main.db: its version, the tables and indexes, the upgrade chain for older
// files and the start-up repairs. All of it runs inside init, on one thread, with the mutex
// held; the check and any upgrade share the open's transaction.
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"
#include "pnversion.h"
#include "sqliteschema.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDebug>
#include <QSqlRecord>

namespace {

// Read from the application object at each call, so the application version must be set before the
// database is opened. It decides whether an upgrade runs and is what gets stored in pnt_version.
PNVersion programVersion()
{
    return PNVersion(QCoreApplication::applicationVersion());
}

// One statement of the schema; its driver text on failure.
bool run(const QString &sql, QString *errorText = nullptr)
{
    // Failures are not logged here. Callers either report the text they get back or, for indexes
    // that may exist already, ignore the result.
    Statement q(sql, false);
    if (q.exec())
        return true;
    if (errorText)
        *errorText = q.errorText();
    return false;
}

// A log text whose placeholder is written "%s".
QString withError(const char *text, const QString &error)
{
    return QString::fromLatin1(text).replace(QLatin1String("%s"), error);
}

// One upgrade step: statements adding columns (or an index) that files older than the step
// lack. Each is skipped when the file has it already, since a file made new by the step's
// own version holds its columns and is still recorded at that version.
struct UpgradeStatement
{
    // Exactly one of `column` and `index` is set in each entry. upgradeSchema looks at `column`
    // first and, when it is null, passes `index` to indexExists, so an entry with neither would
    // have no name to check.
    const char *sql;
    const char *table;  // the table the statement changes
    const char *column; // set for an ALTER TABLE ... ADD
    const char *index;  // set for a CREATE INDEX
    const char *errorText;
    const char *before; // info logged before the statement (%1 the target), or null
    const char *after;  // trace logged after it (%1 stored, %2 target), or null
};

struct UpgradeStep
{
    // The step applies to files stored at this version or an older one, not just to older ones.
    PNVersion version;
    const char *start; // info, %1 the target
    QList<UpgradeStatement> statements;
    const char *success; // trace, %1 stored, %2 target; or null
};

QList<UpgradeStep> upgradeSteps()
{
    return {
        {PNVersion(1, 5, 0, 17),
         "StartingPatch 1.5.0.17 to %1",
         {{"ALTER TABLE pnt_fl ADD pnc_nextupload", "pnt_fl", "pnc_nextupload", nullptr, "DAO.patchError  %1", nullptr,
           nullptr}},
         "patchSuccess %1 to %2 "},
        {PNVersion(1, 5, 0, 30),
         "StartingPatch 1.5.0.30 to %1",
         {{"ALTER TABLE pnt_fl ADD pnc_parentfolder", "pnt_fl", "pnc_parentfolder", nullptr, "DAO.patchError  %1",
           nullptr, nullptr}},
         "patchSuccess %1 to  %2"},
        {PNVersion(1, 5, 0, 32),
         "StartingPatch 1.5.0.32 to %1",
         {{"ALTER TABLE pnt_flq ADD pnc_path", "pnt_flq", "pnc_path", nullptr, "DAO.patchError %1", nullptr, nullptr}},
         "patchSuccess %1 to  %2"},
        {PNVersion(1, 5, 0, 38),
         "StartingPatch 1.5.0.38 to %1",
         {{"ALTER TABLE pnt_flq ADD pnc_name", "pnt_flq", "pnc_name", nullptr, "DAO.patchError %1", nullptr, nullptr}},
         "patchSuccess %1 to  %2"},
        {PNVersion(2, 0, 4, 82),
         "StartingPatch from 2.0.4.82 to %1",
         {{"ALTER TABLE pnt_fl ADD pnc_folderid INTEGER", "pnt_fl", "pnc_folderid", nullptr, "DAO.patchError %1",
           nullptr, "patchSuccess %1 to  %2"},
          {"CREATE INDEX folder_id_index on pnt_fl (pnc_folderid ASC)", "pnt_fl", nullptr, "folder_id_index",
           "DAO.patchError.createfolderidindex %1", nullptr, nullptr}},
         "Successfully added patch-index to database"},
        {PNVersion(2, 1, 0, 83),
         "Starting Patch Part 1 From 2.1.0.83 to %1",
         {{"ALTER TABLE pnt_mpl ADD pnc_unsynchedfiles INTEGER", "pnt_mpl", "pnc_unsynchedfiles", nullptr,
           "DAO.patchError %1", nullptr, nullptr},
          {"ALTER TABLE pnt_mpl ADD pnc_unsynchedbytes INTEGER", "pnt_mpl", "pnc_unsynchedbytes", nullptr,
           "DAO.patchError %1", "Starting Patch Part 2 From 2.1.0.83 to %1", nullptr}},
         "patchSuccess %1 to  %2"},
        {PNVersion(2, 1, 0, 85),
         "Starting Patch Part 1 From 2.1.0.85 to %1",
         {{"ALTER TABLE pnt_mpl ADD pnc_lastcompleted", "pnt_mpl", "pnc_lastcompleted", nullptr, "DAO.patchError %1",
           nullptr, nullptr}},
         nullptr},
        {PNVersion(2, 1, 0, 86),
         "Starting Patch From 2.1.0.86 to %1",
         {{"ALTER TABLE pnt_flq ADD pnc_apath", "pnt_flq", "pnc_apath", nullptr, "DAO.patchError %1", nullptr, nullptr}},
         nullptr},
    };
}

}

// Both pointers must be valid, as they are written without a check. False is returned for a
// missing table and for a failed query alike, so look at `error` before creating anything.
// `errorText` is set only on failure.
bool PNDAO::tableExistsChecked(const QString &table, bool *error, QString *errorText)
{
    Statement q(sqlFor("sys.selectTables"));
    q.bind(":type", QStringLiteral("table"));
    q.bind(":name", table);
    if (!q.exec()) {
        *error = true;
        *errorText = q.errorText();
        return false;
    }
    *error = false;
    return q.next();
}

// Adds a row and leaves earlier ones in place, so pnt_version gathers a row for each version that
// created or upgraded the file. On failure the init error is already recorded, and the caller only
// has to return false.
bool PNDAO::insertCurrentVersion()
{
    const PNVersion version = programVersion();
    Statement q(sqlFor("sys.insertPNTVersion"));
    q.bind(":major", version.major());
    q.bind(":minor", version.minor());
    q.bind(":hotfix", version.hotfix());
    q.bind(":build", version.build());
    dbLog()->info(QStringLiteral("Created pnt_versions, inserting  %1 "), version.toDottedString());
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to insert current pnt_version:  %1 "), q.errorText());
        failInit(InitError::Schema, QStringLiteral("Unable to insert current pnt_version: ") + q.errorText());
        return false;
    }
    return true;
}

// A column that is absent from the record gives -1, while a NULL value gives 0 through toInt.
// Whether the result is usable is left to isValid in checkSchema.
PNVersion PNDAO::versionFromRecord(const QSqlRecord &record)
{
    auto number = [&record](const char *name) {
        const int index = record.indexOf(QLatin1String(name));
        return index < 0 ? -1 : record.value(index).toInt();
    };
    return PNVersion(number("major"), number("minor"), number("hotfix"), number("build"));
}

bool PNDAO::columnExists(const QString &table, const QString &column)
{
    // Table names are the constants of this file, never data.
    Statement q(QStringLiteral("PRAGMA table_info(") + table + QStringLiteral(")"), false);
    if (!q.exec()) {
        qDebug() << "Error" << q.errorText();
        return false;
    }
    while (q.next()) {
        if (q.value("name").toString() == column) {
            qDebug() << "Found column" << column << "in table" << table;
            return true;
        }
    }
    return false;
}

// Index names are unique within an SQLite database, so the table is not needed for the lookup. A
// failed query counts as "not there".
bool PNDAO::indexExists(const QString &index)
{
    Statement q(QStringLiteral("SELECT name FROM sqlite_master WHERE type = :type AND name = :name"), false);
    q.bind(":type", QStringLiteral("index"));
    q.bind(":name", index);
    return q.exec() && q.next();
}

// Runs one statement that the program cannot start without. `logFormat` needs a %1 for the driver
// text, whereas `failText` has the text appended, so it should end ready for that. Once this
// returns false the init error is recorded.
bool PNDAO::runSchemaStatement(const QString &sql, const char *logFormat, const char *failText)
{
    QString error;
    if (run(sql, &error))
        return true;
    dbLog()->error(QString::fromLatin1(logFormat), error);
    failInit(InitError::Schema, QString::fromLatin1(failText) + error);
    return false;
}

// The unique index allows one row per folder hash, which lookups and updates by hash depend on.
// The parent index serves getFoldersForParentUnlocked, which runs once for every folder in a tree
// removal. pnc_parentid has no declared type, so SQLite keeps the ids as the integers they were
// bound as.
bool PNDAO::createFolderTable()
{
    if (!runSchemaStatement(QStringLiteral("CREATE TABLE pnt_folder(pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,"
                                           "pnc_parentid,pnc_name,pnc_path,pnc_hash)"),
                            "Unable to create pnt_folder: %1", "Unable to create pnt_folder: "))
        return false;
    QString error;
    if (!run(QStringLiteral("CREATE UNIQUE INDEX unique_folderpath_hash ON pnt_folder (pnc_hash ASC)"), &error)) {
        dbLog()->error(withError("Error creating index unique_folderpath_hash on pnt_folder: %s", error));
        failInit(InitError::Schema, error);
        return false;
    }
    if (!run(QStringLiteral("CREATE INDEX parent_id ON pnt_folder (pnc_parentid ASC)"), &error)) {
        dbLog()->error(withError("Error creating index parent_id on pnt_folder: %s", error));
        failInit(InitError::Schema, error);
        return false;
    }
    return true;
}

// Holds the columns that the upgrade steps add to older files, so a new table needs none of them.
// pnc_mountid is missing on purpose from this list's point of view: checkSchema adds it right
// after, for new and old tables alike.
bool PNDAO::createMountpointTable()
{
    return runSchemaStatement(
        QStringLiteral("CREATE TABLE pnt_mpl(pnc_id INTEGER PRIMARY KEY ASC AUTOINCREMENT,pnc_name,pnc_path,"
                       "pnc_device,pnc_files,pnc_size,pnc_synced,pnc_status,pnc_type,pnc_interval,"
                       "pnc_unsynchedfiles INTEGER,pnc_unsynchedbytes INTEGER,pnc_lastcompleted,pnc_ip)"),
        "Unable to create pn_mpl: %1 ", "Unable to create pn_mpl: ");
}

// The && chain stops at the first failure, so the indexes are tried only once the table exists,
// and a single init error is recorded.
bool PNDAO::createFileTable()
{
    return runSchemaStatement(sqlFor("lfs.cFL"), "Unable to create pnt_fl:  %1", "Unable to create pnt_fl: ") &&
           runSchemaStatement(sqlFor("lfs.cFLiHash"), "Unable to create pni_fl_hash:  %1",
                              "Unable to create pni_fl_hash: ") &&
           runSchemaStatement(QStringLiteral("CREATE INDEX folder_id_index on pnt_fl (pnc_folderid ASC)"),
                              "Unable to create folderid index on pnt_fl %1",
                              "Unable to create folderid index on pnt_fl ");
}

// The waitforzerosize column is added afterwards by createQueueIndexes, which checkSchema calls
// for new and existing tables.
bool PNDAO::createQueueTable()
{
    return runSchemaStatement(sqlFor("lfs.cFLq"), "Unable to create pnt_flq:  %1", "Unable to create pnt_flq: ");
}

bool PNDAO::createQueueIndexes()
{
    // Attempted at every open; each fails quietly once its index exists.
    run(sqlFor("lfs.cFLiCmd"));
    run(sqlFor("lfs.cFLiAccuired"));
    run(sqlFor("lfs.cFLqiHash"));
    // Done at each open instead of in an upgrade step, so it does not depend on the stored
    // version. insertQueueRow names this column.
    const QSqlError added = addColumnIfMissing(QStringLiteral("pnt_flq"), QStringLiteral("waitforzerosize"),
                                               PNDAOCore::threadConnection());
    if (added.type() != QSqlError::NoError)
        dbLog()->error(QStringLiteral("Unable to add field waitforzerosize to upload queue table"));
    // Returned whatever happened above; problems here do not stop the start.
    return true;
}

bool PNDAO::createExcludesTable()
{
    return runSchemaStatement(sqlFor("excludes.Create"), "Unable to excludes.Create: %1",
                              "Unable to excludes.Create: ");
}

// Brings the file to the schema the program expects: version first, then the upgrade, then the
// tables that are still missing, and last the clearing of the queue. The upgrade has to come
// before the table checks, because it changes only existing tables and leaves absent ones to be
// created whole. Each return of false comes after failInit has been called, so the caller finds
// the reason there. It uses the unlocked helpers, since the mutex is already held.
bool PNDAO::checkSchema()
{
    const PNVersion program = programVersion();
    bool error = false;
    QString errorText;
    // Returns false so that a failed check can be logged, recorded and returned in one statement.
    auto checkFailed = [](const QString &line) {
        dbLog()->error(line);
        failInit(InitError::Schema, line);
        return false;
    };

    // 1. Version table.
    const bool hasVersions = tableExistsChecked(QStringLiteral("pnt_version"), &error, &errorText);
    if (error)
        return checkFailed(QStringLiteral("Unable to execute pnt_version check query:  %1").arg(errorText));
    // A new file gets the program's own version at once. The stored version then equals the
    // program's, and the upgrade is skipped for tables that are about to be created complete.
    if (!hasVersions) {
        if (!run(sqlFor("sys.createPNTVersion"), &errorText))
            return checkFailed(QStringLiteral("Unable to create pnt_version table:  %1").arg(errorText));
        if (!insertCurrentVersion())
            return false;
    }

    // 2. Stored version: the newest row.
    PNVersion stored = program;
    bool hasRow = false;
    {
        Statement q(sqlFor("sys.selectPNTVersions"));
        if (!q.exec())
            return checkFailed(QStringLiteral("Unable to select pnt_version:  ") + q.errorText());
        // `stored` starts out as the program's version. If the table exists but is empty it keeps
        // that value, so no upgrade runs and the row is written below.
        if (q.next()) {
            stored = versionFromRecord(q.record());
            hasRow = true;
        }
    }
    if (!hasRow && !insertCurrentVersion())
        return false;

    // 3.
    if (!stored.isValid())
        return checkFailed(QStringLiteral("Invalid pnt_version in DB"));

    // 4. and 5.
    const int order = stored.compare(program);
    // Negative means that the file is older than the program, positive that it is newer. With
    // equal versions neither branch runs and the file goes straight to the table checks.
    if (order < 0) {
        if (!upgradeSchema(stored, program)) {
            // The caller treats this kind as "quit": the file stays as it was, and starting
            // with a schema the program does not expect would harm the user's rows.
            failInit(InitError::Upgrade, QStringLiteral("Unable to upgrade the database from ") +
                                             stored.toDottedString() + QStringLiteral(" to ") +
                                             program.toDottedString());
            return false;
        }
        // Written only after every upgrade step has succeeded. Recording the version earlier would
        // make the next start skip steps that had not been carried out.
        if (!insertCurrentVersion())
            return false;
    } else if (order > 0) {
        // A newer file is still opened, and the start goes on. No version row is added, so the
        // file remains marked with the newer version.
        dbLog()->warn(QStringLiteral("DB is of future version, can't downgrade"));
        if (clearUploadQueueUnlocked())
            dbLog()->info(QStringLiteral("Deleted file queues all the same..."));
        else
            dbLog()->warn(QStringLiteral("Startup.ResetFileQueues.Fail"));
    }

    // 6. Folder tree.
    const bool hasFolders = tableExistsChecked(QStringLiteral("pnt_folder"), &error, &errorText);
    if (error)
        return checkFailed(withError("Unable to execute pnt_folder check query:  %s", errorText));
    if (!hasFolders && !createFolderTable())
        return false;

    // 7. Backup folders.
    const bool hasMountpoints = tableExistsChecked(QStringLiteral("pnt_mpl"), &error, &errorText);
    if (error)
        return checkFailed(QStringLiteral("Unable to execute pnt_mpl check query:  ") + errorText);
    // Must come before the column below is added, because that needs the table to exist.
    if (!hasMountpoints && !createMountpointTable())
        return false;
    // Which file system held each folder: a folder whose drive is not the one it was on is
    // absent, not emptied.
    const QSqlError identityAdded = addColumnIfMissing(QStringLiteral("pnt_mpl"), QStringLiteral("pnc_mountid"),
                                                       PNDAOCore::threadConnection());
    // Logged only, so the start continues. insertMountpoint and setMountpointIdentity both write
    // this column.
    if (identityAdded.type() != QSqlError::NoError)
        dbLog()->error(QStringLiteral("Unable to add field pnc_mountid to the backup folder table"));

    // 8. Backed-up files.
    const bool hasFiles = tableExistsChecked(QStringLiteral("pnt_fl"), &error, &errorText);
    if (error)
        return checkFailed(QStringLiteral("Unable to execute pnt_fl check query:  ") + errorText);
    if (!hasFiles && !createFileTable())
        return false;

    // 9. Fails harmlessly once the index exists.
    run(QStringLiteral("CREATE INDEX pnt_fl_chksum on pnt_fl (pnc_chksum)"));

    // 10. Upload queue.
    const bool hasQueue = tableExistsChecked(QStringLiteral("pnt_flq"), &error, &errorText);
    if (error)
        return checkFailed(QStringLiteral("Unable to execute pnt_flq check query:  ") + errorText);
    // Only an existing table can hold rows that an earlier run had marked as taken; a table
    // created here is empty and has nothing to release.
    if (hasQueue) {
        Statement release(sqlFor("lfs.relFLq"));
        release.bind(":notacc", false);
        release.bind(":acc", true);
        if (!release.exec())
            return checkFailed(QStringLiteral("Unable to execute pnt_flq release query:  %1").arg(release.errorText()));
    } else if (!createQueueTable()) {
        return false;
    }

    // 11.
    createQueueIndexes();

    // 12. Exclusion rules.
    const bool hasExcludes = tableExistsChecked(QStringLiteral("pnt_excludes"), &error, &errorText);
    if (error)
        return checkFailed(QStringLiteral("Unable to execute pnt_exclude check query:  ") + errorText);
    if (!hasExcludes && !createExcludesTable())
        return false;

    // 13.
    if (!clearUploadQueueUnlocked())
        return checkFailed(QStringLiteral("Error deleting old queues"));
    // The queue has been cleared by now, in new and existing files alike, so queued uploads do not
    // carry over from one run to the next and have to be queued again.
    return true;
}

// Walks through the steps in order, stops at the first statement that fails and returns false,
// which checkSchema turns into an upgrade error. A statement whose column or index exists, or
// whose table is missing, is skipped, so running a step again does no harm.
bool PNDAO::upgradeSchema(const PNVersion &stored, const PNVersion &target)
{
    dbLog()->info(QStringLiteral("Attempting to upgrade from database version ") + stored.toDottedString() +
                  QStringLiteral(" to ") + target.toDottedString());
    const QString from = stored.toDottedString();
    const QString to = target.toDottedString();

    for (const UpgradeStep &step : upgradeSteps()) {
        if (stored.compare(step.version) > 0)
            continue;
        dbLog()->info(QLatin1String(step.start), to);
        for (const UpgradeStatement &statement : step.statements) {
            if (statement.before)
                dbLog()->info(QLatin1String(statement.before), to);
            // A table the file lacks is created whole by the check after the upgrade.
            bool error = false;
            QString errorText;
            // True only when the lookup worked and found nothing. After a failed lookup the table
            // is taken to exist, so the change is tried and a real problem shows up as an error
            // instead of being skipped over.
            const bool tableMissing =
                !tableExistsChecked(QLatin1String(statement.table), &error, &errorText) && !error;
            // A missing table counts as "present" here, which simply means that there is nothing
            // to alter.
            const bool present = tableMissing ||
                                 (statement.column ? columnExists(QLatin1String(statement.table),
                                                                  QLatin1String(statement.column))
                                                   : indexExists(QLatin1String(statement.index)));
            if (present) {
                dbLog()->trace(QStringLiteral("Not patching, already present: %1"), QString::fromLatin1(statement.sql));
            } else {
                QString failure;
                if (!run(QLatin1String(statement.sql), &failure)) {
                    dbLog()->error(QLatin1String(statement.errorText), failure);
                    return false;
                }
            }
            // Logged for skipped statements too, so this line in the log does not prove that the
            // file was changed.
            if (statement.after)
                dbLog()->trace(QLatin1String(statement.after), from, to);
        }
        if (step.success)
            dbLog()->trace(QLatin1String(step.success), from, to);
    }

    // 2.2.2.115: the only step that always checked for its column first.
    bool error = false;
    QString errorText;
    // A failed lookup counts as "exists", so that the patch is tried rather than silently left
    // out. The call stands to the left of || and so sets `error` before it is read.
    const bool hasMountpoints = tableExistsChecked(QStringLiteral("pnt_mpl"), &error, &errorText) || error;
    if (stored.compare(PNVersion(2, 2, 2, 115)) <= 0 && hasMountpoints) {
        // A table made by createMountpointTable has pnc_ip from the start, and adding it again
        // would fail. Both the insert and the update of a backup folder write this column.
        if (columnExists(QStringLiteral("pnt_mpl"), QStringLiteral("pnc_ip"))) {
            dbLog()->trace(QStringLiteral("Not patching mp table. Already has field for 2.2.2.114..."));
        } else {
            dbLog()->info(QStringLiteral("Starting Patch Part 1 / 1 From %1 to %2"), from, to);
            QString error;
            if (!run(QStringLiteral("ALTER TABLE pnt_mpl ADD pnc_ip"), &error)) {
                dbLog()->error(QStringLiteral("DAO.patchError %1"), error);
                return false;
            }
        }
    }
    // Runs at the end of every successful upgrade, whatever version the file came from. Repeating
    // it is harmless, because a row that has its new key no longer matches the old rule.
    return rekeyFolders();
}

bool PNDAO::rekeyFolders()
{
    // Older files keyed every folder by its Latin-1 text, so folders whose names differ only
    // in other characters shared a row. Such rows get the key that tells them apart; the path
    // and name they hold are those of the last folder that wrote the row.
    bool hasTable = false;
    bool error = false;
    QString errorText;
    // If the table is missing or cannot be checked there is nothing to rekey, and the upgrade
    // still succeeds. Only a failure to read the rows makes this method return false.
    hasTable = tableExistsChecked(QStringLiteral("pnt_folder"), &error, &errorText);
    if (error || !hasTable)
        return true;

    // The changes are collected first and written after the SELECT has gone out of scope, so the
    // table is not modified while it is being read.
    QList<QPair<qint64, QString>> rekeyed;
    {
        Statement q(QStringLiteral("SELECT pnc_id, pnc_parentid, pnc_name, pnc_path, pnc_hash FROM pnt_folder"), false);
        if (!q.exec()) {
            dbLog()->error(QStringLiteral("DAO.patchError %1"), q.errorText());
            return false;
        }
        while (q.next()) {
            PNDFolder folder;
            folder.readRecord(q.record());
            const QString path = folder.fullPath();
            // Rebuilds the key by the old rule. Latin-1 cannot hold characters outside its range,
            // so C:/Ж and C:/Я typically both become C:/? and hash to the same value.
            const QString lossyKey = QString::fromLatin1(
                QCryptographicHash::hash(path.toLatin1(), QCryptographicHash::Sha1).toHex());
            const QString key = PNDFolder::pathHash(path);
            // Only rows keyed by the lossy rule change; every other row keeps its key.
            if (key != lossyKey && folder.hash() == lossyKey)
                rekeyed.append({folder.id(), key});
        }
    }
    for (const auto &row : rekeyed) {
        Statement update(QStringLiteral("UPDATE pnt_folder SET pnc_hash = :hash WHERE pnc_id = :id"), false);
        update.bind(":hash", row.second);
        update.bind(":id", row.first);
        // The unique index refuses a new key that another row already has. That row is then logged
        // and keeps its old key, and the remaining ones are still updated.
        if (!update.exec())
            dbLog()->warn(QStringLiteral("Unable to rekey folder %1: %2"), row.first, update.errorText());
    }
    if (!rekeyed.isEmpty())
        dbLog()->info(QStringLiteral("Rekeyed %1 folder rows"), rekeyed.size());
    return true;
}

// Runs its statements in order and returns false at the first failure, in which case the later
// ones are not tried and the exclude cache is not refreshed.
bool PNDAO::patchDatabase()
{
    {
        // Both columns must be NULL for a rule to be deleted. One with only a type or only an
        // active flag stays.
        Statement q(QStringLiteral("delete from pnt_excludes where pnc_type is null and pnc_active is null"), false);
        if (!q.exec()) {
            dbLog()->info(QStringLiteral("Unable to fix invalid db excludes"));
            return false;
        }
    }
    {
        // The limit itself is allowed: 1000000 stays and 1000001 becomes 0. The cast makes the
        // comparison numeric, since a revision held as text, such as '5', could otherwise rank
        // above the number. NULL revisions are not touched, because a comparison with NULL is not
        // true.
        Statement q(QStringLiteral("update pnt_fl set pnc_revision = 0 where CAST(pnc_revision AS INTEGER) > 1000000"),
                    false);
        if (!q.exec()) {
            dbLog()->warn(QStringLiteral("Could not reset invalid revisions"));
            return false;
        }
        if (q.numRowsAffected() > 0)
            dbLog()->trace(QStringLiteral("Reset %1 invalid revision entries"), q.numRowsAffected());
    }
    {
        // SQLite then no longer waits for the disk to confirm its writes, which is faster but can
        // cost data in a power cut. The setting belongs to the connection and is not saved in the
        // file, so it has to be made again after each open.
        Statement q(QStringLiteral("PRAGMA synchronous=OFF"), false);
        if (!q.exec()) {
            dbLog()->warn(QStringLiteral("DAO.CriticalError.Pragma.Synschronous.StillON"));
            return false;
        }
    }
    // Comes after the cleanup above, so that the cache is refreshed without the deleted rules.
    refreshExcludeCache();
    return true;
}
