// Path keys of the file and folder rows: the upgrade of keys that older versions wrote, and
// the filter that tells whether a row may hold a path in another letter case.
#include "psyncdatabase.h"

#include "plog.h"
#include "sqliteschema.h"

#include <QSqlError>
#include <QVariant>

#include <vector>

namespace PDao {

namespace {

// The file's user_version once its keys are the ones syncPathHash and syncRemotePathHash
// give now (UTF-8 bytes, letter case kept). 0: the older keys (the local key lower-cased,
// Latin-1 bytes for Latin-1 paths).
constexpr int kPathKeyVersion = 1;

struct KeyedRow
{
    qint64 id;
    QString localPath;
    QString remotePath;
};

}

bool PSyncDatabase::upgradePathKeys()
{
    QSqlQuery version(m_db);
    if (!version.exec(QStringLiteral("PRAGMA user_version")) || !version.next()) {
        syncDbLog()->error("Unable to read the version of the path keys %1", version.lastError().text());
        return false;
    }
    const int stored = version.value(0).toInt();
    version.finish();
    if (stored >= kPathKeyVersion)
        return true;

    int rekeyed = 0;
    for (const QString &table : {QStringLiteral("pnt_files"), QStringLiteral("pnt_folders")}) {
        // A table of a version without these columns holds no keys to upgrade.
        bool hasColumns = true;
        for (const char *column : {"pnc_localpath", "pnc_localhash", "pnc_remotepath", "pnc_remotehash"}) {
            bool error = false;
            hasColumns = hasColumns && tableHasColumn(table, QLatin1String(column), m_db, &error) && !error;
        }
        if (!hasColumns)
            continue;
        // First every key out of the way, so that no new key meets an old one of another
        // row in the unique indexes while the rows are rewritten one by one.
        QSqlQuery clear(m_db);
        const QString aside = QStringLiteral("UPDATE %1 SET pnc_localhash = 'rekey:' || pnc_id, pnc_remotehash = "
                                             "'rekey:' || pnc_id WHERE pnc_localpath IS NOT NULL AND "
                                             "pnc_localpath != ''")
                                  .arg(table);
        if (!clear.exec(aside)) {
            syncDbLog()->error("Unable to upgrade the path keys of %1: %2", table,
                               clear.lastError().text());
            return false;
        }
        QSqlQuery rows(m_db);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT pnc_id, pnc_localpath, pnc_remotepath FROM %1 WHERE pnc_localpath IS "
                                      "NOT NULL AND pnc_localpath != ''")
                           .arg(table))) {
            syncDbLog()->error("Unable to read the rows of %1 for their path keys: %2", table,
                               rows.lastError().text());
            return false;
        }
        std::vector<KeyedRow> keyed;
        while (rows.next())
            keyed.push_back({rows.value(0).toLongLong(), rows.value(1).toString(), rows.value(2).toString()});
        rows.finish();
        QSqlQuery update(m_db);
        update.prepare(QStringLiteral("UPDATE %1 SET pnc_localhash = :local, pnc_remotehash = :remote WHERE pnc_id = :id")
                           .arg(table));
        for (const KeyedRow &row : keyed) {
            update.bindValue(QStringLiteral(":local"), PSync::syncPathHash(row.localPath));
            update.bindValue(QStringLiteral(":remote"), PSync::syncRemotePathHash(row.remotePath));
            update.bindValue(QStringLiteral(":id"), row.id);
            // A row that cannot take its key keeps the placeholder: no look-up finds it, and
            // the next confirmation treats its item as new; the other rows go on.
            if (!update.exec())
                syncDbLog()->error("Unable to upgrade the path key of %1 in %2: %3", row.localPath,
                                   table, update.lastError().text());
            else
                ++rekeyed;
        }
    }
    QSqlQuery mark(m_db);
    if (!mark.exec(QStringLiteral("PRAGMA user_version = %1").arg(kPathKeyVersion))) {
        syncDbLog()->error("Unable to store the version of the path keys %1", mark.lastError().text());
        return false;
    }
    if (rekeyed > 0)
        syncDbLog()->info("Upgraded the path keys of %1 rows", rekeyed);
    return true;
}

void PSyncDatabase::noteCaseVariant(const QString &localPath)
{
    if (m_caseFilterBuilt && !localPath.isEmpty())
        m_caseFilter.insert(PSync::syncCaseFoldedDigest(localPath));
}

bool PSyncDatabase::mayHoldCaseVariant(const QString &localPath)
{
    if (!m_caseFilterBuilt) {
        QSqlQuery rows(m_db);
        rows.setForwardOnly(true);
        if (!rows.exec(QStringLiteral("SELECT pnc_localpath FROM pnt_files UNION ALL SELECT pnc_localpath FROM "
                                      "pnt_folders"))) {
            // Without the filter every path may have a twin: the callers look closer.
            syncDbLog()->error("Unable to read the local paths %1", rows.lastError().text());
            return true;
        }
        while (rows.next())
            m_caseFilter.insert(PSync::syncCaseFoldedDigest(rows.value(0).toString()));
        m_caseFilterBuilt = true;
    }
    return m_caseFilter.contains(PSync::syncCaseFoldedDigest(localPath));
}

}
