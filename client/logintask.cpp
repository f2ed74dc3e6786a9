/*
 * Sends one GET for the typed user's record and, when the answer parses as an account, makes that
 * account the current identity. start() runs a single-shot timer beside the request; the reply's
 * own end and the timer's abort both lead to _finished(), where a run that got under way ends. The
 * time-out is a process-wide value, read when a task is constructed.
 */
#include "logintask.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "pnuser.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include <QAtomicInt>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

namespace {
// Atomic, so that one thread may set it while another makes a task; relaxed order is enough
// because no other data depends on it.
QAtomicInt s_loginTimeoutMs = LoginTask::kDefaultTimeoutMs;
}

LoginTask::LoginTask(const QString &userName, const QString &password, QNetworkAccessManager *manager,
                     QObject *parent)
    : PftpTask(manager, parent), m_userName(userName), m_password(password)
{
    m_timeout.setSingleShot(true);
    // Copied here, so a later setDefaultTimeout() does not change the interval of this task.
    m_timeout.setInterval(s_loginTimeoutMs.loadRelaxed());
    connect(&m_timeout, &QTimer::timeout, this, &LoginTask::timedOut);
}

void LoginTask::setDefaultTimeout(int milliseconds)
{
    s_loginTimeoutMs.storeRelaxed(milliseconds);
}

int LoginTask::defaultTimeout()
{
    return s_loginTimeoutMs.loadRelaxed();
}

bool LoginTask::start()
{
    m_networkError = QNetworkReply::NoError;
    m_timedOut = false;
    if (!beginSaneRun())
        return false;
    // The typed name is one path segment, encoded, whatever it holds.
    const QUrl url = taskUrl({m_userName});
    // Has to come before prepareRequest(), which takes the headers from
    // RequestIdentity::current().
    RequestIdentity::setCredentials(m_userName, m_password);
    QNetworkRequest request(url);
    if (!url.isValid() || !prepareRequest(request))
        return fail(QStringLiteral("Unable to prepare login request"));
    m_reply = sendGet(request, &LoginTask::_finished);
    m_timeout.start();
    return true;
}

void LoginTask::timedOut()
{
    // The abort finishes the reply, which ends the task as timed out.
    m_timedOut = true;
    // The flag is set first because abort() can emit finished(), and so run _finished(), before it
    // returns.
    if (m_reply)
        m_reply->abort();
}

void LoginTask::_finished()
{
    QNetworkReply *finished = senderReply();
    if (!finished)
        return;
    m_timeout.stop();
    // An aborted reply reports a cancelled operation, so the time-out is put in its place for
    // networkError() to tell the two apart.
    m_networkError = m_timedOut ? QNetworkReply::TimeoutError : finished->error();
    // finishReply() would word the failure from the aborted reply's error, so this branch does the
    // logging, deletion and announcement itself; with the default interval the text is "No answer
    // within 30000 ms".
    if (m_timedOut) {
        logReply(finished);
        fail(QStringLiteral("No answer within %1 ms").arg(m_timeout.interval()));
        finished->deleteLater();
        announceCompleted();
        return;
    }
    finishReply(finished, [this](QNetworkReply *reply) {
        QXmlStreamReader reader(reply->readAll());
        const PNUser user(&reader);
        if (!user.isValid()) {
            failFromReply(reply);
            return;
        }
        // From here on the name is the one in the service's answer, which may differ from the
        // typed one; the password is still the typed one.
        RequestIdentity::setCredentials(user.username(), m_password);
        PNSettings::instance()->setCredentials(user.username(), m_password);
        // Changes a copy of the whole configuration, so the fields other than the user are handed
        // back as they were.
        TaskConfig config = taskConfig();
        config.user = user.username();
        setServer(config);
        Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
        info.readUser(user);
        // A device name already in the record is kept; the one from the settings only fills a gap.
        if (info.deviceName().isEmpty())
            info.setDeviceName(PNSettings::instance()->devName());
        if (user.isBusiness()) {
            info.setBusinessRole(user.businessRole());
            info.setBusinessName(user.businessName());
        }
        Pelto::ApplicationState::setAccountInfo(info);
        RequestIdentity::setCredentialsVerified(true);
        // Only records the outcome: finishReply() announces completion after this function
        // returns, so listeners find the identity and account record already updated.
        succeed(true);
    });
}

}
