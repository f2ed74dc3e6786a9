// Stand-in of the remote browser's image loader: one per process, made by the first tree
// model and never deleted. It answers from a cache that only tests fill (cacheForTest) and
// records each load that misses without fetching anything, so that thumbnails stay the mime
// icons until the real loader arrives. GUI thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>

class ImageLoader : public QObject
{
    Q_OBJECT

public:
    // The cache kinds.
    enum Kind { SmallThumbnail = 1, LargeThumbnail = 2, Original = 3 };

    struct Load
    {
        QString key;
        QString md5;
        int kind = SmallThumbnail;
    };

    // The one loader, or null before it is made.
    static ImageLoader *instance();
    static ImageLoader *ensureInstance();

    // A picture held in the cache is announced by gotImage, queued, after the call returns;
    // any other is recorded in requestedLoads().
    void load(const QString &key, const QString &md5, int kind);
    bool isCached(const QString &md5, int kind) const;
    // The cached picture, or a null icon.
    QIcon icon(const QString &md5, int kind) const;
    QIcon cachedIcon(const QString &md5, int kind) const { return icon(md5, kind); }
    void invalidate(const QString &md5, int kind);

    QList<Load> requestedLoads() const { return m_loads; }
    // Tests: a picture for the cache (a null icon plays an unreadable one), and a clean state.
    void cacheForTest(const QString &md5, int kind, const QIcon &icon);
    void resetForTest();

signals:
    void gotImage(const QString &key, const QString &md5);
    void originalLoaded(const QString &key);
    void errorLoadingImage(const QString &key, const QString &md5, const QString &error);

private:
    explicit ImageLoader(QObject *parent = nullptr);
    static QString cacheKey(const QString &md5, int kind);

    QHash<QString, QIcon> m_cache;
    QList<Load> m_loads;
};
