/*
 * Converts folder entries between database rows, in-memory values and the JSON report. The
 * statistics share one text column: toText() writes the seven numbers and fromText() reads them
 * back by position, so both must change together.
 */
#include "backupconfirmentry.h"

#include <QSqlRecord>
#include <QStringList>
#include <QVariant>

namespace PFTP {

// For example, 2 missing files of 300 bytes out of 10 with 5000 bytes, checked in 40 ms, give
// "2;300;0;0;10;5000;40".
QString BackupConfirmStats::toText() const
{
    return QStringLiteral("%1;%2;%3;%4;%5;%6;%7")
        .arg(missing)
        .arg(missingbytes)
        .arg(deleted)
        .arg(deletedbytes)
        .arg(total)
        .arg(totalbytes)
        .arg(elapsed);
}

BackupConfirmStats BackupConfirmStats::fromText(const QString &text)
{
    BackupConfirmStats stats;
    const QStringList parts = text.split(QLatin1Char(';'));
    // An empty text splits into one empty part, so a row without statistics also reads as zeros.
    if (parts.size() != 7)
        return stats;
    stats.missing = parts.at(0).toInt();
    stats.missingbytes = parts.at(1).toLongLong();
    stats.deleted = parts.at(2).toInt();
    stats.deletedbytes = parts.at(3).toLongLong();
    stats.total = parts.at(4).toInt();
    stats.totalbytes = parts.at(5).toLongLong();
    stats.elapsed = parts.at(6).toInt();
    return stats;
}

QJsonObject BackupConfirmStats::toJson() const
{
    // Strings keep large byte totals exact; a JSON number read as a double is exact only up to
    // 2^53.
    return {{QStringLiteral("total"), QString::number(total)},
            {QStringLiteral("totalbytes"), QString::number(totalbytes)},
            {QStringLiteral("deleted"), QString::number(deleted)},
            {QStringLiteral("deletedbytes"), QString::number(deletedbytes)},
            {QStringLiteral("missing"), QString::number(missing)},
            {QStringLiteral("missingbytes"), QString::number(missingbytes)},
            {QStringLiteral("elapsed"), QString::number(elapsed)}};
}

// rowId stays 0 until insertEntry assigns one.
BackupConfirmEntry::BackupConfirmEntry(int mountpointId, const QString &name, const QString &path)
    : mountpointId(mountpointId), name(name), path(path), state(QLatin1String(kInitial))
{
}

BackupConfirmEntry::BackupConfirmEntry(const QSqlRecord &record)
{
    auto field = [&record](const char *column) { return record.value(QLatin1String(column)); };
    if (record.contains(QStringLiteral("pnc_id")))
        rowId = field("pnc_id").toInt();
    if (record.contains(QStringLiteral("pnc_mplid")))
        mountpointId = field("pnc_mplid").toInt();
    if (record.contains(QStringLiteral("pnc_name")))
        name = field("pnc_name").toString();
    if (record.contains(QStringLiteral("pnc_path")))
        path = field("pnc_path").toString();
    // Without the check, a missing column would turn the default "INVALID" into an empty state.
    if (record.contains(QStringLiteral("pnc_state")))
        state = field("pnc_state").toString();
    if (record.contains(QStringLiteral("pnc_stats")))
        stats = BackupConfirmStats::fromText(field("pnc_stats").toString());
}

QJsonObject BackupConfirmEntry::reportItem() const
{
    return {{QStringLiteral("Name"), name}, {QStringLiteral("Stats"), stats.toJson()}};
}

}
