// The sync engine's client of the service for the sync folder: the path requests (listing,
// create and restore a folder, delete, move, copy by hash), the web actions that need a
// one-time web token (share, unshare or leave, pages opened in the browser), the share
// listing, the guide download and the incomplete-file check. Lives on the sync request
// thread; every operation is a slot called queued by name and answers by a signal.
//
// Each request gets its reply handler, a child of the client released after its result.
// Refused requests (401, 423) are parked and sent again when new credentials arrive or the
// account is unlocked; a request blocked by an existing remote item first moves that item
// aside (an inner move), in a chain of bounded length. Web actions wait in first-in
// first-out lists until a token arrives:
//
//   startShare / ClearShare / ViewPathOnline / startViewShare(s) --> pending list
//       --> getToken --> token store --gotToken--> getTokenFinishedPrivate
//       --> every clear-share, page and view; one share; getToken again while any waits
#pragma once

#include "psyncrequests.h"
#include "sharereplies.h"

#include "accountinfo.h"
#include "pdlq.h"
#include "ptoken.h"
#include "sharedfolder.h"

#include <QHash>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslError>
#include <QTimer>

class MonotonicClock;
class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace PSync {

class PftpErrorHelper;
class PPDFDownloader;

class PSyncPftp : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryDelayMs = 1000;
    // Inner moves made for one request before it is given up: more numbered copies in a
    // row than this, or a blocker that never moves, means the service keeps refusing.
    static constexpr int kMaxInnerMoves = 20;
    // A share listing that has not ended after this is aborted.
    static constexpr int kShareListTimeoutMs = 30000;
    // A folder request, copy by hash, web action or incomplete-file check that exchanges no
    // byte for this long ends as an ordinary failure: a stalled server never parks the sync
    // queue (the listings have time-outs of their own).
    static constexpr int kRequestTimeoutMs = 60000;

    // Where the web actions, the browser pages and the guide go; the white-label
    // profile's by default.
    struct Hosts
    {
        QString webHost;
        QString homeHost;
        QString guideUrl;
    };

    explicit PSyncPftp(const QString &baseUrl, QObject *parent = nullptr);
    ~PSyncPftp() override;

    QNetworkAccessManager *networkAccessManager() const { return m_network; }
    int parkedCount() const { return m_retryList.size(); }
    QString localRoot() const { return m_localRoot; }
    QString remoteRoot() const { return m_remoteRoot; }

    // Tests shorten the waits and the chain, and point the hosts at a local service.
    void setRetryDelay(int ms) { m_retryTimer.setInterval(ms); }
    void setMaxInnerMoves(int count) { m_maxInnerMoves = count; }
    void setListingTimeouts(int timeoutMs, int stallMs);
    void setShareListTimeout(int ms) { m_shareListTimeoutMs = ms; }
    void setRequestTimeout(int ms) { m_requestTimeoutMs = ms; }
    int requestTimeout() const { return m_requestTimeoutMs; }
    // The clock the 30 s window of refused requests is measured on; null: the system's.
    void setClock(MonotonicClock *clock) { m_clock = clock; }
    void setHosts(const Hosts &hosts) { m_hosts = hosts; }
    void setVerbose(bool verbose) { m_verbose = verbose; }

signals:
    void gotToken(PToken token);
    void gotFile(PDLq file);
    void gotFolder(QString path);
    void fileListingCompletedR(PSync::PSyncListRequest request, bool succeeded);
    void movedPath(PSync::PSyncMoveRequest request, bool succeeded);
    void movePathTriggeredInnerMove(PSync::PSyncMoveRequest move);
    void postedPath(PSync::PSyncPostPathRequest request, bool succeeded);
    void postedHash(PSync::PSyncPostHashRequest request, bool succeeded);
    void deletedPath(PSync::PSyncDeleteRequest request, bool succeeded);
    void pdfDownloadded(bool succeeded);
    void gotShares(SharedFolderSet shares, bool succeeded);
    void shareRequestFinished(PSync::PSyncShareRequest request);
    void shareLeaveCompleted(PSync::PSyncClearShareRequest request);
    void incompleteCheckRequestcompleted(PSync::PSyncIncompleteFileRequest result);
    void incompleteFileFound(QString remotePath);

public slots:
    void initialize();
    void stop();
    void setBasePaths(const QString &localRoot, const QString &remoteRoot);
    void NewCredentialsProvided(const QString &user, const QString &password);
    void AccountUnlocked();
    void retry_error_requests();
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void sslErr(QNetworkReply *reply, const QList<QSslError> &errors);

    void getFileListing(PSync::PSyncListRequest request);
    void postPath(PSync::PSyncPostPathRequest request);
    void restorePath(PSync::PSyncPostPathRequest request);
    void deletePath(PSync::PSyncDeleteRequest request);
    void movePath(PSync::PSyncMoveRequest request);
    void postHash(PSync::PSyncPostHashRequest request);

    void getToken();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void getShares();
    void startShare(PSync::PSyncShareRequest request);
    void ClearShare(PSync::PSyncClearShareRequest request);
    void ViewPathOnline(const QString &remotePath);
    void startViewShare(PSync::SharedFolder share);
    void startViewShares();
    void downloadPeltoskyPDF(const QString &localPath);

    void StartIncompleteCheckRequest();

    void getTokenFinishedPrivate(PToken token);
    void ClearShareWithToken(PSync::PSyncClearShareRequest request);
    void startShareWithToken(PSync::PSyncShareRequest request);

private slots:
    void gotFileListingPrivate();
    void postPathFinishedPrivate();
    void restorePathFinishedPrivate();
    void deletePathFinished();
    void movePathFinishedPrivate();
    void postHashPrivate();
    void ClearShareFinishedPrivate();
    void shareFinishedPrivate();
    void gotSharesFinishedPrivate(PShares shares);
    void downloadPDFFinishedPrivate();
    void CompletedIncompleteCheckRequest();

private:
    QNetworkRequest pathRequest(const QString &remotePath, const QString &queryName, const QString &queryValue) const;
    QNetworkReply *postEmpty(const QNetworkRequest &request);
    // The request with the time-out of every request but the listings.
    QNetworkRequest withTimeout(QNetworkRequest request) const;
    // Parks a refused handler; true when it was parked.
    bool parkIfAuthOrLock(PftpErrorHelper *handler);
    // The parked request is inside the window counted from its first refusal (a request
    // that keeps being refused ends once that has passed, however often it was sent).
    bool withinRetryWindow(PftpErrorHelper *handler) const;
    qint64 nowMs() const;
    void performInnerMove(PftpErrorHelper *handler);
    void giveUpChain(PftpErrorHelper *handler);
    void release(QObject *handler);

    bool webActionsWait() const;
    // "https://" + host + path, the query items each encoded ("hash" keeps "/" and ":").
    QUrl webUrl(const QString &host, const QString &path, const QList<QPair<QString, QByteArray>> &encodedQuery) const;
    void openPage(const QUrl &url);
    // A form POST on the web host: the token authenticates it, so only the form type and
    // the device name go with it.
    QNetworkReply *postForm(const QUrl &url, const QByteArray &body);

    QString m_baseUrl;
    bool m_verbose;
    bool m_initialized = false;
    QNetworkAccessManager *m_network = nullptr;
    QString m_localRoot;
    QString m_remoteRoot;
    Hosts m_hosts;
    QPointer<PPDFDownloader> m_pdfDownload;
    QList<PSyncClearShareRequest> m_pendingClearShares;
    bool m_waitingForAccount = false;
    // A token is asked for and has not come: later actions wait for that one.
    bool m_tokenAsked = false;
    QList<PSyncShareRequest> m_pendingShares;
    bool m_viewAllSharesPending = false;
    QStringList m_pendingViewPaths;
    QList<SharedFolder> m_pendingViewShares;
    QList<PftpErrorHelper *> m_retryList;
    QSet<QObject *> m_running;
    QTimer m_retryTimer;
    int m_maxInnerMoves = kMaxInnerMoves;
    int m_listTimeoutMs;
    int m_listStallMs;
    int m_shareListTimeoutMs = kShareListTimeoutMs;
    int m_requestTimeoutMs = kRequestTimeoutMs;
    MonotonicClock *m_clock = nullptr;
    // When each parked request was first refused; it goes with the handler.
    QHash<const PftpErrorHelper *, qint64> m_firstRefusalMs;
};

}
