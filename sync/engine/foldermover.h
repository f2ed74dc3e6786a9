// Moves a synchronised folder's whole tree when the service reports it moved and a plain
// rename on disk is not possible (another file system, for instance): creates the target,
// recreates every subfolder there, copies every file across and sends what is left of the
// source to the trash. Every path it touches is marked in the ignore list first, so the
// watcher's reports of these changes are not taken for the user's; shared-folder marks (the
// hidden dotfile, the folder icon) stay intact.
//
// A file that could not be moved stays at its source, and so do the folders that hold it:
// sending it to the trash would make a later confirm take it for a local delete and delete
// it on the service. The caller treats such a move as incomplete and retries the source.
//
// Made and used by the remote move event on the sync thread; moveTree() blocks that thread
// for the whole copy.
#pragma once

#include <QObject>
#include <QString>

namespace PSync {

class PIgnoreList;

struct FolderMoveResult
{
    QString from;
    QString to;
    qint64 fileCount = 0;        // files found in the source tree
    qint64 folderCount = 0;      // folders found below the source
    qint64 bytesMoved = 0;       // sizes of the files moved
    qint64 failedFiles = 0;      // files that could not be moved
    qint64 undeletedSources = 0; // source items the final recycle could not remove
    bool rootFailed = false;     // the target could not be created; nothing moved

    bool succeeded() const { return !rootFailed && failedFiles == 0 && undeletedSources == 0; }
};

class FolderMover : public QObject
{
    Q_OBJECT

public:
    // The ignore list is not owned and must outlive the mover.
    FolderMover(const QString &from, const QString &to, PIgnoreList *ignoreList, QObject *parent = nullptr);

    FolderMoveResult moveTree();

private:
    FolderMoveResult m_result;
    PIgnoreList *m_ignoreList;
};

}
