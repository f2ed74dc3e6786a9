// The reply handler of the guide download: saves the document to a file, through a
// temporary file beside it, and only a whole 200 reply that came over https.
#pragma once

#include "preplyhandler.h"

#include <QString>

namespace PSync {

class PPDFDownloader : public PReplyHandler
{
    Q_OBJECT

public:
    PPDFDownloader(QNetworkReply *reply, const QString &targetPath);

    QString targetPath() const { return m_targetPath; }

protected:
    void judgeReply(QNetworkReply *reply) override;

private:
    QString m_targetPath;
};

}
