// The sync events that carry out remote changes and confirmations. This build does not do
// their work yet: each one records what it was given. In the program (the event maker's
// standInsEndByThemselves) one ends by itself once started, succeeded and without moving
// the confirmed position, which stays where the events that did their work left it; tests
// end them with the outcome they choose (finish). Download events made by the blocked index
// for a retry report each of their items back to the index when they finish. What they hold
// answers the sync controller's questions (covered paths, rename hints) as the working
// events will.
#pragma once

#include "pabstractevent.h"

#include "pdlq.h"
#include "pnotification.h"

#include "syncfilesystem.h"

#include <QFileInfo>
#include <QList>

namespace PSync {

// Base of the recording events: start() marks the event started, and in the program ends it.
class PRecordedEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    using PAbstractEvent::PAbstractEvent;

    bool start() override;
    // Completes the event (queued) with the outcome; nothing before start or a second time.
    virtual void finish(bool succeeded);
    bool isFinished() const { return m_finished; }
    // Ended by itself: it did nothing, so it confirms no position (a null uuid).
    bool endedByItself() const { return m_endedByItself; }

protected:
    // The uuid the event answers: the one it holds, or none once it ended by itself.
    QUuid answeredUuid(const QUuid &held) const { return m_endedByItself ? QUuid() : held; }

private:
    bool m_finished = false;
    bool m_endedByItself = false;
};

// An event about one server change.
class PNotificationEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PNotificationEvent(const PNote::PNotification &notification);
    PNotificationEvent(const QUuid &uuid, const QString &remotePath);

    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return answeredUuid(m_uuid); }
    QUuid heldUuid() const { return m_uuid; }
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
    QUuid uuid() const override { return answeredUuid(m_uuid); }
    QUuid heldUuid() const { return m_uuid; }

private:
    QUuid m_uuid;
};

class PInitialDownloadEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PInitialDownloadEvent(const QString &subscriptionUuid) : PUuidEvent(QUuid(subscriptionUuid)) {}

    QString description() const override { return QStringLiteral("INITIAL DOWNLOAD %1").arg(heldUuid().toString()); }
    int type() const override { return InitialDownload; }
    bool isLocalOrigin() const override { return false; }
};

// The full confirmation of the three views up to the uuid.
class PConfirmStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM %1").arg(heldUuid().toString()); }
    int type() const override { return Confirm; }
    bool isLocalOrigin() const override { return false; }
    // What the queue asks a running confirm: it uploads nothing and deletes nothing.
    bool uploadCoversPath(const QString &) const { return false; }
    bool remoteDeleteCovers(const QString &) const { return false; }
};

class PConfirmLocalStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmLocalStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM LOCAL %1").arg(heldUuid().toString()); }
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
    QUuid uuid() const override { return answeredUuid(m_uuid); }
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

class PRestoreEvent : public PNotificationEvent
{
    Q_OBJECT
public:
    using PNotificationEvent::PNotificationEvent;
    QString description() const override { return QStringLiteral("RESTORE %1").arg(remotePath()); }
    int type() const override { return Restore; }
};

}
