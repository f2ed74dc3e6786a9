// The second base of the reply handlers: what a refused request (HTTP 401 or 423) needs
// for being sent again later, and the "inner move" that first renames a remote item which
// blocks the request. The handler's creator looks at these after completed() and decides
// whether to park, move aside, retry or give up.
#pragma once

#include <QNetworkRequest>
#include <QString>

class MonotonicClock;
class QNetworkAccessManager;
class QNetworkReply;

namespace PSync {

class PftpErrorHelper
{
public:
    // A remote item moved to a numbered name so that the refused request can go through,
    // and the same move of the local item.
    struct InnerMove
    {
        QString localFrom;
        QString localTo;
        QString remoteFrom;
        QString remoteTo;
        bool isFolder = false;
    };

    // Refusals older than this are not tried again.
    static constexpr qint64 kRetryWindowMs = 30000;

    PftpErrorHelper();
    virtual ~PftpErrorHelper();

    // Sends the failed request again through the manager, with the current credentials.
    virtual bool retryRequest(QNetworkAccessManager *manager) = 0;
    // Gives the request up: the handler completes (queued) with a failure.
    virtual void abandonRequest() = 0;
    // One line naming the request, for logs.
    virtual QString requestDescription() const = 0;

    // 401 sets authFailed, 423 accountLocked; either keeps the reply's request for the
    // retry and the time of the refusal, and answers true. Other statuses change nothing.
    bool noteAuthOrLockError(QNetworkReply *reply);
    void resetErrorState();
    // No refusal noted yet, or one less than 30 s ago.
    bool errorIsRecent() const;

    bool authFailed() const { return m_authFailed; }
    bool accountLocked() const { return m_accountLocked; }
    QNetworkRequest failedRequest() const { return m_failedRequest; }

    bool innerMovePending() const { return m_innerMovePending; }
    void clearInnerMovePending() { m_innerMovePending = false; }
    PftpErrorHelper *outerHelper() const { return m_outerHelper; }
    void setOuterHelper(PftpErrorHelper *outer) { m_outerHelper = outer; }
    QNetworkRequest innerMoveRequest() const { return m_innerMoveRequest; }
    InnerMove innerMove() const { return m_innerMove; }
    // Records a prepared inner move: the move itself, the request to send again after it,
    // and the request that performs it. Nothing is sent.
    void prepareInnerMove(const InnerMove &move, const QNetworkRequest &failedRequest,
                          const QNetworkRequest &moveRequest);
    // Inner moves made for the request that started a chain, nested ones included; kept
    // on that request's handler.
    int innerMovesMade() const { return m_innerMovesMade; }
    void countInnerMove() { ++m_innerMovesMade; }

    // Tests measure refusal ages on a clock of their own; null restores the system clock.
    static void setClock(MonotonicClock *clock);

protected:
    void setAuthFailed(bool failed) { m_authFailed = failed; }
    void setAccountLocked(bool locked) { m_accountLocked = locked; }
    // Takes over a refusal another handler saw (a task that ran for this one): its flags,
    // and now as the time of the refusal when either is set.
    void noteRefusal(bool authFailed, bool accountLocked);
    // The request to send again, with the current identity's headers.
    QNetworkRequest freshFailedRequest() const;

private:
    bool m_authFailed = false;
    bool m_accountLocked = false;
    qint64 m_errorTimeMs = -1; // monotonic; -1 until a refusal is noted
    QNetworkRequest m_failedRequest;
    bool m_innerMovePending = false;
    PftpErrorHelper *m_outerHelper = nullptr;
    QNetworkRequest m_innerMoveRequest;
    InnerMove m_innerMove;
    int m_innerMovesMade = 0;
};

}
