// One file on its way to the service: the checksum of the file on the checksum thread, the
// hash post that asks the service whether it holds the content already (whole, in part or
// corrupt), and the multipart upload from the first byte or from the byte the service
// names. Every result becomes an internal error code (table below) in the error record, and
// each stage's end is reported to the uploader by signal; the uploader decides what comes
// next. The instance never moves itself to another stage, except that it runs its own
// checksum start again after a zero-size wait.
//
//   Preparing ─▶ Checksumming ─▶ Queued | WaitingForOther ─▶ Posting ─▶ Uploading ─▶ done
//                     ▲ zero-size wait (FileChangingDelayed)     └─ content on the service: done
//
// Internal codes: 0 none, 1 HTTP 401, 2 HTTP 423, 3 locked (or the test file name), 4 storage
// full, 7 size changed during the upload, 9 modified time changed, 10 missing or unreadable,
// 11 stalled, 13 changed while hashed, 14 the service got no data, 15 could not open, 16
// error without the service's marker, 17 checksum mismatch or incomplete after the upload,
// 18 unknown checksum status, 19 other post failure, 20 other service exception, 21 not
// confirmed, 22 client id refused, 23 the service's checksum differs from the header, 24 the
// drive of the file is gone.
//
// Made by the uploader on the engine thread without a parent; the uploader releases it with
// deleteLater() once its result is reported. Its requests and its upload body live on that
// thread; only its checksum worker runs on the checksum thread and answers by queued signal.
#pragma once

#include "errorrecord.h"
#include "uploadfileaction.h"

#include "pnflq.h"
#include "pnmpl.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>

#include <memory>

class PNFile;
class PNFileRevision;
class QNetworkReply;
class pnUploadDevice;

namespace PUpload {

struct UploadContext;

class UploadInstance : public QObject
{
    Q_OBJECT

public:
    // Post results.
    enum PostResult { PostNone = 0, PostContentHeld = 1, PostMustUpload = 2 };

    // The test file name that takes the locked-file path without being locked.
    static const QString kLockedTestFileName;
    static constexpr int kMaxModZeroSizeWaits = 5;

    explicit UploadInstance(const PNFLq &row, const PNMPL &folder = PNMPL(), QObject *parent = nullptr);
    ~UploadInstance() override;

    // The queue row the upload works on.
    PNFLq file() const { return m_row; }
    PNFLq &row() { return m_row; }
    QString hash() const { return m_row.hash(); }
    QString md5() const { return m_row.md5(); }
    UploadFileAction action() const { return m_action; }
    // Stores the action and, when it changed, reports it with the row to the upload table.
    void setAction(UploadFileAction action);
    ErrorRecord error() const { return m_error; }
    int errorCount() const { return m_errorCount; }
    void addError() { ++m_errorCount; }
    QUrl serverUrl() const { return m_serverUrl; }
    QString serverUrlText() const { return m_serverUrlText; }
    qint64 recordedSize() const { return m_recordedSize; }
    qint64 resumeOffset() const { return m_resumeOffset; }
    bool resumes() const { return m_resume; }
    bool isStopping() const { return m_stopping; }
    // The post said the file must be sent.
    bool mustUpload() const { return m_action == Posting && m_postResult == PostMustUpload; }
    // The current revision of the last answer's file element; empty without one.
    PNFileRevision serverRevision() const;

    // Dependents: instances of the same content waiting for this one.
    void addDependent(UploadInstance *other);
    UploadInstance *waitsFor() const { return m_waitsFor; }
    QList<UploadInstance *> dependents() const;
    // Invokes each dependent's dependencyCompleted(value) queued, in order, and forgets them.
    void resolveDependents(bool value);

    // "%1 :: %2 / %3 :: %4": server URL, bytes done, recorded size, error text.
    QString description() const;
    // The error text of the current action (Checksumming, Uploading, Posting, other).
    QString actionErrorText() const;

public slots:
    void startChecksumming();
    void startPosting();
    void startUploading();
    void checksumFinished(QString path, QString text, int status);
    void md5Update(qint64 done, qint64 total);
    void postFinished();
    void uploadFinished();
    void uploadProgress(qint64 sent, qint64 total);
    void uploadStreamReset();
    void timeout();
    void delayCompleted(PUpload::UploadInstance *instance);
    void dependencyCompleted(bool value);
    // Abort: the request in flight (if any) is aborted, and stoppedEverything() follows once.
    void stopEverything();

signals:
    void updateProgress(PNFLq row, PUpload::UploadFileAction action);
    void finishedChecksum();
    void finishedPost();
    void finishedUploading();
    void errorUploading();
    void dependencyResolved(bool value);
    void stoppedEverything();
    void CancelDelay();
    void sizeChanged();
    // Declared for the table's wiring of old; never raised.
    void actionChanged();
    void uploadProgressed();
    void md5Progressed();

private:
    void setError(int code, const QString &text);
    void raiseErrorLater();
    void emitStopped(const char *logLine);
    void refreshSize();
    void startWatchdog();
    void stopWatchdog();
    QString currentFilePath() const;
    void keepServerFile(const QByteArray &body);
    void releaseDevice();
    void forgetWaitsFor();

    PNFLq m_row;
    PNMPL m_folder;
    QUrl m_serverUrl;
    QString m_serverUrlText;
    UploadContext *m_context;
    UploadFileAction m_action = Preparing;
    ErrorRecord m_error;
    qint64 m_recordedSize = 0;
    qint64 m_bytesDone = 0;
    qint64 m_resumeOffset = 0;
    bool m_resume = false;
    int m_postResult = PostNone;
    std::unique_ptr<PNFile> m_serverFile;
    QPointer<QNetworkReply> m_reply;
    pnUploadDevice *m_device = nullptr;
    QList<QPointer<UploadInstance>> m_dependents;
    QPointer<UploadInstance> m_waitsFor;
    QTimer m_watchdog;
    QElapsedTimer m_progressClock;
    bool m_timedOut = false;
    bool m_stopping = false;
    bool m_stoppedReported = false;
    bool m_delayed = false;
    bool m_checksumRunning = false;
    int m_zeroSizeWaits = 0;
    int m_errorCount = 0;
};

}
