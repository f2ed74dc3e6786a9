// Whether a backup folder is there to be scanned and to have its gone paths deleted on the
// service. Beyond the presence test over the mount table (Platform::FolderPresence), the
// folder must still lie on the file system it was on when it was added or first seen
// (its row's mount identity), and a root that lists empty while the row counts files is not
// taken for a folder whose files were all deleted: an unmounted drive leaves its empty mount
// directory, and a fresh file system mounted in its place is empty too. Either way the folder
// is absent until it is back, and nothing of it is deleted.
//
// A present folder whose row has no identity yet (a row of an older database) gets the
// identity of the file system that holds it now. Any thread may ask; each asks the backup
// database on its own connection.
#pragma once

#include "pnmpl.h"

#include <QString>
#include <QStringList>

namespace Platform {
class MountTable;
}

class MountpointPresence
{
public:
    enum State {
        Present,
        Missing,         // its path is gone, or its drive is not mounted
        OtherFileSystem, // another file system holds its path now
        EmptyRoot,       // its root lists nothing while its row counts files
    };

    // Whether a present folder whose row has no identity gets the one it lies on now.
    enum Recording { RecordIdentity, OnlyAsk };

    // One reading of the mount table and fstab for every folder asked about.
    static State check(const PNMPL &row, const Platform::MountTable &mounted, const QStringList &fstabMountPoints,
                       Recording recording = RecordIdentity);
    // With the current system source.
    static State check(const PNMPL &row, Recording recording = RecordIdentity);
    // The folder of that row id; a folder without a row counts as missing.
    static bool isPresent(qint64 mountpointId);
    // The backup folder at `path`; a path that is no backup folder is tested by its
    // presence alone.
    static bool isPathPresent(const QString &path);
    static QString stateName(State state);
};
