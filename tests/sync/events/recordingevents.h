// Recording sync events for tests of the sync controller and for the benchmarks that drive
// it: an event maker whose upload, local and remote move, download, restore, initial
// download, delete and new folder events record what they are given and end when the test
// says so (finishEvent), and whose confirmations wait for the same. Hand the maker to the controller through
// PSyncManager::Seams::events:
//
//   seams.events = std::make_shared<eventtest::RecordingEventMaker>();
//   ... the controller queues a local change ...
//   eventtest::finishEvent(queue->currentEvent(), true);   // ends it with that outcome
//
// The recording events keep the real classes' questions (what they cover, what was merged,
// their descriptions), but neither touch the sync database nor talk to the uploader or the
// request client. A later event class joins by a subclass that also derives from Finishable
// and a maker method returning it.
#pragma once

#include "blockindex.h"
#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "peventmaker.h"
#include "pinitialdownloadevent.h"
#include "plocaldeleteevent.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "prestoreevent.h"
#include "puploadevent.h"
#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"
#include "pconflictedfileevent.h"

#include "pnflq.h"

#include <QFileInfo>
#include <QSet>

namespace eventtest {

// An event a test ends by hand.
class Finishable
{
public:
    virtual ~Finishable() = default;
    // Completes the started event (queued) with the outcome; nothing a second time.
    virtual void finish(bool succeeded) = 0;
};

// An event of the class that records and ends when told: start() only marks it started.
template <class Event>
class Recording : public Event, public Finishable
{
public:
    using Event::Event;

    bool start() override { return this->markStarted(); }
    bool succeeded() const override { return m_outcome; }
    void finish(bool succeeded) override
    {
        if (!this->isStarted() || m_finished)
            return;
        m_finished = true;
        m_outcome = succeeded;
        finishing(succeeded);
        this->completeLater();
    }

protected:
    virtual void finishing(bool) {}

private:
    bool m_finished = false;
    bool m_outcome = false;
};

class RecordingUploadEvent : public Recording<PSync::PUploadEvent>
{
public:
    using Recording<PSync::PUploadEvent>::Recording;

    // One file finished before the event's end (the rest may still fail).
    void markFileDone(const QString &path) { m_done.insert(path); }
    // The files merged after the start, in order.
    QStringList handedOut() const { return m_handedOut; }

protected:
    // A failed finish leaves the files not marked done as the event's remaining rows.
    void finishing(bool succeeded) override
    {
        if (succeeded)
            return;
        for (const QString &path : filePaths()) {
            if (!m_done.contains(path))
                addRemainingRow(PNFLq(QFileInfo(path)));
        }
    }
    bool prepareFile(const QFileInfo &) override { return true; }
    bool startFile(const QFileInfo &file) override
    {
        const QString path = file.absoluteFilePath();
        if (m_handedOut.contains(path))
            return false;
        m_handedOut.append(path);
        return true;
    }

private:
    QSet<QString> m_done;
    QStringList m_handedOut;
};

using RecordingLocalMoveEvent = Recording<PSync::PLocalMoveEvent>;
using RecordingLocalDeleteEvent = Recording<PSync::PLocalDeleteEvent>;
using RecordingLocalFolderAdded = Recording<PSync::PLocalFolderAdded>;
using RecordingDeletePathEvent = Recording<PSync::PDeletePathEvent>;
using RecordingMoveEvent = Recording<PSync::PMoveEvent>;
using RecordingRemoteFolderAdded = Recording<PSync::PRemoteFolderAdded>;

// Holds its items as the real event does (their folders made, their paths working) and
// fetches nothing. A retry of the blocked index reports each
// item with the outcome when it finishes: by its remote path, and by its local path when the
// index holds nothing under the remote one.
class RecordingDownloadEvent : public Recording<PSync::PDownloadEvent>
{
public:
    using Recording<PSync::PDownloadEvent>::Recording;

protected:
    void finishing(bool succeeded) override
    {
        if (!reportsBlockResults())
            return;
        for (const PDLq &item : items()) {
            if (!PSync::BlockIndex::reportDownloadResult(item.remotePath(), succeeded))
                PSync::BlockIndex::reportDownloadResult(item.localPath(), succeeded);
        }
    }
};

using RecordingRestoreEvent = Recording<PSync::PRestoreEvent>;
using RecordingConflictedFileEvent = Recording<PSync::PConflictedFileEvent>;

// The confirmations describe themselves by the position they confirm, which is what the
// controller's tests tell them apart by.
class RecordingConfirmStateEvent : public Recording<PSync::PConfirmStateEvent>
{
public:
    using Recording<PSync::PConfirmStateEvent>::Recording;
    QString description() const override { return QStringLiteral("CONFIRM %1").arg(uuid().toString()); }
};

class RecordingConfirmLocalStateEvent : public Recording<PSync::PConfirmLocalStateEvent>
{
public:
    using Recording<PSync::PConfirmLocalStateEvent>::Recording;
    QString description() const override { return QStringLiteral("CONFIRM LOCAL %1").arg(uuid().toString()); }
};
using RecordingInitialDownloadEvent = Recording<PSync::PInitialDownloadEvent>;

class RecordingEventMaker : public PSync::PEventMaker
{
public:
    PSync::PUploadEvent *upload(const QFileInfo &file) const override { return new RecordingUploadEvent(file); }
    PSync::PUploadEvent *upload(bool fromBlockIndex) const override { return new RecordingUploadEvent(fromBlockIndex); }
    PSync::PLocalMoveEvent *localMove(const QString &source, const QString &target, bool isFolder) const override
    {
        return new RecordingLocalMoveEvent(source, target, isFolder);
    }
    PSync::PDownloadEvent *download(const PNote::PNotification &notification) const override
    {
        return new RecordingDownloadEvent(notification);
    }
    PSync::PDownloadEvent *download(bool reportsBlockResults) const override
    {
        return new RecordingDownloadEvent(reportsBlockResults);
    }
    PSync::PRestoreEvent *restore(const PNote::PNotification &notification) const override
    {
        return new RecordingRestoreEvent(notification);
    }
    PSync::PRestoreEvent *restore(const QUuid &uuid, const QString &remotePath) const override
    {
        return new RecordingRestoreEvent(uuid, remotePath);
    }
    PSync::PInitialDownloadEvent *initialDownload(const QString &subscriptionUuid) const override
    {
        return new RecordingInitialDownloadEvent(subscriptionUuid);
    }
    PSync::PLocalDeleteEvent *localDelete(const PFSEvents::PFilesystemEvent &change) const override
    {
        return new RecordingLocalDeleteEvent(change);
    }
    PSync::PLocalDeleteEvent *localDelete(const QString &path) const override { return new RecordingLocalDeleteEvent(path); }
    PSync::PLocalFolderAdded *localFolderAdded(const QString &path) const override
    {
        return new RecordingLocalFolderAdded(path);
    }
    PSync::PDeletePathEvent *deletePath(const PNote::PNotification &notification) const override
    {
        return new RecordingDeletePathEvent(notification);
    }
    PSync::PDeletePathEvent *deletePath(const QUuid &uuid, const QString &remotePath) const override
    {
        return new RecordingDeletePathEvent(uuid, remotePath);
    }
    PSync::PMoveEvent *move(const PNote::PNotification &notification) const override
    {
        return new RecordingMoveEvent(notification);
    }
    PSync::PRemoteFolderAdded *remoteFolderAdded(const PNote::PNotification &notification) const override
    {
        return new RecordingRemoteFolderAdded(notification);
    }
    PSync::PMoveEvent *move(const QString &remoteSource, const QString &remoteTarget) const override
    {
        return new RecordingMoveEvent(remoteSource, remoteTarget);
    }
    PSync::PRemoteFolderAdded *remoteFolderAdded(const QString &remotePath, const QUuid &uuid) const override
    {
        return new RecordingRemoteFolderAdded(remotePath, uuid);
    }
    PSync::PConflictedFileEvent *conflictedFile(const QString &remotePath) const override
    {
        return new RecordingConflictedFileEvent(remotePath);
    }
    PSync::PConfirmStateEvent *confirm(const QUuid &uuid) const override { return new RecordingConfirmStateEvent(uuid); }
    PSync::PConfirmLocalStateEvent *localConfirm(const QUuid &uuid) const override
    {
        return new RecordingConfirmLocalStateEvent(uuid);
    }
};

// Ends a recording event with the outcome; false (with a warning) for any other event.
inline bool finishEvent(PSync::PAbstractEvent *event, bool succeeded)
{
    if (auto *recording = dynamic_cast<Finishable *>(event)) {
        recording->finish(succeeded);
        return true;
    }
    qWarning("no recording event to finish");
    return false;
}

}
