// The start-up task list that the controller runs one task at a time: the update check,
// the account check (server key, partner links and, once set up, the user record), the
// local check of the backup folders and the server-assigned client tasks.
#pragma once

#include "peltolinks.h"
#include "pftptask.h"
#include "updatestate.h"

#include <QList>
#include <QVariant>

namespace Pelto {
class ClientUpdater;
}

namespace PFTP {

// One backup-folder row as the local check sees it.
struct MountpointRow
{
    QString name;
    QString path;
    QString type;
    QString ip;
    QVariant handle; // the owner's own row, handed back to update()
};

// What the local check needs of the backup database and the upload queue, which sit
// above the service client; the controller supplies it.
class LocalMountpoints
{
public:
    virtual ~LocalMountpoints() = default;
    virtual QList<MountpointRow> all() = 0;
    virtual bool update(const MountpointRow &row) = 0;
    virtual void loadIntoUploadQueue() = 0;
};
void setLocalMountpoints(LocalMountpoints *mountpoints);

QList<PftpTask *> startupTasks(QNetworkAccessManager *manager);

class UpdateTask : public PftpTask
{
    Q_OBJECT

public:
    UpdateTask(bool updatesEnabled, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("UpdateTask"); }
    Pelto::ClientUpdater *updater() const { return m_updater; }

public slots:
    void updateCheckCompleted(Pelto::UpdateState state);

private slots:
    // An update that cannot be installed must not hold the start-up run.
    void updateFailed(const QString &reason);

private:
    bool m_updatesEnabled;
    Pelto::ClientUpdater *m_updater;
};

class GetKeyTask : public PftpTask
{
    Q_OBJECT

public:
    explicit GetKeyTask(QNetworkAccessManager *manager, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("GetKeyTask"); }

private slots:
    void finishedNetwork();
};

class GetUserTask : public PftpTask
{
    Q_OBJECT

public:
    explicit GetUserTask(QNetworkAccessManager *manager, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("GetUserTask"); }
    bool isLocked() const { return m_locked; }
    // The HTTP status of a failed fetch (0 when none).
    int failedStatus() const { return m_failedStatus; }

protected:
    void restartWithNewCredentials() override;

private slots:
    void finishedNetwork();

private:
    bool m_locked = false;
    int m_failedStatus = 0;
};

class StartupCheckAccountTask : public PftpTask
{
    Q_OBJECT

public:
    explicit StartupCheckAccountTask(QNetworkAccessManager *manager, QObject *parent = nullptr);

    // Each run starts with cleared outcome and locked flags, so the run after an unlock
    // completes like the first.
    bool start() override;
    QString name() const override { return QStringLiteral("StartupCheck"); }
    bool handleChild(PftpTask *child) override;
    bool isLocked() const { return m_locked; }

signals:
    // For the tray.
    void linksReceived(PeltoLinks links);

private:
    bool m_locked = false;
};

class LoadMountpointInfo : public PftpTask
{
    Q_OBJECT

public:
    explicit LoadMountpointInfo(QNetworkAccessManager *manager, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("LocalBackupMaintananceTask"); }
};

}
