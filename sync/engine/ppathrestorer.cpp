#include "ppathrestorer.h"

#include "pathreply.h"

#include "pnservererror.h"
#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *restorerLog = plog::logger("PPathRestorer");
}

PPathRestorer::PPathRestorer(QNetworkReply *reply, const PSyncPostPathRequest &request)
    : m_reply(reply), m_request(request)
{
    connect(reply, &QNetworkReply::finished, this, &PPathRestorer::finishedPost);
}

PPathRestorer::~PPathRestorer()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PPathRestorer::finishedPost()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    if (reply->error() == QNetworkReply::NoError) {
        const PathReply answer = PathReply::scan(reply->readAll());
        if (answer.deleted)
            restorerLog->error("Still deleted %1", m_request.remotePath);
        else if (!answer.listsContent)
            m_succeeded = true;
    } else if (!noteAuthOrLockError(reply)) {
        m_succeeded = false;
        QXmlStreamReader reader(reply->readAll());
        const PNServerError error(&reader);
        restorerLog->error("Error restoring path %1", error.message());
    }
    m_reply = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

bool PPathRestorer::retryRequest(QNetworkAccessManager *manager)
{
    const QNetworkRequest request = freshFailedRequest();
    resetErrorState();
    m_reply = manager->post(request, QByteArray());
    connect(m_reply, &QNetworkReply::finished, this, &PPathRestorer::finishedPost);
    return true;
}

void PPathRestorer::abandonRequest()
{
    resetErrorState();
    m_succeeded = false;
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PPathRestorer::requestDescription() const
{
    return QStringLiteral("RestorePath %1").arg(m_request.localPath);
}

}
