/*
 * Each task builds its URL and request in start(), sends it, and evaluates the reply in its
 * _finished() slot through finishReply(). The registration leaves its outcome in RequestIdentity,
 * where other code can read it, while the links stay in their task. In both, a reply that arrives
 * without an error but cannot be used still fails the task.
 */
#include "devicetasks.h"

#include "pndevice.h"
#include "requestidentity.h"
#include "taskconfig.h"

#include "plog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

namespace {
auto *deviceTaskLog = plog::logger("PFTPT");
}

// The client id is taken once, here, so the id sent and the id under which the reply is stored are
// the same even if the current identity changes in between.
CreateOrLinkDeviceTask::CreateOrLinkDeviceTask(const QString &deviceName, const QString &deviceType,
                                               QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_deviceName(deviceName), m_deviceType(deviceType),
      m_clientId(QString::fromLatin1(RequestIdentity::current().cidBytes()))
{
}

bool CreateOrLinkDeviceTask::start()
{
    if (!beginSaneRun())
        return false;
    const QUrl url = taskUrl({taskConfig().user, m_deviceName});
    if (!url.isValid())
        return failWithArg(QStringLiteral("Invalid name for device %1"), m_deviceName);
    // The device type is one of our own words and goes as it is.
    const QByteArray body = "cid=" + QUrl::toPercentEncoding(m_clientId) + "&type=" + m_deviceType.toUtf8();
    // The id is percent-encoded because a "&" or "=" in it would otherwise split the form body.
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    if (!prepareRequest(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    sendPost(request, body, &CreateOrLinkDeviceTask::_finished);
    return true;
}

void CreateOrLinkDeviceTask::_finished()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) {
        // Kept in a variable because reading drains the reply, and the body is needed again for
        // the trace below.
        const QByteArray body = reply->readAll();
        QXmlStreamReader reader(body);
        const PNDevice device(&reader);
        if (device.isValid()) {
            RequestIdentity::setDeviceIds(m_clientId, device.sid(), device.name());
            succeed(true);
        } else {
            deviceTaskLog->trace("GOT %1", QString::fromUtf8(body));
            fail(QStringLiteral("Unknown response from server"));
        }
    });
}

GetCustomerGroupInfoTask::GetCustomerGroupInfoTask(const QString &partnerCode, const QString &apiKey,
                                                   QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_partnerCode(partnerCode), m_apiKey(apiKey)
{
}

bool GetCustomerGroupInfoTask::start()
{
    if (!beginSaneRun())
        return false;
    QString base = taskConfig().server;
    // Trailing slashes go first; otherwise the last slash found would be the trailing one and the
    // path segment would survive.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    const int cut = base.lastIndexOf(QLatin1Char('/'));
    // "scheme://host" keeps its host: only a path segment is cut.
    if (cut > base.indexOf(QStringLiteral("://")) + 2)
        base.truncate(cut);
    const QUrl url = serviceUrl(base, {QStringLiteral("rest"), QStringLiteral("info"), m_partnerCode,
                                       QStringLiteral("links")},
                                {{QStringLiteral("APIKEY"), m_apiKey}});
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/xml");
    if (!url.isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    sendGet(request, &GetCustomerGroupInfoTask::_finished);
    return true;
}

void GetCustomerGroupInfoTask::_finished()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) {
        QXmlStreamReader reader(reply->readAll());
        // Stored before the validity check, so links() can hold an unusable value after a failure.
        m_links = PeltoLinks::readXml(&reader);
        if (m_links.isValid())
            succeed(true);
        else
            fail(QStringLiteral("Invalid links returned from server"));
    });
}

}
