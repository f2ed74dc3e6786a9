// Pictures of the remote archive with the controller in process against the local service
// over TLS: the start-up drops a cache of an older version once and keeps the cache from then
// on; a JPEG and a PNG backed up for the user show their small thumbnails, made by the
// service, in the remote tree of the controller's main window, the file detail dialog over it
// opens the PNG full screen with its original decoded, and the cache holds the service's bytes.
// The engine components can be made once per process, so each case runs in a child process
// of its own (see main).
#include "childcases.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "imagecache.h"
#include "pfullscreenimageviewer.h"
#include "pnfiledetaildialog.h"
#include "pngui.h"
#include "treeitem.h"
#include "treemodel.h"
#include "imageloader.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "systemutils.h"

#include "localservice.h"
#include "picturefixture.h"
#include "screenshot.h"
#include "servicelisting.h"
#include "plog.h"

#include <QApplication>
#include <QDir>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo pass");
constexpr int kWaitMs = 30000;
constexpr char kCacheVersion[] = "2.2.1.102";

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

}

class ImageBrowserTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void startUpDropsAnOlderCacheOnce();
    void startUpKeepsTheCacheOfThisVersion();
    void picturesOfTheRemoteArchive();

private:
    // init() and start() as the program runs them; `beforeStart` runs between the two, once
    // the data folder is there.
    void startController(const std::function<void()> &beforeStart = {});
    QString cacheFolder() const { return dataFolderPath() + QStringLiteral("/THUMBCACHE"); }
    // The service's reply to a GET of the file with that query, fetched apart from the
    // program; "<status N>" when it is not 200.
    QByteArray serviceBytes(const QString &name, const QString &query);

    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
};

void ImageBrowserTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<?xml version=\"1.0\"?>\n<versions><pc><number>3.0.21.201</number></pc></versions>\n"));
    QVERIFY(setUpClientFor(m_service, kUser, kPassword));
}

void ImageBrowserTest::startController(const std::function<void()> &beforeStart)
{
    m_dialogs = std::make_shared<FakeDialogs>();
    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [this](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(m_service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    if (beforeStart)
        beforeStart();
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
}

// Would catch a purge that runs at every start (the cache never lasting) or never.
void ImageBrowserTest::startUpDropsAnOlderCacheOnce()
{
    const QString stale = QStringLiteral("/cS/aa/aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa");
    QVERIFY(!PNSettings::instance()->hasPurgedCacheForVersion(QLatin1String(kCacheVersion)));
    startController([&] {
        QVERIFY(writeFile(cacheFolder() + stale, "old picture"));
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/s"), "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\n"));
    });
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFileInfo::exists(cacheFolder()));
    QVERIFY(PNSettings::instance()->hasPurgedCacheForVersion(QLatin1String(kCacheVersion)));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
}

void ImageBrowserTest::startUpKeepsTheCacheOfThisVersion()
{
    const QString md5 = QStringLiteral("bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
    PNSettings::instance()->setHasPurgedCacheForVersion(QLatin1String(kCacheVersion));
    startController([&] {
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/cS/bb/") + md5, "kept picture"));
        QVERIFY(writeFile(cacheFolder() + QStringLiteral("/s"), md5.toLatin1() + '\n'));
    });
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(ImageLoader::ensureInstance()->isCached(md5, ImageLoader::SmallThumbnail));
    QFile kept(cacheFolder() + QStringLiteral("/cS/bb/") + md5);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("kept picture"));
}

QByteArray ImageBrowserTest::serviceBytes(const QString &name, const QString &query)
{
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(m_service.baseUrl() + QStringLiteral("/%1/PC/Pics/%2?%3").arg(kUser, name, query)));
    request.setSslConfiguration(LocalService::sslConfiguration());
    request.setRawHeader("Authorization", "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
    QNetworkReply *reply = manager.get(request);
    QSignalSpy done(reply, &QNetworkReply::finished);
    if (!reply->isFinished() && !done.wait(kWaitMs))
        return "<no answer>";
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    reply->deleteLater();
    return status == 200 ? body : "<status " + QByteArray::number(status) + '>';
}

// Would catch thumbnails that never reach the tree, a PNG original shown black (read as
// JPEG), and cache files that are not what the service sent.
void ImageBrowserTest::picturesOfTheRemoteArchive()
{
    const QByteArray jpeg = PictureFixture::picture(900, 600, QColor(230, 120, 20), "JPG");
    QImage plan(300, 500, QImage::Format_RGB32);
    plan.fill(QColor(20, 60, 200));
    for (int y = 0; y < plan.height(); y += 50) {
        for (int x = 0; x < plan.width(); ++x)
            plan.setPixelColor(x, y, Qt::white);
    }
    const QByteArray png = PictureFixture::encoded(plan, "PNG");
    const auto md5 = [](const QByteArray &bytes) {
        return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
    };
    QJsonArray files;
    const struct
    {
        const char *name;
        const char *mime;
        QByteArray content;
    } stored[] = {{"sunset.jpg", "image/jpeg", jpeg}, {"plan.png", "image/png", png}, {"notes.txt", "text/plain", "words"}};
    for (const auto &file : stored) {
        files.append(QJsonObject{{"device", "PC"},
                                 {"mountpoint", "Pics"},
                                 {"path", file.name},
                                 {"mime", file.mime},
                                 {"content_b64", QString::fromLatin1(file.content.toBase64())}});
    }
    QVERIFY(m_service.addFiles(kUser, files));
    startController();
    if (QTest::currentTestFailed())
        return;
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->isStartupCompleted(), kWaitMs);
    QVERIFY(m_service.clearRequests());

    // The remote tree of the user's archive, listed from the service as the browser lists it,
    // in the controller's main window.
    m_controller->showMainGui();
    pnGui *window = m_controller->mainWindowInstance();
    QVERIFY(window);
    QNetworkAccessManager *manager = Pelto::PHttpConfig::networkAccessManager();
    PNFolder account;
    QVERIFY(fetchListing(kUser, manager, &account));
    // The window's own listing of the browser is not built yet; the tree it would build is
    // handed to it as its first listing's reply would.
    auto *model = new treeModel(account);
    window->installRemoteTree(model);
    QCOMPARE(window->remoteTree(), model);
    treeItem *device = childNamed(model->rootItem(), QStringLiteral("PC"));
    QVERIFY(listedFromService(model, device, manager));
    treeItem *pics = listedFromService(model, childNamed(device, QStringLiteral("Pics")), manager);
    QVERIFY(pics);
    treeItem *sunset = childNamed(pics, QStringLiteral("sunset.jpg"));
    treeItem *planItem = childNamed(pics, QStringLiteral("plan.png"));
    QVERIFY(sunset && planItem);
    QCOMPARE(planItem->md5(), md5(png));

    // Their small thumbnails, asked for as a view draws the rows.
    const auto centre = [](const QIcon &icon) {
        const QImage image = icon.pixmap(icon.availableSizes().value(0, QSize(64, 64))).toImage();
        return image.isNull() ? QColor() : image.pixelColor(image.width() / 2, image.height() / 2 + 10);
    };
    for (treeItem *item : {sunset, planItem})
        model->indexOf(item).data(Qt::DecorationRole);
    QTRY_VERIFY_WITH_TIMEOUT(sunset->iconLoaded() && planItem->iconLoaded(), kWaitMs);
    const QIcon sunsetIcon = model->indexOf(sunset).data(Qt::DecorationRole).value<QIcon>();
    const QIcon planIcon = model->indexOf(planItem).data(Qt::DecorationRole).value<QIcon>();
    QCOMPARE(sunsetIcon.availableSizes().value(0), QSize(64, 43));
    QCOMPARE(planIcon.availableSizes().value(0), QSize(38, 64));
    QVERIFY2(centre(sunsetIcon).red() > 180 && centre(sunsetIcon).blue() < 80, qPrintable(centre(sunsetIcon).name()));
    QVERIFY2(centre(planIcon).blue() > 150 && centre(planIcon).red() < 80, qPrintable(centre(planIcon).name()));

    // The detail dialog over the window, as the window opens it for a row, and its
    // full-screen view of the PNG.
    auto *dialog = new pnFileDetailDialog(model, model->indexOf(planItem), planItem, window->size(), window);
    dialog->show();
    dialog->doubleClickedImage();
    QPointer<PFullScreenImageViewer> viewer = dialog->fullScreenViewer();
    QVERIFY(viewer);
    auto *picture = viewer->findChild<QLabel *>(QStringLiteral("iconLabel"));
    QTRY_VERIFY_WITH_TIMEOUT(ImageLoader::ensureInstance()->isCached(planItem->md5(), ImageLoader::Original), kWaitMs);
    QTRY_VERIFY(picture->pixmap() && !picture->pixmap()->isNull());
    const QImage shown = picture->pixmap()->toImage();
    QCOMPARE(shown.height(), viewer->height());
    QCOMPARE(shown.pixelColor(shown.width() / 2, shown.height() / 2 + 5).blue(), 200);
    QVERIFY(saveScreenshot(viewer, QStringLiteral("png-original")));

    // The files of the cache are the service's bytes.
    ImageCache *cache = ImageLoader::cache();
    QCOMPARE(PictureFixture::fileBytes(cache->path_from_md5_and_size(sunset->md5(), ImageLoader::SmallThumbnail)),
             serviceBytes(QStringLiteral("sunset.jpg"), QStringLiteral("mode=thumb&ts=WS")));
    QCOMPARE(PictureFixture::fileBytes(cache->path_from_md5_and_size(planItem->md5(), ImageLoader::SmallThumbnail)),
             serviceBytes(QStringLiteral("plan.png"), QStringLiteral("mode=thumb&ts=WS")));
    QCOMPARE(PictureFixture::fileBytes(cache->path_from_md5_and_size(planItem->md5(), ImageLoader::Original)), png);
    QVERIFY(cache->path_from_md5_and_size(planItem->md5(), ImageLoader::Original)
                .startsWith(cacheFolder() + QStringLiteral("/cO/") + planItem->md5().left(2) + QLatin1Char('/')));
    // The PNG's original first; the viewer then fetches its neighbour's ahead.
    QVERIFY(PictureFixture::fileBytes(cacheFolder() + QStringLiteral("/o")).startsWith(planItem->md5().toLatin1() + '\n'));

    viewer->escapePressed();
    QTRY_VERIFY(!viewer);
    delete dialog;
    QVERIFY(m_dialogs->requests.isEmpty());
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return runEachCaseInAChild<ImageBrowserTest>(argc, argv, kWaitMs);
}

#include "imagebrowser.moc"
