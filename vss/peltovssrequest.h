// One work request of the shadow-copy service: a copy location and the files to copy out of
// a snapshot of their volumes.
//
//   construction (server thread)   validate: location, files, volumes
//        | nothing to do                 | files to copy
//        v                               v
//   finished() next turn          startRequest() -> startRequestPrivate() (worker thread):
//                                 snapshot set of the volumes, copy each file, delete the
//                                 snapshots, finished()
//
// The creator (the link server, or the test copy) connects finished(), reads the result code
// and deletes the request. A request is made on the server's thread and moved to the worker
// thread before it starts. Every snapshot added to the set is deleted before finished().
//
// Copies are made only of regular files and only into a folder of the user that is no
// symbolic link; an existing file in the copy location is never replaced.
#pragma once

#include "vsslink.h"

#include <QAtomicInt>
#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Platform {
class SnapshotSession;
struct SnapshotStatus;
}

class PeltoVssRequest : public QObject
{
    Q_OBJECT

public:
    // `parts`: the work word, the copy location, then the files, as the body of a work
    // message splits (a last part holding one zero byte is skipped).
    PeltoVssRequest(const QByteArray &identity, const QString &name, const QStringList &parts,
                    QObject *parent = nullptr);
    ~PeltoVssRequest() override;

    int resultCode() const { return m_result; }
    QString resultWord() const { return VssLink::resultWord(m_result); }
    QByteArray identity() const { return m_identity; }
    QString name() const { return m_name; }
    QString copyLocation() const { return m_location; }
    // The valid files, once validated.
    QStringList files() const { return m_files; }
    QStringList volumes() const { return m_volumes; }
    int invalidCount() const { return m_invalidCount; }
    // True once finished() has been emitted (any thread may ask).
    bool hasFinished() const { return m_finished.loadAcquire() != 0; }

    // The system's text for a failure code.
    static QString windowsErrorText(int code);

signals:
    void finished();

public slots:
    void startRequest();
    void startRequestPrivate();

private:
    struct VolumeRecord
    {
        QByteArray snapshotId;
        QString volume;
        QString devicePath;
    };

    void validate(const QStringList &parts);
    void finishLater();
    void emitFinished();
    // The snapshot steps up to the copy; false when one failed (already logged).
    bool takeSnapshots(Platform::SnapshotSession &session);
    void copyFiles(Platform::SnapshotSession &session);
    void deleteSnapshots(Platform::SnapshotSession &session);
    // "<text> failed<gap>%1 %2 %3" for a failed step.
    static QString failureLine(const QString &head, const Platform::SnapshotStatus &status);

    QByteArray m_identity;
    QString m_name;
    QStringList m_files;
    int m_result = VssLink::InitialFail;
    QString m_location;
    QStringList m_volumes;
    QList<VolumeRecord> m_records;
    int m_invalidCount = 0;
    int m_copiedCount = 0;
    QAtomicInt m_finished;
};
