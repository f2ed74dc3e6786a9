/*
 * start() turns the path and query items into a URL and sends the GET, and completedNet() sorts
 * the reply into locked account, missing credentials, other failure or result. Missing credentials
 * keep the task open: once new ones arrive, the request is built afresh by start(). The other
 * outcomes end with announceCompleted().
 */
#include "getpftptask.h"

#include "applicationstate.h"
#include "notificationcenter.h"
#include "taskconfig.h"

#include "plog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>

namespace PFTP {

namespace {
auto *getLog = plog::logger("PFTPTGET");
}

GetPFTPTask::GetPFTPTask(const QString &path, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_path(path)
{
}

QString GetPFTPTask::name() const
{
    return QStringLiteral("GET %1").arg(m_path);
}

bool GetPFTPTask::start()
{
    if (!beginSaneRun())
        return false;
    // Each segment and each query value is encoded on its own: a name or a search text
    // holding "/", "?", "&" or "=" cannot address another resource or add an item.
    QStringList names = m_queryItems.keys();
    // A QHash has no stable key order; sorting makes the same items give the same URL each time.
    std::sort(names.begin(), names.end());
    QList<QPair<QString, QString>> query;
    for (const QString &name : qAsConst(names))
        query.append(qMakePair(name, m_queryItems.value(name)));
    // "/a/b" and "a/b" name the same path below the base URL.
    const QString path = m_path.startsWith(QLatin1Char('/')) ? m_path.mid(1) : m_path;
    // Without the cut above, "/a/b" would split into an empty segment, "a" and "b".
    const QUrl url = taskUrl(path.split(QLatin1Char('/')), query);
    if (!url.isValid())
        return fail(QStringLiteral("Unable to prepare http request"));
    QNetworkRequest request(url);
    // Must be set before get(), which takes the timeout from the request.
    if (m_transferTimeoutMs > 0)
        request.setTransferTimeout(m_transferTimeoutMs);
    if (!addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    QNetworkReply *reply = networkAccessManager()->get(request);
    // A reply that is neither running nor finished would never signal completion, so it counts as
    // a failed start.
    if (!reply || (!reply->isRunning() && !reply->isFinished())) {
        if (reply)
            reply->deleteLater();
        return fail(QStringLiteral("Unable to start http request"));
    }
    watchReply(reply, &GetPFTPTask::completedNet);
    return true;
}

void GetPFTPTask::completedNet()
{
    QNetworkReply *reply = senderReply();
    if (!reply)
        return;
    logReply(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status == 423) {
        // The lock concerns the whole account, so it is recorded application-wide besides failing
        // this task.
        Pelto::ApplicationState::setAccountLocked(true);
        fail(QStringLiteral("Account has been locked"));
    } else if (reply->error() == QNetworkReply::AuthenticationRequiredError) {
        // Returns without announcing completion, because the request is to be sent again.
        waitForNewCredentials(reply);
        return;
    } else if (reply->error() != QNetworkReply::NoError) {
        failFromReply(reply);
    } else {
        succeedWithResult(reply->readAll());
    }
    announceCompleted();
    reply->deleteLater();
}

// The arguments are not used; they only signal that a restart is possible.
void GetPFTPTask::NewCredentialsProvided(const QString &, const QString &)
{
    restartAfterNewCredentials();
}

void GetPFTPTask::restartWithNewCredentials()
{
    getLog->trace("Restarting request %1", name());
    // Nobody waits for start()'s result here, so a failed restart has to be announced.
    if (!start())
        announceCompleted();
}

}
