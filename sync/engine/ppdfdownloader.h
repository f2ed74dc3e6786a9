// The reply handler of the guide download: saves the document to a file.
#pragma once

#include <QObject>
#include <QPointer>

class QNetworkReply;

namespace PSync {

class PPDFDownloader : public QObject
{
    Q_OBJECT

public:
    PPDFDownloader(QNetworkReply *reply, const QString &targetPath);
    ~PPDFDownloader() override;

    bool succeeded() const { return m_succeeded; }
    QString targetPath() const { return m_targetPath; }

public slots:
    void finishedPost();

signals:
    void completed();

private:
    QString m_targetPath;
    QPointer<QNetworkReply> m_reply;
    bool m_succeeded = false;
};

}
