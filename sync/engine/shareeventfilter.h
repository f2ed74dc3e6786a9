// The look that every local change of the sync folder gets before the sync controller turns
// it into a sync event: deletes of shared folders and of folders that contain shares are held
// back by the shared-folder manager, file changes below a held delete wait for it, and a new
// folder that carries a share dotfile is recognised as a shared folder that was moved, copied
// or brought back. A consumed change (true) is dropped by the controller; the filter queued
// whatever it needs. Sync thread, inside the controller's local dispatch; no state of its own.
#pragma once

#include "pfilesystemevent.h"

#include <QString>

namespace PSync {

class PSyncEventQueue;
class SharedFolderManager;

namespace ShareEventFilter {

bool filterLocalEvent(SharedFolderManager *manager, PSyncEventQueue *queue, const PFSEvents::PFilesystemEvent &event,
                      const QString &userName);

// The new path of folderOld, which held the share at shareOld that is now at shareNew:
// "/s/A", "/s/A/B/S", "/s/Q/B/S" give "/s/Q".
QString movedParentPath(const QString &folderOld, const QString &shareOld, const QString &shareNew);

}

}
