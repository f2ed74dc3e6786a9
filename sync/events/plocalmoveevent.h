// The local move event (type 11): a rename or move the user made in the sync folder, carried
// to the service as one move request. A known file's row records its pending new path until
// the service answers; the answer (or a refusal) is applied to the row or the folder cache,
// and shared folders at or below a moved folder follow it. A rename that cannot go as a move
// of a known file is uploaded at its new place instead, by an inner upload event this event
// owns. Logger "PMVE".
//
//   start -> prepare (remote paths) --queued--> startMoving
//     -> both remote paths busy, movePath -> request client --movedPath--> movedPath
//     -> or the upload fallback --eventCompleted--> uploadEventCompleted
//     -> or nothing to send
//   -> finishEvent (shared folders) -> eventCompleted
#pragma once

#include "pabstractevent.h"

#include "pfilesystemevent.h"
#include "psyncrequests.h"

#include <QPair>
#include <QPointer>

namespace PSync {

class PUploadEvent;

class PLocalMoveEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    PLocalMoveEvent(const QString &source, const QString &target, bool isFolder);
    // A rename reported by the folder watcher: from its old path to its new one.
    PLocalMoveEvent(const PFSEvents::PFilesystemEvent &change, bool isFolder);
    ~PLocalMoveEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return LocalMove; }
    bool isLocalOrigin() const override { return true; }
    // The target, letter case aside, or a path below it.
    bool coversPath(const QString &path) const override;
    bool succeeded() const override { return m_success; }
    // A rename back to the same path (a chain of renames that ended where it began) has
    // nothing to send.
    bool isReady() const override { return m_localSource != m_localTarget; }

    // As the move event's, on the local paths: this move is the given one, or the given one
    // moves this event's target on.
    bool coversMove(const QString &source, const QString &target) const;
    bool isCoveredByMove(const QString &source, const QString &target) const;
    QPair<QString, QString> localPaths() const { return {m_localSource, m_localTarget}; }
    // The pair's first path is the source (exact case) or lies below it.
    bool isUnderSource(const QPair<QString, QString> &paths) const;

    QString oldPath() const { return m_localSource; }
    QString newPath() const { return m_localTarget; }
    QString remoteSource() const { return m_remoteSource; }
    QString remoteTarget() const { return m_remoteTarget; }
    bool isFolder() const { return m_isFolder; }
    bool hadInnerMove() const { return m_innerMove; }
    // The fallback upload while it runs.
    PUploadEvent *uploadEvent() const;

signals:
    void movePath(PSync::PSyncMoveRequest request);

public slots:
    void prepare();
    void startMoving();
    void finishEvent();
    void movedPath(PSync::PSyncMoveRequest request, bool succeeded);
    void movePathTriggeredInnerMove(PSync::PSyncMoveRequest request);
    void uploadEventCompleted();

private:
    void startUpload();
    bool isThisRequest(const PSyncMoveRequest &request) const;

    bool m_success = false;
    QPointer<PUploadEvent> m_upload;
    QString m_localSource;
    QString m_localTarget;
    QString m_remoteSource;
    QString m_remoteTarget;
    bool m_isFolder;
    bool m_innerMove = false;
    bool m_finished = false;
    bool m_sent = false;
    QMetaObject::Connection m_answer;
    QMetaObject::Connection m_request;
    QMetaObject::Connection m_inner;
};

}
