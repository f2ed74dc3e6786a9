// PSyncPftp: the web actions that need a one-time web token (share, unshare or leave,
// pages opened in the browser), the share listing, the guide download and the
// incomplete-file check.
#include "psyncpftp.h"

#include "pincompletecheckrequest.h"
#include "ppdfdownloader.h"
#include "psharefolderparser.h"
#include "psharegetter.h"
#include "pshareleaver.h"

#include "ptokenstore.h"
#include "requestidentity.h"
#include "desktop/desktop.h"

#include "plog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PSync {

namespace {

auto *webLog = plog::logger("PSyncPFTP");

// A form or query value: everything but the unreserved characters encoded, so that no
// value can add a field.
QByteArray webFormValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// The user is encoded so that a "/" or "?" in it stays inside its path segment. Both values go
// into one arg() call because that fills the markers in a single pass: user "a+b" becomes "a%2Bb",
// and a second chained arg() would take its "%2" for the action's marker. The action is inserted
// as it is, so it must be plain path text.
QString webActionPath(const QString &action)
{
    return QStringLiteral("/rest/webrest/%1/action/%2")
        .arg(QString::fromLatin1(webFormValue(RequestIdentity::current().user())), action);
}

}

// Tells getTokenFinishedPrivate() whether an arriving token is for waiting actions or for a plain
// getToken() caller. A new kind of waiting action has to be added here, or its token is passed on
// through gotToken() and the action stays queued.
bool PSyncPftp::webActionsWait() const
{
    return !m_pendingClearShares.isEmpty() || !m_pendingViewPaths.isEmpty() || !m_pendingViewShares.isEmpty()
        || !m_pendingShares.isEmpty() || m_viewAllSharesPending;
}

QUrl PSyncPftp::webUrl(const QString &host, const QString &path,
                       const QList<QPair<QString, QByteArray>> &encodedQuery) const
{
    // Nothing is encoded here: names, values and path must come encoded, and strict parsing makes
    // the URL invalid instead of repairing a malformed one. The pairs username=a%20b and token=x
    // give "?username=a%20b&token=x".
    QByteArray text = "https://" + host.toUtf8() + path.toUtf8();
    for (int i = 0; i < encodedQuery.size(); ++i)
        text += (i == 0 ? '?' : '&') + encodedQuery.at(i).first.toLatin1() + '=' + encodedQuery.at(i).second;
    return QUrl::fromEncoded(text, QUrl::StrictMode);
}

void PSyncPftp::openPage(const QUrl &url)
{
    if (m_verbose)
        webLog->trace("Opening %1", loggedUrl(url));
    if (!Platform::Desktop::openUrl(url))
        webLog->error("Unable to open %1", loggedUrl(url));
}

// The body is sent unchanged, so callers encode each value before joining the fields. The caller
// hands the reply to a handler that follows it to its end.
QNetworkReply *PSyncPftp::postForm(const QUrl &url, const QByteArray &body)
{
    QNetworkRequest request = withTimeout(QNetworkRequest(url));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    const QString device = RequestIdentity::current().deviceName();
    if (!device.isEmpty())
        request.setRawHeader("X-Pfs-DeviceName", device.toUtf8());
    return m_network->post(request, body);
}

void PSyncPftp::getToken()
{
    if (!m_initialized) {
        webLog->error("Token request before initialization");
        emit gotToken(PToken());
        return;
    }
    // Without a user there is no account to ask a token for. One flag is enough however many
    // actions wait, because the actions stay in their lists and AccountInfoChanged() calls this
    // method again.
    if (RequestIdentity::current().user().isEmpty()) {
        webLog->warn("Waiting for Pong");
        m_waitingForAccount = true;
        return;
    }
    // Two shares started in quick succession ask once: the second call returns here and both wait
    // in m_pendingShares. getTokenFinishedPrivate() clears the flag for a valid and an invalid
    // token alike, so a failed request does not block later ones.
    if (m_tokenAsked)
        return;
    m_tokenAsked = true;
    PTokenStore::requestToken();
}

void PSyncPftp::AccountInfoChanged(Pelto::AccountInfo info)
{
    if (info.isValid() && m_waitingForAccount) {
        // Cleared before the call because getToken() sets it again when the user is still empty.
        m_waitingForAccount = false;
        getToken();
    }
}

void PSyncPftp::startShare(PSyncShareRequest request)
{
    // Queued before the token is asked for, so that webActionsWait() finds the request when the
    // answer comes. The other actions below keep the same order.
    m_pendingShares.append(request);
    getToken();
}

void PSyncPftp::ClearShare(PSyncClearShareRequest request)
{
    m_pendingClearShares.append(request);
    getToken();
}

void PSyncPftp::ViewPathOnline(const QString &remotePath)
{
    m_pendingViewPaths.append(remotePath);
    getToken();
}

void PSyncPftp::startViewShare(SharedFolder share)
{
    m_pendingViewShares.append(share);
    getToken();
}

void PSyncPftp::startViewShares()
{
    // A flag and not a list: several calls before the token arrives open the page once.
    m_viewAllSharesPending = true;
    getToken();
}

void PSyncPftp::getTokenFinishedPrivate(PToken token)
{
    // Cleared before anything else, so that the getToken() queued at the end can ask for another
    // token.
    m_tokenAsked = false;
    // With no action waiting, the token belongs to whoever called getToken(). It is handed out as
    // it came, valid or not, and is not invalidated here.
    if (!webActionsWait()) {
        if (!token.isValid())
            webLog->error("Failed to create token %1", 0);
        emit gotToken(token);
        return;
    }
    const QString text = token.authToken();
    const QByteArray user = webFormValue(RequestIdentity::current().user());
    const QByteArray encodedToken = webFormValue(text);
    while (!m_pendingClearShares.isEmpty()) {
        PSyncClearShareRequest request = m_pendingClearShares.takeFirst();
        request.token = text;
        ClearShareWithToken(request);
    }
    while (!m_pendingViewPaths.isEmpty()) {
        const QStringList sections = m_pendingViewPaths.takeFirst().split(QLatin1Char('/'));
        // Drops the first four sections, the first being the empty text before a leading "/".
        // "/a/b/c/d/e" splits into "", a, b, c, d, e, which leaves "d/e" and the hash "sync/d/e".
        // A path with four sections or fewer leaves nothing, and the page opens at "sync/".
        const QString below = sections.mid(4).join(QLatin1Char('/'));
        openPage(webUrl(m_hosts.homeHost, QStringLiteral("/home"),
                        {{QStringLiteral("username"), user},
                         {QStringLiteral("token"), encodedToken},
                         {QStringLiteral("hash"), percentEncodeForUrl(QStringLiteral("sync/") + below)}}));
    }
    while (!m_pendingViewShares.isEmpty()) {
        const SharedFolder share = m_pendingViewShares.takeFirst();
        openPage(webUrl(m_hosts.homeHost, QStringLiteral("/share/edit"),
                        {{QStringLiteral("username"), user},
                         {QStringLiteral("token"), encodedToken},
                         {QStringLiteral("uuid"), webFormValue(share.shareId)}}));
    }
    if (m_viewAllSharesPending) {
        m_viewAllSharesPending = false;
        if (token.isValid()) {
            openPage(webUrl(m_hosts.homeHost, QStringLiteral("/share/sharedFolders"),
                            {{QStringLiteral("username"), user}, {QStringLiteral("token"), encodedToken}}));
        } else {
            webLog->error("Failed to create token for VIEW SHARED FOLDERS");
        }
    }
    // Only one share is taken per token, unlike the loops above. With three shares and one page
    // waiting, the first token serves the page and share 1, the second share 2, the third share 3.
    // A share is taken even when the token failed, so each round shortens the list and the rounds
    // come to an end.
    if (!m_pendingShares.isEmpty()) {
        PSyncShareRequest request = m_pendingShares.takeFirst();
        request.token = text;
        startShareWithToken(request);
    }
    // A web token serves one round of actions: the next share gets one of its own.
    if (token.isValid())
        PTokenStore::invalidateToken(token);
    // Queued so that the next request starts from the event loop, after this slot has returned and
    // the used token has been invalidated.
    if (webActionsWait())
        QMetaObject::invokeMethod(this, "getToken", Qt::QueuedConnection);
}

void PSyncPftp::ClearShareWithToken(PSyncClearShareRequest request)
{
    const QString action = request.unshare ? QStringLiteral("unshareFolderShare") : QStringLiteral("leaveFolderShare");
    const QUrl url = webUrl(m_hosts.webHost, webActionPath(action), {{QStringLiteral("authToken"), webFormValue(request.token)}});
    // deleteMembersFolder goes with both actions, unsharing and leaving. The token travels in the
    // query and not in this body, so the body traced below does not contain it.
    const QByteArray body = "uuid=" + webFormValue(request.shareId) + "&deleteMembersFolder=true";
    if (m_verbose) {
        webLog->trace("Sending %1 - %2", loggedUrl(url), request.remotePath);
        webLog->trace("Data %1", QString::fromLatin1(body));
    }
    auto *leaver = new PShareLeaver(postForm(url, body), request, m_localRoot, m_remoteRoot, this);
    // Handlers stay in m_running from here until release().
    m_running.insert(leaver);
    connect(leaver, &PShareLeaver::completed, this, &PSyncPftp::ClearShareFinishedPrivate);
}

void PSyncPftp::ClearShareFinishedPrivate()
{
    auto *leaver = qobject_cast<PShareLeaver *>(sender());
    if (!leaver)
        return;
    // The signal is emitted after a failure too and has no success flag of its own; the receiver
    // gets only the request record. That record is read from the leaver, so release() must come
    // last.
    if (!leaver->succeeded())
        webLog->error("Failed to leave / remove share %1", leaver->errorText());
    emit shareLeaveCompleted(leaver->request());
    release(leaver);
}

void PSyncPftp::startShareWithToken(PSyncShareRequest request)
{
    // A failed token request ends here without network traffic. The result is still emitted, so
    // every started share gets an answer.
    if (request.token.isEmpty()) {
        request.errorText = QStringLiteral("Unable to retrieve token");
        request.succeeded = false;
        emit shareRequestFinished(request);
        return;
    }
    const QUrl url = webUrl(m_hosts.webHost, webActionPath(QStringLiteral("initFolderShare")),
                            {{QStringLiteral("authToken"), webFormValue(request.token)}});
    QNetworkReply *reply = postForm(url, "path=" + percentEncodeForUrl(request.remotePath));
    if (m_verbose)
        webLog->trace("Sending %1 - %2", loggedUrl(url), request.remotePath);
    auto *parser = new PShareFolderParser(reply, request, this);
    m_running.insert(parser);
    connect(parser, &PShareFolderParser::completed, this, &PSyncPftp::shareFinishedPrivate);
}

void PSyncPftp::shareFinishedPrivate()
{
    auto *parser = qobject_cast<PShareFolderParser *>(sender());
    if (!parser)
        return;
    // Success and failure share this one signal; the record's own fields tell them apart.
    emit shareRequestFinished(parser->request());
    release(parser);
}

// Needs no web token: the identity headers go with the request, so it is sent at once and does not
// pass through the pending lists.
void PSyncPftp::getShares()
{
    const QUrl url = webUrl(m_hosts.webHost, webActionPath(QStringLiteral("listFolderShares")), {});
    QNetworkRequest request(url);
    RequestIdentity::current().addHeaders(request);
    // The getter takes the remote root before the local one, the reverse of PShareLeaver. Both are
    // strings, so a swap would compile unnoticed. The time-out goes to the getter, as
    // withTimeout() is not used for listings.
    auto *getter = new PShareGetter(m_network->get(request), m_remoteRoot, m_localRoot, m_shareListTimeoutMs, this);
    m_running.insert(getter);
    connect(getter, &PShareGetter::completed, this, &PSyncPftp::gotSharesFinishedPrivate);
    webLog->trace("Started %1", loggedUrl(url));
}

void PSyncPftp::gotSharesFinishedPrivate(PShares shares)
{
    auto *getter = qobject_cast<PShareGetter *>(sender());
    // A parked getter emits nothing now and is not released: the same object is sent again later
    // and comes back through this slot.
    if (!getter || parkIfAuthOrLock(getter))
        return;
    SharedFolderSet set;
    for (const ShareEntry &entry : shares.entries) {
        const SharedFolder folder(entry.uuid, entry.localPath, entry.path, entry.owner, entry.members);
        // Entries that do not make a valid folder are dropped silently. The set is emitted after a
        // failure as well, so receivers must look at the flag before taking an empty set for "no
        // shares".
        if (folder.isValid())
            set.insert(folder);
    }
    emit gotShares(set, getter->succeeded());
    release(getter);
}

void PSyncPftp::downloadPeltoskyPDF(const QString &localPath)
{
    // One download at a time: a second call is only logged and gets no pdfDownloadded() of its
    // own.
    if (m_pdfDownload) {
        webLog->error("Already downloading pdf");
        return;
    }
    m_pdfDownload = new PPDFDownloader(m_network->get(QNetworkRequest(QUrl(m_hosts.guideUrl))), localPath);
    m_pdfDownload->setParent(this);
    connect(m_pdfDownload, &PPDFDownloader::completed, this, &PSyncPftp::downloadPDFFinishedPrivate);
}

void PSyncPftp::downloadPDFFinishedPrivate()
{
    if (!m_pdfDownload || sender() != m_pdfDownload) {
        webLog->error("Invalid sender in downloadPDFFinishedPrivate");
        return;
    }
    const bool succeeded = m_pdfDownload->succeeded();
    if (!succeeded)
        webLog->error("download pdf FAIL");
    else if (m_verbose)
        webLog->trace("download pdf OK");
    emit pdfDownloadded(succeeded);
    // Deleted later because this slot runs inside the downloader's own signal. The pointer is
    // cleared by hand, since a QPointer becomes null only at the actual deletion and a new
    // download would be refused until then.
    m_pdfDownload->deleteLater();
    m_pdfDownload = nullptr;
}

void PSyncPftp::StartIncompleteCheckRequest()
{
    auto *request = new PIncompletecheckrequest(m_network, m_hosts.webHost, m_requestTimeoutMs);
    request->setParent(this);
    m_running.insert(request);
    connect(request, &PIncompletecheckrequest::foundIncompleteFile, this, &PSyncPftp::incompleteFileFound);
    connect(request, &PIncompletecheckrequest::completed, this, &PSyncPftp::CompletedIncompleteCheckRequest);
    // Started only after both connections are made. Each path found is forwarded as it comes,
    // ahead of the summary sent by CompletedIncompleteCheckRequest().
    request->delayed_start();
}

void PSyncPftp::CompletedIncompleteCheckRequest()
{
    auto *request = qobject_cast<PIncompletecheckrequest *>(sender());
    // As with the share listing, a refused check is parked without a result and keeps its handler.
    if (!request || parkIfAuthOrLock(request))
        return;
    emit incompleteCheckRequestcompleted(
        PSyncIncompleteFileRequest{request->fileCount(), request->succeeded(), request->errorText()});
    release(request);
}

}
