// The move event (type 11, shared with the local move): a rename or move made on the service
// applied to the sync folder. A file is renamed on disk (never onto an existing item) and its
// row follows; a folder renamed within its parent is renamed in place, any other folder move
// (or an in-place rename that failed) goes through the folder mover, file by file. The folder
// cache and the shares at or below a moved folder follow a move that succeeded. Nothing is
// retried inside the event: a failure ends it unsuccessfully, which leads the controller to a
// confirm run; a tree move that left files behind also blocks its source for a later delete.
// Logger "PMVER".
//
//   start -> prepare (paths) --queued--> startMoving
//     -> file: parentFolderOf, row           -.
//     -> folder: renamePath or FolderMover    -> finishEvent (shares) -> eventCompleted
//     -> nothing there                       -'
//
// Made by the sync controller (or a confirm) on the sync thread; whoever runs it owns it.
#pragma once

#include "pabstractevent.h"

#include "pnotification.h"

namespace PSync {

class PMoveEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PMoveEvent(const PNote::PNotification &notification);
    // A move the event's maker decided on: the local paths follow at once; no uuid, no owner.
    PMoveEvent(const QString &remoteSource, const QString &remoteTarget);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Move; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_notification.uuid().toQUuid(); }
    bool succeeded() const override { return m_success; }

    // The given move lies inside this one: its source below this source and its target below
    // this target (strictly, letter case aside).
    bool coversMove(const QString &source, const QString &target) const;
    // This move lies inside the given one.
    bool isCoveredByMove(const QString &source, const QString &target) const;

    QString localSource() const { return m_localSource; }
    QString localTarget() const { return m_localTarget; }
    QString remoteSource() const { return m_remoteSource; }
    QString remoteTarget() const { return m_remoteTarget; }
    PeltoCommon::Owner owner() const { return m_owner; }
    PNote::PNotification notification() const { return m_notification; }

public slots:
    void prepare();
    void startMoving();
    void finishEvent();

private:
    void moveFile();
    void moveFolder();
    bool moveTree();

    bool m_success = false;
    QString m_localSource;
    QString m_remoteSource;
    QString m_localTarget;
    QString m_remoteTarget;
    PNote::PNotification m_notification;
    PeltoCommon::Owner m_owner;
    bool m_finished = false;
};

}
