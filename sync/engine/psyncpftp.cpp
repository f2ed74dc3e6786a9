/*
 * Turns sync requests into HTTP calls and reports their results by signals. A request method hands
 * the network reply to a handler, a child of this client listed in m_running, whose completed
 * signal leads to a finishing slot. That slot may park the handler after a refused login or a
 * locked account, or send an inner move that must come first; otherwise it emits the result and
 * releases the handler. New credentials or an unlocked account start the retry timer, which sends
 * parked handlers again or abandons them. initialize must run before the first request, because it
 * creates the network manager.
 */
#include "psyncpftp.h"

#include "innermove.h"
#include "phashposter.h"
#include "pincompletecheckrequest.h"
#include "ppathdeleter.h"
#include "ppathmover.h"
#include "ppathposter.h"
#include "ppathrestorer.h"
#include "ppdfdownloader.h"
#include "pftplistparser.h"
#include "psharefolderparser.h"
#include "psharegetter.h"
#include "pshareleaver.h"

#include "applicationstate.h"
#include "monotonicclock.h"
#include "notificationcenter.h"
#include "psyncfile.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "wl_tovena.h"
#include "desktop/desktop.h"
#include "pcommon/timetext.h"

#include "plog.h"

#include <QAuthenticator>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PSync {

namespace {

auto *pftpLog = plog::logger("PSyncPFTP");

// A time of the copy-by-hash headers: UTC, ISO 8601 without fraction, then the zone text.
QByteArray hashTime(qint64 seconds)
{
    const QDateTime time = QDateTime::fromSecsSinceEpoch(qint64(quint32(seconds)), Qt::UTC);
    return (time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + PeltoCommon::timeZoneToString(0)).toLatin1();
}

}

PSyncPftp::PSyncPftp(const QString &baseUrl, QObject *parent)
    : QObject(parent),
      m_baseUrl(baseUrl),
      m_verbose(syncVerboseLoggingEnabled()),
      m_hosts{wl_tovena::instance()->webHost(), wl_tovena::instance()->homeHost(), wl_tovena::instance()->guideUrl()},
      m_retryTimer(this),
      m_listTimeoutMs(PftpListParser::kTimeoutMs),
      m_listStallMs(PftpListParser::kStallMs)
{
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setInterval(kRetryDelayMs);
}

PSyncPftp::~PSyncPftp()
{
    // Parked and running handlers are the client's children; they go with it.
}

void PSyncPftp::setBasePaths(const QString &localRoot, const QString &remoteRoot)
{
    m_localRoot = localRoot;
    m_remoteRoot = remoteRoot;
}

void PSyncPftp::setListingTimeouts(int timeoutMs, int stallMs)
{
    m_listTimeoutMs = timeoutMs;
    m_listStallMs = stallMs;
}

// Must run on the client's own thread, since the network manager is created as its child. A second
// call returns early; without that the signals would be connected twice and their slots would run
// twice.
void PSyncPftp::initialize()
{
    if (m_initialized) {
        pftpLog->error("Already initialized");
        return;
    }
    registerSyncRequestTypes();
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<PToken>("PToken");
    qRegisterMetaType<PShares>("PShares");
    qRegisterMetaType<SharedFolderSet>("SharedFolderSet");
    qRegisterMetaType<SharedFolder>("PSync::SharedFolder");
    m_network = new QNetworkAccessManager(this);
    connect(m_network, &QNetworkAccessManager::authenticationRequired, this, &PSyncPftp::authenticationRequired);
    connect(m_network, &QNetworkAccessManager::sslErrors, this, &PSyncPftp::sslErr);
    m_initialized = true;
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &PSyncPftp::AccountInfoChanged);
        connect(state, &Pelto::ApplicationState::AccountUnlocked, this, &PSyncPftp::AccountUnlocked);
    }
    if (!PTokenStore::instance())
        new PTokenStore(m_network); // the process-wide store; lives as long as the process
    connect(PTokenStore::instance(), &PTokenStore::gotToken, this, &PSyncPftp::getTokenFinishedPrivate);
    connect(Account::NotificationCenter::instance(), &Account::NotificationCenter::NewCredentialsProvided, this,
            &PSyncPftp::NewCredentialsProvided);
    connect(&m_retryTimer, &QTimer::timeout, this, &PSyncPftp::retry_error_requests);
}

// Builds the address from one path and one query pair, such as mode=list. It sets no transfer
// time-out: postEmpty does that, while a listing relies on the parser's limits.
QNetworkRequest PSyncPftp::pathRequest(const QString &remotePath, const QString &queryName,
                                       const QString &queryValue) const
{
    QNetworkRequest request(remoteUrl(m_baseUrl, remotePath, {{queryName, queryValue}}));
    RequestIdentity::current().addHeaders(request);
    return request;
}

QNetworkRequest PSyncPftp::withTimeout(QNetworkRequest request) const
{
    // Copies of the request (its retries, the inner moves made from it) keep the time-out.
    request.setTransferTimeout(m_requestTimeoutMs);
    return request;
}

// The body is empty because the operation and its arguments travel in the URL and headers. Without
// a content type Qt would assume a form.
QNetworkReply *PSyncPftp::postEmpty(const QNetworkRequest &request)
{
    QNetworkRequest post = withTimeout(request);
    post.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/octet-stream"));
    return m_network->post(post, QByteArray());
}

// Entries go straight from the parser's signals to gotFile and gotFolder; only the end passes
// through gotFileListingPrivate, which can park the listing.
void PSyncPftp::getFileListing(PSyncListRequest request)
{
    QNetworkReply *reply = m_network->get(pathRequest(request.remotePath, QStringLiteral("mode"), QStringLiteral("list")));
    auto *parser = new PftpListParser(reply, request, this, m_listTimeoutMs, m_listStallMs);
    m_running.insert(parser);
    connect(parser, &PftpListParser::completed, this, &PSyncPftp::gotFileListingPrivate);
    connect(parser, &PftpListParser::addFile, this, &PSyncPftp::gotFile);
    connect(parser, &PftpListParser::addPath, this, &PSyncPftp::gotFolder);
    pftpLog->trace("Getting list");
}

void PSyncPftp::gotFileListingPrivate()
{
    auto *parser = qobject_cast<PftpListParser *>(sender());
    // A parked handler must not be released here: the retry list holds its bare pointer and will
    // use it again. The other finishing slots that park follow the same rule.
    if (!parser || parkIfAuthOrLock(parser))
        return;
    pftpLog->trace("Got list");
    emit fileListingCompletedR(parser->request(), parser->succeeded());
    release(parser);
}

void PSyncPftp::postPath(PSyncPostPathRequest request)
{
    QNetworkReply *reply = postEmpty(pathRequest(request.requestPath, QStringLiteral("mkDir"), QStringLiteral("true")));
    auto *poster = new PPathPoster(reply, request);
    poster->setParent(this);
    m_running.insert(poster);
    connect(poster, &PPathPoster::completed, this, &PSyncPftp::postPathFinishedPrivate);
    if (m_verbose)
        pftpLog->trace("Started %1", loggedUrl(reply->url()));
}

void PSyncPftp::postPathFinishedPrivate()
{
    auto *poster = qobject_cast<PPathPoster *>(sender());
    if (!poster || parkIfAuthOrLock(poster))
        return;
    if (poster->innerMovePending()) {
        performInnerMove(poster);
        return;
    }
    if (m_verbose)
        pftpLog->trace("Completed %1", poster->request().remotePath);
    emit postedPath(poster->request(), poster->succeeded());
    release(poster);
}

// The result leaves by the same postedPath signal as that of postPath, so listeners have only the
// request to tell them apart.
void PSyncPftp::restorePath(PSyncPostPathRequest request)
{
    QNetworkReply *reply = postEmpty(pathRequest(request.requestPath, QStringLiteral("rsDir"), QStringLiteral("true")));
    auto *restorer = new PPathRestorer(reply, request);
    restorer->setParent(this);
    m_running.insert(restorer);
    connect(restorer, &PPathRestorer::completed, this, &PSyncPftp::restorePathFinishedPrivate);
}

void PSyncPftp::restorePathFinishedPrivate()
{
    auto *restorer = qobject_cast<PPathRestorer *>(sender());
    if (!restorer || parkIfAuthOrLock(restorer))
        return;
    emit postedPath(restorer->request(), restorer->succeeded());
    release(restorer);
}

void PSyncPftp::deletePath(PSyncDeleteRequest request)
{
    QNetworkReply *reply = postEmpty(pathRequest(request.remotePath,
                                                 request.isFolder ? QStringLiteral("dlDir") : QStringLiteral("dl"),
                                                 QStringLiteral("true")));
    auto *deleter = new PPathDeleter(reply, request);
    deleter->setParent(this);
    m_running.insert(deleter);
    connect(deleter, &PPathDeleter::completed, this, &PSyncPftp::deletePathFinished);
    if (m_verbose)
        pftpLog->trace("Starting delete %1", request.localPath);
}

void PSyncPftp::deletePathFinished()
{
    auto *deleter = qobject_cast<PPathDeleter *>(sender());
    if (!deleter || parkIfAuthOrLock(deleter))
        return;
    emit deletedPath(deleter->request(), deleter->succeeded());
    release(deleter);
}

// A move needs two paths, so moveUrl builds the address instead of pathRequest, and the identity
// headers have to be added by hand.
void PSyncPftp::movePath(PSyncMoveRequest request)
{
    QNetworkRequest move(moveUrl(m_baseUrl, request.remoteFrom, request.remoteTo, request.isFolder));
    RequestIdentity::current().addHeaders(move);
    QNetworkReply *reply = postEmpty(move);
    if (m_verbose)
        pftpLog->trace("Sending rename request %1", loggedUrl(reply->url()));
    auto *mover = new PPathMover(reply, request);
    mover->setParent(this);
    m_running.insert(mover);
    connect(mover, &PPathMover::completed, this, &PSyncPftp::movePathFinishedPrivate);
    pftpLog->trace("Sending %1", loggedUrl(reply->url()));
}

void PSyncPftp::movePathFinishedPrivate()
{
    auto *mover = qobject_cast<PPathMover *>(sender());
    if (!mover || parkIfAuthOrLock(mover))
        return;
    // Tested before the outer handler, since an inner move can itself need another one first.
    if (mover->innerMovePending()) {
        performInnerMove(mover);
        return;
    }
    // movedPath is not emitted for an inner move. Only this mover is released; the outer handler
    // stays in m_running for its own finishing slot.
    if (PftpErrorHelper *outer = mover->outerHelper()) {
        // An inner move is done, well or not: the request it made way for goes again.
        pftpLog->trace("Performing outer");
        if (!outer->retryRequest(m_network)) {
            pftpLog->error("Unable to retry request %1", outer->requestDescription());
            outer->abandonRequest();
        }
        release(mover);
        return;
    }
    emit movedPath(mover->request(), mover->succeeded());
    release(mover);
}

void PSyncPftp::postHash(PSyncPostHashRequest request)
{
    QNetworkRequest post = pathRequest(request.remotePath, QStringLiteral("cphash"), request.md5);
    post.setRawHeader("PMd5", request.md5.toLatin1());
    post.setRawHeader("PSize", QByteArray::number(request.size));
    post.setRawHeader("PCreated", hashTime(request.created));
    post.setRawHeader("PModified", hashTime(request.modified));
    auto *poster = new PHashPoster(postEmpty(post), request);
    poster->setParent(this);
    m_running.insert(poster);
    connect(poster, &PHashPoster::completed, this, &PSyncPftp::postHashPrivate);
    if (m_verbose)
        pftpLog->trace("Started %1", loggedUrl(post.url()));
}

// There is no parking step here: a refused login or a locked account is reported through
// postedHash like any other result.
void PSyncPftp::postHashPrivate()
{
    auto *poster = qobject_cast<PHashPoster *>(sender());
    if (!poster)
        return;
    if (m_verbose)
        pftpLog->trace("Completed post hash %1", poster->request().remotePath);
    emit postedHash(poster->request(), poster->succeeded());
    release(poster);
}

qint64 PSyncPftp::nowMs() const
{
    return (m_clock ? m_clock : MonotonicClock::system())->nowMs();
}

// True for a handler without a recorded refusal. The limit itself is outside: exactly
// kRetryWindowMs after the first refusal the answer is false.
bool PSyncPftp::withinRetryWindow(PftpErrorHelper *handler) const
{
    const auto first = m_firstRefusalMs.constFind(handler);
    return first == m_firstRefusalMs.cend() || nowMs() - *first < PftpErrorHelper::kRetryWindowMs;
}

// Returns true when the handler now waits in m_retryList. A refused login is tested first, so if
// both apply, new credentials are requested and the account is not marked as locked.
bool PSyncPftp::parkIfAuthOrLock(PftpErrorHelper *handler)
{
    if (handler->authFailed() || handler->accountLocked()) {
        // Only the first refusal is timed. If each new refusal reset the time, a handler refused
        // again and again would never leave the retry window.
        if (!m_firstRefusalMs.contains(handler))
            m_firstRefusalMs.insert(handler, nowMs());
    }
    if (handler->authFailed()) {
        m_retryList.append(handler);
        Account::NotificationCenter::instance()->requestNewCredentials();
        return true;
    }
    if (handler->accountLocked()) {
        m_retryList.append(handler);
        pftpLog->warn("Account seems to be locked. Stopping sync");
        Pelto::ApplicationState::setAccountLocked(true);
        return true;
    }
    return false;
}

void PSyncPftp::performInnerMove(PftpErrorHelper *handler)
{
    // The count is kept on the outermost handler, so the whole chain shares one limit. With
    // m_maxInnerMoves at 3, the calls that find 0, 1 and 2 go ahead and the one that finds 3 gives
    // up.
    PftpErrorHelper *root = handler;
    while (root->outerHelper())
        root = root->outerHelper();
    if (root->innerMovesMade() >= m_maxInnerMoves) {
        giveUpChain(handler);
        return;
    }
    root->countInnerMove();
    const PSyncMoveRequest move = toMoveRequest(handler->innerMove());
    emit movePathTriggeredInnerMove(move);
    // Cleared now, so that the handler's next finish is not taken for a pending inner move unless
    // the flag is set anew.
    handler->clearInnerMovePending();
    auto *mover = new PPathMover(m_network->post(withTimeout(handler->innerMoveRequest()), QByteArray()), move);
    mover->setParent(this);
    mover->setOuterHelper(handler);
    m_running.insert(mover);
    connect(mover, &PPathMover::completed, this, &PSyncPftp::movePathFinishedPrivate);
    pftpLog->trace("Performing inner move %1 >> %2", move.remoteFrom, move.remoteTo);
}

// The service keeps refusing every numbered name: the request that started the chain
// fails, and the inner movers on the way are released.
void PSyncPftp::giveUpChain(PftpErrorHelper *handler)
{
    // If A waits for B and B for C, a call with C releases C, then B, and abandons A. The pointers
    // stay usable during the walk because release only schedules the deletion.
    PftpErrorHelper *root = handler;
    while (PftpErrorHelper *outer = root->outerHelper()) {
        release(dynamic_cast<QObject *>(root));
        root = outer;
    }
    pftpLog->error("Too many inner moves for %1", root->requestDescription());
    // With the flag down, a finishing slot run for this handler reports its end instead of
    // starting one more inner move.
    root->clearInnerMovePending();
    root->abandonRequest();
}

void PSyncPftp::release(QObject *handler)
{
    if (!handler)
        return;
    m_running.remove(handler);
    // The times are keyed by address, so an entry left behind could be taken for that of a later
    // handler placed at the same address.
    if (auto *helper = dynamic_cast<PftpErrorHelper *>(handler))
        m_firstRefusalMs.remove(helper);
    handler->deleteLater();
}

void PSyncPftp::NewCredentialsProvided(const QString &, const QString &)
{
    // An active timer is left running, so a burst of signals does not push the retry back.
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
}

void PSyncPftp::AccountUnlocked()
{
    if (!m_retryTimer.isActive())
        m_retryTimer.start();
}

void PSyncPftp::retry_error_requests()
{
    while (!m_retryList.isEmpty()) {
        // Taken off the list before it is sent, so that a new refusal can park it again.
        PftpErrorHelper *handler = m_retryList.takeFirst();
        if (handler->errorIsRecent() && withinRetryWindow(handler)) {
            pftpLog->info("Retrying... %1", handler->requestDescription());
            if (!handler->retryRequest(m_network)) {
                pftpLog->error("Unable to retry request %1", handler->requestDescription());
                handler->abandonRequest();
            }
        } else {
            pftpLog->trace("Timeout for retry of request %1", handler->requestDescription());
            handler->abandonRequest();
        }
    }
}

// Abandons the parked handlers, which would otherwise wait for a retry; requests still running are
// not touched here.
void PSyncPftp::stop()
{
    while (!m_retryList.isEmpty())
        m_retryList.takeFirst()->abandonRequest();
}

void PSyncPftp::authenticationRequired(QNetworkReply *reply, QAuthenticator *)
{
    // Nothing offered: the reply ends with the service's 401, which its handler notes.
    pftpLog->trace("Auth req %1", loggedUrl(reply->url()));
}

// Only logs: since ignoreSslErrors is not called on the reply, Qt ends the connection with an
// error.
void PSyncPftp::sslErr(QNetworkReply *, const QList<QSslError> &errors)
{
    for (const QSslError &error : errors)
        pftpLog->error("Ssl Error : %1", error.errorString());
}

}
