// A network reply that the test writes: its body arrives in the pieces the test feeds,
// with the status and headers the test sets, and ends when the test says so.
#pragma once

#include <QNetworkReply>
#include <QNetworkRequest>

class FakeReply : public QNetworkReply
{
    Q_OBJECT

public:
    explicit FakeReply(const QUrl &url, QObject *parent = nullptr) : QNetworkReply(parent)
    {
        setUrl(url);
        setRequest(QNetworkRequest(url));
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    void setStatus(int status) { setAttribute(QNetworkRequest::HttpStatusCodeAttribute, status); }
    void setHeader(const QByteArray &name, const QByteArray &value) { setRawHeader(name, value); }

    // The body in pieces of at most `size` bytes, each announced on its own.
    void feed(const QByteArray &body, int size)
    {
        for (int i = 0; i < body.size(); i += size) {
            m_data += body.mid(i, size);
            emit readyRead();
        }
    }

    void finish(NetworkError error = NoError)
    {
        if (isFinished())
            return;
        if (error != NoError)
            setError(error, QStringLiteral("Error %1").arg(int(error)));
        setFinished(true);
        emit finished();
    }

    void abort() override { finish(OperationCanceledError); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QNetworkReply::bytesAvailable(); }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin<qint64>(maxSize, m_data.size() - m_read);
        memcpy(data, m_data.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};
