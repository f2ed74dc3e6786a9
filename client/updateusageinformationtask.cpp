#include "updateusageinformationtask.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pnuser.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

UpdateUsageInformationTask::UpdateUsageInformationTask(QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent)
{
}

QString UpdateUsageInformationTask::name() const
{
    return QStringLiteral("UpdateCapacityInformationTask");
}

bool UpdateUsageInformationTask::start()
{
    beginRun();
    QNetworkReply *reply = getUserRecord();
    if (!reply)
        return fail(QStringLiteral("Insane"));
    connect(reply, &QNetworkReply::finished, this, &UpdateUsageInformationTask::_finished);
    return true;
}

void UpdateUsageInformationTask::_finished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    logReply(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 401) {
        waitForNewCredentials(reply);
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        failFromReply(reply);
    } else {
        RequestIdentity::setCredentialsVerified(true);
        QXmlStreamReader reader(reply->readAll());
        const PNUser user(&reader);
        Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
        info.readUser(user);
        Pelto::ApplicationState::setAccountInfo(info);
        succeed(true);
    }
    reply->deleteLater();
    announceCompleted();
}

}
