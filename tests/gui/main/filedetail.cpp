// The file detail dialog offscreen over a plain parent, on a tree built from listings with the
// image loader and its cache over a network of the test's (requests kept, answered when the
// test says), and the stand-in of the proxy: the layout of an image and of a
// document, the folder text, the revisions asked for and shown with their buttons, Download,
// Share and Unshare, Close and Escape, the walk through a folder's images with its prefetches,
// thumbnails from the cache or the loader with the waiting dots, five errors in a row, the
// context menu and the full-screen viewer; pictures of an image and of a document. On a
// desktop of its own (the *_desktop run) the viewer carries the X11 hint.
#include "imagecache.h"
#include "imageloader.h"
#include "pfullscreenimageviewer.h"
#include "pnfiledetaildialog.h"
#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfile.h"
#include "pnsettings.h"

#include "clientenv.h"
#include "fakeimagenetwork.h"
#include "listingfixture.h"
#include "plog.h"
#include "screenshot.h"

#include <QAction>
#include <QBuffer>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

using namespace treelisting;

namespace {

// Photos: "..", the folder 2014, then a.jpg, b.txt, c.png, d.txt, e.tiff (rows 0 to 6).
// Single: "..", only.jpg, notes.txt.
struct Listed
{
    const char *name;
    const char *mime;
};
const Listed kPhotos[] = {{"a.jpg", "image/jpeg"}, {"b.txt", "text/plain"}, {"c.png", "image/png"},
                          {"d.txt", "text/plain"}, {"e.tiff", "image/tiff"}};

QString md5Of(const QString &name)
{
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5).toHex());
}

ListedFile listedFile(const QString &folder, const QString &name, const QString &mime)
{
    ListedFile file(name);
    file.mime = mime;
    file.abspath = QStringLiteral("/anna/PC/") + folder;
    file.md5 = md5Of(name);
    return file;
}

// A large thumbnail in the loader's cache, as the service sends one.
void cacheLarge(const QString &md5, const QColor &colour)
{
    QImage image(640, 360, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(QPen(Qt::white, 12));
    painter.drawEllipse(QRect(200, 60, 240, 240));
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG");
    ImageLoader::instance()->cache()->store(md5, ImageLoader::LargeThumbnail, bytes);
}

}

class FileDetailTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void layout_data();
    void layout();
    void folderText_data();
    void folderText();
    void revisionsAreAskedForAndShownWithButtons();
    void loadedRevisionsShowAtOnce();
    void downloadClosesAndAsksForThatRevision();
    void shareAndUnshareAskForTheFile_data();
    void shareAndUnshareAskForTheFile();
    void closeAndEscape_data();
    void closeAndEscape();
    void nextAndPreviousWalkTheFolderImages();
    void keysAndSearchResultsWalkToo();
    void thumbnailFromTheLoaderWithWaitingDots();
    void fiveErrorsInARowGiveUpAndNextResetsTheCount();
    void contextMenuAndFullScreenViewer();

private:
    static treeItem *child(treeItem *node, const QString &name) { return childNamed(node, name); }
    treeItem *photo(const QString &name) const { return child(m_photos, name); }
    // The file's own listing: its current revision and two older ones.
    void listRevisions(treeItem *file, bool shared = false);
    pnFileDetailDialog *open(treeItem *file, const QSize &size = QSize(745, 550));
    QString shownName() const { return m_dialog->findChild<QLabel *>(QStringLiteral("filenameLabel"))->text(); }
    QTableView *table() const { return m_dialog->findChild<QTableView *>(QStringLiteral("tableView")); }
    // The buttons of a revision row, as the table shows them.
    QList<QPushButton *> rowButtons(int row) const;
    QLabel *label(const char *name) const { return m_dialog->findChild<QLabel *>(QLatin1String(name)); }
    // The large thumbnails asked for since the last forgetLoads(), oldest first.
    QStringList largeLoads() const { return m_network->keys(QStringLiteral("WL")); }
    // Nothing cached, no request open (each failed, as a lost connection would) and none
    // remembered; a dialog that is open has given up its retries by then.
    void forgetLoads();

    std::unique_ptr<treeModel> m_model;
    treeItem *m_photos = nullptr;
    treeItem *m_single = nullptr;
    std::unique_ptr<QWidget> m_window;
    QPointer<pnFileDetailDialog> m_dialog;
    std::unique_ptr<FakeImageNetwork> m_network;
};

void FileDetailTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("anna"));
    plog::setLevel(plog::Level::Trace);
}

void FileDetailTest::forgetLoads()
{
    // The dialog asks again for what failed, up to its limit of errors in a row.
    for (int round = 0; round < 2 * pnFileDetailDialog::kMaxImageErrors && !m_network->open().isEmpty(); ++round) {
        m_network->failAll(QStringLiteral("Connection closed"));
        QCoreApplication::processEvents();
    }
    for (const char *name : {"a.jpg", "b.txt", "c.png", "d.txt", "e.tiff", "only.jpg", "notes.txt", "first.jpg", "last.png"}) {
        for (int kind : {1, 2, 3})
            ImageLoader::instance()->invalidate(md5Of(QLatin1String(name)), kind);
    }
    m_network->clear();
}

void FileDetailTest::init()
{
    m_network = std::make_unique<FakeImageNetwork>();
    ImageLoader::ensureInstance()->setNetworkAccessManager(m_network.get());
    forgetLoads();
    m_model = std::make_unique<treeModel>(accountListing({{QStringLiteral("PC"), QStringLiteral("WORKSTATION")}}));
    treeItem *pc = child(m_model->rootItem(), QStringLiteral("PC"));
    m_model->applyListing(pc, m_model->indexOf(pc), deviceListing({QStringLiteral("Photos"), QStringLiteral("Single")}, {}));
    m_photos = child(pc, QStringLiteral("Photos"));
    QList<ListedFile> photos;
    for (const Listed &file : kPhotos)
        photos << listedFile(QStringLiteral("Photos"), QLatin1String(file.name), QLatin1String(file.mime));
    m_model->applyListing(m_photos, m_model->indexOf(m_photos), folderListing({QStringLiteral("2014")}, photos));
    m_single = child(pc, QStringLiteral("Single"));
    m_model->applyListing(m_single, m_model->indexOf(m_single),
                          folderListing({}, {listedFile(QStringLiteral("Single"), QStringLiteral("only.jpg"), QStringLiteral("image/jpeg")),
                                             listedFile(QStringLiteral("Single"), QStringLiteral("notes.txt"), QStringLiteral("text/plain"))}));
    m_window = std::make_unique<QWidget>();
}

void FileDetailTest::cleanup()
{
    delete m_dialog;
    m_window.reset();
    m_model.reset();
    // Failed before the network goes, so that the loader holds none of them open.
    forgetLoads();
    m_network.reset();
}

void FileDetailTest::listRevisions(treeItem *file, bool shared)
{
    ListedFile history = listedFile(QStringLiteral("Photos"), file->name(), file->mime());
    history.older = {Rev(2, QStringLiteral("COMPLETED"), QStringLiteral("2014-05-01-T10:00:00Z")),
                     Rev(1, QStringLiteral("COMPLETED"), QStringLiteral("2014-04-01-T10:00:00Z"))};
    if (shared)
        history.publicUri = QStringLiteral("Ab12");
    m_model->applyListing(file, m_model->indexOf(file), folderListing({}, {history}));
    if (shared)
        file->setShared(true);
}

pnFileDetailDialog *FileDetailTest::open(treeItem *file, const QSize &size)
{
    m_window->resize(size);
    m_window->show();
    m_window->activateWindow();
    m_dialog = new pnFileDetailDialog(m_model.get(), m_model->indexOf(file), file, size, m_window.get());
    m_dialog->show();
    return m_dialog;
}

QList<QPushButton *> FileDetailTest::rowButtons(int row) const
{
    const QModelIndex root = table()->rootIndex();
    QWidget *editor = table()->indexWidget(table()->model()->index(row, 3, root));
    return editor ? editor->findChildren<QPushButton *>() : QList<QPushButton *>();
}

void FileDetailTest::layout_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QSize>("window");
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("top");
    QTest::addColumn<bool>("preview");
    QTest::newRow("image") << QStringLiteral("a.jpg") << QSize(900, 800) << 150 << 95 << true;
    QTest::newRow("document") << QStringLiteral("b.txt") << QSize(900, 800) << 150 << 250 << false;
    // The main window is lower than the image's panel: no margin rather than a panel cut off.
    QTest::newRow("image, main window") << QStringLiteral("a.jpg") << QSize(745, 550) << 73 << 0 << true;
    QTest::newRow("document, main window") << QStringLiteral("b.txt") << QSize(745, 550) << 73 << 125 << false;
}

// Faults caught: a document with a preview, navigation or image actions; a panel not centred
// or cut off; the revision columns resizable or of other widths.
void FileDetailTest::layout()
{
    QFETCH(QString, file);
    QFETCH(QSize, window);
    QFETCH(int, side);
    QFETCH(int, top);
    QFETCH(bool, preview);
    treeItem *node = photo(file);
    listRevisions(node);
    cacheLarge(node->md5(), QColor(40, 110, 170));
    open(node, window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QCOMPARE(m_dialog->size(), window);
    auto *frame = m_dialog->findChild<QFrame *>(QStringLiteral("failframe"));
    QCOMPARE(frame->layout()->contentsMargins(), QMargins(side, top, side, top));
    QCOMPARE(m_dialog->findChild<QWidget *>(QStringLiteral("iconLabel"))->isVisible(), preview);
    QCOMPARE(m_dialog->findChild<QWidget *>(QStringLiteral("horizontalWidget"))->isVisible(), preview);
    QCOMPARE(m_dialog->actions().isEmpty(), !preview);
    QCOMPARE(m_dialog->contextMenuActions().isEmpty(), !preview);
    QCOMPARE(shownName(), file);
    QCOMPARE(label("filepathValue")->text(), QStringLiteral("/PC/Photos"));
    QVERIFY(!label("loadingLabel")->isVisible());
    QCOMPARE(m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton"))->text(), QStringLiteral("Next image"));
    QCOMPARE(m_dialog->findChild<QPushButton *>(QStringLiteral("prevButton"))->text(), QStringLiteral("Previous image"));
    QHeaderView *header = table()->horizontalHeader();
    const int widths[] = {130, 85, 135, 200};
    for (int column = 0; column < 4; ++column) {
        QCOMPARE(header->sectionResizeMode(column), QHeaderView::Fixed);
        // The last of the four sections stretches over what the table has left.
        if (column == 3)
            QVERIFY2(header->sectionSize(column) >= widths[column], qPrintable(QString::number(header->sectionSize(column))));
        else
            QCOMPARE(header->sectionSize(column), widths[column]);
    }
    QCOMPARE(header->count(), 4);
    // The whole panel stays inside the window, its Close button included.
    auto *close = m_dialog->findChild<QPushButton *>(QStringLiteral("pushButton"));
    QTRY_VERIFY(close->isVisible());
    const QRect closeRect(close->mapTo(m_dialog, QPoint(0, 0)), close->size());
    QVERIFY2(m_dialog->rect().contains(closeRect), qPrintable(QStringLiteral("%1,%2").arg(closeRect.x()).arg(closeRect.bottom())));
    if (preview) {
        auto *previous = m_dialog->findChild<QPushButton *>(QStringLiteral("prevButton"));
        previous->setFocus(Qt::TabFocusReason);
        QTest::keyClick(previous, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton")));
    }
    if (window == QSize(745, 550))
        QVERIFY(saveScreenshot(m_window.get(), preview ? QStringLiteral("image") : QStringLiteral("document")));
}

void FileDetailTest::folderText_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("shown");
    QTest::newRow("backup folder") << "anna/PC/Photos/a.jpg" << "/PC/Photos";
    QTest::newRow("sub-folder") << "anna/PC/Photos/2014/May/a.jpg" << "/PC/Photos/2014/May";
    QTest::newRow("device top") << "anna/PC/a.jpg" << "/PC";
    QTest::newRow("leading slash") << "/anna/PC/Docs/x.txt" << "/PC/Docs";
    QTest::newRow("archive") << "anna/Pelto/archive/PC/Docs/x.txt" << "/archive/PC/Docs";
    QTest::newRow("archive in capitals") << "anna/PELTO/ARCHIVE/x.txt" << "/ARCHIVE";
    QTest::newRow("trash keeps its prefix") << "anna/Pelto/Trash/x.txt" << "/Pelto/Trash";
}

void FileDetailTest::folderText()
{
    QFETCH(QString, path);
    QFETCH(QString, shown);
    QCOMPARE(pnFileDetailDialog::folderText(path), shown);
}

// Faults caught: the request emitted inside the constructor (the opener has not connected yet),
// another node's listing switching the table to that node, a revision row without buttons.
void FileDetailTest::revisionsAreAskedForAndShownWithButtons()
{
    treeItem *file = photo(QStringLiteral("c.png"));
    open(file);
    QSignalSpy asked(m_dialog.data(), &pnFileDetailDialog::loadRevisions);
    QVERIFY(label("loadingRevisionLabel")->isVisible());
    QCOMPARE(label("loadingRevisionLabel")->text(), QStringLiteral("Loading versions..."));
    QVERIFY(!table()->isVisible());
    QCOMPARE(asked.size(), 0);
    QTRY_COMPARE(asked.size(), 1);
    QCOMPARE(asked.first().at(0).toString(), QStringLiteral("anna/PC/Photos/c.png"));
    QCOMPARE(treeModel::itemFromIndex(asked.first().at(1).toModelIndex()), file);

    // The opener tells of every listing it applies.
    m_dialog->modelRefreshed(m_model->indexOf(m_photos));
    QVERIFY(!table()->isVisible());
    listRevisions(file);
    m_dialog->modelRefreshed(m_model->indexOf(file));
    QVERIFY(table()->isVisible());
    QVERIFY(!label("loadingRevisionLabel")->isVisible());
    QCOMPARE(treeModel::itemFromIndex(m_dialog->proxy()->mapToSource(table()->rootIndex())), file);
    QCOMPARE(table()->model()->rowCount(table()->rootIndex()), 3);
    for (int row = 0; row < 3; ++row) {
        QStringList texts;
        for (QPushButton *button : rowButtons(row))
            texts << button->text();
        QCOMPARE(texts, (QStringList{"Download", "Share"}));
    }
    QCOMPARE(asked.size(), 1);
}

void FileDetailTest::loadedRevisionsShowAtOnce()
{
    treeItem *file = photo(QStringLiteral("b.txt"));
    listRevisions(file);
    open(file);
    QSignalSpy asked(m_dialog.data(), &pnFileDetailDialog::loadRevisions);
    QVERIFY(table()->isVisible());
    QVERIFY(!label("loadingRevisionLabel")->isVisible());
    QCOMPARE(rowButtons(2).size(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(asked.size(), 0);
}

// Faults caught: the current revision downloaded instead of the one clicked, the dialog left
// open under the wizard, the wizard asked for before the dialog said it closed.
void FileDetailTest::downloadClosesAndAsksForThatRevision()
{
    treeItem *file = photo(QStringLiteral("b.txt"));
    listRevisions(file);
    open(file);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QStringList order;
    QModelIndex asked;
    connect(m_dialog.data(), &pnFileDetailDialog::closedByUser, this, [&] { order << "closed"; });
    connect(m_dialog.data(), &pnFileDetailDialog::startDownloading, this, [&](const QModelIndex &revision) {
        order << "download";
        asked = revision;
    });
    m_dialog->downloadClicked(7); // no such revision: nothing happens
    QVERIFY(order.isEmpty());
    QTest::mouseClick(rowButtons(1).value(0), Qt::LeftButton);
    QCOMPARE(order, (QStringList{"closed", "download"}));
    const treeItem *revision = treeModel::itemFromIndex(asked);
    QVERIFY(revision && revision->isRevision());
    QCOMPARE(revision->revisionNumber(), 2);
    QCOMPARE(revision->parent(), file);
    QVERIFY(!m_dialog->isVisible());
    QTRY_VERIFY(!m_dialog);
}

void FileDetailTest::shareAndUnshareAskForTheFile_data()
{
    QTest::addColumn<bool>("shared");
    QTest::newRow("not shared") << false;
    QTest::newRow("shared") << true;
}

// Faults caught: Unshare sent for the revision instead of its file, a shared file offered
// "Share" on some rows.
void FileDetailTest::shareAndUnshareAskForTheFile()
{
    QFETCH(bool, shared);
    treeItem *file = photo(QStringLiteral("a.jpg"));
    listRevisions(file, shared);
    open(file);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    for (int row = 0; row < 3; ++row)
        QCOMPARE(rowButtons(row).value(1)->text(), shared ? QStringLiteral("Unshare") : QStringLiteral("Share"));
    QSignalSpy start(m_dialog.data(), &pnFileDetailDialog::startSharing);
    QSignalSpy stop(m_dialog.data(), &pnFileDetailDialog::stopSharing);
    QSignalSpy closed(m_dialog.data(), &pnFileDetailDialog::closedByUser);
    QTest::mouseClick(rowButtons(2).value(1), Qt::LeftButton);
    QSignalSpy &asked = shared ? stop : start;
    QCOMPARE(start.size() + stop.size(), 1);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(treeModel::itemFromIndex(asked.first().at(0).toModelIndex()), file);
    QCOMPARE(asked.first().at(1).value<treeItem *>(), file);
    QCOMPARE(closed.size(), 1);
    QTRY_VERIFY(!m_dialog);
}

void FileDetailTest::closeAndEscape_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Close, image") << QStringLiteral("a.jpg") << 0 << true;
    QTest::newRow("Close, document") << QStringLiteral("b.txt") << 0 << true;
    QTest::newRow("Escape, image") << QStringLiteral("a.jpg") << int(Qt::Key_Escape) << true;
    QTest::newRow("Escape, document") << QStringLiteral("b.txt") << int(Qt::Key_Escape) << false;
}

void FileDetailTest::closeAndEscape()
{
    QFETCH(QString, file);
    QFETCH(int, key);
    QFETCH(bool, closes);
    open(photo(file));
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QSignalSpy closed(m_dialog.data(), &pnFileDetailDialog::closedByUser);
    if (key)
        QTest::keyClick(m_dialog.data(), Qt::Key(key));
    else
        QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("pushButton")), Qt::LeftButton);
    QCOMPARE(closed.size(), closes ? 1 : 0);
    QCOMPARE(m_dialog->isHidden(), closes);
}

// Faults caught: the walk stopping at the end, coming round onto the ".." entry or a folder,
// a single image left for another file; neighbours not asked for ahead.
void FileDetailTest::nextAndPreviousWalkTheFolderImages()
{
    open(photo(QStringLiteral("a.jpg")));
    auto *next = m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton"));
    auto *previous = m_dialog->findChild<QPushButton *>(QStringLiteral("prevButton"));
    QStringList walked;
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(next, Qt::LeftButton);
        walked << shownName();
    }
    QCOMPARE(walked, (QStringList{"c.png", "e.tiff", "a.jpg", "c.png"}));
    walked.clear();
    for (int i = 0; i < 4; ++i) {
        QTest::mouseClick(previous, Qt::LeftButton);
        walked << shownName();
    }
    QCOMPARE(walked, (QStringList{"a.jpg", "e.tiff", "c.png", "a.jpg"}));
    QCOMPARE(m_dialog->findChild<QLabel *>(QStringLiteral("filepathValue"))->text(), QStringLiteral("/PC/Photos"));

    // The image beyond the one shown is asked for ahead, as a large thumbnail.
    QCoreApplication::processEvents(); // the prefetches the clicks above queued
    forgetLoads();
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("c.png"));
    QTRY_COMPARE(largeLoads(), (QStringList{"anna/PC/Photos/c.png", "anna/PC/Photos/e.tiff"}));
    QCoreApplication::processEvents();
    forgetLoads();
    cacheLarge(md5Of(QStringLiteral("a.jpg")), Qt::darkGreen);
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("a.jpg"));
    // a.jpg is cached; e.tiff, the one before it coming round, is asked for.
    QTRY_COMPARE(largeLoads(), QStringList{"anna/PC/Photos/e.tiff"});

    delete m_dialog;
    open(child(m_single, QStringLiteral("only.jpg")));
    next = m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton"));
    previous = m_dialog->findChild<QPushButton *>(QStringLiteral("prevButton"));
    QTest::mouseClick(next, Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("only.jpg"));
    QTest::mouseClick(previous, Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("only.jpg"));
}

// The arrow keys step too; in a search node, which has no ".." entry, the walk comes round to
// its first row (a walk from row 1 would never reach an image there).
void FileDetailTest::keysAndSearchResultsWalkToo()
{
    open(photo(QStringLiteral("c.png")));
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    QTest::keyClick(m_dialog.data(), Qt::Key_Right);
    QCOMPARE(shownName(), QStringLiteral("e.tiff"));
    QTest::keyClick(m_dialog.data(), Qt::Key_Left);
    QTest::keyClick(m_dialog.data(), Qt::Key_Left);
    QCOMPARE(shownName(), QStringLiteral("a.jpg"));
    delete m_dialog;

    QList<PNFile *> results;
    for (const Listed &file : {Listed{"first.jpg", "image/jpeg"}, Listed{"middle.txt", "text/plain"},
                               Listed{"last.png", "image/png"}}) {
        ListedFile found = listedFile(QStringLiteral("Photos/found"), QLatin1String(file.name), QLatin1String(file.mime));
        found.pathElement = found.abspath;
        found.abspath.clear();
        QXmlStreamReader reader(fileXml(found));
        reader.readNextStartElement();
        results << new PNFile(&reader);
        results.last()->setName(QLatin1String(file.name));
    }
    const int row = m_model->addSearch(results, QStringLiteral("found"));
    treeItem *node = m_model->rootItem()->child(row);
    QVERIFY(node && node->isSearchNode());
    open(child(node, QStringLiteral("last.png")));
    QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton")), Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("first.jpg"));
    QCOMPARE(label("filepathValue")->text(), QStringLiteral("/PC/Photos/found"));
}

// Faults caught: a thumbnail of another file taken for the one shown, the waiting dots not
// cycling or left running once the picture is there, neighbours not asked for after it.
void FileDetailTest::thumbnailFromTheLoaderWithWaitingDots()
{
    treeItem *file = photo(QStringLiteral("c.png"));
    open(file);
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto *preview = label("iconLabel");
    auto *initial = m_dialog->findChild<QTimer *>(QStringLiteral("initialAnimationTimer"));
    QVERIFY(initial && initial->isActive());
    QCOMPARE(initial->interval(), 100);
    QCOMPARE(largeLoads(), QStringList{"anna/PC/Photos/c.png"});
    // Read after each step of the timer: the full cycle, and round again.
    QStringList dots{preview->text()};
    connect(initial, &QTimer::timeout, this, [&] { dots << preview->text(); });
    QTRY_VERIFY(dots.size() >= 7);
    QCOMPARE(dots.mid(0, 7), (QStringList{" ", " .", " ..", " ...", " ....", " .....", " "}));
    QVERIFY(saveScreenshot(m_window.get(), QStringLiteral("image-loading")));

    // Another file's picture changes nothing.
    cacheLarge(md5Of(QStringLiteral("e.tiff")), Qt::red);
    emit ImageLoader::instance()->gotImage(QStringLiteral("anna/PC/Photos/e.tiff"), md5Of(QStringLiteral("e.tiff")));
    QVERIFY(initial->isActive());
    QVERIFY(preview->pixmap(Qt::ReturnByValue).isNull());

    forgetLoads();
    cacheLarge(file->md5(), QColor(40, 110, 170));
    emit ImageLoader::instance()->gotImage(QStringLiteral("anna/PC/Photos/c.png"), file->md5());
    QVERIFY(!preview->pixmap(Qt::ReturnByValue).isNull());
    QVERIFY(preview->pixmap(Qt::ReturnByValue).width() <= 560 && preview->pixmap(Qt::ReturnByValue).height() <= 315);
    QTRY_VERIFY(!m_dialog->findChild<QTimer *>(QStringLiteral("initialAnimationTimer")));
    QTRY_COMPARE(largeLoads(), (QStringList{"anna/PC/Photos/e.tiff", "anna/PC/Photos/a.jpg"}));

    // Stepping to an image not in the cache: the dots beside the buttons, the picture kept.
    QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton")), Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("e.tiff"));
    auto *loading = label("loadingLabel");
    QVERIFY(loading->isVisible());
    auto *dotsTimer = m_dialog->findChild<QTimer *>(QStringLiteral("animationTimer"));
    QVERIFY(dotsTimer && dotsTimer->isActive());
    QCOMPARE(dotsTimer->interval(), 100);
    QTRY_COMPARE(loading->text(), QStringLiteral(" ..."));
    QTRY_COMPARE(loading->text(), QStringLiteral(" "));
    cacheLarge(md5Of(QStringLiteral("e.tiff")), Qt::red);
    emit ImageLoader::instance()->gotImage(QStringLiteral("anna/PC/Photos/e.tiff"), md5Of(QStringLiteral("e.tiff")));
    QVERIFY(!loading->isVisible());
    QTRY_VERIFY(!m_dialog->findChild<QTimer *>(QStringLiteral("animationTimer")));
}

// Faults caught: retries without end, a count that a second connection doubles, Next not
// starting the count again.
void FileDetailTest::fiveErrorsInARowGiveUpAndNextResetsTheCount()
{
    plog::Capture log;
    treeItem *file = photo(QStringLiteral("a.jpg"));
    open(file);
    // Shown twice: the loader's signals reach the dialog once all the same.
    QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton")), Qt::LeftButton);
    QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("prevButton")), Qt::LeftButton);
    QCOMPARE(shownName(), QStringLiteral("a.jpg"));
    QCoreApplication::processEvents();
    const QString key = QStringLiteral("anna/PC/Photos/a.jpg");
    m_network->clear();
    // Each failure of the open request is counted, and asked for again until the fifth.
    for (int i = 1; i <= 4; ++i) {
        FakeImageReply *reply = m_network->openReply(key, QStringLiteral("WL"));
        QVERIFY(reply);
        reply->fail(QStringLiteral("Host unreachable"));
        QCOMPARE(m_dialog->imageErrorCount(), i);
        QCOMPARE(largeLoads().size(), i);
    }
    QVERIFY(log.contains(QStringLiteral("Could not load %1 - Host unreachable ... Retrying").arg(key)));
    m_network->openReply(key, QStringLiteral("WL"))->fail(QStringLiteral("Host unreachable"));
    QCOMPARE(largeLoads().size(), 4);
    QVERIFY(!m_network->openReply(key, QStringLiteral("WL")));
    QVERIFY(log.contains(QStringLiteral("Could not load %1 - Host unreachable ... Giving up").arg(key)));
    emit ImageLoader::instance()->errorLoadingImage(key, file->md5(), QStringLiteral("Host unreachable"));
    QCOMPARE(largeLoads().size(), 4);

    QTest::mouseClick(m_dialog->findChild<QPushButton *>(QStringLiteral("nextButton")), Qt::LeftButton);
    QCOMPARE(m_dialog->imageErrorCount(), 0);
    QCoreApplication::processEvents();
    m_network->clear();
    m_network->openReply(QStringLiteral("anna/PC/Photos/c.png"), QStringLiteral("WL"))->fail(QStringLiteral("timed out"));
    QCOMPARE(largeLoads(), QStringList{"anna/PC/Photos/c.png"});
}

// The context menu lists its actions in order; Ctrl+Return and a double click open the
// viewer full screen, with the X11 hint only on X11; the viewer goes when it is closed.
void FileDetailTest::contextMenuAndFullScreenViewer()
{
    plog::Capture log;
    treeItem *file = photo(QStringLiteral("a.jpg"));
    cacheLarge(file->md5(), Qt::darkCyan);
    open(file);
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *preview = label("iconLabel");

    QStringList listed;
    QTimer::singleShot(0, this, [&] {
        QTRY_VERIFY(QApplication::activePopupWidget());
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        for (QAction *action : menu ? menu->actions() : QList<QAction *>())
            listed << (action->isSeparator() ? QStringLiteral("-") : action->text());
        if (menu)
            menu->close();
    });
    QContextMenuEvent request(QContextMenuEvent::Mouse, QPoint(20, 20), preview->mapToGlobal(QPoint(20, 20)));
    QCoreApplication::sendEvent(preview, &request);
    QCOMPARE(listed, (QStringList{"Next image", "Previous image", "-", "Toggle Full Screen", "-", "Close"}));
    m_window->activateWindow(); // the menu took the activation with it
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));

    QTest::keyClick(m_dialog.data(), Qt::Key_Return, Qt::ControlModifier);
    QPointer<PFullScreenImageViewer> viewer = m_dialog->fullScreenViewer();
    QVERIFY(viewer);
    QVERIFY(!viewer->parentWidget());
    QTRY_VERIFY(viewer->isVisible());
    QVERIFY(viewer->windowState() & Qt::WindowFullScreen);
    QCOMPARE(bool(viewer->windowFlags() & Qt::X11BypassWindowManagerHint),
             QGuiApplication::platformName() == QLatin1String("xcb"));
    viewer->close();
    QTRY_VERIFY(!viewer);
    QVERIFY(log.contains(QStringLiteral("fullscreen closed by user")));

    QTest::mouseDClick(preview, Qt::LeftButton);
    viewer = m_dialog->fullScreenViewer();
    QVERIFY(viewer);
    QTest::keyClick(m_dialog.data(), Qt::Key_Return, Qt::ControlModifier);
    QCOMPARE(m_dialog->fullScreenViewer(), viewer.data()); // one viewer at a time
    delete m_dialog;
    QTRY_VERIFY(!viewer);
}

QTEST_MAIN(FileDetailTest)
#include "filedetail.moc"
