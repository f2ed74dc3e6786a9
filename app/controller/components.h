// The engine components: the free functions that create each component's objects on their
// threads, hand them out, and stop them again. Each component keeps its objects in
// process-wide slots guarded by a mutex of its own; the objects are never deleted.
#pragma once

#include "stoplatch.h"

#include "initerror.h"

#include <QString>
#include <QUrl>

#include <functional>

class QObject;
class QThread;
class PUploader;
class TheQueue;
class PScanManager;
class PBackupScheduler;
class PNSystemTray;
class PeltoSetup;
namespace PUpload {
class PUploadModel;
}
namespace PDownload {
class PDownloadQueue;
class PDownloadGuiModel;
}
namespace PSync {
class PSyncManager;
}

namespace Pelto {

// How long each stop request is waited for; 20000 ms unless a test sets it.
constexpr int kComponentStopTimeoutMs = 20000;
void setComponentStopTimeout(int milliseconds);
int componentStopTimeout();

// Posts a queued `stop(Pelto::StopLatchPtr)` to the object and waits for its answer for
// at most `timeoutMs`. True when it answered in time (also when it answered before the
// wait began).
bool requestComponentStop(QObject *object, int timeoutMs);

// Whether a path that decides the sync start exists: the sync folder's drive root and the
// folder itself. The file system answers unless a test sets its own answer (a removable
// drive cannot be plugged in by a test); an empty function restores the file system.
void setSyncPathPresenceTest(std::function<bool(const QString &)> test);
bool isSyncPathPresent(const QString &path);

// The drive of the sync folder: the root the boxes name and whether it is connected, which
// the mount table decides (an empty folder where a drive was mounted is no drive), unless
// a test has set its own presence answer.
struct SyncDrive
{
    QString root;
    bool present = true;
};
SyncDrive syncFolderDrive(const QString &location);

}

Pelto::InitError initUploadComponent(QThread *engineThread);
Pelto::InitError initDownloadComponent(QThread *engineThread);
Pelto::InitError initBackupComponents(QThread *engineThread);
Pelto::InitError initSyncComponent();
bool initTrayComponent();
Pelto::InitError startSyncComponent();

Pelto::InitError stopUploadComponent();
Pelto::InitError stopDownloadComponent();
Pelto::InitError stopBackupComponents();
Pelto::InitError stopSyncComponent();
// After every component has stopped: main.db is closed.
void unloadDatabases();

bool hideTray();
bool showTray();

bool startSetupComponent();
bool stopSetupComponent();
bool showSetup();
bool isSetupRunning();

PUploader *uploaderInstance();
TheQueue *uploadQueueInstance();
PUpload::PUploadModel *uploadModelInstance();
PDownload::PDownloadQueue *downloadQueueInstance();
PDownload::PDownloadGuiModel *downloadGuiModelInstance();
PScanManager *scanManagerInstance();
PBackupScheduler *backupSchedulerInstance();
PSync::PSyncManager *syncManagerInstance();
PNSystemTray *trayInstance();
PeltoSetup *setupInstance();

void trayStartRequest(const QUrl &url);
QString syncPathForChecksum(const QString &checksum);
