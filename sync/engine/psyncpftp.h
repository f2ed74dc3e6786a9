// The sync engine's client of the service for the sync folder's path requests: listing,
// create and restore a folder, move, copy by hash. Each request gets its reply handler;
// refused requests (401, 423) are parked and sent again when new credentials arrive or the
// account is unlocked; a request blocked by an existing remote item first moves that item
// aside (an inner move), in a chain of bounded length.
#pragma once

#include "psyncrequests.h"

#include "pdlq.h"
#include "ptoken.h"

#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QSet>
#include <QSslError>
#include <QTimer>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace PSync {

class PftpErrorHelper;

class PSyncPftp : public QObject
{
    Q_OBJECT

public:
    static constexpr int kRetryDelayMs = 1000;
    // Inner moves made for one request before it is given up: more numbered copies in a
    // row than this, or a blocker that never moves, means the service keeps refusing.
    static constexpr int kMaxInnerMoves = 20;

    explicit PSyncPftp(const QString &baseUrl, QObject *parent = nullptr);
    ~PSyncPftp() override;

    QNetworkAccessManager *networkAccessManager() const { return m_network; }
    int parkedCount() const { return m_retryList.size(); }

    // Tests shorten the waits and the chain.
    void setRetryDelay(int ms) { m_retryTimer.setInterval(ms); }
    void setMaxInnerMoves(int count) { m_maxInnerMoves = count; }
    void setListingTimeouts(int timeoutMs, int stallMs);

signals:
    void gotToken(PToken token);
    void gotFile(PDLq file);
    void gotFolder(QString path);
    void fileListingCompletedR(PSync::PSyncListRequest request, bool succeeded);
    void movedPath(PSync::PSyncMoveRequest request, bool succeeded);
    void movePathTriggeredInnerMove(PSync::PSyncMoveRequest move);
    void postedPath(PSync::PSyncPostPathRequest request, bool succeeded);
    void postedHash(PSync::PSyncPostHashRequest request, bool succeeded);

public slots:
    void initialize();
    void stop();
    void getFileListing(PSync::PSyncListRequest request);
    void postPath(PSync::PSyncPostPathRequest request);
    void restorePath(PSync::PSyncPostPathRequest request);
    void movePath(PSync::PSyncMoveRequest request);
    void postHash(PSync::PSyncPostHashRequest request);
    void NewCredentialsProvided(const QString &user, const QString &password);
    void AccountUnlocked();
    void retry_error_requests();
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void sslErr(QNetworkReply *reply, const QList<QSslError> &errors);
    void getTokenFinishedPrivate(PToken token);

private slots:
    void gotFileListingPrivate();
    void postPathFinishedPrivate();
    void restorePathFinishedPrivate();
    void movePathFinishedPrivate();
    void postHashPrivate();

private:
    QNetworkRequest pathRequest(const QString &remotePath, const QString &queryName, const QString &queryValue) const;
    QNetworkReply *postEmpty(const QNetworkRequest &request);
    // Parks a refused handler; true when it was parked.
    bool parkIfAuthOrLock(PftpErrorHelper *handler);
    void performInnerMove(PftpErrorHelper *handler);
    void giveUpChain(PftpErrorHelper *handler);
    void release(QObject *handler);

    QString m_baseUrl;
    bool m_initialized = false;
    QNetworkAccessManager *m_network = nullptr;
    QList<PftpErrorHelper *> m_retryList;
    QSet<QObject *> m_running;
    QTimer m_retryTimer;
    int m_maxInnerMoves = kMaxInnerMoves;
    int m_listTimeoutMs;
    int m_listStallMs;
};

}
