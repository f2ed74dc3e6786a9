/*
 * Reads a backup folder's row into a value, with fallbacks for columns that the record lacks. The
 * record constructor starts from the class defaults and hands over to readRecord, which can also
 * be called again on a live object. The last completion date is held together with a flag that
 * tells whether it is set.
 */
#include "pnmpl.h"

#include <QSqlField>
#include <QSqlRecord>
#include <QVariant>

namespace {

// The value of a column, or `fallback` when the record has no such column.
QVariant column(const QSqlRecord &record, const char *name, const QVariant &fallback)
{
    const int index = record.indexOf(QLatin1String(name));
    // The fallback covers an absent column only; a null value is returned as null and converts to
    // 0, false or an empty string.
    return index < 0 ? fallback : record.value(index);
}

}

PNMPL::PNMPL() = default;

PNMPL::PNMPL(const QString &name, const QString &path, const QString &device)
    : m_name(name), m_path(path), m_device(device)
{
}

PNMPL::PNMPL(const QSqlRecord &record)
{
    readRecord(record);
}

void PNMPL::readRecord(const QSqlRecord &record)
{
    m_id = column(record, "pnc_id", qint64(-1)).toLongLong();
    m_name = column(record, "pnc_name", QString()).toString();
    m_path = column(record, "pnc_path", QString()).toString();
    m_device = column(record, "pnc_device", QString()).toString();
    m_files = column(record, "pnc_files", qint64(-1)).toLongLong();
    m_size = column(record, "pnc_size", qint64(-1)).toLongLong();
    m_synced = column(record, "pnc_synced", false).toBool();
    m_status = column(record, "pnc_status", false).toBool();
    m_type = column(record, "pnc_type", QStringLiteral("normal")).toString();
    m_interval = column(record, "pnc_interval", qint64(0)).toLongLong();
    m_unsynchedfiles = column(record, "pnc_unsynchedfiles", qint64(-1)).toLongLong();
    m_unsynchedbytes = column(record, "pnc_unsynchedbytes", qint64(-1)).toLongLong();
    // No fallback here: without the column the date held before stays.
    const int completed = record.indexOf(QLatin1String("pnc_lastcompleted"));
    if (completed >= 0)
        m_lastcompleted = record.value(completed).toDateTime();
    m_ip = column(record, "pnc_ip", QStringLiteral("ERROR")).toString();
    m_mountIdentity = column(record, "pnc_mountid", QString()).toString();
    if (m_lastcompleted.isValid())
        m_hasLastCompleted = true;
}

bool PNMPL::isValid() const
{
    // The id is not looked at, so a folder that has no row yet, with id -1, can be valid.
    return !m_name.isEmpty() && !m_path.isEmpty() && !m_device.isEmpty();
}

void PNMPL::setLastCompleted(const QDateTime &when)
{
    m_lastcompleted = when;
    m_hasLastCompleted = when.isValid();
}
