/*
 * Fills the entry from a query row by column name, so column order does not matter.
 */
#include "backupconfirmdbfile.h"

#include <QSqlRecord>
#include <QVariant>

BackupConfirmDbFile::BackupConfirmDbFile(const QSqlRecord &record)
{
    // indexOf gives -1 for an absent column, and that field then keeps its default.
    const int idIndex = record.indexOf(QLatin1String("pnc_id"));
    const int nameIndex = record.indexOf(QLatin1String("pnc_name"));
    const int pathIndex = record.indexOf(QLatin1String("pnc_path"));
    const int checksumIndex = record.indexOf(QLatin1String("pnc_chksum"));
    const int sizeIndex = record.indexOf(QLatin1String("pnc_size"));
    if (idIndex >= 0)
        id = record.value(idIndex).toInt();
    // Needs both columns: "/home/a" and "b.txt" give "/home/a/b.txt".
    if (nameIndex >= 0 && pathIndex >= 0)
        path = record.value(pathIndex).toString() + QLatin1Char('/') + record.value(nameIndex).toString();
    if (checksumIndex >= 0)
        checksum = record.value(checksumIndex).toString();
    if (sizeIndex >= 0)
        size = record.value(sizeIndex).toLongLong();
}
