// A network access manager for the image loader's tests without a service: it keeps every
// request it is given, in order, and answers one only when the test says so (a picture, or a
// failure with the network library's error), so that what the loader asks for and what its
// callers do with each answer can be read one step at a time. GUI thread.
#pragma once

#include "pnsettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

#include <cstring>

class FakeImageReply : public QNetworkReply
{
public:
    FakeImageReply(const QNetworkRequest &request, QObject *parent) : QNetworkReply(parent)
    {
        setRequest(request);
        setUrl(request.url());
        setOperation(QNetworkAccessManager::GetOperation);
        open(QIODevice::ReadOnly);
    }

    void answer(const QByteArray &body)
    {
        m_body = body;
        setAttribute(QNetworkRequest::HttpStatusCodeAttribute, 200);
        finish();
    }
    void fail(const QString &text)
    {
        setError(QNetworkReply::HostNotFoundError, text);
        finish();
    }

    void abort() override { fail(QStringLiteral("Operation canceled")); }
    qint64 bytesAvailable() const override { return m_body.size() - m_read + QIODevice::bytesAvailable(); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 count = qMin(maxSize, qint64(m_body.size()) - m_read);
        std::memcpy(data, m_body.constData() + m_read, size_t(count));
        m_read += count;
        return count;
    }

private:
    void finish()
    {
        if (isFinished())
            return;
        setFinished(true);
        emit finished();
    }

    QByteArray m_body;
    qint64 m_read = 0;
};

class FakeImageNetwork : public QNetworkAccessManager
{
public:
    struct Request
    {
        QString key;  // the remote path, as the loader was given it
        QString kind; // "WS", "WL" or "bin"
        FakeImageReply *reply = nullptr;
    };

    using QNetworkAccessManager::QNetworkAccessManager;

    // Every request since the last clear(), oldest first.
    QList<Request> requests() const { return m_requests; }
    QStringList keys(const QString &kind) const
    {
        QStringList out;
        for (const Request &request : m_requests) {
            if (request.kind == kind)
                out << request.key;
        }
        return out;
    }
    void clear() { m_requests.clear(); }
    // The replies that have not been answered, whenever they were asked for.
    QList<FakeImageReply *> open() const
    {
        QList<FakeImageReply *> out;
        for (const QPointer<FakeImageReply> &reply : m_all) {
            if (reply && !reply->isFinished())
                out << reply;
        }
        return out;
    }
    // The open reply of that key and kind, or null.
    FakeImageReply *openReply(const QString &key, const QString &kind) const
    {
        for (FakeImageReply *reply : open()) {
            if (keyOf(reply->url()) == key && kindOf(reply->url()) == kind)
                return reply;
        }
        return nullptr;
    }
    // Fails every open reply; the loader tells its receivers.
    void failAll(const QString &text)
    {
        for (FakeImageReply *reply : open())
            reply->fail(text);
    }

    static QString keyOf(const QUrl &url)
    {
        const QString base = QUrl(PNSettings::instance()->baseUrl()).path() + QLatin1Char('/');
        const QString path = url.path(QUrl::FullyDecoded);
        return path.startsWith(base) ? path.mid(base.size()) : path;
    }
    static QString kindOf(const QUrl &url)
    {
        const QUrlQuery query(url);
        return query.queryItemValue(QStringLiteral("mode")) == QLatin1String("bin") ? QStringLiteral("bin")
                                                                                    : query.queryItemValue(QStringLiteral("ts"));
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        Q_UNUSED(op)
        Q_UNUSED(data)
        auto *reply = new FakeImageReply(request, this);
        m_requests.append(Request{keyOf(request.url()), kindOf(request.url()), reply});
        m_all.append(reply);
        return reply;
    }

private:
    QList<Request> m_requests;
    QList<QPointer<FakeImageReply>> m_all;
};
