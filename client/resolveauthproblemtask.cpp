/*
 * Repeats a check of the account's record until a password is accepted or none is given. start()
 * sends the stored password, _finished() sorts the answer, and a 401 queues askForPassword(),
 * which sends the next check. m_reply marks the round that counts. The typed password stays in
 * this object and is not written to RequestIdentity here, so password() is where the accepted one
 * can be read.
 */
#include "resolveauthproblemtask.h"

#include "passwordprompt.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace PFTP {

namespace {
auto *authLog = plog::logger("PFTPTAUTH");
}

ResolveAuthProblemTask::ResolveAuthProblemTask(PasswordPrompt *prompt, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_prompt(prompt)
{
}

QString ResolveAuthProblemTask::name() const
{
    return QStringLiteral("AuthProblemTask");
}

bool ResolveAuthProblemTask::start()
{
    if (!beginSaneRun())
        return false;
    m_abandoned = false;
    m_user = taskConfig().user;
    m_password = RequestIdentity::current().password();
    // Tested once before anything is sent, because sendCheck() builds the same address without
    // testing it.
    if (!taskUrl({m_user}).isValid())
        return fail(QStringLiteral("Insane"));
    sendCheck();
    return true;
}

void ResolveAuthProblemTask::sendCheck()
{
    const QUrl url = taskUrl({m_user});
    QNetworkRequest request(url);
    request.setTransferTimeout(m_transferTimeoutMs);
    // Has to come before the Authorization below: it stamps the stored password, which this
    // attempt's value then replaces. In the other order each retry would carry the refused
    // password again.
    RequestIdentity::current().addHeaders(request);
    // The password of this attempt, over https only (the identity's rule).
    if (url.scheme() == QLatin1String("https"))
        request.setRawHeader("Authorization", "Basic " + (m_user + QLatin1Char(':') + m_password).toUtf8().toBase64());
    else
        request.setRawHeader("Authorization", QByteArray());
    m_reply = sendGet(request, &ResolveAuthProblemTask::_finished);
}

void ResolveAuthProblemTask::askForPassword()
{
    if (!m_prompt)
        authLog->error("No password prompt installed");
    // The prompt may run an event loop for as long as the user takes: this task, its creator
    // and the program may be gone when it returns.
    QPointer<ResolveAuthProblemTask> self(this);
    const QString password = m_prompt ? m_prompt->askPassword(m_user) : QString();
    // No member may be touched before this test. A missing prompt gives an empty password and ends
    // the same way as a user who declines.
    if (!self)
        return;
    if (password.isEmpty()) {
        // Set before the completion is announced, so that a receiver already reads the right
        // isAbandoned().
        m_abandoned = true;
        fail(QStringLiteral("No password given"));
        announceCompleted();
        return;
    }
    m_password = password;
    sendCheck();
}

void ResolveAuthProblemTask::_finished()
{
    QNetworkReply *reply = senderReply();
    if (!reply || reply != m_reply)
        return;
    // Cleared before the branches, so reply() is null while the prompt is open and a finish from
    // an earlier round is ignored.
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // This branch disposes of the reply itself and does not conclude it: the task is still running
    // and has no result yet.
    if (status == 401) {
        logReply(reply);
        reply->deleteLater();
        // Asked once this reply's signal has returned; the reply is over already.
        authLog->trace("Password refused; asking the user");
        QMetaObject::invokeMethod(this, &ResolveAuthProblemTask::askForPassword, Qt::QueuedConnection);
        return;
    }
    concludeReply(reply, [this](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Qt reports a 423 as an error as well, so the status is looked at separately before the
        // reply counts as a failure.
        if (reply->error() == QNetworkReply::NoError) {
            authLog->trace("Auth resolved");
            succeed(true);
        } else if (status == 423) {
            authLog->trace("Account locked, but auth is ok");
            succeed(true);
        } else {
            failFromReply(reply);
        }
    });
}

}
