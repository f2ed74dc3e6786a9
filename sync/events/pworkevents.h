// The sync events that carry out remote changes, uploads and confirmations. This build does
// not do their work yet: each one records what it was given and completes when its owner
// says so (finish), with the outcome it is told. Upload and download events made by the
// blocked index for a retry report each of their files back to the index when they finish.
// What they hold answers the sync controller's questions (covered paths, rename hints,
// merged files) as the working events will.
#pragma once

#include "pabstractevent.h"

#include "pdlq.h"
#include "pnflq.h"
#include "pnotification.h"

#include <QFileInfo>
#include <QList>

namespace PSync {

// Base of the recording events: start() only marks the event started.
class PRecordedEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    using PAbstractEvent::PAbstractEvent;

    bool start() override;
    // Completes the event (queued) with the outcome; nothing before start or a second time.
    virtual void finish(bool succeeded);
    bool isFinished() const { return m_finished; }

private:
    bool m_finished = false;
};

// An event about one server change.
class PNotificationEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PNotificationEvent(const PNote::PNotification &notification);
    PNotificationEvent(const QUuid &uuid, const QString &remotePath);

    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    QString remotePath() const { return m_remotePath; }
    QList<PNote::PNotification> notifications() const { return m_notifications; }

protected:
    QList<PNote::PNotification> m_notifications;

private:
    QUuid m_uuid;
    QString m_remotePath;
};

// An event that carries the server position it was made for.
class PUuidEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PUuidEvent(const QUuid &uuid) : m_uuid(uuid) {}
    QUuid uuid() const override { return m_uuid; }

private:
    QUuid m_uuid;
};

class PInitialDownloadEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PInitialDownloadEvent(const QString &subscriptionUuid) : PUuidEvent(QUuid(subscriptionUuid)) {}

    QString description() const override { return QStringLiteral("INITIAL DOWNLOAD %1").arg(uuid().toString()); }
    int type() const override { return InitialDownload; }
    bool isLocalOrigin() const override { return false; }
};

// The full confirmation of the three views up to the uuid.
class PConfirmStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM %1").arg(uuid().toString()); }
    int type() const override { return Confirm; }
    bool isLocalOrigin() const override { return false; }
};

class PConfirmLocalStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmLocalStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM LOCAL %1").arg(uuid().toString()); }
    int type() const override { return LocalConfirm; }
};

class PDownloadEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PDownloadEvent(const PNote::PNotification &notification);
    // A retry of blocked downloads when blockedRetry is set.
    explicit PDownloadEvent(bool blockedRetry);

    QString description() const override;
    int type() const override { return Download; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    // An item (by its local path) lies strictly below the path.
    bool coversPathsBelow(const QString &path) const override;
    // Taken while the event runs and covers the old path: kept for its items.
    bool takeRenameHint(const QString &oldPath, const QString &newPath) override;
    bool skipItemsBelow(const QString &localPath) override;
    QList<QPair<QString, QString>> renameHints() const { return m_renameHints; }

    // A further file for a waiting event.
    void addNotification(const PNote::PNotification &notification);
    void addItem(PDLq item) { m_items.append(item); }
    QList<PDLq> items() const { return m_items; }
    QList<PNote::PNotification> notifications() const { return m_notifications; }
    // The download queue the event posts its items to.
    QString queueId() const { return m_queueId; }
    int itemCount() const { return m_items.size() + m_notifications.size(); }
    bool isBlockedRetry() const { return m_blockedRetry; }
    bool retryAsRestore() const { return m_retryAsRestore; }
    QString retryPath() const { return m_retryPath; }
    void setRetryAsRestore(const QString &remotePath);

    // A blocked retry reports every item with the outcome: by its remote path, and by its
    // local path when the index holds nothing under the remote one.
    void finish(bool succeeded) override;

private:
    QList<PNote::PNotification> m_notifications;
    QList<PDLq> m_items;
    QList<QPair<QString, QString>> m_renameHints;
    QString m_queueId;
    QUuid m_uuid;
    bool m_blockedRetry = false;
    bool m_retryAsRestore = false;
    QString m_retryPath;
};

class PUploadEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PUploadEvent(const QFileInfo &file);
    // A retry of blocked uploads when blockedRetry is set.
    explicit PUploadEvent(bool blockedRetry);

    QString description() const override;
    int type() const override { return Upload; }
    // A file it still uploads, or a folder that holds one.
    bool coversPath(const QString &path) const override;

    // Adds a file before the event starts; false once started and for a file it holds.
    bool mergeFile(const QFileInfo &file);
    // Uploads its files even when the database says they are unchanged on disk.
    void setForced(bool forced) { m_forced = forced; }
    bool isForced() const { return m_forced; }
    bool isBlockedRetry() const { return m_blockedRetry; }
    int fileCount() const { return m_files.size(); }
    int pendingFileCount() const { return m_pending.size(); }
    // The files that did not complete.
    QList<PNFLq> remainingFiles() const;
    QStringList filePaths() const;
    // One file completed before the event's end (the rest may still fail).
    void markFileDone(const QString &path) { m_pending.removeAll(path); }

    // Every file counts as done with the outcome; a blocked retry reports each to the index.
    void finish(bool succeeded) override;

private:
    QList<QFileInfo> m_files;
    QStringList m_pending;
    bool m_blockedRetry = false;
    bool m_forced = false;
};

class PDeletePathEvent : public PNotificationEvent
{
    Q_OBJECT
public:
    using PNotificationEvent::PNotificationEvent;
    QString description() const override { return QStringLiteral("DELETE PATH %1").arg(remotePath()); }
    int type() const override { return DeletePath; }
};

class PRestoreEvent : public PNotificationEvent
{
    Q_OBJECT
public:
    using PNotificationEvent::PNotificationEvent;
    QString description() const override { return QStringLiteral("RESTORE %1").arg(remotePath()); }
    int type() const override { return Restore; }
};

class PRemoteFolderAdded : public PNotificationEvent
{
    Q_OBJECT
public:
    explicit PRemoteFolderAdded(const PNote::PNotification &notification) : PNotificationEvent(notification) {}
    QString description() const override { return QStringLiteral("REMOTE FOLDER ADDED %1").arg(remotePath()); }
    int type() const override { return RemoteFolderAdded; }
};

class PMoveEvent : public PNotificationEvent
{
    Q_OBJECT
public:
    explicit PMoveEvent(const PNote::PNotification &notification);
    QString description() const override;
    int type() const override { return Move; }
    // The local paths of the old and the new path and everything below them.
    bool coversPath(const QString &path) const override;
    QString newRemotePath() const { return m_newPath; }

private:
    QString m_newPath;
};

}
