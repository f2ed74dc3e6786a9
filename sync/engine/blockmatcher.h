// The block matcher keeps the blocked index's entries in step with later changes of their
// paths: a blocked upload of a file the user deleted goes, a blocked download of a file the
// server replaced goes, and a move carries the entries (and their download items) to the new
// path, so that their retry acts on a path that exists. The sync controller asks it from its
// local and remote dispatch while the index holds entries; everything runs on the sync thread.
//
// Local entries are uploads (3) and capacity uploads (4), remote entries downloads (5, 6);
// delete and missing-root entries are never touched here. The matcher changes entries in
// place and leaves re-counting the index's state to its next re-count.
//
// Also the two titles of the event log's tray summaries.
#pragma once

#include "pcommon/owner.h"

#include <QString>

namespace PSync {

namespace BlockMatcher {

// Kinds of local change (matchLocal, moveLocalBlocks).
enum LocalKind { DeleteLocalPath = 0, UploadLocalFile = 1, MoveLocalDir = 2, MoveLocalFile = 3 };
// Kinds of remote change (matchRemote, moveRemoteBlocks); 7 asks for nothing.
enum RemoteKind { DeleteRemoteDir = 0, DownloadRemoteFile = 4, MoveRemoteDir = 5, MoveRemoteFile = 6, NoRemoteCheck = 7 };

enum Result {
    Blocked = 0, // the change is dropped: the entry stands for it
    MoveBlocks = 1, // the caller calls the matching move function
    Pass = 2, // the change goes on
};

int matchLocal(int kind, const QString &localPath);
int matchRemote(int kind, const QString &remotePath);
// 0 when a moved file's entry will do the work (the move is discarded), else 2.
int moveRemoteBlocks(int kind, const QString &oldRemote, const QString &newRemote);
// Always 2: the local move itself still goes to the server.
int moveLocalBlocks(int kind, const QString &oldLocal, const QString &newLocal);

}

// Title of a shared folder's summary: the user's own changes, or another user's.
QString syncDoneTextForFolder(const PeltoCommon::Owner &activityOwner, const PeltoCommon::Owner &ownOwner);
// Title of the summary of the user's own folder.
QString syncDoneText();

}
