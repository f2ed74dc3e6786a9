#include "logintask.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "pnuser.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

LoginTask::LoginTask(const QString &userName, const QString &password, QNetworkAccessManager *manager,
                     QObject *parent)
    : PftpTask(manager, parent), m_userName(userName), m_password(password)
{
}

bool LoginTask::start()
{
    if (!beginSaneRun())
        return false;
    // The typed name is one path segment, encoded, whatever it holds.
    const QUrl url = taskUrl({m_userName});
    RequestIdentity::setCredentials(m_userName, m_password);
    QNetworkRequest request(url);
    if (!url.isValid() || !prepareRequest(request))
        return fail(QStringLiteral("Unable to prepare login request"));
    sendGet(request, &LoginTask::_finished);
    return true;
}

void LoginTask::_finished()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) {
        QXmlStreamReader reader(reply->readAll());
        const PNUser user(&reader);
        if (!user.isValid()) {
            failFromReply(reply);
            return;
        }
        RequestIdentity::setCredentials(user.username(), m_password);
        PNSettings::instance()->setCredentials(user.username(), m_password);
        TaskConfig config = taskConfig();
        config.user = user.username();
        setServer(config);
        Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
        info.readUser(user);
        if (info.deviceName().isEmpty())
            info.setDeviceName(PNSettings::instance()->devName());
        if (user.isBusiness()) {
            info.setBusinessRole(user.businessRole());
            info.setBusinessName(user.businessName());
        }
        Pelto::ApplicationState::setAccountInfo(info);
        RequestIdentity::setCredentialsVerified(true);
        succeed(true);
    });
}

}
