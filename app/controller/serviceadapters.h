// What the controller hands the service client for the three tasks that reach the stores
// above it: the start-up check of the backup folders, the deletion of a backup folder and
// the local lookup of file contents for the checksum re-upload. Each adapter maps the
// client's small interface onto the backup database, the pending exclusions, the scheduler
// and the engine components; the tasks keep all decisions.
#pragma once

#include <QString>

namespace PFTP {
class LocalMountpoints;
class MountpointDeletionStore;
class ReUploadTask;
}
namespace PUpload {
class PUploadModel;
}

namespace Pelto {

// Installs the three adapters, which live for the rest of the process, and the device
// check's row of the server-assigned task table. A second call installs the same again.
void installServiceAdapters();

// The installed objects, for whoever wants to call them without a task.
PFTP::LocalMountpoints *localMountpointsAdapter();
PFTP::MountpointDeletionStore *mountpointDeletionAdapter();

// Shows the files of a running checksum re-upload in the upload table: each row the task
// announces becomes the table row of its file.
void connectReuploadRows(PFTP::ReUploadTask *task, PUpload::PUploadModel *model);

// The local path of a file with that MD5 checksum: the backup database first, then the
// sync side; empty when neither knows one.
QString localPathForChecksum(const QString &checksum);

}
