// The full-screen image viewer over a tree model offscreen, with the real image loader and
// cache: which picture it shows first (original, large thumbnail, or the dots), what it asks
// the loader for (read from the requests in flight on a network of the test's, answered only
// when the test says), the
// arrow keys through a folder, the dots' cycle, the ways to close it, its context menu, and
// screenshots of a picture and of the waiting dots.
#include "imagecache.h"
#include "imageloader.h"
#include "pfullscreenimageviewer.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnsettings.h"

#include "clientenv.h"
#include "fakeimagenetwork.h"
#include "listingfixture.h"
#include "picturefixture.h"
#include "screenshot.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kFolder = QStringLiteral("anna/PC/Pics");

// One row of the test folder: a name whose suffix says its MIME type (.txt is no picture).
QString mimeOf(const QString &name)
{
    if (name.endsWith(QLatin1String(".png")))
        return QStringLiteral("image/png");
    if (name.endsWith(QLatin1String(".tiff")))
        return QStringLiteral("image/tiff");
    if (name.endsWith(QLatin1String(".jpg")))
        return QStringLiteral("image/jpeg");
    return QStringLiteral("text/plain");
}

QString md5Of(const QString &name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
}

PNFolder folderOf(const QStringList &names)
{
    QByteArray xml = "<folder name=\"Pics\"><folders/><files>";
    for (const QString &name : names) {
        xml += QStringLiteral("<file name=\"%1\"><abspath>/anna/PC/Pics</abspath><path>/anna/PC/Pics/%1</path>"
                              "<currentRevision><number>1</number><state>COMPLETED</state><mime>%2</mime>"
                              "<size>2048</size><created>2014-06-01-T08:00:00Z</created>"
                              "<modified>2014-06-01-T08:00:00Z</modified><md5>%3</md5>"
                              "<updated>2014-06-20-T10:30:00Z</updated></currentRevision></file>")
                   .arg(name, mimeOf(name), md5Of(name))
                   .toUtf8();
    }
    return parseListing(xml + "</files></folder>");
}

// A picture with something to look at: a gradient in the colour with a white frame.
QByteArray framedPicture(int width, int height, const QColor &colour, const char *format)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, width, height);
    gradient.setColorAt(0, colour.darker(200));
    gradient.setColorAt(1, colour);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(QPen(Qt::white, 8));
    painter.drawRect(image.rect().adjusted(4, 4, -4, -4));
    painter.end();
    return PictureFixture::encoded(image, format);
}

// A stopped timer is deleted later: one that is still there need not run.
bool dotsRunning(const QObject *viewer)
{
    const QTimer *timer = viewer->findChild<QTimer *>(QStringLiteral("dotTimer"));
    return timer && timer->isActive();
}

QColor centreOf(const QLabel *label)
{
    const QPixmap *pixmap = label->pixmap();
    if (!pixmap || pixmap->isNull())
        return QColor();
    const QImage image = pixmap->toImage();
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

}

class ImageViewerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cachedOriginalShowsAtOnceWithoutARequest();
    void largeThumbnailFirstThenTheOriginal();
    void waitingDotsCycle();
    void failedOriginalEndsTheDots();
    void arrowsStepThroughThePictures_data();
    void arrowsStepThroughThePictures();
    void closing_data();
    void closing();
    void contextMenuRunsTheChosenEntry();

private:
    // The viewer on the named row of the test folder, shown and active.
    PFullScreenImageViewer *openOn(const QString &name);
    QModelIndex rowNamed(const QString &name) const;
    QString urlOf(const QString &name, const char *query) const;
    QLabel *label(PFullScreenImageViewer *viewer) const { return viewer->findChild<QLabel *>(QStringLiteral("iconLabel")); }
    void fillFolder(const QStringList &names);

    std::unique_ptr<FakeImageNetwork> m_network;
    std::unique_ptr<treeModel> m_model;
    treeItem *m_folder = nullptr;
    QPointer<PFullScreenImageViewer> m_viewer;
};

void ImageViewerTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("anna"));
}

void ImageViewerTest::init()
{
    m_network = std::make_unique<FakeImageNetwork>();
    m_model = std::make_unique<treeModel>(parseListing(
        "<user><username>anna</username><devices><device><name>PC</name><type>WORKSTATION</type></device>"
        "</devices></user>"));
    treeItem *pc = m_model->rootItem()->child(1);
    QVERIFY(m_model->applyListing(pc, m_model->indexOf(pc),
                                  parseListing("<device><name>PC</name><type>WORKSTATION</type><mountPoints>"
                                               "<mountPoint><name>Pics</name></mountPoint></mountPoints></device>")));
    m_folder = pc->child(1);
    ImageLoader::instance()->setNetworkAccessManager(m_network.get());
    QCOMPARE(m_folder->path(), kFolder);
    QVERIFY(ImageCache::removeDirectoryRecursively(dataFolderPath() + QStringLiteral("/THUMBCACHE")));
}

void ImageViewerTest::cleanup()
{
    delete m_viewer;
    // Failed before the network goes, so that the loader holds none of them open.
    m_network->failAll(QStringLiteral("Connection closed"));
    ImageLoader *loader = ImageLoader::instance();
    QVERIFY(loader->pendingRequests().isEmpty());
    m_network.reset();
    for (treeItem *item : m_folder->children()) {
        for (int kind : {1, 2, 3})
            loader->invalidate(item->md5(), kind);
    }
    m_model.reset();
}

void ImageViewerTest::fillFolder(const QStringList &names)
{
    QVERIFY(m_model->applyListing(m_folder, m_model->indexOf(m_folder), folderOf(names)));
}

QModelIndex ImageViewerTest::rowNamed(const QString &name) const
{
    for (treeItem *item : m_folder->children()) {
        if (item->name() == name)
            return m_model->indexOf(item);
    }
    return QModelIndex();
}

QString ImageViewerTest::urlOf(const QString &name, const char *query) const
{
    return PNSettings::instance()->baseUrl() + QLatin1Char('/') + kFolder + QLatin1Char('/') + name
        + QLatin1Char('?') + QLatin1String(query);
}

PFullScreenImageViewer *ImageViewerTest::openOn(const QString &name)
{
    const QModelIndex index = rowNamed(name);
    auto *viewer = new PFullScreenImageViewer(index, m_model.get(), treeModel::itemAt(index));
    m_viewer = viewer;
    viewer->show();
    viewer->activateWindow();
    if (!QTest::qWaitForWindowActive(viewer))
        qWarning("the viewer did not become active");
    QCoreApplication::processEvents();
    return viewer;
}

// Nothing to fetch and nothing to wait for: the original is there, at the window's size.
void ImageViewerTest::cachedOriginalShowsAtOnceWithoutARequest()
{
    fillFolder({"a.png"});
    ImageLoader::instance()->cache()->store(md5Of("a.png"), ImageLoader::Original,
                                            framedPicture(1600, 900, QColor(220, 40, 40), "PNG"));
    PFullScreenImageViewer *viewer = openOn("a.png");
    QTRY_VERIFY(label(viewer)->pixmap() && !label(viewer)->pixmap()->isNull());
    QCOMPARE(label(viewer)->pixmap()->size(), QSize(400, 225));
    QCOMPARE(label(viewer)->text(), QString());
    QVERIFY(!dotsRunning(viewer));
    QCoreApplication::processEvents();
    QVERIFY(ImageLoader::instance()->pendingRequests().isEmpty());
    QVERIFY(saveScreenshot(viewer, "original"));
}

// The large thumbnail stands in until the original arrives; an original of another picture
// (a neighbour fetched ahead) changes nothing. Once the original is there, the neighbours'
// large thumbnails and originals are asked for.
void ImageViewerTest::largeThumbnailFirstThenTheOriginal()
{
    fillFolder({"before.jpg", "notes.txt", "shown.jpg", "after.tiff"});
    ImageCache *cache = ImageLoader::instance()->cache();
    const QString md5 = md5Of("shown.jpg");
    cache->store(md5, ImageLoader::LargeThumbnail, PictureFixture::picture(400, 300, Qt::blue, "JPG"));
    PFullScreenImageViewer *viewer = openOn("shown.jpg");
    QTRY_COMPARE(centreOf(label(viewer)).blue() > 200, true);
    QTRY_COMPARE(ImageLoader::instance()->pendingRequests(), QStringList{urlOf("shown.jpg", "mode=bin")});
    QVERIFY(!dotsRunning(viewer));

    emit ImageLoader::instance()->originalLoaded(kFolder + QStringLiteral("/after.tiff"));
    QVERIFY(centreOf(label(viewer)).blue() > 200);
    QCOMPARE(ImageLoader::instance()->pendingRequests().size(), 1);

    m_network->openReply(kFolder + QStringLiteral("/shown.jpg"), QStringLiteral("bin"))
        ->answer(PictureFixture::picture(800, 600, Qt::red, "JPG"));
    QVERIFY(cache->contains(md5, ImageLoader::Original));
    QVERIFY(centreOf(label(viewer)).red() > 200);
    QCOMPARE(label(viewer)->pixmap()->size(), QSize(400, 300));
    QStringList pending = ImageLoader::instance()->pendingRequests();
    pending.sort();
    QStringList expected{urlOf("after.tiff", "mode=thumb&ts=WL"),
                         urlOf("after.tiff", "mode=bin"),        urlOf("before.jpg", "mode=thumb&ts=WL"),
                         urlOf("before.jpg", "mode=bin")};
    expected.sort();
    QCOMPARE(pending, expected);
}

// " " then one to five dots and round again, a step every 200 ms (shortened here).
void ImageViewerTest::waitingDotsCycle()
{
    fillFolder({"slow.jpg"});
    const QModelIndex index = rowNamed("slow.jpg");
    auto *viewer = new PFullScreenImageViewer(index, m_model.get(), treeModel::itemAt(index));
    m_viewer = viewer;
    viewer->start_animation();
    QTimer *timer = viewer->findChild<QTimer *>(QStringLiteral("dotTimer"));
    QVERIFY(timer);
    QCOMPARE(timer->interval(), PFullScreenImageViewer::kDotIntervalMs);
    QCOMPARE(PFullScreenImageViewer::kDotIntervalMs, 200);
    QStringList seen{label(viewer)->text()};
    for (int i = 0; i < 7; ++i) {
        viewer->animate();
        seen << label(viewer)->text();
    }
    QCOMPARE(seen, (QStringList{" ", " .", " ..", " ...", " ....", " .....", " ", " ."}));
    // A text the dots did not write is left alone.
    label(viewer)->setText(QStringLiteral(" ......."));
    viewer->animate();
    QCOMPARE(label(viewer)->text(), QStringLiteral(" ......."));
    viewer->stop_animation();
    QCOMPARE(label(viewer)->text(), QStringLiteral(" "));
    QVERIFY(!dotsRunning(viewer));
    viewer->stop_animation();

    // Shown with nothing cached, the dots run on their timer while the original is asked for.
    viewer->setDotInterval(20);
    viewer->show();
    QTRY_COMPARE(ImageLoader::instance()->pendingRequests(), QStringList{urlOf("slow.jpg", "mode=bin")});
    QTRY_COMPARE(label(viewer)->text(), QStringLiteral(" ..."));
    QVERIFY(!label(viewer)->pixmap() || label(viewer)->pixmap()->isNull());
    // Held at three dots for the picture: a step in between could leave it at " ".
    viewer->findChild<QTimer *>(QStringLiteral("dotTimer"))->stop();
    label(viewer)->setText(QStringLiteral(" "));
    viewer->animate();
    viewer->animate();
    viewer->animate();
    QCOMPARE(label(viewer)->text(), QStringLiteral(" ..."));
    QVERIFY(saveScreenshot(viewer, "waiting"));
}

// The original cannot be fetched: the dots stop and say so instead of running for ever.
void ImageViewerTest::failedOriginalEndsTheDots()
{
    fillFolder({"gone.jpg"});
    PFullScreenImageViewer *viewer = openOn("gone.jpg");
    QTRY_COMPARE(ImageLoader::instance()->pendingRequests().size(), 1);
    QVERIFY(dotsRunning(viewer));
    m_network->openReply(kFolder + QStringLiteral("/gone.jpg"), QStringLiteral("bin"))->fail(QStringLiteral("Host unreachable"));
    QCOMPARE(label(viewer)->text(), QStringLiteral("The picture could not be loaded."));
    QVERIFY(!dotsRunning(viewer));
}

void ImageViewerTest::arrowsStepThroughThePictures_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("keys");
    QTest::addColumn<QStringList>("shown");
    const QStringList mixed{"a.jpg", "b.txt", "c.png", "d.txt", "e.tiff"};
    QTest::newRow("right skips other rows and comes round")
        << mixed << "a.jpg" << "RRRR" << QStringList{"c.png", "e.tiff", "a.jpg", "c.png"};
    QTest::newRow("left skips other rows and comes round")
        << mixed << "c.png" << "LLL" << QStringList{"a.jpg", "e.tiff", "c.png"};
    QTest::newRow("last to first and back") << mixed << "e.tiff" << "RL" << QStringList{"a.jpg", "e.tiff"};
    QTest::newRow("lone picture stays") << QStringList{"x.txt", "only.png", "y.txt"} << "only.png" << "RLR"
                                        << QStringList{"only.png", "only.png", "only.png"};
    QTest::newRow("first row, nothing else a picture")
        << QStringList{"first.jpg", "b.txt", "c.txt"} << "first.jpg" << "RR" << QStringList{"first.jpg", "first.jpg"};
}

// The arrow keys as the user presses them; each step shows what the cache has at once.
void ImageViewerTest::arrowsStepThroughThePictures()
{
    QFETCH(QStringList, rows);
    QFETCH(QString, start);
    QFETCH(QString, keys);
    QFETCH(QStringList, shown);
    fillFolder(rows);
    for (const QString &name : rows)
        ImageLoader::instance()->cache()->store(md5Of(name), ImageLoader::Original,
                                                PictureFixture::picture(40, 30, Qt::green, "PNG"));
    PFullScreenImageViewer *viewer = openOn(start);
    QStringList seen;
    for (const QChar key : keys) {
        QTest::keyClick(viewer, key == QLatin1Char('R') ? Qt::Key_Right : Qt::Key_Left);
        QCoreApplication::processEvents();
        seen << treeModel::itemAt(viewer->currentIndex())->name();
        QCOMPARE(viewer->currentItem(), treeModel::itemAt(viewer->currentIndex()));
        QVERIFY(label(viewer)->pixmap() && !label(viewer)->pixmap()->isNull());
    }
    QCOMPARE(seen, shown);
}

void ImageViewerTest::closing_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("double click") << "double click";
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("Ctrl+Return") << "Ctrl+Return";
    // The window system's close (its button, Alt+F4): left hidden, the viewer would stay the
    // detail dialog's one viewer, never shown again.
    QTest::newRow("window closed") << "close";
}

// Each way out closes the window, says so once and deletes the viewer.
void ImageViewerTest::closing()
{
    QFETCH(QString, how);
    fillFolder({"a.png"});
    ImageLoader::instance()->cache()->store(md5Of("a.png"), ImageLoader::Original,
                                            PictureFixture::picture(40, 30, Qt::green, "PNG"));
    PFullScreenImageViewer *viewer = openOn("a.png");
    QSignalSpy closed(viewer, &PFullScreenImageViewer::closedByUser);
    QTest::keyClick(viewer, Qt::Key_A);
    QTest::mouseClick(label(viewer), Qt::LeftButton);
    QCOMPARE(closed.count(), 0);
    if (how == QLatin1String("double click"))
        QTest::mouseDClick(label(viewer), Qt::LeftButton);
    else if (how == QLatin1String("Escape"))
        QTest::keyClick(viewer, Qt::Key_Escape);
    else if (how == QLatin1String("Ctrl+Return"))
        QTest::keyClick(viewer, Qt::Key_Return, Qt::ControlModifier);
    else
        QVERIFY(viewer->close());
    QCOMPARE(closed.count(), 1);
    QVERIFY(!viewer->isVisible());
    QTRY_VERIFY(!m_viewer);
    QCOMPARE(closed.count(), 1);
}

// Right-click: "Next image", "Previous image", a separator and "Exit fullscreen"; the chosen
// entry runs.
void ImageViewerTest::contextMenuRunsTheChosenEntry()
{
    fillFolder({"a.png", "b.png"});
    for (const QString &name : {QStringLiteral("a.png"), QStringLiteral("b.png")})
        ImageLoader::instance()->cache()->store(md5Of(name), ImageLoader::Original,
                                                PictureFixture::picture(40, 30, Qt::green, "PNG"));
    PFullScreenImageViewer *viewer = openOn("a.png");
    QStringList entries;
    for (const QAction *action : viewer->contextActions())
        entries << (action->isSeparator() ? QStringLiteral("--") : action->text());
    QCOMPARE(entries, (QStringList{"Next image", "Previous image", "--", "Exit fullscreen"}));
    QCOMPARE(viewer->contextActions().at(0)->shortcut(), QKeySequence(Qt::Key_Right));
    QCOMPARE(viewer->contextActions().at(3)->shortcut(), QKeySequence(Qt::Key_Escape));

    // The menu runs its own loop: a timer looks for it (and gives up after a while, the
    // menu closed) so that the test never hangs in it.
    bool menuSeen = false;
    int looks = 0;
    QTimer driver;
    driver.setInterval(20);
    connect(&driver, &QTimer::timeout, [&] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (!menu && widget->isVisible())
                menu = qobject_cast<QMenu *>(widget);
        }
        if (!menu && ++looks < 250)
            return;
        driver.stop();
        if (!menu)
            return;
        menuSeen = true;
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    driver.start();
    emit label(viewer)->customContextMenuRequested(QPoint(10, 10));
    driver.stop();
    QVERIFY(menuSeen);
    QCoreApplication::processEvents();
    QCOMPARE(treeModel::itemAt(viewer->currentIndex())->name(), QStringLiteral("b.png"));
}

QTEST_MAIN(ImageViewerTest)
#include "imageviewer.moc"
