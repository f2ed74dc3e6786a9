// What a scan hands to the upload engine: new and modified files as upload queue rows, and
// the running totals of the backup folder it walks. The upload queue manager implements it;
// the scanner calls it directly on the engine thread, where both live. Tests give a
// recording fake.
#pragma once

#include "pnflq.h"

#include <QtGlobal>

class PScanUploadQueue
{
public:
    virtual ~PScanUploadQueue() = default;

    // Queues one "ADD" or "MOD" row and counts it on its folder's waiting files. The answer
    // says whether the row was queued; the scanner goes on either way.
    virtual bool queueFile(PNFLq file) = 0;
    // A full scan begins: the folder is being counted and its totals start from zero.
    virtual void startCountFiles(qint64 mountpointId) = 0;
    // One file of the folder, with its size on disk.
    virtual void countFile(qint64 mountpointId, qint64 bytes) = 0;
    // The scan ended: the folder's totals go back to its row.
    virtual void finishCountFiles(qint64 mountpointId) = 0;
    // A full scan was aborted: its totals are partial, so the folder gets back those it had
    // before startCountFiles and its row is not written.
    virtual void abortCountFiles(qint64 mountpointId) = 0;
    // Files that an event scan found gone; the upload engine keeps no count of them.
    virtual void countUnchangedFile(qint64 mountpointId, qint64 files, qint64 bytes) = 0;
    // An entry of the folder that the scan passed over because its name is not UTF-8, by
    // the path as the user reads it: the folder's error list shows it (once per path).
    virtual void skipUnreadableName(qint64 mountpointId, const QString &path)
    {
        Q_UNUSED(mountpointId)
        Q_UNUSED(path)
    }
};
