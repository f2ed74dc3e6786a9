/*
 * Asks the service for the user's record and copies what it holds into the shared account
 * information. start() sends the request and returns at once; the rest runs in _finished() when
 * the reply signals its end.
 */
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
    // Differs from the class name, so a search by task name needs this text.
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
    const auto read = [this](QNetworkReply *reply) {
        RequestIdentity::setCredentialsVerified(true);
        QXmlStreamReader reader(reply->readAll());
        const PNUser user(&reader);
        // Works on a local copy: the fields that readUser leaves alone survive, and nothing is
        // published until setAccountInfo.
        Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
        info.readUser(user);
        Pelto::ApplicationState::setAccountInfo(info);
        succeed(true);
    };
    finishReply(senderReply(), read, PasswordRefusal::AwaitsNewCredentials);
}

}
