// The picture cache on a data folder of each test's own: where files lie, the index files
// read back byte for byte, the originals' cap and its purges (at store and at load), restarts,
// invalidation, refused MD5s and kinds, decoding, and the deletion of the whole cache.
#include "imagecache.h"

#include "pnsettings.h"

#include "clientenv.h"
#include "picturefixture.h"
#include "plog.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using PictureFixture::encoded;
using PictureFixture::fileBytes;
using PictureFixture::solid;
namespace {

// Drives ImageCache through its public calls and then checks the disk independently: expected
// paths are spelled out by hand and the index files are compared as bytes, so what the cache
// answers and what it wrote must agree. init() gives each test a new data folder, and makeCache()
// builds a cache on it; a second makeCache() in one test stands for a restart, because only the
// files carry over. Where a test needs a state that store() would not leave, it plants or removes
// files directly. Log messages are checked through a plog::Capture created before the call that
// logs.
constexpr qint64 kKiB = 1024;

// Gives a well-formed digest only for a hex digit; the refusal rows build their malformed ones
// themselves. It has no relation to the bytes stored under it, and the cache takes it all the
// same.
QString md5Of(char digit)
{
    return QString(32, QLatin1Char(digit));
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // QFile::open does not create folders, so the parents are made first; this lets a test plant
    // files before any cache exists.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Hidden and System entries are listed too, so stray dot files and dangling links cannot go
// unnoticed. Links are listed but not entered, as FollowSymlinks is not set.
QStringList treeBelow(const QString &folder)
{
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        out << QDir(folder).relativeFilePath(it.next());
    // The iterator promises no order, so the list is sorted to be comparable with a literal one.
    out.sort();
    return out;
}

}

// QtTest runs the private slots in the order they are declared, with init() before each test or
// data row, so no test sees another's m_data folder.
class ImageCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void smallThumbnailLiesUnderItsKindAndDigest();
    void thumbnailStoredTwiceIsOneEntryAcrossARestart();
    void originalsOverTheCapPurgeTheOldest();
    void indexOverTheCapIsCutAtLoad();
    void missingOriginalIsDroppedAndThePurgeGoesOn();
    void invalidatingRewritesTheIndexAndKeepsTheFile();
    void illegalKindGivesNoPath();
    void refusedDigestsTouchNothing_data();
    void refusedDigestsTouchNothing();
    void picturesAreDecodedByTheirContent_data();
    void picturesAreDecodedByTheirContent();
    void purgingTheCacheFolder();
    void deletingNeverFollowsLinks();

private:
    // The cap defaults to the real one; tests of the purge pass a small one so that a few hundred
    // KiB are enough to cross it.
    std::unique_ptr<ImageCache> makeCache(qint64 cap = ImageCache::kOriginalsCap);
    QString cacheRoot() const { return m_data->path() + QStringLiteral("/THUMBCACHE"); }
    // Built without asking the cache, so a wrong path in the cache cannot hide itself. The first
    // two digits name the subfolder: md5Of('a') lies at cO/aa/ followed by all 32 digits.
    QString originalPath(const QString &md5) const
    {
        return cacheRoot() + QStringLiteral("/cO/") + md5.left(2) + QLatin1Char('/') + md5;
    }

    // Replaced by init(), which deletes the previous folder with everything in it. A cache must
    // therefore not outlive its test.
    std::unique_ptr<QTemporaryDir> m_data;
};

void ImageCacheTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
}

void ImageCacheTest::init()
{
    m_data = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/data XXXXXX"));
    QVERIFY(m_data->isValid());
}

std::unique_ptr<ImageCache> ImageCacheTest::makeCache(qint64 cap)
{
    return std::make_unique<ImageCache>(m_data->path(), cap);
}

void ImageCacheTest::smallThumbnailLiesUnderItsKindAndDigest()
{
    // Has letters as well as digits, so that toUpper() below really changes it.
    const QString md5 = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
    auto cache = makeCache();
    // The service's digests may come in capitals; the cache keeps them in lower case.
    cache->store(md5.toUpper(), ImageCache::SmallThumbnail, "thumbnail bytes");
    QCOMPARE(cache->path_from_md5_and_size(md5, ImageCache::SmallThumbnail),
             cacheRoot() + QStringLiteral("/cS/d4/") + md5);
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/cS/d4/") + md5), QByteArray("thumbnail bytes"));
    // Each kind has its own index, here "s", with one digest and a newline per entry.
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/s")), md5.toLatin1() + '\n');
    QVERIFY(cache->contains(md5, ImageCache::SmallThumbnail));
    QVERIFY(cache->contains(md5.toUpper(), ImageCache::SmallThumbnail));
    QVERIFY(!cache->contains(md5, ImageCache::LargeThumbnail));
    QVERIFY(!cache->contains(md5, ImageCache::Original));
    // Nothing is made for the other kinds: no cL or cO folder and no "l" or "o" index.
    QCOMPARE(treeBelow(cacheRoot()), (QStringList{"cS", "cS/d4", "cS/d4/" + md5, "s"}));
}

void ImageCacheTest::thumbnailStoredTwiceIsOneEntryAcrossARestart()
{
    const QString md5 = md5Of('a');
    {
        auto cache = makeCache();
        cache->store(md5, ImageCache::LargeThumbnail, "first");
        cache->store(md5, ImageCache::LargeThumbnail, "second");
        // A thumbnail store appends a line even when the digest is listed already, while the file
        // itself is overwritten. The duplicate is tolerated on disk and folded when the index is
        // next loaded.
        QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/l")), QByteArray(md5.toLatin1() + "\n" + md5.toLatin1() + "\n"));
        QCOMPARE(fileBytes(cache->path_from_md5_and_size(md5, ImageCache::LargeThumbnail)), QByteArray("second"));
    }
    // The first cache was destroyed with its scope, so this one knows only what the index file
    // tells it.
    auto cache = makeCache();
    QVERIFY(cache->contains(md5, ImageCache::LargeThumbnail));
    // One entry: dropping it once leaves nothing behind, in memory or in the index.
    QVERIFY(cache->invalidate(md5, ImageCache::LargeThumbnail));
    QVERIFY(!cache->contains(md5, ImageCache::LargeThumbnail));
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/l")), QByteArray());
    // Stored after the restart, it goes to the end of the reopened index.
    cache->store(md5, ImageCache::LargeThumbnail, "third");
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/l")), md5.toLatin1() + '\n');
}

// The cap injected at 200 KiB: 100 + 80 + 30 KiB goes over it, so the oldest goes. Storing one
// again replaces its size, and invalidating one takes its size off (the total would otherwise
// only grow and purge too early).
void ImageCacheTest::originalsOverTheCapPurgeTheOldest()
{
    const QString a = md5Of('a'), b = md5Of('b'), c = md5Of('c');
    auto cache = makeCache(200 * kKiB);
    cache->store(a, ImageCache::Original, QByteArray(100 * kKiB, 'a'));
    cache->store(b, ImageCache::Original, QByteArray(80 * kKiB, 'b'));
    QCOMPARE(cache->originalsTotal(), 180 * kKiB);
    cache->store(c, ImageCache::Original, QByteArray(30 * kKiB, 'c'));
    // A purge deletes the file as well as the entry, unlike invalidate() further down.
    QVERIFY(!QFileInfo::exists(originalPath(a)));
    QVERIFY(!cache->contains(a, ImageCache::Original));
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/o")), QByteArray(b.toLatin1() + "\n" + c.toLatin1() + "\n"));
    QCOMPARE(cache->originalsTotal(), 110 * kKiB);

    // The old 80 KiB come off before the new 80 go on, so the total stays 110. The entry also
    // keeps its place: b is still the oldest and would be purged first.
    cache->store(b, ImageCache::Original, QByteArray(80 * kKiB, 'B'));
    QCOMPARE(cache->originalsTotal(), 110 * kKiB);
    QCOMPARE(cache->originals(), (QStringList{b, c}));
    cache->invalidate(c, ImageCache::Original);
    QCOMPARE(cache->originalsTotal(), 80 * kKiB);
    // invalidate() took c's 30 KiB off the total but left its file, so the total counts listed
    // originals, not what lies on disk.
    QVERIFY(QFileInfo::exists(originalPath(c)));
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/o")), b.toLatin1() + '\n');
    // Exactly at the cap is not over it.
    cache->store(a, ImageCache::Original, QByteArray(120 * kKiB, 'a'));
    QCOMPARE(cache->originalsTotal(), 200 * kKiB);
    QCOMPARE(cache->originals(), (QStringList{b, a}));
}

// An index written by a run with a larger cap (or by hand): from the original that crosses the
// cap on, every one is deleted; a line listed twice is one file, counted once.
void ImageCacheTest::indexOverTheCapIsCutAtLoad()
{
    const QString a = md5Of('a'), b = md5Of('b'), c = md5Of('c'), d = md5Of('d');
    // The files must be there before the cache is built: the index holds digests only, so the
    // sizes have to come from the files.
    QVERIFY(writeFile(originalPath(a), QByteArray(100 * kKiB, 'a')));
    QVERIFY(writeFile(originalPath(b), QByteArray(80 * kKiB, 'b')));
    QVERIFY(writeFile(originalPath(c), QByteArray(30 * kKiB, 'c')));
    QVERIFY(writeFile(originalPath(d), QByteArray(10 * kKiB, 'd')));
    const QByteArray index = (QStringList{a, b, a, c, d}.join('\n') + '\n').toLatin1();
    QVERIFY(writeFile(cacheRoot() + QStringLiteral("/o"), index));

    // Loading counts a as 100 and b as 180 KiB, skips the second a, and crosses the cap at c with
    // 210. The 10 KiB of d would still fit beside a and b, but it goes too, being after c.
    auto cache = makeCache(200 * kKiB);
    // The cut at load keeps the front of the list, whereas the purge at store removes from the
    // front.
    QCOMPARE(cache->originals(), (QStringList{a, b}));
    QCOMPARE(cache->originalsTotal(), 180 * kKiB);
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/o")), QByteArray(a.toLatin1() + "\n" + b.toLatin1() + "\n"));
    QVERIFY(QFileInfo::exists(originalPath(b)));
    QVERIFY(!QFileInfo::exists(originalPath(c)));
    QVERIFY(!QFileInfo::exists(originalPath(d)));
    QVERIFY(cache->contains(a, ImageCache::Original));
    QVERIFY(!cache->contains(c, ImageCache::Original));
}

// The oldest listed original's file was deleted behind the cache's back: it is dropped and the
// next one purged, so the cap still holds (it used to stop every purge for good).
void ImageCacheTest::missingOriginalIsDroppedAndThePurgeGoesOn()
{
    const QString gone = md5Of('0'), a = md5Of('a'), b = md5Of('b'), c = md5Of('c');
    auto cache = makeCache(200 * kKiB);
    cache->store(gone, ImageCache::Original, QByteArray(10 * kKiB, '0'));
    cache->store(a, ImageCache::Original, QByteArray(100 * kKiB, 'a'));
    cache->store(b, ImageCache::Original, QByteArray(80 * kKiB, 'b'));
    QVERIFY(QFile::remove(originalPath(gone)));

    // The total goes from 190 to 220 KiB. Dropping the missing file takes its 10 off, which leaves
    // 210 and is still over, so a goes as well and 110 remain.
    cache->store(c, ImageCache::Original, QByteArray(30 * kKiB, 'c'));
    QCOMPARE(cache->originals(), (QStringList{b, c}));
    QCOMPARE(cache->originalsTotal(), 110 * kKiB);
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/o")), QByteArray(b.toLatin1() + "\n" + c.toLatin1() + "\n"));
    QVERIFY(!QFileInfo::exists(originalPath(a)));
}

void ImageCacheTest::invalidatingRewritesTheIndexAndKeepsTheFile()
{
    const QString kept = md5Of('1'), dropped = md5Of('2');
    auto cache = makeCache();
    {
        plog::Capture capture;
        // Nothing has been stored yet, so there is no entry to drop; the call only logs, naming
        // the digest.
        cache->invalidate(dropped, ImageCache::SmallThumbnail);
        QVERIFY(capture.contains(QStringLiteral("Invalid WScache entry when no cache :S ") + dropped));
    }
    cache->store(kept, ImageCache::SmallThumbnail, "kept");
    cache->store(dropped, ImageCache::SmallThumbnail, "dropped");
    // Puts a second line for the same digest into the index, so the rewrite has to remove both.
    cache->store(dropped, ImageCache::SmallThumbnail, "dropped");
    QVERIFY(cache->invalidate(dropped, ImageCache::SmallThumbnail));
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/s")), kept.toLatin1() + '\n');
    QCOMPARE(fileBytes(cache->path_from_md5_and_size(dropped, ImageCache::SmallThumbnail)), QByteArray("dropped"));
    // The file is still there, so contains() goes by the entries and not by what is on disk.
    QVERIFY(!cache->contains(dropped, ImageCache::SmallThumbnail));
    QVERIFY(cache->contains(kept, ImageCache::SmallThumbnail));
    // The next store appends to the rewritten index.
    cache->store(dropped, ImageCache::SmallThumbnail, "again");
    QCOMPARE(fileBytes(cacheRoot() + QStringLiteral("/s")), QByteArray(kept.toLatin1() + "\n" + dropped.toLatin1() + "\n"));
}

void ImageCacheTest::illegalKindGivesNoPath()
{
    auto cache = makeCache();
    plog::Capture capture;
    QCOMPARE(cache->path_from_md5_and_size(md5Of('a'), 7), QString());
    // The message names all three kind folders; arg() fills every %1 with the same root.
    QVERIFY(capture.contains(QStringLiteral("Illegal size in path_from_md5_size %1/cS %1/cL %1/cO").arg(cacheRoot())));
    cache->store(md5Of('a'), 7, "bytes");
    QVERIFY(!cache->contains(md5Of('a'), 7));
    QVERIFY(cache->pixmap(md5Of('a'), 7, QSize(10, 10)).isNull());
    // Kind 0 is just below the valid kinds 1 to 3, as 7 is above them.
    QVERIFY(cache->icon(md5Of('a'), 0).isNull());
    QVERIFY(capture.contains(QStringLiteral("Could not generate path for pixmap %1 - 7").arg(md5Of('a'))));
    // Neither building a cache nor a refused store creates the folder.
    QVERIFY(!QFileInfo::exists(cacheRoot()));
}

void ImageCacheTest::refusedDigestsTouchNothing_data()
{
    QTest::addColumn<QString>("md5");
    QTest::newRow("climbs out") << QStringLiteral("../../x");
    // Ten times "../" and two letters make exactly 32 characters, so a check of the length alone
    // would let it through.
    QTest::newRow("climbs out, 32 long") << QStringLiteral("../../../../../../../../../../xy");
    QTest::newRow("absolute") << QStringLiteral("/tmp/aaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    QTest::newRow("empty") << QString();
    QTest::newRow("31 digits") << QString(31, QLatin1Char('a'));
    QTest::newRow("33 digits") << QString(33, QLatin1Char('a'));
    // Right length, but "g" is the first letter past the hex digits.
    QTest::newRow("not hex") << QString(32, QLatin1Char('g'));
}

// A digest names a file, so one that is not 32 hex digits could name any file the user may
// write; it is refused (and said so) before anything is read or written.
void ImageCacheTest::refusedDigestsTouchNothing()
{
    QFETCH(QString, md5);
    const QString outside = m_data->path() + QStringLiteral("/outside");
    QVERIFY(QDir().mkpath(outside + QStringLiteral("/deep/deeper")));
    auto cache = makeCache();
    plog::Capture capture;
    for (int kind : {1, 2, 3})
        cache->store(md5, kind, "bytes");
    // Lists the whole data folder rather than the cache root, so a file written beside the cache
    // would show, and so would an empty THUMBCACHE.
    QCOMPARE(treeBelow(m_data->path()), (QStringList{"outside", "outside/deep", "outside/deep/deeper"}));
    QVERIFY(!cache->contains(md5, ImageCache::SmallThumbnail));
    QVERIFY(cache->pixmap(md5, ImageCache::Original, QSize(10, 10)).isNull());
    QVERIFY(cache->icon(md5, ImageCache::LargeThumbnail).isNull());
    // True does not mean that an entry was dropped: a refused digest cannot have one.
    QVERIFY(cache->invalidate(md5, ImageCache::SmallThumbnail));
    QCOMPARE(cache->path_from_md5_and_size(md5, ImageCache::SmallThumbnail), QString());
    QVERIFY(capture.contains(QStringLiteral("Illegal md5 in path_from_md5_and_size")));
}

void ImageCacheTest::picturesAreDecodedByTheirContent_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("readable");
    // One solid colour survives lossy encoding well enough for the check of the centre pixel.
    QTest::newRow("JPEG") << encoded(solid(400, 200, Qt::red), "JPG") << true;
    // PNG originals came out black when every picture was read as JPEG.
    QTest::newRow("PNG") << encoded(solid(400, 200, Qt::red), "PNG") << true;
    QTest::newRow("BMP") << encoded(solid(400, 200, Qt::red), "BMP") << true;
    QTest::newRow("not a picture") << QByteArray("<html>no</html>") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void ImageCacheTest::picturesAreDecodedByTheirContent()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, readable);
    const QString md5 = md5Of('e');
    auto cache = makeCache();
    cache->store(md5, ImageCache::Original, bytes);
    // Storing does not look at the content: even bytes that are no picture become an entry, and
    // only decoding fails.
    QVERIFY(cache->contains(md5, ImageCache::Original));
    plog::Capture capture;
    const QPixmap scaled = cache->pixmap(md5, ImageCache::Original, QSize(100, 100));
    const QIcon icon = cache->icon(md5, ImageCache::Original);
    QCOMPARE(!scaled.isNull(), readable);
    QCOMPARE(!icon.isNull(), readable);
    if (readable) {
        // The picture is fitted into the box with its proportions kept: 400x200 into 100x100 gives
        // 100x50, whose centre is (50, 25).
        QCOMPARE(scaled.size(), QSize(100, 50));
        const QColor centre = scaled.toImage().pixelColor(50, 25);
        QVERIFY2(centre.red() > 200 && centre.green() < 50, qPrintable(centre.name()));
        // The icon, in contrast, keeps the full size of the original.
        QCOMPARE(icon.availableSizes().value(0), QSize(400, 200));
    }
    // The message must come for the empty row and for no other; the unreadable HTML has bytes and
    // fails later.
    QCOMPARE(capture.contains(QStringLiteral("Read 0 byte image from disk....")), bytes.isEmpty());

    // The entry stays listed while its file is gone, so the failure shows up when pixmap() opens
    // the file. The trailing 3 in the message is the kind.
    QVERIFY(QFile::remove(originalPath(md5)));
    QVERIFY(cache->pixmap(md5, ImageCache::Original, QSize(100, 100)).isNull());
    QVERIFY(capture.contains(QStringLiteral("Could not open file for pixmap %1 - %2 3").arg(originalPath(md5), md5)));
}

void ImageCacheTest::purgingTheCacheFolder()
{
    // purgeCacheFolder() takes no path and works on the client's own data folder, so this test
    // uses that one instead of m_data. The database beside the cache shows that nothing else is
    // deleted.
    const QString data = dataFolderPath();
    QVERIFY(QDir().mkpath(data + QStringLiteral("/db")));
    QVERIFY(writeFile(data + QStringLiteral("/db/main.db"), "rows"));
    const QString cache = data + QStringLiteral("/THUMBCACHE");
    QVERIFY(!QFileInfo::exists(cache));
    // With no cache folder there is nothing to delete, and that counts as success.
    QVERIFY(ImageCache::purgeCacheFolder());
    QVERIFY(QFileInfo::exists(data + QStringLiteral("/db/main.db")));

    ImageCache(data, ImageCache::kOriginalsCap).store(md5Of('f'), ImageCache::Original, "picture");
    // A listing that skips hidden files would leave this one behind, and a folder that is not
    // empty cannot be removed.
    QVERIFY(writeFile(cache + QStringLiteral("/cS/.hidden"), "x"));
    QVERIFY(ImageCache::purgeCacheFolder());
    QVERIFY(!QFileInfo::exists(cache));
    QCOMPARE(fileBytes(data + QStringLiteral("/db/main.db")), QByteArray("rows"));
}

// A link inside the cache, or in the cache folder's place, goes; what it points at stays.
void ImageCacheTest::deletingNeverFollowsLinks()
{
    const QString target = m_data->path() + QStringLiteral("/precious");
    QVERIFY(writeFile(target + QStringLiteral("/photos/one.jpg"), "one"));
    const QString cache = cacheRoot();
    QVERIFY(writeFile(cache + QStringLiteral("/cS/aa/") + md5Of('a'), "thumb"));
    QVERIFY(QFile::link(target, cache + QStringLiteral("/cS/link")));
    QVERIFY(QFile::link(target + QStringLiteral("/photos/one.jpg"), cache + QStringLiteral("/file link")));
    // QFileInfo::exists() follows links and is false for this one, so a deletion relying on it
    // would pass the link over and fail on the folder.
    QVERIFY(QFile::link(m_data->path() + QStringLiteral("/nowhere"), cache + QStringLiteral("/dangling")));
    // Called with a trailing slash here and without one below; both forms have to work.
    QVERIFY(ImageCache::removeDirectoryRecursively(cache + QLatin1Char('/')));
    QVERIFY(!QFileInfo::exists(cache));
    QCOMPARE(treeBelow(m_data->path()), (QStringList{"precious", "precious/photos", "precious/photos/one.jpg"}));

    QVERIFY(QFile::link(target, cache));
    QVERIFY(ImageCache::removeDirectoryRecursively(cache));
    // Asks about the link itself, since exists() would answer for its target.
    QVERIFY(!QFileInfo(cache).isSymLink());
    QCOMPARE(fileBytes(target + QStringLiteral("/photos/one.jpg")), QByteArray("one"));
    QVERIFY(ImageCache::removeDirectoryRecursively(m_data->path() + QStringLiteral("/never made")));
}

// Supplies the GUI application object that QPixmap and QIcon need.
QTEST_MAIN(ImageCacheTest)
#include "imagecache.moc"
