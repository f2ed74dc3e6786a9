// One file being downloaded. The downloader makes one instance per accepted record, on its own
// thread, and drives it:
//
//   prepare() -> 0 ready ------------------------------> start(manager) -> GET (ranged when resuming)
//             -> 5 target exists, or a restore's partial file was left -> prepareExistingFile()
//                                   -> finishedPreparing(ok) (hash the partial file, or, for a
//                                   sync download, the local file: the right content may
//                                   already be there; a complete partial goes in place)
//   readyRead: as many bytes as the rate controller grants -> partial file, MD5 beside it
//   finished(): checksum and size checks -> the server's modified time -> the file in place
//               (or the conflicted copy) -> finishedDownload(record, outcome), exactly once
//
// The bytes go to "<target>.peltoskydownload" and reach the target only when their MD5 is the
// expected one. The partial file is kept after a failure so that a later attempt can resume it.
// The downloader owns the instance and releases it with deleteLater() after finishedDownload.
#pragma once

#include "downloadtypes.h"
#include "md5accumulator.h"
#include "pdlq.h"
#include "requestidentity.h"

#include <QElapsedTimer>
#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QUrl>

#include <deque>
#include <functional>

class PRateController;
class QNetworkAccessManager;
class QTimer;

namespace PDownload {

// The intervals of the download engine, with the values the client runs with; tests shorten
// them before the downloader's init.
struct DownloadTiming
{
    int tickMs = 50;                    // downloader: starts pending downloads
    int progressMs = 100;               // downloader: relays progress to the table
    int restartDelayMs = 100;           // downloader: after new credentials or an unlock
    int rateTickMs = 500;               // rate controller: half the rate per tick
    int inactivityCheckMs = 10000;      // instance: how often the inactivity clock is read
    qint64 inactivityLimitMs = 45000;   // instance: no data for longer aborts the request
    int setTimeRetryMs = 100;           // instance: retry of the modified time
    // instance: without a limit a reply is read unbounded while no more than this waits in it
    // between two reads; past it the reply is bounded to downloadReadBufferSize(0).
    qint64 unboundedBacklog = 8 * 1024 * 1024;
};

// The buffer a reply may fill before the rate controller lets it be read: at least 512 bytes,
// a 64th of the budget of one tick under a limit (so a grant overdraws little), and 4 MiB
// without a limit once the file falls behind the network.
int downloadReadBufferSize(qint64 rate);

class PDownloadInstance : public QObject
{
    Q_OBJECT

public:
    enum PrepareResult {
        Prepared = 0,
        InvalidAddress = 1,
        FolderNotMade = 3,
        PartialNotOpened = 4,
        TargetExists = 5,
        SyncFolderMissing = 7,
        SyncRootMissing = 8,
    };
    enum AbortReason {
        AbortForPause = 1,
        AbortForQuit = 2,
        AbortCleared = 3,
        AbortInvalidData = 4,
    };

    PDownloadInstance(const PDLq &record, const QString &user, const QString &password, PRateController *rate,
                      const DownloadTiming &timing = DownloadTiming(), QObject *parent = nullptr);
    ~PDownloadInstance() override;

    int prepare();
    bool start(QNetworkAccessManager *manager);
    void abort(int reason);

    PDLq record() const { return m_record; }
    QString key() const { return m_record.key(); }
    QString remotePath() const { return m_remotePath; }
    QString errorText() const { return m_errorText; }
    QUrl url() const { return m_url; }
    // The existing-file check found the right content already in place.
    bool isCompleteAtPrepare() const { return m_completeAtPrepare; }
    // The request as start() sends it (address and headers).
    QNetworkRequest buildRequest() const;

    // Tests stand in for the call that sets a file's modified time; empty restores it.
    using FileTimeSetter = std::function<bool(const QString &path, qint64 secs)>;
    static void setFileTimeSetterForTesting(FileTimeSetter setter);

signals:
    void finishedDownload(PDLq record, PDownload::DownloadError outcome);
    void finishedPreparing(bool ok);
    void progress();

public slots:
    void startTimeoutTimer();
    void zeroByteStart();
    void zeroByteFinished();
    void timeout();
    void starvedBytesAvailiable();
    void normalBytesAvailiable();
    void pushModified();
    void prepareExistingFile();
    void finished();
    void error(QNetworkReply::NetworkError code);
    void readyRead();

private:
    bool checkExistingFile();
    bool hashSyncTarget();
    // Feeds the file's content to `md5`, reporting the bytes done; the bytes hashed, which fall
    // short of the size when a stop flag ended it, or -1 when the file could not be read.
    qint64 hashFile(QFile &file, Md5Accumulator &md5, const std::function<void(qint64)> &progressed);
    void readGranted();
    void followRate();
    QByteArray &spareBuffer(qint64 size);
    bool writeFromReply(qint64 size);
    bool writePiece(const QByteArray &piece);
    bool openPartialForWriting();
    void dropPartial();
    bool targetIsSafe() const;
    bool isContentReply() const;
    // The partial file holds the whole, verified content: the server's time, then in place.
    bool placeCompletePartial();
    // Steps after the checksum matched and the time is set: Verified, conflict, in place.
    void placeFile();
    void classifyReply();
    void emitFinished();
    void sendFinishedLater(DownloadError outcome);

    PDLq m_record;
    QString m_user;
    QString m_password;
    PRateController *m_rate = nullptr;
    DownloadTiming m_timing;
    RequestIdentity m_identity;

    QUrl m_url;
    QString m_remotePath;
    qint64 m_remoteSize = 0;
    QString m_partialPath;
    QFile m_partial;

    qint64 m_byteCounter = 0;
    qint64 m_rangeStart = 0;
    Md5Accumulator m_md5;
    QPointer<QNetworkReply> m_reply;
    QString m_baseUrl;
    bool m_targetExists = false;

    QTimer *m_inactivity = nullptr;
    QElapsedTimer m_activity;
    qint64 m_setTimeAttempts = 0;
    QString m_errorText;
    QByteArray m_errorBody;
    // The reply's buffer now; -1 before the first read. Unbounded (0) only from the start
    // of a reply that runs without a limit, until its backlog outgrows the timing's bound.
    int m_readBufferSize = -1;
    bool m_unboundedReads = true;
    std::deque<QByteArray> m_buffers;

    DownloadError m_outcome = NoDownloadError;
    int m_httpStatus = 0;
    QNetworkReply::NetworkError m_networkErrorCode = QNetworkReply::NoError;
    QString m_replyErrorString;
    bool m_lengthOk = false;
    bool m_checksumOk = false;
    bool m_zeroByte = false;

    bool m_networkError = false;
    bool m_abortedPause = false;
    bool m_abortedQuit = false;
    bool m_cleared = false;
    bool m_invalidData = false;
    bool m_timedOut = false;
    bool m_shortWrite = false;
    bool m_hashing = false;
    bool m_completeAtPrepare = false;
    bool m_completing = false;
    bool m_prepared = false;
    bool m_finishedSent = false;
};

}
