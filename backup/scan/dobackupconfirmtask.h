// The device check the service assigns as "DEVICE_CHECK": for every backup folder of this
// computer it compares the service's list of backed-up files with the local rows, sets the
// files the service lacks (or holds as deleted) back for upload, and reports the counts per
// folder once every folder is checked. Progress per folder lives in db/bcmp.db, so a check
// that did not finish goes on in a later run where it left off.
//
//   _start ─ records of an earlier run cleared on the database's thread
//          ─ GetInfo (folder names) ─ one folder check per folder not yet "COMPLETED"
//          ─ report (only when all are "COMPLETED"; then bcmp.db is deleted)
//
// Created by the server-task chain's factory as the chain's child, on its thread (the GUI
// thread); completed() comes once. The database runs on a thread of its own, which the task
// owns: destroying the task closes the database there and ends the thread.
#pragma once

#include "backupconfirmentry.h"
#include "pftptask.h"
#include "pnmpl.h"

#include <QList>

#include <memory>

class BackupConfirmDb;
class QThread;

namespace PFTP {

class DoBackupConfirmTask : public PftpTask
{
    Q_OBJECT

public:
    using MountpointEntry = BackupConfirmEntry;
    using MountpointStats = BackupConfirmStats;

    // How long the destruction waits for the database's thread to end.
    static constexpr int kThreadStopTimeoutMs = 10000;

    DoBackupConfirmTask(const QString &token, QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~DoBackupConfirmTask() override;

    bool start() override;
    QString name() const override;
    bool handleChild(PftpTask *child) override;

    BackupConfirmDb *database() const { return m_database.get(); }

    // The row of the server-assigned task table that creates this task.
    static void registerClientTask();

private slots:
    void _start();
    void _cleared(bool ok);

private:
    void stopDatabase();

    int m_folderCount = 0;
    QList<PNMPL> m_folders;
    std::unique_ptr<BackupConfirmDb> m_database;
    std::unique_ptr<QThread> m_thread;
    QList<PftpTask *> m_steps;
};

// Tells the service which backup folders exist.
class DoBackupConfirmGetInfo : public PftpTask
{
    Q_OBJECT

public:
    DoBackupConfirmGetInfo(const QList<PNMPL> &folders, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("DBCGI"); }

private slots:
    void _finished();

private:
    QList<PNMPL> m_folders;
};

// Posts the statistics of every folder, once every folder is checked.
class DoBackupConfirmReportTask : public PftpTask
{
    Q_OBJECT

public:
    DoBackupConfirmReportTask(BackupConfirmDb *database, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("BCReportStatsTask"); }

private slots:
    void _finished();

private:
    BackupConfirmDb *m_database;
};

// {"username": the task layer's user, "device": this device, "mountpoints": items}, compact.
QByteArray deviceCheckJson(const QJsonArray &mountpoints);

}
