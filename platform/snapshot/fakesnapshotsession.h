// A snapshot session for tests: the Linux session, except that the step chosen in its script
// fails with the chosen errno, and every step it is asked for is written down in the script.
// Install it with FakeSnapshotSession::Installer; sessions made while the installer lives
// share its script, whichever thread makes them.
#pragma once

#include "snapshotsession.h"

#include <QMutex>
#include <QStringList>

#include <memory>
#include <optional>

namespace Platform {

// An overridden step hands its name and a call of the matching Linux step to step(), which records
// the name and then fails or runs the real step. initializeThread() is not overridden, so it is
// not recorded and the script cannot make it fail.
class FakeSnapshotSession : public LinuxSnapshotSession
{
public:
    struct Script
    {
        // Empty lets the real steps run. The choice names a kind of step, not one call: with
        // CopyFile set, a second copyFile() fails like the first.
        std::optional<Step> failAt;
        int error = 5; // EIO

        QStringList calls() const
        {
            // The list is copied under the lock, so the caller's copy stays as it is when a
            // session records more steps.
            QMutexLocker lock(&mutex);
            return recorded;
        }

        // Guards `recorded`, which sessions on other threads may extend during a read; mutable so
        // that the const calls() can lock it.
        mutable QMutex mutex;
        QStringList recorded;
    };

    explicit FakeSnapshotSession(std::shared_ptr<Script> script) : m_script(std::move(script)) {}

    SnapshotStatus createComponents() override { return step(CreateComponents, QStringLiteral("createComponents"), [this] { return LinuxSnapshotSession::createComponents(); }); }
    SnapshotStatus initializeForBackup() override { return step(InitializeForBackup, QStringLiteral("initializeForBackup"), [this] { return LinuxSnapshotSession::initializeForBackup(); }); }
    SnapshotStatus gatherWriterMetadata() override { return step(GatherWriterMetadata, QStringLiteral("gatherWriterMetadata"), [this] { return LinuxSnapshotSession::gatherWriterMetadata(); }); }
    SnapshotStatus waitForMetadata() override { return step(WaitForMetadata, QStringLiteral("waitForMetadata"), [this] { return LinuxSnapshotSession::waitForMetadata(); }); }
    SnapshotStatus startSnapshotSet() override { return step(StartSnapshotSet, QStringLiteral("startSnapshotSet"), [this] { return LinuxSnapshotSession::startSnapshotSet(); }); }
    SnapshotStatus addToSnapshotSet(const QString &volume, QByteArray *id) override
    {
        // A scripted failure returns before the Linux step runs, so `id` is then left as the
        // caller passed it. The volume is part of the record, as in "addToSnapshotSet /home".
        const SnapshotStatus status = step(AddToSnapshotSet, QStringLiteral("addToSnapshotSet ") + volume,
                                           [&] { return LinuxSnapshotSession::addToSnapshotSet(volume, id); });
        // `id` holds a new snapshot id only after success; a failed step must not enter the
        // caller's old value here.
        if (status.ok())
            m_volumes.insert(*id, volume);
        return status;
    }
    SnapshotStatus setBackupState() override { return step(SetBackupState, QStringLiteral("setBackupState"), [this] { return LinuxSnapshotSession::setBackupState(); }); }
    SnapshotStatus prepareForBackup() override { return step(PrepareForBackup, QStringLiteral("prepareForBackup"), [this] { return LinuxSnapshotSession::prepareForBackup(); }); }
    SnapshotStatus waitForPrepare() override { return step(WaitForPrepare, QStringLiteral("waitForPrepare"), [this] { return LinuxSnapshotSession::waitForPrepare(); }); }
    SnapshotStatus doSnapshotSet() override { return step(DoSnapshotSet, QStringLiteral("doSnapshotSet"), [this] { return LinuxSnapshotSession::doSnapshotSet(); }); }
    SnapshotStatus waitForSnapshot() override { return step(WaitForSnapshot, QStringLiteral("waitForSnapshot"), [this] { return LinuxSnapshotSession::waitForSnapshot(); }); }
    SnapshotStatus snapshotProperties(const QByteArray &id, QString *devicePath) override
    {
        return step(GetSnapshotProperties, QStringLiteral("snapshotProperties"),
                    [&] { return LinuxSnapshotSession::snapshotProperties(id, devicePath); });
    }
    SnapshotStatus copyFile(const QString &source, const QString &folder, const QString &name) override
    {
        return step(CopyFile, QStringLiteral("copyFile ") + source,
                    [&] { return LinuxSnapshotSession::copyFile(source, folder, name); });
    }
    SnapshotStatus backupComplete() override { return step(BackupComplete, QStringLiteral("backupComplete"), [this] { return LinuxSnapshotSession::backupComplete(); }); }
    SnapshotStatus deleteSnapshot(const QByteArray &id) override
    {
        // The record names the volume because ids are random and differ between runs. An id that
        // was never added gives an empty volume name. Entries stay in m_volumes after a deletion,
        // so deleting the same id twice records the same text twice, while the second real call
        // answers EINVAL.
        return step(DeleteSnapshots, QStringLiteral("deleteSnapshot ") + m_volumes.value(id),
                    [&] { return LinuxSnapshotSession::deleteSnapshot(id); });
    }

    class Installer
    {
    public:
        explicit Installer(std::shared_ptr<Script> script)
        {
            // The factory keeps its own reference to the script, and so does each session it
            // makes, so the script outlives the installer while such a session exists.
            SnapshotSession::setFactory([script] { return std::make_unique<FakeSnapshotSession>(script); });
        }
        // An empty factory brings back the Linux session, not a factory that was set before, so an
        // inner installer also ends the effect of an outer one.
        ~Installer() { SnapshotSession::setFactory(nullptr); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;
    };

private:
    // Common path of the overridden steps; `real` is called at most once, and only when the script
    // does not fail this step.
    template <typename Real>
    SnapshotStatus step(Step which, const QString &call, Real real)
    {
        {
            // The lock covers the append alone. It is released before the real step, so a long
            // file copy does not hold up calls() or other sessions.
            QMutexLocker lock(&m_script->mutex);
            m_script->recorded << call;
        }
        // The call is already recorded here, so a failed step shows up in calls() too. An empty
        // `failAt` equals no step. failure() also sets errno: error 5 gives code -5 and lastError
        // 5.
        if (m_script->failAt == which)
            return SnapshotStatus::failure(m_script->error);
        return real();
    }

    std::shared_ptr<Script> m_script;
    // Volume by snapshot id, kept beside the base class's own table, which is private there.
    QHash<QByteArray, QString> m_volumes;
};

}
