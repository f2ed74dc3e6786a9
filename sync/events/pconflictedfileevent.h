// The conflicted file event (type 17): a file that changed both in the sync folder and on the
// service since the last agreed state. Only the full confirmation makes it, for each such
// path, hands it the remote file's details (setRemoteInfo) and starts it as one of its
// sub-events. Logger "PCONFLICTE".
//
//   start -> same size: checksum event --checksumCompleted--> same MD5: row updated or
//                                                              inserted -> eventCompleted
//         -> otherwise startHandlingConflict:
//              row Downloading or Blocked: download event --downloadCompleted--> eventCompleted
//              else: postHash (the service's version to "name(Conflicted).ext")
//                    + upload event of the local file; eventCompleted once both answered
//
// The normal conflict succeeds only when both halves did; neither is undone when the other
// fails. Lives on the sync thread; owns its checksum, download and upload events.
#pragma once

#include "pabstractevent.h"

#include "psyncrequests.h"

#include <QFileInfo>
#include <QPointer>

namespace PSync {

struct ConfirmRemoteEntry;
class PChecksumEvent;
class PDownloadEvent;
class PUploadEvent;

class PConflictedFileEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PConflictedFileEvent(const QString &remotePath);
    ~PConflictedFileEvent() override;

    bool start() override;
    // Marks the event aborted; what runs is not stopped.
    bool abort() override;
    QString description() const override;
    int type() const override { return ConflictedFile; }
    bool isLocalOrigin() const override { return false; }
    // The remote path, letter case counting.
    bool coversPath(const QString &path) const override { return path == m_remotePath; }
    bool succeeded() const override { return m_success; }

    // The service's state of the file, from the confirmation's remote entry of the path.
    void setRemoteInfo(const ConfirmRemoteEntry &entry);

    QString remotePath() const { return m_remotePath; }
    QString conflictedRemotePath() const { return m_conflictedPath; }
    QString remoteChecksum() const { return m_remoteChecksum; }
    qint64 remoteSize() const { return m_remoteSize; }
    int remoteRevision() const { return m_remoteRevision; }

public slots:
    void startHandlingConflict();
    void checksumCompleted();
    void uploadCompleted();
    void postedHash(PSync::PSyncPostHashRequest request, bool succeeded);
    void downloadCompleted();

private:
    void complete(bool queued);
    void completeMatch();
    void startNormalConflict();

    bool m_success = false;
    bool m_hashPostPending = false;
    bool m_uploadPending = false;
    bool m_uploadResult = false;
    bool m_hashPostResult = false;
    bool m_completed = false;
    QPointer<PUploadEvent> m_upload;
    QPointer<PChecksumEvent> m_checksum;
    QPointer<PDownloadEvent> m_download;
    QFileInfo m_localFile;
    QString m_remotePath;
    QString m_conflictedPath;
    QString m_remoteChecksum;
    qint64 m_remoteModified = 0;
    qint64 m_remoteCreated = 0;
    qint64 m_remoteSize = 0;
    int m_remoteRevision = 0;
    PSyncPostHashRequest m_request;
    QMetaObject::Connection m_hashAnswer;
};

}
