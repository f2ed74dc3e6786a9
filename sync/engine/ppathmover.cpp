#include "ppathmover.h"

#include "innermove.h"

#include "pnservererror.h"
#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *moverLog = plog::logger("PPathMover");
}

PPathMover::PPathMover(QNetworkReply *reply, const PSyncMoveRequest &request) : m_request(request), m_reply(reply)
{
    connect(reply, &QNetworkReply::finished, this, &PPathMover::finishedPost);
}

PPathMover::~PPathMover()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PPathMover::finishedPost()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    if (reply->error() == QNetworkReply::NoError) {
        m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        if (isUniquePathException(error)) {
            moverLog->trace("Unique exception for path %1", m_request.remoteTo);
            moveDirRequest(this, m_request.isFolder, m_request.localTo, m_request.remoteTo, reply->request());
        }
    }
    m_reply = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

bool PPathMover::retryRequest(QNetworkAccessManager *manager)
{
    QNetworkRequest request = freshFailedRequest();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/x-www-form-urlencoded"));
    resetErrorState();
    moverLog->trace("Move %1 ", request.url().toString());
    m_reply = manager->post(request, QByteArray());
    connect(m_reply, &QNetworkReply::finished, this, &PPathMover::finishedPost);
    return true;
}

void PPathMover::abandonRequest()
{
    resetErrorState();
    m_succeeded = false;
    clearInnerMovePending();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PPathMover::requestDescription() const
{
    return QStringLiteral("Move %1 >> %2").arg(m_request.localFrom, m_request.localTo);
}

}
