// The remote browser's pictures from the service: thumbnails and originals of the user's
// files, fetched with one GET each and handed out through the image cache.
//
//   load(path, md5, kind) --cached--> gotImage(path, md5), queued
//                         --else----> GET <base>/<path>?mode=thumb&ts=WS|WL, or ?mode=bin
//                                     (one request per address however often it is asked)
//                                     -> stored in the cache -> gotImage, or originalLoaded
//                                        for an original; errorLoadingImage when it fails
//                                        (a non-200 answer, or nothing for a minute)
//
// Every receiver connected to the loader gets every answer, whoever asked. One loader per
// process, made by the first remote tree model and never deleted; it makes the one cache
// and takes the HTTP configuration's network access manager. GUI thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>

class ImageCache;
class QNetworkAccessManager;

class ImageLoader : public QObject
{
    Q_OBJECT

public:
    // The cache kinds (ImageCache::Kind).
    enum Kind { SmallThumbnail = 1, LargeThumbnail = 2, Original = 3 };

    // A request that receives nothing for this long fails (as a lost connection does).
    static constexpr int kTransferTimeoutMs = 60000;

    explicit ImageLoader(QObject *parent = nullptr);

    // The one loader, or null before it is made.
    static ImageLoader *instance();
    static ImageLoader *ensureInstance();
    // The process-wide cache, or null before a loader made it.
    static ImageCache *cache();

    void load(const QString &path, const QString &md5, int kind);
    bool isCached(const QString &md5, int kind) const;
    // The cached picture, or a null one (logged) when the cache does not hold it.
    QIcon cachedIcon(const QString &md5, int kind) const;
    QIcon icon(const QString &md5, int kind) const { return cachedIcon(md5, kind); }
    QPixmap cachedPixmap(const QString &md5, int kind, const QSize &size) const;
    void invalidate(const QString &md5, int kind);

    // The manager the requests go through: the HTTP configuration's unless one is given
    // here (tests). Not owned.
    void setNetworkAccessManager(QNetworkAccessManager *manager);
    // Tests: another time-out for the requests sent from now on.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

    // The addresses of the requests in flight, in no order.
    QStringList pendingRequests() const { return m_pending.keys(); }

signals:
    void gotImage(const QString &path, const QString &md5);
    void originalLoaded(const QString &path);
    void errorLoadingImage(const QString &path, const QString &md5, const QString &error);

private slots:
    void imageLoaded();

private:
    struct Pending
    {
        QString path;
        int kind = SmallThumbnail;
        QString md5;
    };

    QNetworkAccessManager *manager();

    QHash<QString, Pending> m_pending;
    QPointer<QNetworkAccessManager> m_manager;
    int m_transferTimeoutMs = kTransferTimeoutMs;
};
