// What the local service holds in a user's sync folder, read from its store by the sqlite3
// command line, and what a local file holds, by the coreutils md5sum: independent readers of
// both ends of a sync.
#pragma once

#include "localservice.h"
#include "sqlitecli.h"

#include <QDebug>
#include <QProcess>
#include <QStringList>

// The file's content digest as md5sum prints it; empty when the tool did not answer.
inline QString md5sumOf(const QString &path)
{
    QProcess tool;
    tool.start(QStringLiteral("md5sum"), {path});
    if (!tool.waitForFinished(30000))
        return {};
    return QString::fromLatin1(tool.readAllStandardOutput().left(32));
}

// One "relative/path md5" line per file of the user's sync folder on the service, sorted.
inline QStringList serviceSyncFiles(const LocalService &service, const QString &user)
{
    QString name = user;
    name.replace(QLatin1Char('\''), QStringLiteral("''"));
    bool ok = false;
    const QString out = sqliteCli(
        service.dataDir() + QStringLiteral("/service.db"),
        QStringLiteral("SELECT CASE e.dir WHEN '' THEN '' ELSE e.dir || '/' END || e.name || ' ' || r.md5 "
                       "FROM entries e JOIN revisions r ON r.id = e.current_rev "
                       "JOIN mountpoints m ON m.id = e.mountpoint_id JOIN devices d ON d.id = m.device_id "
                       "JOIN users u ON u.id = d.user_id "
                       "WHERE u.name = '%1' AND d.name = 'Pelto' AND m.name = 'Sync' "
                       "AND e.is_folder = 0 AND e.deleted = 0 ORDER BY 1;")
            .arg(name),
        &ok);
    if (!ok) {
        qWarning() << "cannot read the service's store:" << out;
        return {QStringLiteral("<unreadable>")};
    }
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

// One "relative/path" line per item of the user's sync folder on the service, folders with a
// trailing "/", sorted: the live ones, or those the service keeps as deleted.
inline QStringList serviceSyncItems(const LocalService &service, const QString &user, bool deleted)
{
    QString name = user;
    name.replace(QLatin1Char('\''), QStringLiteral("''"));
    bool ok = false;
    const QString out = sqliteCli(
        service.dataDir() + QStringLiteral("/service.db"),
        QStringLiteral("SELECT CASE e.dir WHEN '' THEN '' ELSE e.dir || '/' END || e.name "
                       "|| CASE e.is_folder WHEN 0 THEN '' ELSE '/' END "
                       "FROM entries e JOIN mountpoints m ON m.id = e.mountpoint_id "
                       "JOIN devices d ON d.id = m.device_id JOIN users u ON u.id = d.user_id "
                       "WHERE u.name = '%1' AND d.name = 'Pelto' AND m.name = 'Sync' AND e.name != '' "
                       "AND e.deleted %2 0 ORDER BY 1;")
            .arg(name, deleted ? QStringLiteral("!=") : QStringLiteral("="))
        , &ok);
    if (!ok) {
        qWarning() << "cannot read the service's store:" << out;
        return {QStringLiteral("<unreadable>")};
    }
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}
