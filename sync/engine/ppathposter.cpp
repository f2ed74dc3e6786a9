#include "ppathposter.h"

#include "innermove.h"
#include "pathreply.h"

#include "pnservererror.h"
#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *posterLog = plog::logger("PPathPoster");
}

PPathPoster::PPathPoster(QNetworkReply *reply, const PSyncPostPathRequest &request)
    : m_reply(reply), m_request(request)
{
    connect(reply, &QNetworkReply::finished, this, &PPathPoster::finishedPost);
}

PPathPoster::~PPathPoster()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PPathPoster::finishedPost()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    if (reply->error() == QNetworkReply::NoError) {
        const PathReply answer = PathReply::scan(reply->readAll());
        if (answer.deleted)
            moveDirRequest(this, true, m_request.localPath, m_request.remotePath, reply->request());
        else
            m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        if (isUniquePathException(error)) {
            posterLog->trace("Unique exception for path %1", m_request.remotePath);
            moveDirRequest(this, true, m_request.localPath, m_request.remotePath, reply->request());
        }
    }
    release(reply);
}

void PPathPoster::release(QNetworkReply *reply)
{
    m_reply = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

bool PPathPoster::retryRequest(QNetworkAccessManager *manager)
{
    const QNetworkRequest request = freshFailedRequest();
    resetErrorState();
    m_reply = manager->post(request, QByteArray());
    connect(m_reply, &QNetworkReply::finished, this, &PPathPoster::finishedPost);
    return true;
}

void PPathPoster::abandonRequest()
{
    resetErrorState();
    m_succeeded = false;
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PPathPoster::requestDescription() const
{
    return QStringLiteral("PostPath %1").arg(m_request.localPath);
}

}
