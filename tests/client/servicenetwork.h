// What the service client's tests talk through: one network access manager whose TLS
// configuration trusts the build's CA bundle (":/certs/ca-bundle.pem") and nothing else,
// and a blocking GET for reading the service's replies.
#pragma once

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QSslConfiguration>

// Makes the build's CA the process's only trusted root; false when the bundle is missing.
inline bool trustOnlyTheBuildsCa()
{
    Q_INIT_RESOURCE(deployment);
    QFile bundle(QStringLiteral(":/certs/ca-bundle.pem"));
    if (!bundle.open(QIODevice::ReadOnly))
        return false;
    const QList<QSslCertificate> roots = QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
    if (roots.isEmpty())
        return false;
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(roots);
    QSslConfiguration::setDefaultConfiguration(configuration);
    return true;
}

struct FetchedReply
{
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
};

inline FetchedReply fetch(QNetworkAccessManager *manager, const QNetworkRequest &request)
{
    FetchedReply result;
    QNetworkReply *reply = manager->get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(30000);
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    reply->deleteLater();
    return result;
}
