// Deleting a backup folder: the engine components let go of it, the service deletes it
// (with retries, and a restart after new credentials), then its local rows, queued
// uploads and exclusion rules go.
#pragma once

#include "pftptask.h"

#include <QList>
#include <QStringList>
#include <QTimer>

namespace PFTP {

// What the deletion needs of the backup database, the exclusion list, the scheduler and
// the three engine components, which all sit above the service client; the controller
// supplies it.
class MountpointDeletionStore
{
public:
    struct Row
    {
        bool valid = false;
        qint64 id = -1;
        QString name;
        QString path;
    };
    enum TreeResult { TreeFailed = -1, NoTree = 0, TreeRemoved = 1 };

    virtual ~MountpointDeletionStore() = default;
    virtual Row mountpointByName(const QString &name) = 0;
    virtual TreeResult removeFolderTree(const QString &path) = 0;
    virtual bool removeQueuedFiles(qint64 id) = 0;
    virtual bool removeFiles(qint64 id) = 0;
    virtual bool removeMountpoint(qint64 id) = 0;
    // Values of the exclusion rows of type "path".
    virtual QStringList pathExclusions() = 0;
    virtual void removePendingExclusion(const QString &path) = 0;
    virtual void commitExclusions() = 0;
    virtual void mountpointDeleted(const QString &name, const QString &path) = 0;
    // Scan manager, upload queue manager and uploader: each has the slot
    // deleteMountpointRequest(QString) and the signal deleteMountPointConfirm(QString,bool).
    virtual QList<QObject *> components() = 0;
};
void setMountpointDeletionStore(MountpointDeletionStore *store);

struct DeleteMountpointTiming
{
    int startDelayMs = 1200;
    int retryDelayMs = 2000;
    // A component that never confirms must not hold the deletion for ever.
    int confirmTimeoutMs = 60000;
};
void setDeleteMountpointTiming(const DeleteMountpointTiming &timing);

class DeleteMountpointPrepareComponentsTask : public PftpTask
{
    Q_OBJECT

public:
    explicit DeleteMountpointPrepareComponentsTask(const QString &folderName, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("DeleteMountpointPrepareComponentsTask"); }
    bool isSane() const override { return true; }

public slots:
    void deleteMountPointConfirm(const QString &name, bool flag);

private slots:
    void timedOut();

private:
    QString m_folderName;
    int m_awaited = 3;
    QList<QObject *> m_components;
    QTimer m_timeout;
};

class DeleteMountpointRemoteTask : public PftpTask
{
    Q_OBJECT

public:
    static constexpr int kAttempts = 4;

    DeleteMountpointRemoteTask(const QString &deviceName, const QString &folderName, QNetworkAccessManager *manager,
                               QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("DeleteMountRemoteTask"); }

private slots:
    void _delayed_start();
    void _finished();
    void retry();

private:
    QString m_deviceName;
    QString m_folderName;
    int m_attempts = 0;
};

class DeleteMountpointFinishTask : public PftpTask
{
    Q_OBJECT

public:
    explicit DeleteMountpointFinishTask(const QString &folderName, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("DeleteMountpointFinishTask"); }
    bool isSane() const override { return true; }

private slots:
    void perform();

private:
    QString m_folderName;
};

class DeleteMountpointTask : public PftpTask
{
    Q_OBJECT

public:
    DeleteMountpointTask(const QString &deviceName, const QString &folderName, const QString &folderPath,
                         QNetworkAccessManager *manager, QObject *parent = nullptr);
    bool start() override;
    QString name() const override { return QStringLiteral("DeleteMountTask"); }
    bool handleChild(PftpTask *child) override;

private:
    QString m_deviceName;
    QString m_folderName;
    QString m_folderPath;
};

}
