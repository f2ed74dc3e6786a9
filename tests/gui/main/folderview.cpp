// The backup-folder view and its row painter: which drops become folders, the double click,
// the status and error lines of every state (in the English catalogue), the blocks each row
// is laid out into (one table), the fill of a painted row, and pictures of every state and of
// the empty list over the real list model. Rows read their counters from real masters.
#include "pnfolderdelegate.h"
#include "pnfolderview.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "sizetotext.h"

#include "appstatefixture.h"
#include "screenshot.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>
#include <vector>

namespace {

using State = pnMountPointItem::State;
using Block = pnFolderDelegate::Block;

// Masters of one process need ids of their own.
qint64 s_nextId = 500;

// The live state of one folder, as a master holds it.
struct Counters
{
    qint64 files = 0;
    qint64 bytes = 0;
    qint64 newFiles = 0;
    qint64 modFiles = 0;
    qint64 queued = 0; // files queued in this cycle: new files queued beyond those still waiting
    qint64 capacityErrors = 0;
    qint64 otherErrors = 0;
    qint64 lastCompleted = 0;
    Pn::MountpointState state = Pn::MountpointCreated;
};

std::unique_ptr<PManagedMountpoint> makeMaster(const QString &name, const QString &path, const Counters &c)
{
    PNMPL row(name, path, QStringLiteral("pc"));
    row.setId(++s_nextId);
    if (c.lastCompleted)
        row.setLastCompleted(QDateTime::fromSecsSinceEpoch(c.lastCompleted));
    auto master = std::make_unique<PManagedMountpoint>(row);
    master->setState(c.state);
    master->setFiles(c.files, c.bytes);
    if (c.queued > c.newFiles) {
        master->addQueuedFiles(c.queued, c.queued * 1000, QStringLiteral("ADD"));
        master->completeQueuedFiles(c.queued - c.newFiles, (c.queued - c.newFiles) * 1000, QStringLiteral("ADD"));
    } else {
        master->setNewFiles(c.newFiles, c.newFiles * 1000);
    }
    master->setModFiles(c.modFiles, c.modFiles * 1000);
    for (qint64 i = 0; i < c.capacityErrors; ++i)
        master->addError(Pn::CapacityError, 1024);
    for (qint64 i = 0; i < c.otherErrors; ++i)
        master->addError(Pn::OtherError, 1024);
    return master;
}

// Flags of a row: m maintenance, o account full, p paused, d deleting, a adding, r restoring,
// x disconnected, n not present, e excluded, s scheduled, c scanning, w first scan due.
void applyFlags(pnMountPointItem *row, const QString &flags)
{
    const auto has = [&](char flag) { return flags.contains(QLatin1Char(flag)); };
    row->setConnected(!has('x'));
    row->setPaused(has('p'));
    row->setUseSchedule(has('s'));
    row->setStatusMark(has('o') ? 13 : 2);
    row->setDeleting(has('d'));
    row->setAdding(has('a'));
    row->setRestoring(has('r'));
    row->setAdding(has('a'));
    row->setPresent(!has('n'));
    row->setExcluded(has('e'));
    row->setScanning(has('c'));
    row->setWaitingForFirstScan(has('w'));
    row->setMaintenance(has('m'));
}

// A row of its own over a master, without a list.
struct Row
{
    Row(const QString &flags, const Counters &counters, const QString &name = QStringLiteral("Docs"))
        : master(makeMaster(name, QStringLiteral("/home/u/") + name, counters)),
          item(std::make_unique<pnMountPointItem>(master.get(), true, false, false))
    {
        applyFlags(item.get(), flags);
    }
    std::unique_ptr<PManagedMountpoint> master;
    std::unique_ptr<pnMountPointItem> item;
};

// "dx,dy html" of each block, relative to the row's corner.
QStringList blocksOf(const pnFolderDelegate::RowLayout &layout, const QPoint &corner)
{
    QStringList out;
    for (const Block &block : layout.blocks)
        out << QStringLiteral("%1,%2 %3").arg(block.at.x() - corner.x()).arg(block.at.y() - corner.y()).arg(block.html);
    return out;
}

QString dateText(const QDateTime &when)
{
    return when.toString(QStringLiteral("MMM d - hh:mm"));
}

QString nameBlock(const QString &html) { return QStringLiteral("50,0 <span style=\"color:black; font-weight:bold;\">%1</span>").arg(html); }
QString statusBlock(const QString &text) { return QStringLiteral("50,17 <span style=\"color:#666666; font-size: 11px;\">%1</span>").arg(text); }
QString figureBlock(int x, const QString &text)
{
    return QStringLiteral("%1,5 <span style=\"color:#000000; font-size: 16px;\">%2</span>").arg(x).arg(text);
}

QMimeData *urlsOf(const QList<QUrl> &urls)
{
    auto *mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

// Drags `mime` onto the view as the window system would: enter, then drop; whether the enter
// was taken.
bool dragAndDrop(pnFolderView &view, QMimeData *mime, bool drop = true)
{
    const QPoint at(20, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    if (drop) {
        QDropEvent dropped(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view.viewport(), &dropped);
    }
    return enter.isAccepted();
}

const QDateTime kNextBackup(QDate(2024, 3, 5), QTime(14, 7));
constexpr qint64 kLastCompleted = 1700000000;

}

Q_DECLARE_METATYPE(Counters)

class FolderViewTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void dropsBecomeFolders_data();
    void dropsBecomeFolders();
    void dragWithoutUrlsIsRefused();
    void doubleClickOnlyReportsItself();
    void statusLineOfEveryState_data();
    void statusLineOfEveryState();
    void errorLineCountsEachErrorOnce_data();
    void errorLineCountsEachErrorOnce();
    void rowsAreLaidOutIntoBlocks_data();
    void rowsAreLaidOutIntoBlocks();
    void emptyRowShowsTheCentredHint();
    void sizeFollowsTheView();
    void paintedRowIsFilledOnlyWhenSelected();
    void screenshots();

private:
    QString folder(const QString &name) const { return m_tree.path() + QLatin1Char('/') + name; }
    // A folder on disk and its master, which the broker announces to `model` (and to every
    // other list alive); its row there.
    pnMountPointItem *addRow(pnMountPointModel &model, const QString &name, const Counters &counters);

    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto folder view XXXXXX")};
    QTranslator m_english;
    std::vector<std::unique_ptr<PManagedMountpoint>> m_masters;
};

void FolderViewTest::initTestCase()
{
    QVERIFY(m_tree.isValid());
    // The database records the program's version.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    QVERIFY(testApplicationState());
    setDisplayLocale(QLocale::c());
    Q_INIT_RESOURCE(peltonest_lang);
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
    QVERIFY(QDir().mkpath(folder(QStringLiteral("data/db"))));
    PNDAO::setDataFolder(folder(QStringLiteral("data")));
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
}

void FolderViewTest::cleanupTestCase()
{
    m_masters.clear();
}

pnMountPointItem *FolderViewTest::addRow(pnMountPointModel &model, const QString &name, const Counters &counters)
{
    if (!QDir().mkpath(folder(name)))
        return nullptr;
    m_masters.push_back(makeMaster(name, folder(name), counters));
    const PManagedMountpoint *master = m_masters.back().get();
    pnMountPointItem *row = nullptr;
    // The copy shows its master's counters once its sync answer came.
    const bool synced = QTest::qWaitFor([&] {
        for (int i = 0; i < model.folderCount() && !row; ++i) {
            if (model.itemAt(i)->name() == name)
                row = model.itemAt(i);
        }
        return row && row->managedMountpoint() && row->managedMountpoint()->state() == master->state()
            && row->totalFiles() == master->files() && row->errorCount() == master->errorCount();
    });
    return synced ? row : nullptr;
}

void FolderViewTest::dropsBecomeFolders_data()
{
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<QStringList>("dropped");
    const QString dir = m_tree.path() + QStringLiteral("/dropped dir");
    const QString file = m_tree.path() + QStringLiteral("/dropped file.txt");
    QDir().mkpath(dir);
    QFile(file).open(QIODevice::WriteOnly);
    const QString dirUrl = QUrl::fromLocalFile(dir).toString();
    // Would catch the eight-character cut of "file:///", which leaves a relative path here.
    QTest::newRow("local folder") << QStringList{dirUrl} << QStringList{dir};
    QTest::newRow("trailing slash") << QStringList{dirUrl + QLatin1Char('/')} << QStringList{dir};
    QTest::newRow("localhost") << QStringList{QStringLiteral("file://localhost") + QUrl::fromLocalFile(dir).path(QUrl::FullyEncoded)}
                               << QStringList{dir};
    QTest::newRow("a file") << QStringList{QUrl::fromLocalFile(file).toString()} << QStringList{};
    QTest::newRow("a missing path") << QStringList{QUrl::fromLocalFile(dir + QStringLiteral(" gone")).toString()}
                                    << QStringList{};
    QTest::newRow("a share by host") << QStringList{"file://server/share/dir"} << QStringList{"//server/share/dir"};
    QTest::newRow("another scheme") << QStringList{"smb://server/share/dir", "https://example.com/x"} << QStringList{};
    QTest::newRow("a folder among others") << QStringList{QUrl::fromLocalFile(file).toString(), dirUrl}
                                           << QStringList{dir};
}

// Faults caught: every local drop refused (a path cut by length), a file or a missing folder
// offered to the list, another scheme taken for a share, a folder reported twice.
void FolderViewTest::dropsBecomeFolders()
{
    QFETCH(QStringList, urls);
    QFETCH(QStringList, dropped);
    pnFolderView view;
    QSignalSpy paths(&view, &pnFolderView::pathDropped);
    QList<QUrl> list;
    for (const QString &url : urls)
        list << QUrl(url);
    std::unique_ptr<QMimeData> mime(urlsOf(list));
    QVERIFY(dragAndDrop(view, mime.get()));
    QStringList got;
    for (const QList<QVariant> &signal : paths)
        got << signal.first().toString();
    QCOMPARE(got, dropped);
}

// Fault caught: a text or image drag accepted, so that dropping it looks as if it worked.
void FolderViewTest::dragWithoutUrlsIsRefused()
{
    pnFolderView view;
    QSignalSpy paths(&view, &pnFolderView::pathDropped);
    QMimeData text;
    text.setText(QStringLiteral("/home/u/Docs"));
    QVERIFY(!dragAndDrop(view, &text));
    QMimeData empty;
    empty.setData(QStringLiteral("text/uri-list"), QByteArray());
    QVERIFY(!dragAndDrop(view, &empty));
    QCOMPARE(paths.count(), 0);
}

// Fault caught: the list view's own double click (editing, activation) run beside ours.
void FolderViewTest::doubleClickOnlyReportsItself()
{
    pnMountPointModel model;
    pnFolderView view;
    pnFolderDelegate delegate(&view);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(400, 200);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy manual(&view, &pnFolderView::doubleClickedManually);
    QSignalSpy doubled(&view, &QAbstractItemView::doubleClicked);
    QSignalSpy activated(&view, &QAbstractItemView::activated);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(30, 20));
    QCOMPARE(manual.count(), 1);
    QCOMPARE(doubled.count(), 0);
    QCOMPARE(activated.count(), 0);
}

void FolderViewTest::statusLineOfEveryState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<Counters>("counters");
    QTest::addColumn<QString>("text");

    Counters none;
    Counters one;
    one.files = 1;
    one.bytes = 2048;
    Counters many;
    many.files = 5;
    many.bytes = 3 * 1048576;
    const auto waiting = [](qint64 newFiles, qint64 modFiles) {
        Counters c;
        c.files = 7;
        c.newFiles = newFiles;
        c.modFiles = modFiles;
        return c;
    };
    Counters uncounted;
    uncounted.files = -1;

    QTest::newRow("adding") << int(State::Adding) << none << "Adding...";
    QTest::newRow("initializing") << int(State::Initializing) << none << "Initializing...";
    QTest::newRow("scanning") << int(State::Scanning) << none << "Scanning...";
    QTest::newRow("uploading new") << int(State::Uploading) << waiting(3, 0) << "Uploading... 3 new files remaining";
    QTest::newRow("uploading one new") << int(State::Uploading) << waiting(1, 0) << "Uploading... 1 new file remaining";
    QTest::newRow("uploading both") << int(State::Uploading) << waiting(1, 2)
                                    << "Uploading... 1 new file and 2 modified files remaining";
    QTest::newRow("uploading modified") << int(State::Uploading) << waiting(0, 1) << "Uploading... 1 modified file remaining";
    QTest::newRow("disconnected") << int(State::Disconnected) << one
                                  << "Disconnected... Status at last update: 2.00 KB in 1 file";
    QTest::newRow("not found") << int(State::NotFound) << none << "Not found";
    QTest::newRow("paused, empty") << int(State::Paused) << none << "Paused...";
    QTest::newRow("paused, uncounted") << int(State::Paused) << uncounted << "Paused...";
    QTest::newRow("paused") << int(State::Paused) << many << " Paused... Status at last update: 3.00 MB in 5 files ";
    QTest::newRow("up to date") << int(State::UpToDate) << many << " 3.00 MB in 5 files ";
    QTest::newRow("updated") << int(State::Updated) << one << "2.00 KB in 1 file";
    QTest::newRow("deleting") << int(State::Deleting) << none << "Deleting...";
    QTest::newRow("overflowing") << int(State::Overflowing) << none << "Not enough storage space to complete backup";
    QTest::newRow("first scan due") << int(State::WaitingForFirstScan) << none << "Waiting for first scan...";
    QTest::newRow("incomplete") << int(State::Incomplete) << waiting(0, 0) << "Incomplete : 7 files found";
    QTest::newRow("incomplete, one waiting") << int(State::Incomplete) << waiting(1, 0)
                                             << "Incomplete : 7 files found and 1 file waiting to upload";
    QTest::newRow("incomplete, waiting") << int(State::Incomplete) << waiting(2, 1)
                                         << "Incomplete : 7 files found and 3 files waiting to upload";
    QTest::newRow("restoring") << int(State::Restoring) << none << "Restoring on server...";
    QTest::newRow("any other") << int(State::Excluded) << none << "Unknown error. Please restart the program";
}

// Faults caught: a singular where a plural belongs (and back), the arguments of "%2 in %1"
// swapped, the blanks around the paused and up-to-date lines trimmed, a dotted key shown
// instead of its English text.
void FolderViewTest::statusLineOfEveryState()
{
    QFETCH(int, state);
    QFETCH(Counters, counters);
    QFETCH(QString, text);
    Row row(QString(), counters);
    QCOMPARE(pnFolderDelegate::statusText(row.item.get(), State(state)), text);
}

void FolderViewTest::errorLineCountsEachErrorOnce_data()
{
    QTest::addColumn<int>("capacity");
    QTest::addColumn<int>("other");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << 0 << 0 << "";
    // The English catalogue drops the "1" of "1 of those files".
    QTest::newRow("one, account full") << 1 << 0 << "( 1.00 KB in of those files could not be backed up as your account is full )";
    QTest::newRow("account full") << 3 << 0 << "( 3.00 KB in 3 of those files could not be backed up as your account is full )";
    QTest::newRow("one other") << 0 << 1 << "(1.00 KB in 1 file could not be backed up due to errors )";
    QTest::newRow("others") << 0 << 2 << "(2.00 KB in 2 files could not be backed up due to errors )";
    // Would catch the capacity errors counted twice: "4.00 KB in 4 files".
    QTest::newRow("both kinds") << 1 << 2 << "(3.00 KB in 3 files could not be backed up due to errors )";
}

// Faults caught: the account-full form that never shows (errors of all kinds include the
// capacity errors), capacity errors counted twice in the error form.
void FolderViewTest::errorLineCountsEachErrorOnce()
{
    QFETCH(int, capacity);
    QFETCH(int, other);
    QFETCH(QString, text);
    Counters counters;
    counters.capacityErrors = capacity;
    counters.otherErrors = other;
    Row row(QString(), counters);
    QCOMPARE(pnFolderDelegate::notBackedUpText(row.item.get()), text);
}

void FolderViewTest::rowsAreLaidOutIntoBlocks_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<Counters>("counters");
    QTest::addColumn<int>("viewWidth"); // 0: no view
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("blocks");

    Counters quiet;
    quiet.files = 2;
    quiet.bytes = 4096;
    Counters uploading = quiet;
    uploading.newFiles = 3;
    uploading.queued = 4;
    Counters cycleOver = quiet;
    cycleOver.newFiles = 2; // nothing queued in this cycle: R is 0
    Counters completed = quiet;
    completed.lastCompleted = kLastCompleted;
    Counters failing = quiet;
    failing.otherErrors = 2;
    const QString upToDate = statusBlock(QStringLiteral(" 4.00 KB in 2 files "));
    const QString schedule = QStringLiteral("<div><span style=\"color:#000000; font-size: 14px;\">%1</span><br />"
                                            "<span style=\"color:#000000; font-size: 12px;\">%2</span></div>");

    QTest::newRow("uploading, 600 pixels") << "" << uploading << 600 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("Uploading... 3 new files remaining"), figureBlock(500, "25.00 %")};
    QTest::newRow("uploading, no view") << "" << uploading << 0 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("Uploading... 3 new files remaining"), figureBlock(362, "25.00 %")};
    QTest::newRow("uploading, nothing queued this cycle") << "" << cycleOver << 600 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("Uploading... 2 new files remaining"), figureBlock(500, "0.00 %")};
    QTest::newRow("up to date") << "" << quiet << 600 << "Docs"
        << QStringList{nameBlock("Docs"), upToDate, figureBlock(500, "Up to date")};
    QTest::newRow("first scan due, 600 pixels") << "sw" << quiet << 600 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("Waiting for first scan..."),
                       QStringLiteral("350,2 <div><br /><span style=\"color:#000000; font-size: 12px;\">Next backup at %1"
                                      "</span><span style=\"color:#000000; font-size: 12px;\">&nbsp;</span></div>")
                           .arg(dateText(kNextBackup))};
    QTest::newRow("updated, no view") << "s" << completed << 0 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("4.00 KB in 2 files"),
                       QStringLiteral("212,2 ") + schedule.arg(QStringLiteral("Updated as of ")
                                                                   + dateText(QDateTime::fromSecsSinceEpoch(kLastCompleted)),
                                                               QStringLiteral("Next backup at ") + dateText(kNextBackup))};
    QTest::newRow("incomplete, 600 pixels") << "s" << quiet << 600 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock("Incomplete : 2 files found"),
                       QStringLiteral("350,2 ") + schedule.arg(QStringLiteral("Incomplete"),
                                                               QStringLiteral("Next backup at ") + dateText(kNextBackup))};
    QTest::newRow("errors add the red line") << "" << failing << 600 << "Docs"
        << QStringList{nameBlock("Docs"), upToDate,
                       "53,30 <span style=\"color:#C73F17; font-size: 11px;\">(2.00 KB in 2 files could not be backed "
                       "up due to errors )</span>",
                       figureBlock(500, "Up to date")};
    // Would catch a row that goes on to the error line and the figures after these two.
    QTest::newRow("excluded ends after the status") << "e" << failing << 600 << "Docs"
        << QStringList{nameBlock("Docs"), "50,17 <span style=\"color:#ff0000; font-size: 11px;\">Warning: An exclusion "
                                          "is blocking backup of this folder.</span>"};
    QTest::newRow("maintenance ends after the status") << "m" << failing << 600 << "Docs"
        << QStringList{nameBlock("Docs"), "50,17 <span style=\"color:#717171; font-size: 11px;\">Waiting for "
                                          "maintanance to complete...</span>"};
    QTest::newRow("paused shows no figure") << "p" << quiet << 600 << "Docs"
        << QStringList{nameBlock("Docs"), statusBlock(" Paused... Status at last update: 4.00 KB in 2 files ")};
    // Would catch a name taken as markup: a folder named after a tag hides its own name.
    QTest::newRow("the name is escaped") << "x" << quiet << 600 << "<b>Tom & Jerry</b>"
        << QStringList{nameBlock("&lt;b&gt;Tom &amp; Jerry&lt;/b&gt;"),
                       statusBlock("Disconnected... Status at last update: 4.00 KB in 2 files")};
}

// Faults caught: the right-hand blocks placed from the row instead of the view (or the
// view's left edge forgotten), the block of one state shown for another, the error line
// missing or shown over an excluded row, markup taken from a folder's name.
void FolderViewTest::rowsAreLaidOutIntoBlocks()
{
    QFETCH(QString, flags);
    QFETCH(Counters, counters);
    QFETCH(int, viewWidth);
    QFETCH(QString, name);
    QFETCH(QStringList, blocks);
    Row row(flags, counters, name);
    row.item->setNextBackup(kNextBackup);
    const QRect rect(7, 100, 560, 50);
    const QSize view = viewWidth ? QSize(viewWidth, 400) : QSize();
    const pnFolderDelegate::RowLayout layout = pnFolderDelegate::layoutRow(row.item.get(), rect, false, view);
    QCOMPARE(blocksOf(layout, rect.topLeft()), blocks);
    QCOMPARE(layout.icon, QRect(17, 106, 32, 32));
    QVERIFY(!layout.fill.isValid());
    QCOMPARE(pnFolderDelegate::layoutRow(row.item.get(), rect, true, view).fill, QColor(0xe1, 0xe1, 0xe1));
}

// Faults caught: the hint placed from the row (which is 50 pixels high) instead of the view,
// the empty row filled or given an icon when it is selected.
void FolderViewTest::emptyRowShowsTheCentredHint()
{
    const QRect rect(7, 0, 560, 50);
    const QString hint = QStringLiteral(
        "<div style=\"font-size: 17px;width:300pxcolor:#666666;\"><div align=\"center\" style=\"font-size: 17px;"
        "color:#666666;\">Drag folders into this area</div><div align=\"center\" style=\"font-size: 17px;"
        "color:#666666;\">or click &quot;Add Folder&quot; below</div><div align=\"center\" style=\"font-size: 17px;"
        "color:#666666;\">to back up your files</div></div>");
    for (const bool selected : {false, true}) {
        const auto withView = pnFolderDelegate::layoutRow(nullptr, rect, selected, QSize(600, 401));
        QCOMPARE(blocksOf(withView, rect.topLeft()), QStringList{QStringLiteral("150,150 ") + hint});
        QVERIFY(!withView.fill.isValid());
        QVERIFY(withView.icon.isNull());
        const auto alone = pnFolderDelegate::layoutRow(nullptr, rect, selected, QSize());
        QCOMPARE(blocksOf(alone, rect.topLeft()), QStringList{QStringLiteral("150,100 ") + hint});
        QVERIFY(!alone.fill.isValid());
    }
}

void FolderViewTest::sizeFollowsTheView()
{
    QWidget view;
    view.resize(600, 300);
    pnFolderDelegate delegate(&view);
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(560, 50));
    view.resize(745, 300);
    QCOMPARE(delegate.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(705, 50));
    pnFolderDelegate alone;
    QCOMPARE(alone.sizeHint(QStyleOptionViewItem(), QModelIndex()), QSize(60, 50));
}

// Faults caught: the selection drawn by the style instead of the row's own fill (or not at
// all), the empty row filled, a drop hint that is not drawn.
void FolderViewTest::paintedRowIsFilledOnlyWhenSelected()
{
    const QColor fill(0xe1, 0xe1, 0xe1);
    const auto paintRow = [](const QAbstractItemModel *model, int row, bool selected) {
        pnFolderDelegate delegate;
        QImage image(300, 300, QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 260, 50);
        option.state = selected ? QStyle::State_Selected : QStyle::State_None;
        delegate.paint(&painter, option, model->index(row, 0));
        return image;
    };
    // Pixels of `colour` in the first `rows` lines.
    const auto countOf = [](const QImage &image, QColor colour, int rows) {
        int n = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == colour;
        return n;
    };
    pnMountPointModel model;
    QCOMPARE(model.folderCount(), 0);
    const QImage empty = paintRow(&model, 0, true);
    // The hint lies below the row (at 100 pixels without a view); the row itself stays white.
    QCOMPARE(countOf(empty, Qt::white, 50), 300 * 50);
    QVERIFY2(countOf(empty, Qt::white, 300) < 300 * 300, "the drop hint is not drawn");

    Counters counters;
    counters.files = 3;
    QVERIFY(addRow(model, QStringLiteral("Painted"), counters));
    const QImage selected = paintRow(&model, 0, true);
    QCOMPARE(selected.pixelColor(3, 3), fill);
    QCOMPARE(selected.pixelColor(259, 49), fill);
    QCOMPARE(selected.pixelColor(3, 51), QColor(Qt::white));
    const QImage plain = paintRow(&model, 0, false);
    QCOMPARE(plain.pixelColor(3, 3), QColor(Qt::white));
    // The folder's picture at (10, 6).
    QVERIFY(plain.pixelColor(26, 24) != QColor(Qt::white));
}

// One row of every state in a list of the main window's width, and the empty list.
void FolderViewTest::screenshots()
{
    pnMountPointModel model;
    model.ConnectedHTTP();
    pnFolderView view;
    pnFolderDelegate delegate(&view);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(745, 550);
    view.show();
    QVERIFY(saveScreenshot(&view, QStringLiteral("folderview-empty")));

    struct Scene
    {
        const char *name;
        QString flags;
        Counters counters;
    };
    Counters quiet;
    quiet.files = 1250;
    quiet.bytes = 734003200;
    Counters uploading = quiet;
    uploading.newFiles = 40;
    uploading.modFiles = 2;
    uploading.queued = 160;
    Counters completed = quiet;
    completed.lastCompleted = kLastCompleted;
    Counters failing = quiet;
    failing.otherErrors = 3;
    Counters full = quiet;
    full.capacityErrors = 12;
    Counters fresh;
    fresh.state = Pn::MountpointReady;
    const QList<Scene> scenes{
        {"Adding", "a", quiet},
        {"Initializing", "", fresh},
        {"Scanning", "c", quiet},
        {"Uploading", "", uploading},
        {"Disconnected", "x", quiet},
        {"Not found", "n", quiet},
        {"Paused", "p", quiet},
        {"Up to date", "", quiet},
        {"Up to date with errors", "", failing},
        {"Updated", "s", completed},
        {"Deleting", "d", quiet},
        {"Account full", "o", full},
        {"Waiting for first scan", "sw", quiet},
        {"Incomplete", "s", quiet},
        {"Restoring", "r", quiet},
        {"Excluded", "e", quiet},
        {"Maintenance", "m", quiet},
    };
    for (const Scene &scene : scenes) {
        pnMountPointItem *row = addRow(model, QString::fromLatin1(scene.name), scene.counters);
        QVERIFY2(row, scene.name);
        applyFlags(row, scene.flags);
        row->setNextBackup(kNextBackup);
        // The presence watcher has the last word on a folder's presence.
        if (scene.flags.contains(QLatin1Char('n')))
            QVERIFY(QDir(folder(QString::fromLatin1(scene.name))).removeRecursively());
    }
    QTRY_COMPARE(model.itemAt(5)->state(), State::NotFound);
    view.resize(745, 50 * scenes.size() + 10);
    view.setCurrentIndex(model.index(3, 0));
    QVERIFY(saveScreenshot(&view, QStringLiteral("folderview-states")));
}

QTEST_MAIN(FolderViewTest)
#include "folderview.moc"
