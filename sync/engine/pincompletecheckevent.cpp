/*
 * Asks the request client for files the service holds incompletely and uploads them again. start()
 * connects to the answers and queues the request; each file found is looked up in the database and
 * collected when its state is updated. The closing answer starts one forced upload event for the
 * collected files, and the end of that upload ends this event.
 */
#include "pincompletecheckevent.h"

#include "psyncdatabase.h"

#include "peventmaker.h"
#include "puploadevent.h"

#include "plog.h"

#include <QFileInfo>

namespace PSync {

namespace {
auto *icsLog = plog::logger("ICS");
}

PIncompleteCheckEvent::PIncompleteCheckEvent(const QUuid &uuid, bool upToDate) : m_uuid(uuid), m_upToDate(upToDate)
{
    registerSyncRequestTypes();
}

PIncompleteCheckEvent::~PIncompleteCheckEvent()
{
    // The upload event is owned here; it stays null when no upload was needed.
    delete m_upload;
}

bool PIncompleteCheckEvent::start()
{
    if (!markStarted())
        return false;
    QObject *requests = context().requests;
    // The connections come before the queued call, so no answer can be missed. They are made by
    // signature text because the client is known here only as a QObject.
    const bool posted = requests
        && connect(requests, SIGNAL(incompleteCheckRequestcompleted(PSync::PSyncIncompleteFileRequest)), this,
                   SLOT(finishedIncompleteCheck(PSync::PSyncIncompleteFileRequest)), Qt::UniqueConnection)
        && connect(requests, SIGNAL(incompleteFileFound(QString)), this, SLOT(addedIncompleteFile(QString)),
                   Qt::UniqueConnection)
        && QMetaObject::invokeMethod(requests, "StartIncompleteCheckRequest", Qt::QueuedConnection);
    if (!posted) {
        // Without the request client no answer would ever come.
        icsLog->error("Incomplete request failed. %1 - %2", 0, QStringLiteral("No request client"));
        finish();
    }
    // Also true after finish(): the caller learns of the end through the completion, not from this
    // value.
    return true;
}

void PIncompleteCheckEvent::addedIncompleteFile(QString remotePath)
{
    if (m_finished)
        return;
    const PSyncFile file =
        context().db ? context().db->getFileByRemoteHash(syncRemotePathHash(remotePath)) : PSyncFile();
    // Without a database the row is invalid too, so the file is skipped like an unknown one.
    if (!file.isValid()) {
        icsLog->trace("No such file ... %1", remotePath);
    } else if (file.state == UpdatedFileState) {
        icsLog->trace("Updated file found for upload %1", remotePath);
        m_files.append(file);
    } else if (file.state == DownloadingFileState) {
        icsLog->trace("Downloading file found for upload %1", remotePath);
    } else if (file.state == UploadingFileState) {
        icsLog->trace("Had file, but state is uploading %1", remotePath);
    } else {
        icsLog->trace("Had file, but state is? %1", remotePath);
    }
}

void PIncompleteCheckEvent::finishedIncompleteCheck(PSync::PSyncIncompleteFileRequest result)
{
    // A second closing answer must not start another upload while the first one runs.
    if (m_finished || m_upload)
        return;
    // No further file may be collected once the upload is built from m_files.
    if (context().requests)
        disconnect(context().requests, nullptr, this, nullptr);
    if (!result.succeeded) {
        icsLog->error("Incomplete request failed. %1 - %2", result.fileCount, result.errorText);
        finish();
        return;
    }
    // This is the answer's own count, not the size of m_files: of 3 files reported, perhaps only
    // one is in the updated state and gets uploaded.
    if (result.fileCount <= 0) {
        finish();
        return;
    }
    icsLog->trace("Incomplete request completed . %1 file found ", result.fileCount);
    m_upload = makeUploadEvent();
    if (!m_upload) {
        icsLog->error("No upload event to send %1 files again", m_files.size());
        finish();
        return;
    }
    m_upload->loadContext(context());
    icsLog->trace("Starting %1", m_upload->description());
    // Connected before the start, so an upload that ends at once is still noticed.
    connect(m_upload, &PAbstractEvent::eventCompleted, this, &PIncompleteCheckEvent::uploadEventCompleted);
    m_upload->start();
}

PAbstractEvent *PIncompleteCheckEvent::makeUploadEvent() const
{
    PUploadEvent *upload = maker().upload(false);
    upload->setForced(true);
    for (const PSyncFile &file : m_files) {
        icsLog->trace("Forcing upload of %1", file.localPath);
        upload->mergeFile(QFileInfo(file.localPath));
    }
    return upload;
}

void PIncompleteCheckEvent::uploadEventCompleted()
{
    if (!m_upload || sender() != m_upload) {
        icsLog->error("...");
        return;
    }
    // An abort of the upload carries over to this event, but its activity is merged only when it
    // succeeded.
    if (m_upload->isAborted())
        setAborted();
    if (m_upload->succeeded())
        mergeActivity(*m_upload);
    if (!m_upload->succeeded())
        icsLog->trace("Failed to upload incomplete file... %1");
    finish();
}

void PIncompleteCheckEvent::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    // Success is reported even when the request or the upload failed; failures appear only in the
    // log. The guard above makes the event complete once, whichever path gets here first.
    setSucceeded(true);
    completeLater();
}

}
