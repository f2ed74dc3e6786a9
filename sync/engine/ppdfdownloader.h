// The reply handler of the guide download: saves the document to a file.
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
