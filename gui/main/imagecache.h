// The pictures of the remote browser on disk: small thumbnails, large thumbnails and
// originals under <data folder>/THUMBCACHE, each kind in a folder of its own (cS, cL, cO)
// with a plain-text index ("md5\n" per line: s, l, o) that survives restarts. Originals are
// capped in total (oldest purged first); thumbnails are not.
//
//   THUMBCACHE/cS/d4/d41d8cd98f00b204e9800998ecf8427e   the bytes as the service sent them
//   THUMBCACHE/s                                       one line per store of a small one
//
// An MD5 is taken only as 32 hexadecimal digits (lower-cased first): it names a file, and
// anything else could name one outside the cache. The cache never fetches and never emits;
// callers ask contains() first. One per process, made by the image loader and never deleted;
// GUI thread only.
#pragma once

#include <QHash>
#include <QIcon>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QSet>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>

class QFile;

namespace plog {
class Logger;
}

// "IMAGELOADER": the cache's and the loader's logger.
plog::Logger *imageLoaderLog();

class ImageCache : public QObject
{
    Q_OBJECT

public:
    enum Kind { SmallThumbnail = 1, LargeThumbnail = 2, Original = 3 };

    // The originals' total may reach this and not more (200 MiB).
    static constexpr qint64 kOriginalsCap = 209715200;

    // On the program's data folder.
    explicit ImageCache(QObject *parent = nullptr);
    // On another data folder, with another cap for the originals (tests).
    ImageCache(const QString &dataFolder, qint64 originalsCap, QObject *parent = nullptr);
    ~ImageCache() override;

    bool contains(const QString &md5, int kind) const;
    void store(const QString &md5, int kind, const QByteArray &bytes);
    // Scaled to fit the size, aspect ratio kept, fast transformation; null when unreadable.
    QPixmap pixmap(const QString &md5, int kind, const QSize &size) const;
    // Unscaled; null when unreadable.
    QIcon icon(const QString &md5, int kind) const;
    // Drops the entry from its index; the file stays. Always true.
    bool invalidate(const QString &md5, int kind);
    // The file of an image, or empty for an illegal kind or MD5.
    QString path_from_md5_and_size(const QString &md5, int kind) const;

    // The sizes booked for the listed originals.
    qint64 originalsTotal() const { return m_total; }
    QStringList originals() const { return m_originals; }

    // Deletes <data folder>/THUMBCACHE; true when it is gone (or was never there).
    static bool purgeCacheFolder();
    // Deletes a folder and everything below it without following symbolic links (a link
    // goes, its target stays). True when nothing is left, or when it did not exist.
    static bool removeDirectoryRecursively(const QString &folder);

private:
    struct Index;

    Index *indexOf(int kind) const;
    // The MD5 as the cache keeps it, or empty (logged) when it is not 32 hex digits.
    QString checkedMd5(const QString &md5) const;
    QByteArray readFile(const QString &md5, int kind, const char *openFailure) const;
    // The picture decoded by its content (JPEG when that tells nothing); null when unreadable.
    QImage readPicture(const QString &md5, int kind, const char *pathFailure, const char *openFailure) const;
    void load();
    void loadThumbnails(Index &index, const char *openFailure);
    void loadOriginals();
    void addToIndex(const QString &md5, int kind);
    bool openIndex(Index &index, int kind, const QString &md5);
    void rewriteThumbnailIndex(Index &index, int kind);
    void bookOriginal(const QString &md5);
    void dropOriginal(const QString &md5);
    bool isOverCap() const { return m_total - m_scheduled > m_cap; }
    void preparePurge();
    void purgeOriginals();

    QString m_root;
    qint64 m_cap;
    std::unique_ptr<Index> m_small;
    std::unique_ptr<Index> m_large;
    std::unique_ptr<Index> m_originalsIndex;
    QSet<QString> m_smallSet;
    QSet<QString> m_largeSet;
    // Oldest first, each MD5 once; beside it the size booked for each.
    QStringList m_originals;
    QHash<QString, qint64> m_booked;
    qint64 m_total = 0;
    QStringList m_purge;
    qint64 m_scheduled = 0;
};
