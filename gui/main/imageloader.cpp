#include "imageloader.h"

#include "plog.h"

#include <QMetaObject>

namespace {

plog::Logger *loaderLog()
{
    static plog::Logger *const log = plog::logger("IMAGELOADER");
    return log;
}

ImageLoader *s_instance = nullptr;

}

ImageLoader::ImageLoader(QObject *parent)
    : QObject(parent)
{
}

ImageLoader *ImageLoader::instance()
{
    return s_instance;
}

ImageLoader *ImageLoader::ensureInstance()
{
    if (!s_instance)
        s_instance = new ImageLoader;
    return s_instance;
}

QString ImageLoader::cacheKey(const QString &md5, int kind)
{
    return QString::number(kind) + QLatin1Char(':') + md5;
}

void ImageLoader::load(const QString &key, const QString &md5, int kind)
{
    if (isCached(md5, kind)) {
        QMetaObject::invokeMethod(
            this, [this, key, md5] { emit gotImage(key, md5); }, Qt::QueuedConnection);
        return;
    }
    // Kept for tests to read; bounded, since nothing here ever answers them.
    constexpr int kMaxRecorded = 1000;
    if (m_loads.size() >= kMaxRecorded)
        m_loads.removeFirst();
    m_loads.append(Load{key, md5, kind});
}

bool ImageLoader::isCached(const QString &md5, int kind) const
{
    return m_cache.contains(cacheKey(md5, kind));
}

QIcon ImageLoader::icon(const QString &md5, int kind) const
{
    return m_cache.value(cacheKey(md5, kind));
}

void ImageLoader::invalidate(const QString &md5, int kind)
{
    if (!m_cache.remove(cacheKey(md5, kind)))
        loaderLog()->error(QStringLiteral("Could not invalidate cache for %1"), md5);
}

void ImageLoader::cacheForTest(const QString &md5, int kind, const QIcon &icon)
{
    m_cache.insert(cacheKey(md5, kind), icon);
}

void ImageLoader::resetForTest()
{
    m_cache.clear();
    m_loads.clear();
}
