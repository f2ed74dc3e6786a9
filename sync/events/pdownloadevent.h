// The download event (type 3): brings remote file changes into the sync folder. The
// controller makes one for a notification of a new or changed file and adds further ones
// while it waits in the queue; restores, the initial download and the blocked index fill one
// with listed or blocked items. Each item is decided against its row of the sync database:
//
//   start --queued--> startDownloading, per item:
//     row Updated, same checksum, size and time    in place, not counted
//     row Updated, same checksum and size, file    in place, counted done
//       there, other time
//     other row                                    re-fetched (local path busy, kind 1)
//     no row, content up to date elsewhere         copied (row Copying, PCopyEvent)
//     no row                                       downloaded (row Downloading)
//   -> the queued items are committed to the download queue as one sync queue, once the
//      copies ended (a copy that fails verification is downloaded instead)
//   downloadCompleted / download_completed_error (this event's queue id, sync items only)
//   -> finishDownloading once every item is counted: inner moves (a folder above a target
//      moved while it was fetched), or a wait of 5 s for the rename hint that explains
//      moved targets, then a follow-up event for the moved items -> eventCompleted, once
//
// Failed items never fail the event: they become blocks (or rows Blocked) that the blocked
// index retries. It fails when an inner move or the follow-up failed, a copy's source went,
// or items ended after an abort. Items whose paths would lead out of the sync folder are
// refused with a log line. Lives on the sync thread; the download queue answers queued from
// the engine thread. Owns its copies, inner moves and follow-up event. Logger "PDLE".
#pragma once

#include "pabstractevent.h"

#include "pdlq.h"
#include "downloadtypes.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>
#include <QTimer>

namespace PNote {
class PNotification;
}

namespace PSync {

class PCopyEvent;
class PLocalMoveEvent;

class PDownloadEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    // How long moved targets wait for the local rename that explains them.
    static constexpr int kRenameHintMs = 5000;

    // For one notification (added at once).
    explicit PDownloadEvent(const PNote::PNotification &notification);
    // Empty; items come by addListedItem and addItem.
    PDownloadEvent();
    // Empty, reporting each item's outcome to the blocked index when the flag is set (its
    // retries).
    explicit PDownloadEvent(bool reportsBlockResults);
    ~PDownloadEvent() override;

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return Download; }
    bool isLocalOrigin() const override { return false; }
    // An item's local path, letter case aside.
    bool coversPath(const QString &path) const override;
    // An item's local path lies strictly below the folder, letter case aside.
    bool coversPathsBelow(const QString &folder) const override;
    // Asked for a local folder rename while the event runs: taken (an inner move follows)
    // when an item lies below `from`, `to` exists and `from` no longer does.
    bool takeRenameHint(const QString &from, const QString &to) override;
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return m_allOk && m_failed == 0; }
    // The queue's name for dropItemsBelow.
    bool skipItemsBelow(const QString &folder) override { return dropItemsBelow(folder); }

    // The item of the notification; a newer uuid is taken when the item was added.
    void addNotification(const PNote::PNotification &notification);
    // An item of a listing: local and relative paths from the remote path when the local
    // path is empty; a sync download of this event's queue.
    bool addListedItem(PDLq item);
    // False for an item whose remote and local paths are held already, and for one that
    // would lead out of the sync folder.
    bool addItem(PDLq item);
    void setUuid(const QUuid &uuid) { m_uuid = uuid; }
    // The first item at the local path (letter case aside) goes; true when one went.
    bool removeLocalPath(const QString &localPath);
    // Items at or below the folder (letter case aside) are no longer fetched and their
    // errors are ignored (their shared folder was left); true when any path is dropped.
    bool dropItemsBelow(const QString &folder);
    // Before its start: the items below the local folder `source` follow it to `target`,
    // remote paths with them (the folder was moved on both sides); how many moved.
    int rebaseItemsBelow(const QString &source, const QString &target);
    // Tests shorten the wait for a rename hint.
    void setRenameHintInterval(int ms) { m_renameHintTimer.setInterval(ms); }

    QString queueId() const { return m_queueId; }
    int itemCount() const { return m_items.size(); }
    QList<PDLq> items() const { return m_items; }
    int total() const { return m_total; }
    int doneCount() const { return m_done; }
    int failedCount() const { return m_failed; }
    bool reportsBlockResults() const { return m_reportsBlockResults; }
    // Nothing in this build turns a failed download into a restore: false and empty.
    bool retryAsRestore() const { return false; }
    QString retryPath() const { return QString(); }
    // The inner moves waiting or running, and the follow-up event while it runs.
    QList<PLocalMoveEvent *> innerMoves() const { return m_innerMoves; }
    PDownloadEvent *followUpEvent() const { return m_followUp; }
    bool isWaitingForRenameHint() const { return m_renameHintTimer.isActive(); }

public slots:
    void startDownloading();
    void downloadCompleted(PDLq item);
    void download_completed_error(PDLq item, PDownload::DownloadError error);
    void finishDownloading();
    void finisheCopying();
    void moveEventCompleted();
    void downloadEventCompleted();
    void renameHintExpired();

private:
    PDLq buildItem(const PNote::PNotification &notification) const;
    // The item's local and remote paths from below `source` to below `target`; false when
    // it does not lie below it.
    bool rebaseItem(PDLq &item, const QString &source, const QString &target) const;
    // An item of a report is this event's: its queue id and a sync download.
    bool isOwnReport(const PDLq &item) const;
    void completeItem(PDLq item, bool counted);
    void reportBlockResult(const PDLq &item, bool succeeded);
    void startCopy(const PDLq &item, const QString &source);
    // To the download queue; false (the item failed) when there is none.
    bool stageDownload(const PDLq &item);
    // The staged items go to the download queue once nothing can join them any more.
    void commitWhenReady();
    void startInnerMoves();
    void waitForRenameHint();
    void disconnectQueue();
    void complete(bool queued);
    bool isBelowInnerMove(const QString &localPath) const;

    QTimer m_renameHintTimer;
    bool m_allOk = true;
    QString m_queueId;
    QList<PDLq> m_items;
    // The (remote, local) pairs of the items, for the duplicate test.
    QSet<QPair<QString, QString>> m_itemKeys;
    QHash<PCopyEvent *, bool> m_copies;
    int m_total = 0;
    int m_failed = 0;
    int m_done = 0;
    QList<PDLq> m_movedItems;
    QUuid m_uuid;
    QSet<QString> m_droppedPaths;
    bool m_reportsBlockResults = false;
    QList<PLocalMoveEvent *> m_innerMoves;
    QPointer<PDownloadEvent> m_followUp;

    // Items staged under the queue id and not committed yet; the commit waits for the
    // decision loop and the copies.
    int m_staged = 0;
    bool m_committed = false;
    bool m_deciding = false;
    bool m_completed = false;
    QMetaObject::Connection m_fromQueue;
    QMetaObject::Connection m_errorsFromQueue;
};

}
