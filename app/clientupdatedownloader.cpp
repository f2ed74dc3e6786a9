#include "clientupdatedownloader.h"

#include "plog.h"

#include <QNetworkReply>

namespace Pelto {

namespace {
auto *downloaderLog = plog::logger("ClientUpdateDownloader");
}

ClientUpdateDownloader::ClientUpdateDownloader(QNetworkReply *reply, const QString &localPath, QObject *parent)
    : QObject(parent)
    , m_reply(reply)
    , m_localPath(localPath)
    , m_file(localPath)
{
    connect(reply, &QNetworkReply::finished, this, &ClientUpdateDownloader::downloadfinished);
    connect(reply, &QNetworkReply::readyRead, this, &ClientUpdateDownloader::readyRead);
    connect(reply, &QNetworkReply::downloadProgress, this, &ClientUpdateDownloader::dlprogress);
}

ClientUpdateDownloader::~ClientUpdateDownloader()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

void ClientUpdateDownloader::dlprogress(qint64 received, qint64 total)
{
    m_total = total;
    emit progress(received, total);
}

void ClientUpdateDownloader::readyRead()
{
    if (m_reply && m_error.isEmpty())
        writeAvailable();
}

bool ClientUpdateDownloader::writeAvailable()
{
    if (!m_file.isOpen()) {
        // NewOnly: a file that someone placed there beforehand is never adopted.
        if (!m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            fail(QStringLiteral("Unable to open file for writing"));
            return false;
        }
        m_file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }
    const QByteArray bytes = m_reply->readAll();
    if (bytes.isEmpty())
        return true;
    // A short write (a full disk) would leave a file shorter than the digest says.
    if (m_file.write(bytes) != bytes.size()) {
        fail(QStringLiteral("Unable to write file"));
        return false;
    }
    m_hash.addData(bytes);
    return true;
}

void ClientUpdateDownloader::fail(const QString &error)
{
    m_error = error;
    downloaderLog->error(error);
    // abort() finishes the reply at once, and downloadfinished() forgets it.
    m_reply->abort();
}

void ClientUpdateDownloader::downloadfinished()
{
    if (!m_reply)
        return;
    QNetworkReply *reply = m_reply;
    if (reply->error() == QNetworkReply::NoError && m_error.isEmpty()) {
        // An empty body still has to leave its (empty) file behind.
        if (writeAvailable()) {
            if (m_file.flush()) {
                m_md5 = QString::fromLatin1(m_hash.result().toHex());
                m_done = true;
            } else {
                m_error = QStringLiteral("Unable to write file");
                downloaderLog->error(m_error);
            }
        }
    } else if (m_error.isEmpty()) {
        m_error = reply->errorString();
    }
    if (!m_reply)
        return; // writeAvailable() failed and the abort finished this already
    if (m_file.isOpen())
        m_file.close();
    m_reply = nullptr;
    reply->disconnect(this);
    reply->deleteLater();
    QMetaObject::invokeMethod(this, &ClientUpdateDownloader::completed, Qt::QueuedConnection);
}

}
