/*
 * Fetches the user's record once and reads the lock from the HTTP status: 423 means locked, an
 * error-free answer means open. Both are successful completions, told apart by isLocked(); other
 * errors fail the task.
 */
#include "resolvelockproblemtask.h"

#include "requestidentity.h"
#include "taskconfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace PFTP {

ResolveLockPronblemTask::ResolveLockPronblemTask(QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent)
{
}

QString ResolveLockPronblemTask::name() const
{
    return QStringLiteral("LockProblemTask");
}

bool ResolveLockPronblemTask::start()
{
    beginRun();
    // Reset so that a second run does not start with the answer of the first.
    m_locked = false;
    QNetworkReply *reply = getUserRecord();
    if (!reply)
        return fail(QStringLiteral("Insane"));
    connect(reply, &QNetworkReply::finished, this, &ResolveLockPronblemTask::_finished);
    return true;
}

void ResolveLockPronblemTask::_finished()
{
    concludeReply(senderReply(), [this](QNetworkReply *reply) {
        // Tested before the error, because Qt also flags a 423 as an error and the lock would
        // otherwise end as a failed check.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 423) {
            succeed(true);
            m_locked = true;
        } else if (reply->error() != QNetworkReply::NoError) {
            failFromReply(reply);
        } else {
            succeed(true);
        }
    });
}

}
