#include "phashposter.h"

#include "pnfile.h"
#include "plog.h"

#include <QMetaObject>
#include <QNetworkReply>
#include <QXmlStreamReader>

namespace PSync {

namespace {
auto *hashLog = plog::logger("PPathPoster");
}

PHashPoster::PHashPoster(QNetworkReply *reply, const PSyncPostHashRequest &request)
    : m_reply(reply), m_request(request)
{
    connect(reply, &QNetworkReply::finished, this, &PHashPoster::finishedPost);
}

PHashPoster::~PHashPoster()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PHashPoster::finishedPost()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200) {
        QXmlStreamReader reader(reply->readAll());
        const PNFile file(&reader);
        if (file.state() == QLatin1String("COMPLETED"))
            m_succeeded = true;
        else
            hashLog->error("Failed to post hash or something");
    } else {
        hashLog->trace("Failed cphash %1", m_request.remotePath);
    }
    m_reply = nullptr;
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

}
