// One download of an update: streams the reply into a new local file while it hashes the
// bytes, so that neither the file nor its digest needs a second pass.
#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QObject>
#include <QString>

class QNetworkReply;

namespace Pelto {

class ClientUpdateDownloader : public QObject
{
    Q_OBJECT

public:
    // Takes over `reply` (released when the transfer ends). `localPath` must not exist yet:
    // the file is created by this download and by nothing else.
    ClientUpdateDownloader(QNetworkReply *reply, const QString &localPath, QObject *parent = nullptr);
    ~ClientUpdateDownloader() override;

    QString localPath() const { return m_localPath; }
    // Lower-case hexadecimal MD5 of what was written; empty unless the transfer succeeded.
    QString md5() const { return m_md5; }
    // The byte total the transfer reported, -1 until it reported one.
    qint64 total() const { return m_total; }
    bool isDone() const { return m_done; }
    QString errorString() const { return m_error; }

signals:
    // Once, queued, when the transfer has ended either way.
    void completed();
    void progress(qint64 received, qint64 total);

public slots:
    void dlprogress(qint64 received, qint64 total);
    void readyRead();
    void downloadfinished();

private:
    bool writeAvailable();
    void fail(const QString &error);

    QNetworkReply *m_reply = nullptr;
    QString m_localPath;
    QFile m_file;
    QCryptographicHash m_hash{QCryptographicHash::Md5};
    bool m_done = false;
    QString m_md5;
    QString m_error;
    qint64 m_total = -1;
};

}
