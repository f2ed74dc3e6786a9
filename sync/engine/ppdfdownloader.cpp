#include "ppdfdownloader.h"

#include "plog.h"
#include "requestidentity.h"

#include <QNetworkReply>
#include <QSaveFile>

namespace PSync {

namespace {
auto *pdfLog = plog::logger("PPDFDownloader");
}

PPDFDownloader::PPDFDownloader(QNetworkReply *reply, const QString &targetPath)
    : PReplyHandler(reply), m_targetPath(targetPath)
{
}

void PPDFDownloader::judgeReply(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        pdfLog->trace("Unable to download %1 due to error %2", loggedUrl(reply->url()), reply->errorString());
        m_succeeded = false;
    } else if (reply->url().scheme() != QLatin1String("https") || status != 200) {
        // Only the document itself, fetched over TLS, replaces what the user has.
        pdfLog->error("Refused guide from %1 (status %2)", loggedUrl(reply->url()), status);
        m_succeeded = false;
    } else {
        m_succeeded = true;
        // Written beside the target and renamed over it, so the file is the whole body or
        // is left as it was.
        QSaveFile file(m_targetPath);
        if (!file.open(QIODevice::WriteOnly)) {
            pdfLog->error("Could not open file for writing %1", m_targetPath);
            m_succeeded = false;
        } else {
            const QByteArray body = reply->readAll();
            if (file.write(body) == body.size() && file.commit()) {
                pdfLog->trace("Successfully downloaded %1", m_targetPath);
            } else {
                file.cancelWriting();
                pdfLog->error("Unable to write all data to file %1", m_targetPath);
                m_succeeded = false;
            }
        }
    }
}

}
