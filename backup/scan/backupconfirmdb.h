// The device check's own store, db/bcmp.db: one entry per backup folder being checked (state
// and statistics, kept across runs of the program) and the service's file records of a folder
// whose list is too large for memory.
//
// The object is created without parent on the device check's thread and moved to a thread of
// its own before it is opened. Every statement runs on that thread, on a connection opened
// there: the public operations may be called from any thread and, called from another one,
// wait for their result (a queued call). addFiles is the queued slot that stores a batch and
// answers with added(batch). Callers must keep the database's thread running while they call
// it. Operations report failure by their result and leave the reason in errorText().
#pragma once

#include "backupconfirmentry.h"

#include <QList>
#include <QObject>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

class QSqlQuery;

class BackupConfirmDb : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kConnectionName = "BCMP";
    static constexpr const char *kFileName = "/db/bcmp.db";

    // Answers of lookupPath.
    enum Lookup { LookupFailed = 0, Present = 1, PresentDeleted = 2, Absent = 3 };

    explicit BackupConfirmDb(const QString &dataFolder, QObject *parent = nullptr);
    ~BackupConfirmDb() override;

    bool open();
    bool isOpen() const;
    // Closes and drops the connection; always true.
    bool close();
    bool clearFiles();
    bool beginTransaction();
    bool endTransaction();
    // In row order; empty on failure.
    QList<PFTP::BackupConfirmEntry> entries();
    // The first entry of the folder; the empty entry (state "INVALID") when there is none or
    // the query failed (then with the SQL error in its error text).
    PFTP::BackupConfirmEntry entryForMountpoint(int mountpointId);
    // The entry's row id becomes the new row's.
    bool insertEntry(PFTP::BackupConfirmEntry &entry);
    // False with "No such mp" unless exactly one row changed.
    bool updateEntry(const PFTP::BackupConfirmEntry &entry);
    bool removeEntry(const PFTP::BackupConfirmEntry &entry);
    bool insertFile(const ConfirmFile &file, int batch);
    Lookup lookupPath(const QString &remotePath);
    // One answer per path, in order: many lookups for one crossing of threads.
    QVector<int> lookupPaths(const QStringList &remotePaths);

    QString errorText() const;
    QString filePath() const { return m_filePath; }

signals:
    void added(int batch);
    void filesCleared(bool ok);
    // The answers of lookupPathsAndAnswer, one per path in order, with the caller's ticket.
    void pathsLookedUp(quint64 ticket, QVector<int> answers);

public slots:
    // Stores the batch in one transaction; a failed insert is logged and the rest go on.
    // added(batch) follows in any case.
    void addFiles(QList<ConfirmFile> files, int batch);
    // clearFiles() for a caller that must not wait for it (a million rows take a while);
    // filesCleared(ok) follows.
    void clearFilesAndAnswer();
    // lookupPaths() for a caller that must not wait for it; pathsLookedUp(ticket, ...) follows.
    void lookupPathsAndAnswer(QStringList remotePaths, quint64 ticket);

private:
    // Runs `work` on the database's thread and waits for it.
    void onOwnThread(const std::function<void()> &work) const;
    bool execute(const QString &sql);
    bool openHere();
    void closeHere();
    bool fail(const QString &text);
    bool prepareFileInsert(QSqlQuery &q);
    bool insertPrepared(QSqlQuery &q, const ConfirmFile &file, int batch);
    bool prepareLookup(QSqlQuery &q);
    Lookup lookupPrepared(QSqlQuery &q, const QString &remotePath);

    QString m_filePath;
    QSqlDatabase m_db;
    bool m_open = false;
    QString m_errorText;
};
