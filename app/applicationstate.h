// The process-wide record of what the whole client is doing (uploading, downloading,
// scanning, synchronising, connected, account locked, paused), the current account record,
// the number of backup folders and the running transfer counts. Any thread changes it
// through the static functions; every change is announced by a queued signal of the state
// object, so that no receiver ever runs under the state's locks.
#pragma once

#include "accountinfo.h"
#include "traymessage.h"

#include <QAtomicPointer>
#include <QMutex>
#include <QObject>

class sleepmanager;

namespace Pelto {

class ApplicationState : public QObject
{
    Q_OBJECT

public:
    // Bits of the state word.
    enum Flag : quint64 {
        UploadingFlag = 8,
        DownloadingFlag = 16,
        ScanningFlag = 32,
        SynchingFlag = 64,
        NetConnectedFlag = 128,
        AccountLockedFlag = 256,
        PausedFlag = 512,
    };

    // Made once by controller initialisation, on the GUI thread, before any component; a
    // second object logs "Already initialized" and stays inert. Keep-awake requests go to
    // `sleep`, or to the process-wide sleep manager when none is given.
    explicit ApplicationState(QObject *parent = nullptr, sleepmanager *sleep = nullptr);
    ~ApplicationState() override;

    // Null before the controller made the state object.
    static ApplicationState *instance();

    // False when no state object exists; otherwise true, whether or not the flag changed.
    static bool setUploading(bool on);
    static bool setDownloading(bool on);
    static bool setScanning(bool on);
    static bool setSynching(bool on);
    static bool setNetConnected(bool on);
    static bool setAccountLocked(bool on);

    // False when no state object exists.
    static bool isAccountLocked();
    static bool isNetConnected();
    static bool isPaused();
    // The settings' set-up flag; needs no state object.
    static bool isSetupCompleted();

    static void setMountpointCount(int count);
    static AccountInfo accountInfo();
    static bool setAccountInfo(const AccountInfo &info);
    // Shown only while completed-transfer notifications are on.
    static void showTrayMessage(const TrayMessage &message);

public slots:
    void setPaused(bool paused);
    void setUploadingCount(qint64 files, qint64 bytes);
    void setDownloadingCount(qint64 files, qint64 bytes);
    void _SetupCompleted();

signals:
    void CapacityIncreased();
    void NewTrayMessage(Pelto::TrayMessage message);
    void SetupCompleted();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void AccountLocked();
    void AccountUnlocked();
    void ApplicationPaused();
    void ApplicationResumed();
    void NetConnected();
    void NetDisconnected();
    void MountpointCountChanged(int count);
    void StoppedUploading();
    void StartedUploading();
    void StoppedSynching();
    void StartedSynching();
    void StoppedScanning();
    void StartedScanning();
    void StoppedDownloading();
    void StartedDownloading();
    void UploadChanged(qint64 files, qint64 bytes);
    void DownloadChanged(qint64 files, qint64 bytes);

private:
    static bool changeFlag(Flag flag, bool on);
    static bool testFlag(Flag flag);
    void post(const char *signal);

    static QAtomicPointer<ApplicationState> s_instance;

    bool m_active = false;
    sleepmanager *m_sleep = nullptr;

    // Serialises each change with its announcement, so that receivers hear the changes in
    // the order they were made; the state lock itself is never held while posting.
    QMutex m_announceMutex;
    // Guards the state word, the account record and the backup-folder count.
    mutable QMutex m_mutex;
    quint64 m_state = 0;
    AccountInfo m_accountInfo;
    int m_mountpointCount = 0;

    // GUI thread only.
    qint64 m_uploadFiles = 0;
    qint64 m_uploadBytes = 0;
    qint64 m_downloadFiles = 0;
    qint64 m_downloadBytes = 0;
};

}
