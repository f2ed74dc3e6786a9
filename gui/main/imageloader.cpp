/*
 * Answers a request for a picture from the disk cache, or with one HTTP GET whose body is stored
 * in that cache before anyone is told. load() files each request in m_pending under its encoded
 * address and writes the same address on the reply; imageLoaded() uses it to find the request,
 * takes it out, then stores and announces the picture or reports the failure. The constructor
 * makes the shared cache, so the methods that read it need a loader to have been made first.
 */
#include "imageloader.h"

#include "imagecache.h"

#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "plog.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Set by ensureInstance() alone: a loader constructed directly fills s_cache but leaves this null.
ImageLoader *s_loader = nullptr;
ImageCache *s_cache = nullptr;

// The reply's own address may change on a redirect; the one it was sent for is its key.
constexpr char kRequestKey[] = "peltoImageRequest";

// With kind LargeThumbnail, the path "a b+c.jpg" gives <base>/a%20b%2Bc.jpg?mode=thumb&ts=WL. The
// query is set after the encoding, so its "?" and "&" stay separators.
QUrl imageUrl(const QString &path, int kind)
{
    // Everything but letters, digits, "-._~" and the separators "/" and ":" is encoded, so
    // that a "+" or a blank in a name reaches the service as what it is.
    const QString text = PNSettings::instance()->baseUrl() + QLatin1Char('/') + path;
    QUrl url = QUrl::fromEncoded(QUrl::toPercentEncoding(text, "/:"));
    QUrlQuery query;
    switch (kind) {
    case ImageLoader::LargeThumbnail:
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("thumb"));
        query.addQueryItem(QStringLiteral("ts"), QStringLiteral("WL"));
        break;
    case ImageLoader::Original:
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("bin"));
        break;
    // Any kind other than the two above is asked for as the small thumbnail.
    default:
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("thumb"));
        query.addQueryItem(QStringLiteral("ts"), QStringLiteral("WS"));
        break;
    }
    url.setQuery(query);
    return url;
}

}

ImageLoader::ImageLoader(QObject *parent)
    : QObject(parent)
{
    if (!s_cache)
        s_cache = new ImageCache;
    m_manager = Pelto::PHttpConfig::networkAccessManager();
}

ImageLoader *ImageLoader::instance()
{
    return s_loader;
}

ImageLoader *ImageLoader::ensureInstance()
{
    if (!s_loader)
        s_loader = new ImageLoader;
    return s_loader;
}

ImageCache *ImageLoader::cache()
{
    return s_cache;
}

void ImageLoader::setNetworkAccessManager(QNetworkAccessManager *manager)
{
    m_manager = manager;
}

// m_manager is a QPointer, so a manager that has been destroyed reads as null here and is asked
// for again.
QNetworkAccessManager *ImageLoader::manager()
{
    // Made before the HTTP configuration (a test's tree model), the loader takes its
    // manager once there is one.
    if (!m_manager)
        m_manager = Pelto::PHttpConfig::networkAccessManager();
    return m_manager;
}

void ImageLoader::load(const QString &path, const QString &md5, int kind)
{
    if (s_cache->contains(md5, kind)) {
        // Queued, so the signal comes after load() has returned, as it does for a fetched picture.
        // A cached original is announced here with gotImage too; originalLoaded follows a
        // download.
        QMetaObject::invokeMethod(
            this, [this, path, md5] { emit gotImage(path, md5); }, Qt::QueuedConnection);
        return;
    }
    const QUrl url = imageUrl(path, kind);
    // The query is part of the key, so the thumbnails and the original of one path can be in
    // flight side by side.
    const QString key = QString::fromLatin1(url.toEncoded());
    if (m_pending.contains(key))
        return;
    QNetworkAccessManager *nam = manager();
    if (!nam) {
        const QString error = QStringLiteral("No network access");
        imageLoaderLog()->error(QStringLiteral("Error loading %1 - %2"), path, error);
        QMetaObject::invokeMethod(
            this, [this, path, md5, error] { emit errorLoadingImage(path, md5, error); }, Qt::QueuedConnection);
        return;
    }
    QNetworkRequest request(url);
    // A reply that stalls would hold its address (and the views waiting on it) for good.
    request.setTransferTimeout(m_transferTimeoutMs);
    RequestIdentity::current().addHeaders(request);
    QNetworkReply *reply = nam->get(request);
    reply->setProperty(kRequestKey, key);
    connect(reply, &QNetworkReply::finished, this, &ImageLoader::imageLoaded);
    m_pending.insert(key, Pending{path, kind, md5});
}

void ImageLoader::imageLoaded()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const auto found = m_pending.find(reply->property(kRequestKey).toString());
    if (found == m_pending.end()) {
        imageLoaderLog()->error(QStringLiteral("Error after loading. No such request"));
        reply->deleteLater();
        return;
    }
    const Pending pending = found.value();
    // Copied and removed before any signal goes out: a receiver that calls load() for the same
    // address from its slot then starts a new request instead of being taken for a duplicate.
    m_pending.erase(found);

    QString error;
    // A reply that got no HTTP answer has no status and reads as 0; its network error is reported
    // first.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError)
        error = reply->errorString();
    else if (status != 200)
        // A redirect or an empty answer is no picture; stored, it would stand for one.
        error = QStringLiteral("Unexpected HTTP status %1").arg(status);
    if (!error.isEmpty()) {
        imageLoaderLog()->error(QStringLiteral("Error loading %1 - %2"), pending.path, error);
        emit errorLoadingImage(pending.path, pending.md5, error);
    } else {
        // Stored before the signal, since receivers fetch the picture from the cache when they
        // hear of it.
        s_cache->store(pending.md5, pending.kind, reply->readAll());
        if (pending.kind == Original)
            emit originalLoaded(pending.path);
        else
            emit gotImage(pending.path, pending.md5);
    }
    // The reply is still emitting finished() here, so it is deleted from the event loop.
    reply->deleteLater();
}

bool ImageLoader::isCached(const QString &md5, int kind) const
{
    return s_cache->contains(md5, kind);
}

QIcon ImageLoader::cachedIcon(const QString &md5, int kind) const
{
    if (!s_cache->contains(md5, kind)) {
        imageLoaderLog()->error(QStringLiteral("Cache did not have icon when it said it did %1 "), md5);
        return QIcon();
    }
    return s_cache->icon(md5, kind);
}

QPixmap ImageLoader::cachedPixmap(const QString &md5, int kind, const QSize &size) const
{
    if (!s_cache->contains(md5, kind)) {
        imageLoaderLog()->error(QStringLiteral("Cache did not have icon when it said it did %1 "), md5);
        return QPixmap();
    }
    return s_cache->pixmap(md5, kind, size);
}

void ImageLoader::invalidate(const QString &md5, int kind)
{
    s_cache->invalidate(md5, kind);
}
