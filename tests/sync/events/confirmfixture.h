// What the tests of the confirmations share: a synchronised tree (files with their Updated
// rows and cached folders, and a scripted listing that agrees with them), a run of a full
// confirmation that stops before its sub-events, and its plan in one vocabulary, relative to
// the roots, in the order the sub-events would run:
//
//   "lmove a.txt > A.txt", "lmove d > D dir", "rmove d/b.txt > d/B.txt", "radd r",
//   "rdel d", "ldel a.txt", "upload a.txt z.txt", "conflict k.txt @?", "download r.txt",
//   "ladd q"
#pragma once

#include "eventfixture.h"

#include "pconfirmlocalstateevent.h"
#include "pconfirmstateevent.h"
#include "pconflictedfileevent.h"
#include "pdeletepathevent.h"
#include "pdownloadevent.h"
#include "plocaldeleteevent.h"
#include "plocalfolderadded.h"
#include "plocalmoveevent.h"
#include "pmoveevent.h"
#include "premotefolderadded.h"
#include "puploadevent.h"

#include <QFile>
#include <QSignalSpy>

namespace confirmtest {

using eventtest::Fixture;
using eventtest::kRemoteRoot;
using Listing = eventtest::ScriptedRequests::Listing;

// The files of the synchronised tree, all holding "content".
inline QStringList knownFiles()
{
    return {QStringLiteral("a.txt"), QStringLiteral("g.txt"), QStringLiteral("k.txt"), QStringLiteral("d/b.txt"),
            QStringLiteral("d/e/c.txt")};
}

inline QStringList knownFolders()
{
    return {QStringLiteral("d"), QStringLiteral("d/e")};
}

// The known files written with their rows and folders, every folder up to date.
inline bool addSyncedTree(Fixture &f, const QStringList &files = knownFiles())
{
    return f.addKnownFiles(files) && f.cache()->saveAll();
}

// A listed file of the sync root with the content's size and MD5.
inline PDLq listed(const Fixture &f, const QString &relative, const QByteArray &content = "content",
                   const QString &state = QStringLiteral("COMPLETED"))
{
    return eventtest::listedFile(kRemoteRoot, f.root(), f.remote(relative), state, content);
}

// The listing that agrees with the tree: every known folder and file.
inline Listing syncedListing(const Fixture &f)
{
    Listing listing;
    for (const QString &folder : knownFolders())
        listing.folders.append(f.remote(folder));
    for (const QString &file : knownFiles())
        listing.items.append(listed(f, file));
    return listing;
}

// Drops the listed file at the relative path.
inline void unlist(Listing &listing, const Fixture &f, const QString &relative)
{
    for (int i = 0; i < listing.items.size(); ++i) {
        if (listing.items.at(i).remotePath() == f.remote(relative)) {
            listing.items.removeAt(i);
            return;
        }
    }
}

inline bool setModified(const QString &path, qint64 secs)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
        && file.setFileTime(QDateTime::fromSecsSinceEpoch(secs), QFileDevice::FileModificationTime);
}

inline QString relativeTo(const Fixture &f, const QString &path)
{
    if (path == f.root() || path == kRemoteRoot)
        return QStringLiteral(".");
    if (path.startsWith(f.root() + QLatin1Char('/')))
        return path.mid(f.root().size() + 1);
    if (path.startsWith(kRemoteRoot + QLatin1Char('/')))
        return path.mid(kRemoteRoot.size() + 1);
    return path;
}

// One line per planned sub-event (see the vocabulary above).
inline QStringList planOf(const Fixture &f, const QList<PSync::PAbstractEvent *> &events)
{
    QStringList lines;
    for (PSync::PAbstractEvent *event : events) {
        if (auto *move = qobject_cast<PSync::PLocalMoveEvent *>(event)) {
            lines.append(QStringLiteral("lmove %1 > %2%3")
                             .arg(relativeTo(f, move->oldPath()), relativeTo(f, move->newPath()),
                                  move->isFolder() ? QStringLiteral(" dir") : QString()));
        } else if (auto *remoteMove = qobject_cast<PSync::PMoveEvent *>(event)) {
            lines.append(QStringLiteral("rmove %1 > %2")
                             .arg(relativeTo(f, remoteMove->remoteSource()), relativeTo(f, remoteMove->remoteTarget())));
        } else if (auto *added = qobject_cast<PSync::PRemoteFolderAdded *>(event)) {
            lines.append(QStringLiteral("radd ") + relativeTo(f, added->remotePath()));
        } else if (auto *deleted = qobject_cast<PSync::PDeletePathEvent *>(event)) {
            lines.append(QStringLiteral("rdel ") + relativeTo(f, deleted->remotePath()));
        } else if (auto *localDelete = qobject_cast<PSync::PLocalDeleteEvent *>(event)) {
            lines.append(QStringLiteral("ldel ") + relativeTo(f, localDelete->path()));
        } else if (auto *upload = qobject_cast<PSync::PUploadEvent *>(event)) {
            QStringList files;
            for (const QString &path : upload->filePaths())
                files.append(relativeTo(f, path));
            lines.append(QStringLiteral("upload %1").arg(files.join(QLatin1Char(' '))).trimmed());
        } else if (auto *conflict = qobject_cast<PSync::PConflictedFileEvent *>(event)) {
            // With the size of the listed copy it keeps beside the local one ("@?" when none).
            lines.append(QStringLiteral("conflict %1 @%2")
                             .arg(relativeTo(f, conflict->remotePath()),
                                  conflict->remoteChecksum().isEmpty() ? QStringLiteral("?")
                                                                       : QString::number(conflict->remoteSize())));
        } else if (auto *download = qobject_cast<PSync::PDownloadEvent *>(event)) {
            QStringList files;
            for (const PDLq &item : download->items())
                files.append(relativeTo(f, item.remotePath()));
            files.sort();
            lines.append(QStringLiteral("download %1").arg(files.join(QLatin1Char(' '))).trimmed());
        } else if (auto *folder = qobject_cast<PSync::PLocalFolderAdded *>(event)) {
            lines.append(QStringLiteral("ladd ") + relativeTo(f, folder->path()));
        } else {
            lines.append(QStringLiteral("other ") + event->description());
        }
    }
    return lines;
}

// Runs a full confirmation to its end; with `stop` it ends before its sub-events run. False
// when it did not end in time.
inline bool runConfirm(PSync::PConfirmStateEvent &event, bool stop = true, int timeoutMs = 20000)
{
    event.setStopBeforeProcessing(stop);
    QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
    if (!event.start()) {
        qWarning("the confirmation did not start");
        return false;
    }
    if (completed.isEmpty() && !completed.wait(timeoutMs)) {
        qWarning("the confirmation did not end");
        return false;
    }
    // A second end would be a fault of its own.
    QTest::qWait(20);
    if (completed.count() != 1) {
        qWarning("the confirmation ended %d times", completed.count());
        return false;
    }
    return true;
}

}
