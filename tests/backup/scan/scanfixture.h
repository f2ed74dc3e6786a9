// What the scanner and scan manager tests share: a real file tree under the test's folder (its
// path holds a space), a backup database with one backup folder row, the upload queue side as
// a recording fake, and the rows as the sqlite3 command line prints them.
#pragma once

#include "../db/dbfixture.h"

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "scanuploadqueue.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <functional>
#include <memory>

namespace scantest {

// Every call the scan makes, as "queue ADD name", "start", "count bytes", "finish", "abort",
// "unchanged files bytes". `onCall` runs after each is recorded (faults are injected there).
class RecordingQueue : public PScanUploadQueue
{
public:
    bool queueFile(PNFLq file) override
    {
        record(QStringLiteral("queue %1 %2").arg(file.cmd(), file.name()));
        return true;
    }
    void startCountFiles(qint64) override { record(QStringLiteral("start")); }
    void countFile(qint64, qint64 bytes) override { record(QStringLiteral("count %1").arg(bytes)); }
    void finishCountFiles(qint64) override { record(QStringLiteral("finish")); }
    void abortCountFiles(qint64) override { record(QStringLiteral("abort")); }
    void countUnchangedFile(qint64, qint64 files, qint64 bytes) override
    {
        record(QStringLiteral("unchanged %1 %2").arg(files).arg(bytes));
    }

    QStringList calls;
    std::function<void(const QString &)> onCall;

private:
    void record(const QString &call)
    {
        calls.append(call);
        if (onCall)
            onCall(call);
    }
};

// Writes a file of `bytes` bytes with the given modification time (seconds since 1970).
inline bool writeFile(const QString &path, int bytes, qint64 modified = 1600000000)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.write(QByteArray(bytes, 'x'));
    file.close();
    if (!file.open(QIODevice::ReadWrite))
        return false;
    const bool ok = file.setFileTime(QDateTime::fromSecsSinceEpoch(modified), QFileDevice::FileModificationTime);
    file.close();
    return ok;
}

class Fixture
{
public:
    // A fresh database and an empty tree with its pnt_mpl row, and a copy of its managed
    // mountpoint for the scanner to read the id and name from (the master is the queue's).
    // `statements` replaces the statements file the store reads.
    bool setUp(const QString &statements = QString())
    {
        m_db = std::make_unique<dbtest::Fixture>();
        if (!statements.isEmpty())
            PNDAO::setStatementsFile(statements);
        if (!PNDAO::init()) {
            qWarning("database did not open: %s", qPrintable(PNDAO::initErrorText()));
            return false;
        }
        return addFolder(QStringLiteral("Docs"));
    }
    bool addFolder(const QString &name)
    {
        m_root = testTempRoot() + QStringLiteral("/tree %1/").arg(++m_trees) + name;
        QDir(m_root).removeRecursively();
        if (!QDir().mkpath(m_root))
            return false;
        PNMPL row(name, m_root, QStringLiteral("My PC"));
        if (!PNDAO::insertMountpoint(row)) {
            qWarning("backup folder row not stored");
            return false;
        }
        m_master = std::make_unique<PManagedMountpoint>(row.id(), name, m_root);
        m_mountpointId = row.id();
        return true;
    }
    void tearDown()
    {
        m_master.reset();
        m_db.reset();
    }

    QString root() const { return m_root; }
    QString path(const QString &relative) const { return m_root + QLatin1Char('/') + relative; }
    PManagedMountpoint *mountpoint() const { return m_master.get(); }
    qint64 mountpointId() const { return m_mountpointId; }
    QString dbFile() const { return m_db->dbFile(); }
    QString query(const QString &sql) const { return m_db->query(sql); }
    // Every row of the tables a scan writes, for comparing one state with another.
    QString dump() const
    {
        return query(QStringLiteral("select * from pnt_fl order by pnc_id; select * from pnt_flq order by pnc_id; "
                                    "select * from pnt_folder order by pnc_id; select * from pnt_mpl;"));
    }
    // As if every file had been uploaded: revision 1 and a checksum, the queue empty.
    bool markUploaded() const
    {
        bool ok = false;
        dbtest::sqlite(dbFile(),
                       QStringLiteral("update pnt_fl set pnc_revision = 1, pnc_chksum = 'c0ffee'; delete from pnt_flq;"),
                       &ok);
        return ok;
    }

private:
    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<PManagedMountpoint> m_master;
    QString m_root;
    qint64 m_mountpointId = -1;
    int m_trees = 0;
};

}
