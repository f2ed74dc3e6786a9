// The delete path event (type 6): a delete made on the service (or implied by a share that
// went) applied to the sync folder. The local file or folder goes to the trash, its rows
// leave the sync database and the folder cache, and the shares that lived in a deleted
// folder go with it. The sync folder's root is never deleted, and an item that the database
// holds under another spelling (or not at all) is not this event's: the queue skips it. A
// delete that fails becomes a blocked entry, which the block index retries; the event then
// reports success. Logger "PDELP".
//
//   start --queued--> runDeletePath
//     -> root: "Invalid dp"            -> finishEvent
//     -> present: busy kind 1, trash, rows -> shares -> finishEvent (block or activity)
//     -> gone: rows only               -> shares -> finishEvent
//   -> eventCompleted
//
// Made by the sync controller on the sync thread; the queue owns it until it hands it over.
#pragma once

#include "pabstractevent.h"

#include "pcommon/owner.h"

#include <QFileInfo>

namespace PNote {
class PNotification;
}

namespace PSync {

class PDeletePathEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PDeletePathEvent(const PNote::PNotification &notification);
    // A delete the controller decided on itself (a move out of what is synchronised, a share
    // that went): no owner.
    PDeletePathEvent(const QUuid &uuid, const QString &remotePath);

    bool start() override;
    // Marks the event aborted and answers false: a delete is not cut short.
    bool abort() override;
    QString description() const override;
    int type() const override { return DeletePath; }
    bool isValid() const override;
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    // An item that was already gone succeeds; else a delete that went or was blocked.
    bool succeeded() const override { return m_existed == 0 || m_done; }

    // The local path of the remote path, mapped once (without a trailing "/").
    QString localPath() const;
    QString remotePath() const { return m_remotePath; }
    bool isFolder() const { return m_isFolder; }
    bool existed() const { return m_existed != 0; }
    PeltoCommon::Owner owner() const { return m_owner; }

    // The confirm events' test: the path lies below the root. A root ending in "/" is a
    // prefix compared with letter case; any other root is followed by "/" and compared
    // without it. False when the root is at least as long as the path.
    static bool isBelowPath(const QString &root, const QString &path);

public slots:
    void runDeletePath();
    void finishEvent();

private:
    bool deleteFolderFromDisk();
    bool deleteFileFromDisk();
    void removeRows();
    void removeShares();

    QFileInfo m_info;
    QUuid m_uuid;
    mutable QString m_localPath;
    QString m_remotePath;
    bool m_isFolder = false;
    bool m_done = false;
    qint32 m_existed = 0;
    PeltoCommon::Owner m_owner;
    // The folder held the share's dotfile before it went to the trash.
    bool m_wasShared = false;
};

}
