/*
 * Keeps the refusal flags, the refused request and the time of refusal, so that a handler can
 * decide on a repeat and build it. Ages are measured on one clock shared by all helpers, which
 * setClock() replaces.
 */
#include "pftperrorhelper.h"

#include "monotonicclock.h"
#include "requestidentity.h"

#include <QNetworkReply>

namespace PSync {

namespace {
MonotonicClock *s_clock = nullptr;

MonotonicClock *clock()
{
    return s_clock ? s_clock : MonotonicClock::system();
}
}

PftpErrorHelper::PftpErrorHelper() = default;

PftpErrorHelper::~PftpErrorHelper() = default;

bool PftpErrorHelper::noteAuthOrLockError(QNetworkReply *reply)
{
    // A reply that never got an HTTP status gives 0 here and so counts as no refusal.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401)
        m_authFailed = true;
    else if (status == 423)
        m_accountLocked = true;
    else
        return false;
    m_failedRequest = reply->request();
    m_errorTimeMs = clock()->nowMs();
    return true;
}

void PftpErrorHelper::noteRefusal(bool authFailed, bool accountLocked)
{
    // Overwrites both flags, whereas noteAuthOrLockError() only raises one; the stored request is
    // left alone.
    m_authFailed = authFailed;
    m_accountLocked = accountLocked;
    if (authFailed || accountLocked)
        m_errorTimeMs = clock()->nowMs();
}

void PftpErrorHelper::resetErrorState()
{
    m_authFailed = false;
    m_accountLocked = false;
}

bool PftpErrorHelper::errorIsRecent() const
{
    // The limit is exclusive: an age of 29999 ms is recent, 30000 ms is not.
    return m_errorTimeMs < 0 || clock()->nowMs() - m_errorTimeMs < kRetryWindowMs;
}

void PftpErrorHelper::prepareInnerMove(const InnerMove &move, const QNetworkRequest &failedRequest,
                                       const QNetworkRequest &moveRequest)
{
    m_innerMove = move;
    m_failedRequest = failedRequest;
    m_innerMoveRequest = moveRequest;
    m_innerMovePending = true;
}

void PftpErrorHelper::setClock(MonotonicClock *clock)
{
    s_clock = clock;
}

QNetworkRequest PftpErrorHelper::freshFailedRequest() const
{
    QNetworkRequest request = m_failedRequest;
    // Works on a copy, so the stored request stays as it was noted.
    RequestIdentity::current().addHeaders(request);
    return request;
}

}
