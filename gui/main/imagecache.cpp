/*
 * Stores small thumbnails, large thumbnails and originals as files named by MD5, with a text index
 * per kind that holds one MD5 per line. The constructor loads the indexes into memory, and
 * contains() answers from there without looking at the disk. store() puts the picture in place
 * first and then appends it to the index. Originals also have an ordered list and booked sizes,
 * because their total is held against a cap; storing past it removes the earliest listed ones.
 * Where entries are removed, the index is closed, replaced as a whole and reopened for appending.
 */
#include "imagecache.h"

#include "pnsettings.h"

#include "plog.h"

#include <QBuffer>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QSaveFile>

#include <algorithm>
#include <cstdio>

plog::Logger *imageLoaderLog()
{
    static plog::Logger *const log = plog::logger("IMAGELOADER");
    return log;
}

namespace {

const QString kCacheFolder = QStringLiteral("/THUMBCACHE");
constexpr int kMd5Length = 32;

bool isLowerHexDigit(ushort c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool isLowerHexMd5(const QString &md5)
{
    // Capitals fail here, so callers with outside text lower it first; the result serves as both
    // lookup key and file name.
    return md5.size() == kMd5Length
        && std::all_of(md5.cbegin(), md5.cend(), [](QChar c) { return isLowerHexDigit(c.unicode()); });
}

bool isLowerHexMd5(const char *text, int length)
{
    // Checks the raw bytes of an index line, so a string is made only for lines that pass.
    return length == kMd5Length
        && std::all_of(text, text + length, [](char c) { return isLowerHexDigit(static_cast<uchar>(c)); });
}

// By content first: the service sends PNG and TIFF originals as they are. Bytes that say
// nothing about their format are tried as JPEG, the thumbnails' format.
QImage decodePicture(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader detected(&buffer);
    QImage image = detected.read();
    if (!image.isNull())
        return image;
    // The first reader may have consumed part of the buffer; the second has to start at the
    // beginning.
    buffer.seek(0);
    QImageReader jpeg(&buffer, "JPG");
    return jpeg.read();
}

QByteArray indexText(const QStringList &md5s)
{
    QByteArray text;
    // One line takes 33 bytes, the 32 digits and the newline.
    text.reserve(md5s.size() * (kMd5Length + 1));
    for (const QString &md5 : md5s) {
        text += md5.toLatin1();
        text += '\n';
    }
    return text;
}

}

// One kind's folder and index file; the file stays open for reading and writing once opened.
struct ImageCache::Index
{
    QString folder;
    QString indexPath;
    // In the log texts: "WS", "WL", "OR".
    const char *tag;
    std::unique_ptr<QFile> file;
    bool open = false;
};

ImageCache::ImageCache(QObject *parent)
    : ImageCache(dataFolderPath(), kOriginalsCap, parent)
{
}

ImageCache::ImageCache(const QString &dataFolder, qint64 originalsCap, QObject *parent)
    : QObject(parent)
    , m_root(dataFolder + kCacheFolder)
    , m_cap(originalsCap)
    , m_small(new Index{m_root + QStringLiteral("/cS"), m_root + QStringLiteral("/s"), "WS", nullptr})
    , m_large(new Index{m_root + QStringLiteral("/cL"), m_root + QStringLiteral("/l"), "WL", nullptr})
    , m_originalsIndex(new Index{m_root + QStringLiteral("/cO"), m_root + QStringLiteral("/o"), "OR", nullptr})
{
    load();
    imageLoaderLog()->trace(QStringLiteral("Loaded image cache from %1 "), m_root);
}

// Defined here because deleting the Index objects needs their full type.
ImageCache::~ImageCache() = default;

// Null for an unknown kind. addToIndex() uses the result unchecked, as store() has already turned
// unknown kinds away through the path.
ImageCache::Index *ImageCache::indexOf(int kind) const
{
    switch (kind) {
    case SmallThumbnail: return m_small.get();
    case LargeThumbnail: return m_large.get();
    case Original: return m_originalsIndex.get();
    default: return nullptr;
    }
}

QString ImageCache::checkedMd5(const QString &md5) const
{
    // Lowered so that both spellings of an MD5 lead to the same file and the same entry.
    const QString lower = md5.toLower();
    if (isLowerHexMd5(lower))
        return lower;
    // Bounded: the text comes from the service.
    imageLoaderLog()->error(QStringLiteral("Illegal md5 in path_from_md5_and_size %1"), md5.left(64));
    return QString();
}

QString ImageCache::path_from_md5_and_size(const QString &md5, int kind) const
{
    const Index *index = indexOf(kind);
    if (!index) {
        imageLoaderLog()->error(QStringLiteral("Illegal size in path_from_md5_size %1 %2 %3"), m_small->folder,
                                m_large->folder, m_originalsIndex->folder);
        qDebug() << "ILLEGAL SIZE IN path_from_md5_and_size()" << kind;
        return QString();
    }
    const QString checked = checkedMd5(md5);
    if (checked.isEmpty())
        return QString();
    // The first two digits name a subfolder, which spreads the files over at most 256 folders: an
    // MD5 starting with 3fa9 lies in 3f.
    return index->folder + QLatin1Char('/') + checked.left(2) + QLatin1Char('/') + checked;
}

bool ImageCache::contains(const QString &md5, int kind) const
{
    // Must come before the switch, whose default branch stands for originals.
    if (!indexOf(kind))
        return false;
    const QString checked = checkedMd5(md5);
    if (checked.isEmpty())
        return false;
    switch (kind) {
    case SmallThumbnail: return m_smallSet.contains(checked);
    case LargeThumbnail: return m_largeSet.contains(checked);
    default: return m_booked.contains(checked);
    }
}

// --- Loading ------------------------------------------------------------------------

void ImageCache::load()
{
    loadThumbnails(*m_large, "Could not open WL file for cache load");
    loadThumbnails(*m_small, "Could not open WS file for cache load");
    loadOriginals();
    // loadOriginals() only queues what exceeds the cap. The files go afterwards, since purging
    // closes and replaces the index that was being read.
    if (!m_purge.isEmpty())
        purgeOriginals();
}

namespace {

// The index's lines that are MD5s; a damaged line (a write cut short, an edit) is left out.
QStringList readIndexLines(QFile &file, const QString &indexPath)
{
    const QByteArray text = file.readAll();
    QStringList lines;
    lines.reserve(text.count('\n') + 1);
    int skipped = 0;
    int start = 0;
    while (start < text.size()) {
        int end = text.indexOf('\n', start);
        // A last line without a newline runs to the end of the text and is still checked like the
        // others.
        if (end < 0)
            end = text.size();
        // Empty lines are passed over without being counted; a line of any other length than 32
        // counts as damaged.
        if (isLowerHexMd5(text.constData() + start, end - start))
            lines.append(QString::fromLatin1(text.constData() + start, end - start));
        else if (end > start)
            ++skipped;
        start = end + 1;
    }
    if (skipped > 0)
        imageLoaderLog()->error(QStringLiteral("Skipped %1 damaged lines of %2"), skipped, indexPath);
    return lines;
}

}

void ImageCache::loadThumbnails(Index &index, const char *openFailure)
{
    // Opening for reading and writing would create the file, so a missing index is left for the
    // first store to make.
    if (!QFileInfo::exists(index.indexPath))
        return;
    index.file = std::make_unique<QFile>(index.indexPath);
    if (!index.file->open(QIODevice::ReadWrite)) {
        index.file.reset();
        qDebug() << openFailure;
        return;
    }
    index.open = true;
    QSet<QString> &set = &index == m_small.get() ? m_smallSet : m_largeSet;
    // Reading to the end also leaves the file position there, so lines written later by
    // addToIndex() are appended.
    const QStringList lines = readIndexLines(*index.file, index.indexPath);
    set.reserve(lines.size());
    for (const QString &line : lines)
        set.insert(line);
}

void ImageCache::loadOriginals()
{
    Index &index = *m_originalsIndex;
    if (!QFileInfo::exists(index.indexPath))
        return;
    index.file = std::make_unique<QFile>(index.indexPath);
    if (!index.file->open(QIODevice::ReadWrite)) {
        index.file.reset();
        qDebug() << "Could not open OR file for cache load";
        return;
    }
    index.open = true;
    const QStringList lines = readIndexLines(*index.file, index.indexPath);
    for (const QString &md5 : lines) {
        // A line stored twice is one file: counted once, at its first place.
        if (m_booked.contains(md5))
            continue;
        // A file that is missing has size 0; its entry stays listed until a purge or an
        // invalidation drops it.
        const qint64 size = QFileInfo(path_from_md5_and_size(md5, Original)).size();
        m_originals.append(md5);
        m_booked.insert(md5, size);
        m_total += size;
        // From the original that crosses the cap onwards, every one goes.
        if (m_total > m_cap) {
            // The total is not lowered while queueing. With a cap of 100 and sizes 60, 50 and 10
            // it runs 60, 110, 120: the second and third are queued and the first stays.
            m_purge.append(md5);
            m_scheduled += size;
        }
    }
}

// --- Storing ------------------------------------------------------------------------

void ImageCache::store(const QString &md5, int kind, const QByteArray &bytes)
{
    // Also checks the kind and the MD5: an empty path means one of them was refused, and nothing
    // is written.
    const QString path = path_from_md5_and_size(md5, kind);
    if (path.isEmpty())
        return;
    const QString checked = md5.toLower();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    // Written beside and renamed over, so that a picture cut short is never the cached one;
    // not synced to disk (a picture lost in a crash is fetched again), which would cost every
    // thumbnail a wait for the disk.
    const QString part = path + QStringLiteral(".part");
    QFile file(part);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        imageLoaderLog()->error(QStringLiteral("Could not save file thumbcache %1 - %2 %3"), path, checked, kind);
        return;
    }
    const qint64 written = file.write(bytes);
    // QFile buffers its writes, so a full disk may only show up when the buffer is flushed; the
    // byte count alone would miss it.
    const bool flushed = file.flush();
    file.close();
    if (written != bytes.size() || !flushed) {
        imageLoaderLog()->error(QStringLiteral("Written amount of data differs from amount of data %1 != %2 - %3"),
                                written, bytes.size(), checked);
        QFile::remove(part);
        return;
    }
    // QFile::rename() refuses a target that exists, while std::rename() replaces it on POSIX
    // systems, as storing a picture again requires.
    if (std::rename(QFile::encodeName(part).constData(), QFile::encodeName(path).constData()) != 0) {
        imageLoaderLog()->error(QStringLiteral("Could not save file thumbcache %1 - %2 %3"), path, checked, kind);
        QFile::remove(part);
        return;
    }
    // Last, so that a failed write or rename adds no index line, and so that bookOriginal() finds
    // the finished file to measure.
    addToIndex(checked, kind);
}

bool ImageCache::openIndex(Index &index, int kind, const QString &md5)
{
    if (index.open)
        return true;
    index.file = std::make_unique<QFile>(index.indexPath);
    // Creates a missing index but does not empty an existing one.
    if (!index.file->open(QIODevice::ReadWrite)) {
        index.file.reset();
        imageLoaderLog()->error(QStringLiteral("Could add file thumbcacheIndex%1 %2 - %3"), QString::fromLatin1(index.tag),
                                md5, kind);
        return false;
    }
    // A freshly opened file stands at its start, where the next line would overwrite the first
    // entry.
    index.file->seek(index.file->size());
    index.open = true;
    return true;
}

void ImageCache::addToIndex(const QString &md5, int kind)
{
    Index &index = *indexOf(kind);
    if (!QFileInfo::exists(m_root))
        QDir().mkpath(m_root);
    if (!openIndex(index, kind, md5))
        return;
    const QByteArray line = md5.toLatin1() + '\n';
    if (kind != Original) {
        (kind == SmallThumbnail ? m_smallSet : m_largeSet).insert(md5);
        // Storing a thumbnail again adds a second line for it; the set merges the two on the next
        // load. The flush hands the line to the system at once, as the file stays open.
        index.file->write(line);
        index.file->flush();
        return;
    }
    // Must run before bookOriginal(), which enters the MD5 in m_booked; after that the test would
    // find it and the original would never be listed for purging.
    if (!m_booked.contains(md5))
        m_originals.append(md5);
    index.file->write(line);
    index.file->flush();
    bookOriginal(md5);
    // The new line is already written at this point; a purge replaces the index with what is left
    // in m_originals.
    if (isOverCap()) {
        preparePurge();
        purgeOriginals();
    }
}

void ImageCache::bookOriginal(const QString &md5)
{
    // Stored again, an original replaces its old size.
    const qint64 size = QFileInfo(path_from_md5_and_size(md5, Original)).size();
    // Only the difference counts: an original of 300 bytes stored again with 500 adds 200. One not
    // booked before counts from 0.
    m_total += size - m_booked.value(md5, 0);
    m_booked.insert(md5, size);
}

void ImageCache::dropOriginal(const QString &md5)
{
    // take() gives 0 for an MD5 that is not booked, so dropping an unknown one leaves the total as
    // it is.
    m_total -= m_booked.take(md5);
    m_originals.removeAll(md5);
}

// --- Purging ------------------------------------------------------------------------

void ImageCache::preparePurge()
{
    // Walks the list from its front, so the originals listed first are queued first, and stops as
    // soon as enough is scheduled.
    int next = 0;
    while (isOverCap()) {
        // An original already in the queue has its size in m_scheduled and must not be counted
        // twice.
        while (next < m_originals.size() && m_purge.contains(m_originals.at(next)))
            ++next;
        if (next >= m_originals.size())
            return;
        const QString md5 = m_originals.at(next);
        if (!QFileInfo::exists(path_from_md5_and_size(md5, Original))) {
            // Its file has gone: left listed, it would stop every purge for good.
            qDebug() << "ERROR WHILE PREPARING PURGE";
            imageLoaderLog()->error(QStringLiteral("Dropping the missing original %1 from the cache"), md5);
            dropOriginal(md5);
            // next stays where it is: dropping the entry moved the following one into its place,
            // and advancing would skip that one.
            continue;
        }
        m_purge.append(md5);
        m_scheduled += m_booked.value(md5);
        ++next;
    }
}

void ImageCache::purgeOriginals()
{
    for (const QString &md5 : qAsConst(m_purge)) {
        const QString path = path_from_md5_and_size(md5, Original);
        // Read before dropOriginal() removes the entry that holds the size.
        const qint64 booked = m_booked.value(md5);
        // A file that is already gone counts as purged. One that cannot be removed stays listed
        // and booked, so its size still counts in m_total.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            qDebug() << "ERROR COULD NOT PURGE FILE";
            continue;
        }
        m_scheduled -= booked;
        dropOriginal(md5);
    }
    m_purge.clear();

    Index &index = *m_originalsIndex;
    // The commit below puts a new file under this name; a handle kept open would go on writing to
    // the old one.
    index.file.reset();
    index.open = false;
    // QSaveFile writes beside the index and replaces it on commit, so a failed write leaves the
    // old index whole.
    QSaveFile rewritten(index.indexPath);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(indexText(m_originals)) < 0 || !rewritten.commit()) {
        qDebug() << "Could not open OR Cache file for purging";
        return;
    }
    // Reopened at its end, ready for the next original to be appended.
    if (!openIndex(index, Original, QString()))
        return;
    m_scheduled = 0;
}

// --- Invalidating -------------------------------------------------------------------

void ImageCache::rewriteThumbnailIndex(Index &index, int kind)
{
    // Closed before the replacement, as in purgeOriginals(), so that no later line goes to the old
    // file.
    index.file.reset();
    index.open = false;
    // A set has no order, so the lines may change places. That does not matter for thumbnails,
    // which have no purge order to keep.
    const QSet<QString> &set = kind == SmallThumbnail ? m_smallSet : m_largeSet;
    // One write of the whole index (a line per MD5 left) instead of a write per line.
    QSaveFile rewritten(index.indexPath);
    if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(indexText(set.values())) < 0
        || !rewritten.commit()) {
        imageLoaderLog()->error(QStringLiteral("Could add file thumbcacheIndex%1 %2 - %3"), QString::fromLatin1(index.tag),
                                QString(), kind);
        return;
    }
    openIndex(index, kind, QString());
}

// Forgets an entry in memory and in the index but leaves the picture file on disk: contains() then
// answers false until the picture is stored again. An unknown kind or a malformed MD5 changes
// nothing.
bool ImageCache::invalidate(const QString &md5, int kind)
{
    Index *index = indexOf(kind);
    if (!index)
        return true;
    const QString checked = checkedMd5(md5);
    if (checked.isEmpty())
        return true;
    if (kind == Original) {
        // Dropped before the index is written, because the new text is made from m_originals.
        dropOriginal(checked);
        // No open file means no index was loaded or written through so far, which leaves nothing
        // to rewrite.
        if (!index->file) {
            imageLoaderLog()->error(QStringLiteral("Invalid ORcache entry when no cache :S %1"), checked);
            return true;
        }
        index->file.reset();
        index->open = false;
        QSaveFile rewritten(index->indexPath);
        if (!rewritten.open(QIODevice::WriteOnly) || rewritten.write(indexText(m_originals)) < 0
            || !rewritten.commit()) {
            imageLoaderLog()->error(QStringLiteral("Could add file thumbcacheIndexOR %1 - %2"), checked, kind);
            return true;
        }
        openIndex(*index, kind, checked);
        return true;
    }
    (kind == SmallThumbnail ? m_smallSet : m_largeSet).remove(checked);
    if (!index->file) {
        imageLoaderLog()->error(QStringLiteral("Invalid %1cache entry when no cache :S %2"), QString::fromLatin1(index->tag),
                                checked);
        return true;
    }
    rewriteThumbnailIndex(*index, kind);
    return true;
}

// --- Reading ------------------------------------------------------------------------

QByteArray ImageCache::readFile(const QString &md5, int kind, const char *openFailure) const
{
    const QString path = path_from_md5_and_size(md5, kind);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        imageLoaderLog()->error(QString::fromLatin1(openFailure), path, md5, kind);
        return QByteArray();
    }
    const QByteArray bytes = file.readAll();
    // An empty file is logged and passed on as it is; decodePicture() makes a null image of it,
    // which the callers turn into an empty pixmap or icon.
    if (bytes.isEmpty())
        imageLoaderLog()->error(QStringLiteral("Read 0 byte image from disk...."));
    return bytes;
}

QImage ImageCache::readPicture(const QString &md5, int kind, const char *pathFailure, const char *openFailure) const
{
    // Checked ahead of readFile() so that a refused kind or MD5 is logged with its own text
    // instead of as a file that would not open.
    if (path_from_md5_and_size(md5, kind).isEmpty()) {
        imageLoaderLog()->error(QString::fromLatin1(pathFailure), md5.left(64), kind);
        return QImage();
    }
    return decodePicture(readFile(md5, kind, openFailure));
}

QPixmap ImageCache::pixmap(const QString &md5, int kind, const QSize &size) const
{
    const QImage image = readPicture(md5, kind, "Could not generate path for pixmap %1 - %2",
                                     "Could not open file for pixmap %1 - %2 %3");
    if (image.isNull())
        return QPixmap();
    // The picture is fitted inside the size, not stretched to it: 200 x 100 asked for at 64 x 64
    // becomes 64 x 32. Smaller pictures are enlarged in the same way.
    return QPixmap::fromImage(image.scaled(size, Qt::KeepAspectRatio, Qt::FastTransformation));
}

QIcon ImageCache::icon(const QString &md5, int kind) const
{
    const QImage image =
        readPicture(md5, kind, "Could not generate path for icon %1 - %2", "Could not open file %1 - %2 %3");
    if (image.isNull())
        return QIcon();
    return QIcon(QPixmap::fromImage(image));
}

// --- Deleting the cache ---------------------------------------------------------------

bool ImageCache::purgeCacheFolder()
{
    // Works on the default data folder, not on m_root, and touches the disk only: the entries in
    // the memory of a cache object stay as they are.
    const QString folder = dataFolderPath() + kCacheFolder + QLatin1Char('/');
    const QFileInfo info(dataFolderPath() + kCacheFolder);
    // exists() follows links and is false for one whose target is gone, so the link itself is
    // asked about separately.
    if (!info.exists() && !info.isSymLink())
        return true;
    return removeDirectoryRecursively(folder);
}

bool ImageCache::removeDirectoryRecursively(const QString &folder)
{
    // With a slash at the end, a link would be resolved to the folder it points at and the link
    // test below would miss it. The root path keeps its only slash.
    QString path = folder;
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QFileInfo self(path);
    // A link in the folder's place goes; what it points at is not ours to delete.
    if (self.isSymLink())
        return QFile::remove(path);
    if (!self.exists())
        return true;
    const QDir dir(path);
    // Hidden and system entries are included because a single one left behind would make the final
    // rmdir() fail.
    const QFileInfoList entries = dir.entryInfoList(
        QDir::Files | QDir::AllDirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::DirsFirst);
    for (const QFileInfo &entry : entries) {
        // isDir() is true for a link to a folder too; such a link is removed like a file, and its
        // target is not entered.
        const bool removed = entry.isDir() && !entry.isSymLink() ? removeDirectoryRecursively(entry.absoluteFilePath())
                                                                 : QFile::remove(entry.absoluteFilePath());
        if (!removed) {
            imageLoaderLog()->error(QStringLiteral("Could not remove all directories and/or files from %1"),
                                    entry.absoluteFilePath());
            // Stops at the first failure; what was removed before it stays removed.
            return false;
        }
    }
    // rmdir() takes only an empty folder, hence the contents first.
    return QDir().rmdir(path);
}
