// The image loader against the local service over TLS: the request of each kind read back
// from the service's record (address, query, headers), the cached files against the service's
// own bytes, one request for loads that meet in flight, answers from the cache, failures, and
// every receiver hearing every answer.
#include "imagecache.h"
#include "imageloader.h"

#include "phttpconfig.h"
#include "pnsettings.h"

#include "appstatefixture.h"
#include "localservice.h"
#include "picturefixture.h"
#include "servicefixture.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using PictureFixture::fileBytes;
using PictureFixture::picture;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret words");
const QString kDevice = QStringLiteral("Anna's PC");
const QString kFolder = QStringLiteral("/pfs/anna/PC/Pics/");

QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}


}

// A file stored at the service for the tests.
struct Stored
{
    QString name;
    QByteArray content;
    QString md5;
};

class ImageLoaderServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void requestOfEachKind_data();
    void requestOfEachKind();
    void loadsThatMeetInFlightSendOneRequest();
    void cachedOriginalAnswersWithAQueuedGotImage();
    void failuresCacheNothing_data();
    void failuresCacheNothing();
    void stalledReplyEndsWithAnError();

private:
    // The service's own bytes for a request the loader sent, fetched again with curl's view of
    // it: the same address and credentials on a connection of the test's own.
    QByteArray serviceBytes(const QString &rawPathAndQuery);
    QList<LocalService::Request> imageRequests();

    std::unique_ptr<LocalService> m_service;
    ImageLoader *m_loader = nullptr;
    QNetworkAccessManager *m_manager = nullptr;
    Stored m_jpeg;
    Stored m_png;
    Stored m_text;
};

void ImageLoaderServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    testApplicationState();
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    m_jpeg = Stored{QStringLiteral("a b+c.jpg"), picture(800, 600, Qt::red, "JPG"), QString()};
    m_png = Stored{QStringLiteral("plan.png"), picture(300, 900, Qt::blue, "PNG"), QString()};
    m_text = Stored{QStringLiteral("notes.txt"), QByteArray("no picture"), QString()};
    QJsonArray files;
    for (Stored *file : {&m_jpeg, &m_png, &m_text}) {
        file->md5 = md5Hex(file->content);
        files.append(QJsonObject{{"device", "PC"},
                                 {"mountpoint", "Pics"},
                                 {"path", file->name},
                                 {"content_b64", QString::fromLatin1(file->content.toBase64())}});
    }
    QVERIFY(m_service->addFiles(kUser, files));

    QVERIFY(ServiceFixture::freshSettingsAt(*m_service, kUser, kPassword, kDevice));
    QVERIFY(!Pelto::PHttpConfig::initialize().failed);
    m_loader = ImageLoader::ensureInstance();
    QCOMPARE(ImageLoader::ensureInstance(), m_loader);
    QVERIFY(ImageLoader::cache());
    m_manager = new QNetworkAccessManager(this);
}

void ImageLoaderServiceTest::init()
{
    QVERIFY(ServiceFixture::clearService(*m_service));
    QVERIFY(ImageCache::removeDirectoryRecursively(dataFolderPath() + QStringLiteral("/THUMBCACHE")));
    for (const Stored &file : {m_jpeg, m_png, m_text}) {
        for (int kind : {1, 2, 3})
            m_loader->invalidate(file.md5, kind);
    }
}

QByteArray ImageLoaderServiceTest::serviceBytes(const QString &rawPathAndQuery)
{
    QNetworkRequest request(QUrl::fromEncoded(m_service->origin().toLatin1() + rawPathAndQuery.toLatin1()));
    request.setRawHeader("Authorization", "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
    const FetchedReply reply = fetch(m_manager, request);
    return reply.status == 200 ? reply.body : QByteArray("<status %1>").replace("%1", QByteArray::number(reply.status));
}

QList<LocalService::Request> ImageLoaderServiceTest::imageRequests()
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &request : m_service->requests()) {
        if (request.path.startsWith(kFolder))
            out << request;
    }
    return out;
}

void ImageLoaderServiceTest::requestOfEachKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("query");
    QTest::addColumn<bool>("cached");
    QTest::newRow("small thumbnail") << 1 << "mode=thumb&ts=WS" << true;
    QTest::newRow("large thumbnail") << 2 << "mode=thumb&ts=WL" << true;
    QTest::newRow("original") << 3 << "mode=bin" << true;
    // Asked as a small thumbnail, but kind 7 is no kind of the cache's.
    QTest::newRow("kind 7") << 7 << "mode=thumb&ts=WS" << false;
}

// The address keeps its "/" and encodes the blank and the "+" of the name; the query items
// come in the kind's order; the common headers go with it. What lands in the cache is what
// the service sends, byte for byte.
void ImageLoaderServiceTest::requestOfEachKind()
{
    QFETCH(int, kind);
    QFETCH(QString, query);
    QFETCH(bool, cached);
    const QString path = QStringLiteral("anna/PC/Pics/") + m_jpeg.name;
    QSignalSpy got(m_loader, &ImageLoader::gotImage);
    QSignalSpy original(m_loader, &ImageLoader::originalLoaded);
    QSignalSpy failed(m_loader, &ImageLoader::errorLoadingImage);
    m_loader->load(path, m_jpeg.md5, kind);
    QCOMPARE(m_loader->pendingRequests().size(), 1);
    QSignalSpy &answer = kind == 3 ? original : got;
    QVERIFY(answer.wait(20000));
    QCOMPARE(answer.first().value(0).toString(), path);
    if (kind != 3)
        QCOMPARE(got.first().value(1).toString(), m_jpeg.md5);
    QCOMPARE(got.count() + original.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(m_loader->pendingRequests().isEmpty());

    const QList<LocalService::Request> sent = imageRequests();
    QCOMPARE(sent.size(), 1);
    const LocalService::Request &request = sent.first();
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.rawPath, QStringLiteral("/pfs/anna/PC/Pics/a%20b%2Bc.jpg"));
    QCOMPARE(request.path, kFolder + m_jpeg.name);
    QCOMPARE(request.json.value(QStringLiteral("raw_query")).toString(), query);
    QCOMPARE(request.status, 200);
    QCOMPARE(request.header("User-Agent"), RequestIdentity::current().userAgent());
    QVERIFY(!request.header("User-Agent").isEmpty());
    QCOMPARE(request.header("Authorization"), "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
    QCOMPARE(request.header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(QString::fromUtf8(request.header("X-Pfs-DeviceName")), kDevice);

    QCOMPARE(m_loader->isCached(m_jpeg.md5, kind), cached);
    if (!cached)
        return;
    const QByteArray bytes = serviceBytes(request.rawPath + QLatin1Char('?') + query);
    QCOMPARE(fileBytes(ImageLoader::cache()->path_from_md5_and_size(m_jpeg.md5, kind)), bytes);
    if (kind == 3)
        QCOMPARE(bytes, m_jpeg.content);
    const QPixmap shown = m_loader->cachedPixmap(m_jpeg.md5, kind, QSize(1000, 1000));
    const QSize expected = kind == 1 ? QSize(64, 48) : kind == 2 ? QSize(400, 300) : QSize(800, 600);
    QCOMPARE(m_loader->cachedIcon(m_jpeg.md5, kind).availableSizes().value(0), expected);
    QCOMPARE(shown.size(), QSize(1000, 750));
}

// Asked twice before the reply (by two views, say): one request, one answer, which reaches
// every receiver of the loader whoever asked.
void ImageLoaderServiceTest::loadsThatMeetInFlightSendOneRequest()
{
    QVERIFY(m_service->stall(kFolder + m_png.name, 0.3, 1) > 0);
    const QString path = QStringLiteral("anna/PC/Pics/") + m_png.name;
    QObject view1, view2;
    view1.setObjectName(QStringLiteral("view1"));
    view2.setObjectName(QStringLiteral("view2"));
    QStringList heard;
    for (QObject *view : {&view1, &view2}) {
        connect(m_loader, &ImageLoader::gotImage, view, [&heard, view](const QString &p, const QString &md5) {
            heard << QStringLiteral("%1 %2 %3").arg(view->objectName(), p, md5);
        });
    }
    QSignalSpy got(m_loader, &ImageLoader::gotImage);
    m_loader->load(path, m_png.md5, ImageLoader::SmallThumbnail);
    m_loader->load(path, m_png.md5, ImageLoader::SmallThumbnail);
    QCOMPARE(m_loader->pendingRequests().size(), 1);
    QVERIFY(got.wait(20000));
    // Asked again now, it comes from the cache: its answer after the first tells that no
    // second reply came in between.
    m_loader->load(path, m_png.md5, ImageLoader::SmallThumbnail);
    QTRY_COMPARE_WITH_TIMEOUT(got.count(), 2, 5000);
    QCOMPARE(imageRequests().size(), 1);
    const QString view1Line = QStringLiteral("view1 %1 %2").arg(path, m_png.md5);
    const QString view2Line = QStringLiteral("view2 %1 %2").arg(path, m_png.md5);
    QCOMPARE(heard, (QStringList{view1Line, view2Line, view1Line, view2Line}));
}

// An original in the cache answers like a thumbnail: gotImage, after the call returns, and no
// request; originalLoaded is only for one just fetched.
void ImageLoaderServiceTest::cachedOriginalAnswersWithAQueuedGotImage()
{
    const QString path = QStringLiteral("anna/PC/Pics/") + m_png.name;
    QSignalSpy got(m_loader, &ImageLoader::gotImage);
    QSignalSpy original(m_loader, &ImageLoader::originalLoaded);
    m_loader->load(path, m_png.md5, ImageLoader::Original);
    QVERIFY(original.wait(20000));
    QCOMPARE(got.count(), 0);
    // The PNG original is decoded as what it is.
    const QImage shown = m_loader->cachedPixmap(m_png.md5, ImageLoader::Original, QSize(100, 300)).toImage();
    QCOMPARE(shown.size(), QSize(100, 300));
    QCOMPARE(shown.pixelColor(50, 150), QColor(Qt::blue));

    m_loader->load(path, m_png.md5, ImageLoader::Original);
    QCOMPARE(got.count(), 0);
    QVERIFY(m_loader->pendingRequests().isEmpty());
    QVERIFY(got.wait(5000));
    QCOMPARE(got.first(), (QVariantList{path, m_png.md5}));
    QCOMPARE(original.count(), 1);
    QCOMPARE(imageRequests().size(), 1);
}

void ImageLoaderServiceTest::failuresCacheNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("fault");
    QTest::newRow("not a picture: 404") << "notes.txt" << 2 << "";
    QTest::newRow("no such file: 404") << "gone.jpg" << 1 << "";
    QTest::newRow("server error") << "a b+c.jpg" << 1 << "503";
    QTest::newRow("original cut") << "a b+c.jpg" << 3 << "cut";
    QTest::newRow("thumbnail cut") << "plan.png" << 2 << "cut";
}

void ImageLoaderServiceTest::failuresCacheNothing()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(QString, fault);
    const QString md5 = name == m_png.name ? m_png.md5 : name == m_text.name ? m_text.md5 : m_jpeg.md5;
    if (fault == QLatin1String("503"))
        QVERIFY(m_service->failWithStatus(kFolder + name, 503, 1) > 0);
    else if (fault == QLatin1String("cut"))
        QVERIFY(m_service->cutAfter(kFolder + name, 100, 1) > 0);
    const QString path = QStringLiteral("anna/PC/Pics/") + name;
    QSignalSpy got(m_loader, &ImageLoader::gotImage);
    QSignalSpy original(m_loader, &ImageLoader::originalLoaded);
    QSignalSpy failed(m_loader, &ImageLoader::errorLoadingImage);
    m_loader->load(path, md5, kind);
    QVERIFY(failed.wait(20000));
    QCOMPARE(failed.first().value(0).toString(), path);
    QCOMPARE(failed.first().value(1).toString(), md5);
    QVERIFY(!failed.first().value(2).toString().isEmpty());
    QCOMPARE(got.count() + original.count(), 0);
    QVERIFY(!m_loader->isCached(md5, kind));
    QVERIFY(!QFileInfo::exists(ImageLoader::cache()->path_from_md5_and_size(md5, kind)));
    QVERIFY(m_loader->pendingRequests().isEmpty());

    // Once the service answers again, the next load fetches it anew.
    if (!fault.isEmpty()) {
        m_loader->load(path, md5, kind);
        QSignalSpy &answer = kind == 3 ? original : got;
        QVERIFY(answer.wait(20000));
        QVERIFY(m_loader->isCached(md5, kind));
        QCOMPARE(imageRequests().size(), 2);
    }
}

// A service that sends nothing: without an end the address would stay taken (every later load
// of it deduplicated into the stalled one) and the viewer's dots would run for ever.
void ImageLoaderServiceTest::stalledReplyEndsWithAnError()
{
    const QString path = QStringLiteral("anna/PC/Pics/") + m_png.name;
    QVERIFY(m_service->stall(kFolder + m_png.name, 5, 1) > 0);
    m_loader->setTransferTimeout(300);
    QSignalSpy failed(m_loader, &ImageLoader::errorLoadingImage);
    m_loader->load(path, m_png.md5, ImageLoader::LargeThumbnail);
    m_loader->setTransferTimeout(ImageLoader::kTransferTimeoutMs);
    QVERIFY(failed.wait(4000));
    QCOMPARE(failed.first().value(0).toString(), path);
    QVERIFY(m_loader->pendingRequests().isEmpty());
    QVERIFY(!m_loader->isCached(m_png.md5, ImageLoader::LargeThumbnail));
    QCOMPARE(ImageLoader::kTransferTimeoutMs, 60000);
}

QTEST_MAIN(ImageLoaderServiceTest)
#include "imageloaderservice.moc"
