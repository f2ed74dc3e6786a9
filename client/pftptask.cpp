/*
 * Carries a conversation with the service from start() to completed(). A request's reply reaches a
 * finishing slot, finishReply() or concludeReply() has the outcome recorded through succeed() or
 * fail(), and announceCompleted() then emits. After an HTTP 401 a task can instead wait on the
 * NotificationCenter and run start() again. Composites link their children in a list and start
 * each one when the one before it completes.
 */
#include "pftptask.h"

#include "notificationcenter.h"
#include "requestidentity.h"
#include "servererrorreply.h"
#include "taskconfig.h"

#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <QXmlStreamReader>

namespace PFTP {

namespace {

auto *taskLog = plog::logger("PFTPT");

}

PftpTask::PftpTask(QNetworkAccessManager *manager, QObject *parent) : QObject(parent), m_manager(manager)
{
}

PftpTask::PftpTask(const QString &authToken, QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent), m_manager(manager), m_authToken(authToken)
{
}

PftpTask::~PftpTask() = default;

bool PftpTask::handleChild(PftpTask *)
{
    // The default goes on even after a child that failed; a composite that must stop there, or
    // keep something of the child's outcome, has to override it.
    return true;
}

bool PftpTask::isSane() const
{
    return m_manager && isUsableServer(taskConfig().server);
}

QString PftpTask::errorString() const
{
    if (!m_completed)
        return QStringLiteral("Not completed yet");
    return m_errorString;
}

void PftpTask::succeed(const QVariant &value)
{
    // Records the outcome without emitting anything, so the caller still has to see to the
    // announcement.
    m_value = value;
    m_completed = true;
    m_succeeded = true;
}

void PftpTask::succeedWithResult(const QVariant &result)
{
    m_result = result;
    m_completed = true;
    m_succeeded = true;
}

void PftpTask::succeedWithBody(QNetworkReply *reply)
{
    // Two calls because each fills one field: value() becomes true, result() becomes the body.
    succeed(true);
    succeedWithResult(reply->readAll());
}

bool PftpTask::fail(const QString &text)
{
    // A failure also counts as completed; without this flag errorString() would go on answering
    // "Not completed yet".
    m_completed = true;
    m_succeeded = false;
    m_errorString = text;
    return false;
}

bool PftpTask::failWithArg(const QString &pattern, const QString &arg)
{
    return fail(pattern.arg(arg));
}

bool PftpTask::failFromReply(QNetworkReply *reply)
{
    const QByteArray body = reply->readAll();
    QXmlStreamReader reader(body);
    const ServerErrorReply error(&reader);
    if (error.isValid()) {
        // One arg() call fills the three places in a single pass, so a "%1" inside the service's
        // message stays plain text.
        return fail(QStringLiteral("%1 - %2 - %3")
                        .arg(QString::number(error.responseCode()), error.errorId(), error.message()));
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // With no HTTP answer the status is 0, so the text begins, for a LoginTask, "HTTP Error
    // LoginTask - (0)".
    return fail(QStringLiteral("HTTP Error %1 - (%2) %3").arg(name(), QString::number(status), reply->errorString()));
}

void PftpTask::beginRun()
{
    m_completed = false;
    m_succeeded = false;
    m_errorString.clear();
    // Lets a restarted task announce its end again; value() and result() keep what an earlier run
    // stored.
    m_completionAnnounced = false;
}

bool PftpTask::beginSaneRun()
{
    beginRun();
    if (!isSane())
        return fail(QStringLiteral("Insane"));
    return true;
}

void PftpTask::announceCompleted()
{
    if (m_completionAnnounced)
        return;
    // Set before the emit, so that a slot which restarts the task has its cleared flag left alone.
    m_completionAnnounced = true;
    emit completed();
}

void PftpTask::completeLater()
{
    // Needs a running event loop on the task's thread; if the task is destroyed first, the call is
    // dropped.
    QMetaObject::invokeMethod(this, &PftpTask::announceCompleted, Qt::QueuedConnection);
}

bool PftpTask::prepareRequest(QNetworkRequest &request) const
{
    request.setRawHeader("Accept", "application/xml");
    RequestIdentity::current().addHeaders(request);
    return true;
}

bool PftpTask::addTaskHeaders(QNetworkRequest &request) const
{
    // One snapshot serves all the headers, so device name, cid and identity agree even if the
    // identity changes meanwhile.
    const RequestIdentity identity = RequestIdentity::current();
    request.setRawHeader("x-client-taskversion", "1");
    // Percent-encoding keeps the header value ASCII: "My PC" is sent as "My%20PC".
    request.setRawHeader("x-client-device", QUrl::toPercentEncoding(identity.deviceName()));
    request.setRawHeader("Accept", "application/xml");
    request.setRawHeader("x-client-cid", identity.cidBytes());
    if (!m_authToken.isEmpty())
        request.setRawHeader("x-auth-token", m_authToken.toUtf8());
    identity.addHeaders(request);
    return true;
}

void PftpTask::logRequest(QNetworkReply *reply) const
{
    const QString method = reply->operation() == QNetworkAccessManager::GetOperation ? QStringLiteral("GET")
                                                                                      : QStringLiteral("POST");
    taskLog->trace("%2 %1", loggedUrl(reply->request().url()), method);
}

void PftpTask::logReply(QNetworkReply *reply) const
{
    taskLog->trace("GOT (%2) %1", loggedUrl(reply->request().url()),
                   reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
}

QNetworkReply *PftpTask::senderReply() const
{
    // sender() is set only while a slot runs because of a signal, so a direct call of a finishing
    // slot gets null here.
    return qobject_cast<QNetworkReply *>(sender());
}

void PftpTask::finishReply(QNetworkReply *reply, const ReplyReader &read, PasswordRefusal refusal)
{
    if (!reply)
        return;
    // Tested before the reply is concluded, because the waiting task must neither record a failure
    // nor announce completion.
    if (refusal == PasswordRefusal::AwaitsNewCredentials
        && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 401) {
        logReply(reply);
        waitForNewCredentials(reply);
        return;
    }
    // Capturing `read` by reference is sound because concludeReply() calls the function before it
    // returns.
    concludeReply(reply, [this, &read](QNetworkReply *answer) {
        if (answer->error() != QNetworkReply::NoError)
            failFromReply(answer);
        else if (read)
            read(answer);
        else
            succeed(true);
    });
}

void PftpTask::concludeReply(QNetworkReply *reply, const ReplyReader &judge)
{
    if (!reply)
        return;
    logReply(reply);
    judge(reply);
    // This usually runs inside the reply's own finished() signal, so the reply may only be deleted
    // later.
    reply->deleteLater();
    announceCompleted();
}

void PftpTask::waitForNewCredentials(QNetworkReply *reply)
{
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    // Both connections are made before the request goes out, so its answer cannot be missed. Being
    // unique, they stay single when several replies are refused, and the task restarts once.
    connect(hub, &Account::NotificationCenter::NewCredentialsProvided, this, &PftpTask::restartAfterNewCredentials,
            Qt::UniqueConnection);
    connect(hub, &Account::NotificationCenter::NewCredentialsFailed, this, &PftpTask::newCredentialsFailed,
            Qt::UniqueConnection);
    hub->requestNewCredentials();
    reply->deleteLater();
}

void PftpTask::stopWaitingForCredentials()
{
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    // Both are dropped together; otherwise a failure announced by a later recovery would end a
    // task that has already restarted.
    disconnect(hub, &Account::NotificationCenter::NewCredentialsProvided, this, &PftpTask::restartAfterNewCredentials);
    disconnect(hub, &Account::NotificationCenter::NewCredentialsFailed, this, &PftpTask::newCredentialsFailed);
}

void PftpTask::restartAfterNewCredentials()
{
    // One restart per recovery; a later refusal subscribes again.
    stopWaitingForCredentials();
    restartWithNewCredentials();
}

void PftpTask::restartWithNewCredentials()
{
    restartLoggingTo(taskLog);
}

void PftpTask::restartLoggingTo(plog::Logger *log)
{
    log->debug("New credentials");
    if (start()) {
        log->debug("Restarted task %1", name());
        return;
    }
    log->error("Unable to restart task %1", name());
    // A start() that fails does not announce, yet listeners have been waiting since the first
    // start, so the task is failed and completed here.
    fail(QStringLiteral("Unable to restart task after auth error"));
    announceCompleted();
}

void PftpTask::newCredentialsFailed(const QString &error)
{
    stopWaitingForCredentials();
    taskLog->warn("No new credentials for %1: %2", name(), error);
    fail(QStringLiteral("No new credentials: %1").arg(error));
    announceCompleted();
}

bool PftpTask::startChildren(const QList<PftpTask *> &children)
{
    if (children.isEmpty())
        return fail(QStringLiteral("No tasks"));
    // The last child's link is set to null explicitly, so one left from earlier use cannot
    // lengthen the chain; three children give first to second, second to third, third to null.
    for (int i = 0; i < children.size(); ++i)
        children.at(i)->setNext(i + 1 < children.size() ? children.at(i + 1) : nullptr);
    PftpTask *first = children.first();
    // Only the first child is connected; completedInternal() moves the connection along the chain,
    // one child at a time.
    connect(first, &PftpTask::completed, this, &PftpTask::completedInternal);
    if (!first->start())
        return fail(first->errorString());
    return true;
}

void PftpTask::completedInternal()
{
    auto *child = qobject_cast<PftpTask *>(sender());
    if (!child)
        return;
    if (handleChild(child)) {
        // After the last child control falls through to the composite's own completed(). No
        // outcome is set on that path, so handleChild() has to have recorded it.
        if (PftpTask *following = child->next()) {
            // Detached so that another completed() from this child cannot advance the chain again.
            disconnect(child, &PftpTask::completed, this, &PftpTask::completedInternal);
            connect(following, &PftpTask::completed, this, &PftpTask::completedInternal);
            if (following->start())
                return;
            taskLog->error("Failed to start internal task : %1 : %2", following->name(), following->errorString());
            fail(following->errorString());
        }
    } else {
        // Only logs: a handleChild() that returns false has to call fail() itself, or
        // errorString() still says "Not completed yet".
        taskLog->error("Internal event failed : %1 : %2", child->name(), child->errorString());
    }
    // Keeps the composite to one completed() per run when a child reports after the end.
    if (m_completionAnnounced) {
        taskLog->warn("Double complete from %1 >> %2", child->name(), name());
        return;
    }
    m_completionAnnounced = true;
    emit completed();
}

}

// Null means nothing was sent, and no error text is recorded for it. No finishing slot is
// connected here, so the caller has to watch the reply and dispose of it.
QNetworkReply *PFTP::PftpTask::getUserRecord()
{
    if (!isSane())
        return nullptr;
    const QUrl url = taskUrl({taskConfig().user});
    if (!url.isValid())
        return nullptr;
    QNetworkRequest request(url);
    RequestIdentity::current().addHeaders(request);
    QNetworkReply *reply = networkAccessManager()->get(request);
    logRequest(reply);
    return reply;
}
