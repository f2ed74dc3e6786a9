// The snapshot layer that the shadow-copy service runs its copy backups through. A session
// offers the steps of one copy backup in their order (prepare, gather, start a set, add
// volumes, set the backup state, prepare, snapshot, read each snapshot's device path, copy,
// complete, delete the snapshots); each step answers a status with a code, the thread's
// last error and, through systemErrorText(), a text.
//
// On Linux there is no snapshot: a file's volume is the mount that holds it, a snapshot's
// device path is that mount point, and the live file is copied (Linux has no mandatory
// locks, so a file another program holds open can still be read).
//
// A session is made, used and dropped on one thread (the service's worker thread).
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <functional>
#include <memory>

namespace Platform {

struct SnapshotStatus
{
    // 0 when the step worked; else the failure code, a negative errno value.
    int code = 0;
    // errno as it stood after the step.
    quint32 lastError = 0;

    bool ok() const { return code == 0; }
    static SnapshotStatus success();
    static SnapshotStatus failure(int error);
};

// The system's text for a failure code (negative or positive errno); "UNKNOWN ERROR..."
// when the system has none.
QString systemErrorText(int code);

// The volume that holds `path`: the mount point of the mount holding it (with no trailing
// "/" unless it is "/"); empty when the mount table names none.
QString volumeOfFile(const QString &path);
// Where `file`, which lies on `volume`, is found below a snapshot's device path.
QString pathInSnapshot(const QString &devicePath, const QString &volume, const QString &file);

class SnapshotSession
{
public:
    // The steps, in the order a copy backup takes them.
    enum Step {
        CreateComponents,
        InitializeForBackup,
        GatherWriterMetadata,
        WaitForMetadata,
        StartSnapshotSet,
        AddToSnapshotSet,
        SetBackupState,
        PrepareForBackup,
        WaitForPrepare,
        DoSnapshotSet,
        WaitForSnapshot,
        GetSnapshotProperties,
        CopyFile,
        BackupComplete,
        DeleteSnapshots,
    };

    // How the calling thread's first call of initializeThread() went.
    enum class ThreadInit { Initialized, AlreadyInitialized, ChangedMode };

    virtual ~SnapshotSession();

    virtual ThreadInit initializeThread() = 0;
    virtual SnapshotStatus createComponents() = 0;
    virtual SnapshotStatus initializeForBackup() = 0;
    virtual SnapshotStatus gatherWriterMetadata() = 0;
    virtual SnapshotStatus waitForMetadata() = 0;
    virtual SnapshotStatus startSnapshotSet() = 0;
    // Adds the volume to the set; `id` receives the snapshot's id (16 bytes).
    virtual SnapshotStatus addToSnapshotSet(const QString &volume, QByteArray *id) = 0;
    virtual SnapshotStatus setBackupState() = 0;
    virtual SnapshotStatus prepareForBackup() = 0;
    virtual SnapshotStatus waitForPrepare() = 0;
    virtual SnapshotStatus doSnapshotSet() = 0;
    virtual SnapshotStatus waitForSnapshot() = 0;
    virtual SnapshotStatus snapshotProperties(const QByteArray &id, QString *devicePath) = 0;
    // Copies `source` (a path below a device path) to `folder`/`name`, never replacing a file.
    virtual SnapshotStatus copyFile(const QString &source, const QString &folder, const QString &name) = 0;
    virtual SnapshotStatus backupComplete() = 0;
    virtual SnapshotStatus deleteSnapshot(const QByteArray &id) = 0;

    // A session of the current factory: the Linux session unless a test installed another.
    static std::unique_ptr<SnapshotSession> create();
    using Factory = std::function<std::unique_ptr<SnapshotSession>()>;
    // For tests; an empty factory returns to the Linux session.
    static void setFactory(Factory factory);
};

class LinuxSnapshotSession : public SnapshotSession
{
public:
    ThreadInit initializeThread() override;
    SnapshotStatus createComponents() override;
    SnapshotStatus initializeForBackup() override;
    SnapshotStatus gatherWriterMetadata() override;
    SnapshotStatus waitForMetadata() override;
    SnapshotStatus startSnapshotSet() override;
    SnapshotStatus addToSnapshotSet(const QString &volume, QByteArray *id) override;
    SnapshotStatus setBackupState() override;
    SnapshotStatus prepareForBackup() override;
    SnapshotStatus waitForPrepare() override;
    SnapshotStatus doSnapshotSet() override;
    SnapshotStatus waitForSnapshot() override;
    SnapshotStatus snapshotProperties(const QByteArray &id, QString *devicePath) override;
    SnapshotStatus copyFile(const QString &source, const QString &folder, const QString &name) override;
    SnapshotStatus backupComplete() override;
    SnapshotStatus deleteSnapshot(const QByteArray &id) override;

private:
    bool m_setStarted = false;
    // Volume of each snapshot in the set, by id.
    QHash<QByteArray, QString> m_snapshots;
};

}
