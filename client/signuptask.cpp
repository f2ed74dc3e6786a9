#include "signuptask.h"

#include "deployment.h"
#include "netsocket/lowdelay.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrlQuery>

namespace PFTP {

namespace {

SignupEndpoints &endpointStore()
{
    // The deployment's sign-up hosts and keys.
    static SignupEndpoints endpoints{QLatin1String(Deployment::kSignupValidationHost),
                                     QLatin1String(Deployment::kSignupValidationApiKey),
                                     QLatin1String(Deployment::kSignupHost), QLatin1String(Deployment::kSignupApiKey)};
    return endpoints;
}

QUrl signupUrl(const QString &host, const QString &path, const QString &apiKey)
{
    QUrl url(QStringLiteral("https://") + host + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("APIKEY"), QString::fromLatin1(QUrl::toPercentEncoding(apiKey)));
    url.setQuery(query);
    return url;
}

QByteArray formValue(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

QNetworkRequest formRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/x-www-form-urlencoded"));
    return request;
}

// Qt writes a form's header and body separately, and with Nagle's algorithm on the body waits
// for the service's delayed acknowledgement of the header (40 ms on Linux) on every check the
// page sends (see netsocket/lowdelay.h). On the manager's first form: sets TCP_NODELAY on the
// connections to the host that are open already, and from then on on each new connection of
// the manager when its handshake is done, before a byte of the request is sent.
void sendWithoutDelay(QNetworkAccessManager *manager, const QUrl &url)
{
    static const char kWatched[] = "pelto_signupLowDelay";
    if (manager->property(kWatched).toBool())
        return;
    manager->setProperty(kWatched, true);
    Platform::setLowDelayOnConnectionsTo(quint16(url.port(443)));
    QObject::connect(manager, &QNetworkAccessManager::encrypted, manager, [](QNetworkReply *reply) {
        Platform::setLowDelayOnConnectionsTo(quint16(reply->url().port(443)));
    });
}

}

SignupEndpoints signupEndpoints()
{
    return endpointStore();
}

void setSignupEndpoints(const SignupEndpoints &endpoints)
{
    endpointStore() = endpoints;
}

SignupValidateTask::SignupValidateTask(const QString &fieldName, const QString &value,
                                       QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_fieldName(fieldName), m_value(value)
{
}

bool SignupValidateTask::start()
{
    if (!beginSaneRun())
        return false;
    const SignupEndpoints endpoints = signupEndpoints();
    const QUrl url = signupUrl(endpoints.validationHost, QStringLiteral("/rest/customer/validate"),
                               endpoints.validationApiKey);
    // The field name comes from our own callers; the value is the user's and is encoded.
    const QByteArray body = formValue(m_fieldName) + '=' + formValue(m_value);
    sendWithoutDelay(networkAccessManager(), url);
    QNetworkReply *reply = networkAccessManager()->post(formRequest(url), body);
    if (!reply->isRunning() && reply->isFinished() && reply->error() != QNetworkReply::NoError) {
        reply->deleteLater();
        return fail(QStringLiteral("Unable to start http request"));
    }
    watchReply(reply, &SignupValidateTask::_finished);
    return true;
}

void SignupValidateTask::_finished()
{
    concludeReply(senderReply(), [this](QNetworkReply *reply) {
        using Check = CreateValidation::CheckResourceRequest;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 200) {
            m_checked = Check{m_value, Check::Available};
            succeed(true);
        } else if (status == 409) {
            m_checked = Check{m_value, Check::Taken};
            succeed(true);
        } else {
            m_checked = Check{m_value, Check::Invalid};
            failFromReply(reply);
        }
    });
}

SignupTask::SignupTask(const SignupData &data, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_data(data)
{
}

bool SignupTask::start()
{
    if (!beginSaneRun())
        return false;
    const SignupEndpoints endpoints = signupEndpoints();
    const QUrl url = signupUrl(endpoints.signupHost, QStringLiteral("/api/rest/mobile"), endpoints.signupApiKey);
    const QByteArray body = "username=" + formValue(m_data.username) + "&email=" + formValue(m_data.email)
                            + "&password=" + formValue(m_data.password) + "&firstName="
                            + formValue(m_data.firstName) + "&lastName=" + formValue(m_data.lastName)
                            + "&countryCode=" + formValue(m_data.countryCode);
    sendWithoutDelay(networkAccessManager(), url);
    QNetworkReply *reply = networkAccessManager()->post(formRequest(url), body);
    if (!reply->isRunning() && reply->isFinished() && reply->error() != QNetworkReply::NoError) {
        reply->deleteLater();
        return fail(QStringLiteral("Unable to start http post request"));
    }
    watchReply(reply, &SignupTask::_finished);
    return true;
}

void SignupTask::_finished()
{
    finishReply(senderReply());
}

}
