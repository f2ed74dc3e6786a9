#include "resolveauthproblemtask.h"

#include "passwordprompt.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "plog.h"

#include <QAuthenticator>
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
    m_user = taskConfig().user;
    m_password = RequestIdentity::current().password();
    const QUrl url = taskUrl({m_user});
    if (!url.isValid())
        return fail(QStringLiteral("Insane"));
    QNetworkRequest request(url);
    request.setTransferTimeout(m_transferTimeoutMs);
    RequestIdentity::current().addHeaders(request);
    m_reply = sendGet(request, &ResolveAuthProblemTask::_finished);
    return true;
}

bool ResolveAuthProblemTask::fillAuthenticator(QNetworkReply *, QAuthenticator *authenticator)
{
    if (!m_prompt)
        authLog->error("No password prompt installed");
    const QString password = m_prompt ? m_prompt->askPassword(m_user) : QString();
    if (password.isEmpty())
        return false;
    m_password = password;
    authenticator->setUser(m_user);
    authenticator->setPassword(password);
    return true;
}

void ResolveAuthProblemTask::_finished()
{
    concludeReply(senderReply(), [this](QNetworkReply *reply) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::NoError) {
            authLog->trace("Auth resolved");
            succeed(true);
        } else if (status == 423) {
            authLog->trace("Account locked, but auth is ok");
            succeed(true);
        } else {
            failFromReply(reply);
        }
        m_reply = nullptr;
    });
}

}
