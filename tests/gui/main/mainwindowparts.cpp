// The small parts the main window is built of, each on its own: the transfer delegates drawn
// through a style that records what it is asked to draw, the file table's row height, the
// crumbs of the path bar and the double-click label, the file table proxy over a remote tree
// with a deleted file, revisions and a search, the page buttons' group, and the network-error
// slots of the restore listing and of the search (against a server that hangs up).
#include "downloadqueueparseritem.h"
#include "pbreadcrumb.h"
#include "pdoubleclicklabel.h"
#include "pndownloaditemdelegate.h"
#include "pnmainwbutton.h"
#include "pnmainwbuttonmanager.h"
#include "pnmodelfilterproxy.h"
#include "pntableviewdelegate.h"
#include "pnuploaditemdelegate.h"
#include "searchresultparser.h"
#include "transferprogressbar.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdownloadguimodel.h"
#include "puploadmodel.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "listingfixture.h"
#include "pnfile.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "plog.h"

#include <QApplication>
#include <QBrush>
#include <QFileInfo>
#include <QImage>
#include <QItemDelegate>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleOptionProgressBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextDocument>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>

// What the delegates asked the application's style to draw: "bar P% (P, 0..100)" for a
// progress bar, "cell" for a standard item.
class RecordingStyle : public QProxyStyle
{
public:
    // The base is the built-in Fusion style, so what gets painted does not hang on the platform's
    // default style.
    RecordingStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    // Notes the request first and then passes it to the base style, so painting still happens in
    // full. Controls other than progress bars and item cells go through unrecorded.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_ProgressBar) {
            const auto *bar = qstyleoption_cast<const QStyleOptionProgressBar *>(option);
            // The tail is a list of deviations: " widget" when a widget was passed, " text?" when
            // the text is hidden or not centred, " rect?" when the bar is not at expectedRect. A
            // bar drawn as wanted adds none of them, so comparing with "bar 37% (37, 0..100)"
            // checks all of this in one string.
            drawn << QStringLiteral("bar %1 (%2, %3..%4)%5%6%7")
                         .arg(bar->text)
                         .arg(bar->progress)
                         .arg(bar->minimum)
                         .arg(bar->maximum)
                         .arg(widget ? QStringLiteral(" widget") : QString())
                         .arg(bar->textVisible && bar->textAlignment == Qt::AlignCenter ? QString() : QStringLiteral(" text?"))
                         .arg(bar->rect == expectedRect ? QString() : QStringLiteral(" rect?"));
        } else if (element == CE_ItemViewItem) {
            drawn << QStringLiteral("cell");
        }
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    // Mutable because drawControl() is const in QStyle. The list grows with each recorded call
    // until paintCell() clears it.
    mutable QStringList drawn;
    // Has to be set before painting, since drawControl() compares against it while it records.
    QRect expectedRect;
};

namespace {

// Size and progress are set by hand, so the fraction comes from the test data and not from a file
// on disk: 379 of 1000 gives the 37.9 % case.
PNFLq uploadRow(const QString &name, qint64 size, qint64 done)
{
    PNFLq row(QStringLiteral("ADD"), PNFL(QFileInfo(QStringLiteral("/home/u/") + name)));
    row.setSize(size);
    row.setProgress(done);
    return row;
}

// The download counterpart of uploadRow(). Here the finished part goes in as the local size, not
// as a progress value.
PDLq downloadRow(const QString &name, qint64 size, qint64 done)
{
    PDLq record(PDownload::UserDownload, QStringLiteral("/demo/PC/Docs/") + name, QStringLiteral("/restore/") + name,
                QLatin1Char('/') + name, QStringLiteral("00112233445566778899aabbccddeeff"), 1, 1600000000, 0, size);
    record.setRevision(1);
    record.setQueueId(QStringLiteral("q1"));
    record.setLocalSize(done);
    return record;
}

// A server that takes each connection and hangs up at once: every request to it fails.
class HangUpServer : public QTcpServer
{
public:
    HangUpServer()
    {
        // The lambda runs from the event loop, so a client only sees the hang-up while events are
        // being processed, as they are during QSignalSpy::wait().
        connect(this, &QTcpServer::newConnection, this, [this] {
            // One signal may stand for several waiting connections, so the loop drains them until
            // nextPendingConnection() returns null.
            while (QTcpSocket *socket = nextPendingConnection()) {
                // abort() closes at once without flushing anything, so the client gets no HTTP
                // answer at all.
                socket->abort();
                socket->deleteLater();
            }
        });
    }
};

// Counts the captured lines that hold the text anywhere, not just at the start, and with case
// respected. A line with something in front of the text therefore counts too, while "networkerror"
// and "NETWORKERROR" are counted apart.
int linesStartingWith(const plog::Capture &capture, const QString &prefix)
{
    int count = 0;
    for (const QString &line : capture.lines())
        count += line.contains(prefix) ? 1 : 0;
    return count;
}

// Builds one file element whose current revision has the number given in revisions. The older ones
// run from 1 to revisions - 1, so 3 gives a current revision 3 plus 1 and 2 in the list, and 1
// leaves the revisions element out. The name goes in unescaped and must hold no XML special
// characters.
QByteArray fileXml(const QString &name, bool deleted, int revisions)
{
    QByteArray revs;
    for (int n = 1; n < revisions; ++n) {
        revs += "<revision><number>" + QByteArray::number(n) + "</number><state>COMPLETED</state><mime>text/plain</mime>"
                "<size>100</size><created>2014-06-01-T08:00:00Z</created><modified>2014-06-02-T08:00:00Z</modified>"
                "<md5>0123456789abcdef0123456789abcdef</md5><updated>2014-06-02-T08:00:00Z</updated></revision>";
    }
    return "<file name=\"" + name.toUtf8() + "\"" + (deleted ? " deleted=\"true\"" : "") + "><abspath>/anna/PC/Docs</abspath>"
           "<path>/anna/PC/Docs/" + name.toUtf8() + "</path><currentRevision><number>" + QByteArray::number(revisions)
           + "</number><state>COMPLETED</state><mime>text/plain</mime><size>2048</size><created>2014-06-01-T08:00:00Z"
             "</created><modified>2014-06-17-T18:55:52Z</modified><md5>0123456789abcdef0123456789abcdef</md5>"
             "<updated>2014-06-20-T10:30:00Z</updated></currentRevision>"
           + (revs.isEmpty() ? QByteArray() : "<revisions>" + revs + "</revisions>") + "</file>";
}

}

// Qt Test runs the private slots in the order they are declared, and a slot ending in _data feeds
// the one of the same name. The style and the tree are made once in initTestCase() and shared, so
// a test must leave the tree as it found it. The network test changes the shared settings and is
// kept last.
class MainWindowPartsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void percentOfAFraction_data();
    void percentOfAFraction();
    void uploadRowsAllHaveABar_data();
    void uploadRowsAllHaveABar();
    void downloadRowsHaveABarOnlyWhileActive_data();
    void downloadRowsHaveABarOnlyWhileActive();
    void fileTableRowsAre40High();

    void crumbTexts_data();
    void crumbTexts();
    void markupInANameShowsAsText();
    void firstCrumbIsAlwaysBold();
    void searchCrumbHasNoTrailingBlank();
    void linkClickedOncePerClickWhateverTheTarget();
    void doubleClickLabelReportsDoubleClicksOnly();

    void proxyColumnsByKind_data();
    void proxyColumnsByKind();
    void proxyCellsByKind();
    void proxyFlags();

    void pageButtonsStayExclusive();
    void networkErrorSlotsWriteOneLinePerError();

private:
    void paintCell(QAbstractItemDelegate *delegate, const QModelIndex &index);

    // Owned by QApplication once it is installed; kept here to set the expected rectangle and read
    // the record.
    RecordingStyle *m_style = nullptr;
    std::unique_ptr<treeModel> m_tree;
    // Points at a node inside m_tree, so it must not be used after the tree is reset.
    treeItem *m_docs = nullptr;
};

// A failing check in here keeps Qt Test from running any of the test slots, so the later tests may
// rely on everything verified below.
void MainWindowPartsTest::initTestCase()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    testApplicationState();
    plog::setLevel(plog::Level::Trace);
    // The same user name as in the listings below, whose paths start with /anna.
    PNSettings::instance()->setUname(QStringLiteral("anna"));
    m_style = new RecordingStyle;
    // QApplication takes ownership of the style, so nothing here deletes it.
    QApplication::setStyle(m_style);

    // A device with a folder of a live file with two revisions and a deleted file, and a
    // search set.
    m_tree = std::make_unique<treeModel>(parseListing(
        "<user><username>anna</username><devices><device><name>PC</name><type>WORKSTATION</type></device>"
        "</devices></user>"));
    // The device is the root's second child; the null check ends the set-up if the tree is ever
    // laid out otherwise.
    treeItem *pc = m_tree->rootItem()->child(1);
    QVERIFY(pc);
    // The tree is filled from the top down, because a node exists only after its parent's listing
    // has been applied: first the device, then Docs, then the file. Each call takes the node
    // together with its own index.
    QVERIFY(m_tree->applyListing(pc, m_tree->indexOf(pc),
                                 parseListing("<folder name=\"PC\"><folders><folder name=\"Docs\"/></folders><files/></folder>")));
    m_docs = pc->child(0);
    QVERIFY(m_docs);
    QVERIFY(m_tree->applyListing(m_docs, m_tree->indexOf(m_docs),
                                 parseListing("<folder name=\"Docs\"><folders/><files>" + fileXml("live.txt", false, 3)
                                              + fileXml("gone.txt", true, 1) + "</files></folder>")));
    // Looked up by name, so the set-up does not depend on how the tree orders the files.
    treeItem *live = nullptr;
    for (treeItem *child : m_docs->children()) {
        if (child->name() == QLatin1String("live.txt"))
            live = child;
    }
    QVERIFY(live);
    // The file's own listing is applied on top of the folder's. The check that follows makes sure
    // there are revision rows, which proxyFlags() needs.
    QVERIFY(m_tree->applyListing(live, m_tree->indexOf(live), parseListing(fileXml("live.txt", false, 3))));
    QVERIFY(live->childCount() > 0);
    QXmlStreamReader reader(fileXml("found.txt", false, 1));
    // Moves the reader onto the file element before the PNFile is built from it; a new reader
    // stands before the start of the document.
    reader.readNextStartElement();
    QVERIFY(m_tree->addSearch({new PNFile(&reader)}, QStringLiteral("found")) >= 0);
}

void MainWindowPartsTest::cleanupTestCase()
{
    // Freed here, while the application object still exists, and not with the test object.
    m_tree.reset();
    // Carries out the deleteLater() calls still waiting, for all objects, since no event loop is
    // running at this point to do it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Paints one cell off screen and leaves the result in m_style->drawn. The option names no widget,
// so a " widget" mark in the record can only come from the delegate.
void MainWindowPartsTest::paintCell(QAbstractItemDelegate *delegate, const QModelIndex &index)
{
    QImage canvas(200, 20, QImage::Format_ARGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    QStyleOptionViewItem option;
    // Smaller than the 200 x 20 canvas and moved off its corner, so a bar drawn over the whole
    // canvas or from (0, 0) is recorded with " rect?".
    option.rect = QRect(3, 2, 150, 17);
    option.state = QStyle::State_Enabled;
    m_style->expectedRect = option.rect;
    // Cleared right before painting, so the record holds this one cell even when a test paints
    // several.
    m_style->drawn.clear();
    delegate->paint(&painter, option, index);
}

// Faults caught: a fraction rounded up ("38%"), NaN or a negative value reaching the bar, an
// overshoot cut to 100.
void MainWindowPartsTest::percentOfAFraction_data()
{
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("percent");
    // 0.379 * 100 is 37.9, which is cut to 37 and not rounded to 38.
    QTest::newRow("37.9 %") << 0.379 << 37;
    QTest::newRow("done") << 1.0 << 100;
    QTest::newRow("overshoot stays") << 1.5 << 150;
    QTest::newRow("negative") << -0.25 << 0;
    // Converting NaN or infinity to int is undefined in C++, so these two need an answer of their
    // own, which is 0.
    QTest::newRow("not a number") << std::nan("") << 0;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 0;
}

void MainWindowPartsTest::percentOfAFraction()
{
    QFETCH(double, fraction);
    QTEST(TransferProgressBar::percent(fraction), "percent");
}

void MainWindowPartsTest::uploadRowsAllHaveABar_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("done");
    QTest::addColumn<int>("action");
    QTest::addColumn<int>("column");
    QTest::addColumn<QStringList>("drawn");
    QTest::newRow("uploading, 37.9 %") << qint64(1000) << qint64(379) << int(PUpload::Uploading) << 2
                                       << QStringList{"bar 37% (37, 0..100)"};
    QTest::newRow("checksumming") << qint64(1000) << qint64(0) << int(PUpload::Checksumming) << 2
                                  << QStringList{"bar 0% (0, 0..100)"};
    // 0 of 0 bytes has no usable fraction, yet the row must still get its bar, at 0.
    QTest::newRow("empty file") << qint64(0) << qint64(0) << int(PUpload::Uploading) << 2
                                << QStringList{"bar 0% (0, 0..100)"};
    // The value goes past the bar's maximum: 1500 of 1000 is recorded as 150 while the range stays
    // 0..100.
    QTest::newRow("overshoot") << qint64(1000) << qint64(1500) << int(PUpload::Uploading) << 2
                               << QStringList{"bar 150% (150, 0..100)"};
    // The order in the list counts, because the bar has to be painted over the cell and not under
    // it.
    QTest::newRow("waiting: the cell, then the bar") << qint64(1000) << qint64(500) << int(PUpload::Queued) << 2
                                                     << QStringList{"cell", "bar 50% (50, 0..100)"};
    // The same kind of row as above, but column 1: the bar belongs to column 2 alone.
    QTest::newRow("other column") << qint64(1000) << qint64(500) << int(PUpload::Uploading) << 1
                                  << QStringList{"cell"};
}

// Faults caught: a waiting row without its bar, a bar in another column, the bar drawn with
// the view's widget or with its own rectangle.
void MainWindowPartsTest::uploadRowsAllHaveABar()
{
    QFETCH(qint64, size);
    QFETCH(qint64, done);
    QFETCH(int, action);
    QFETCH(int, column);
    PUpload::PUploadModel model;
    const PNFLq row = uploadRow(QStringLiteral("a.txt"), size, done);
    // The row goes into the model first and is then given its state by the update.
    model.addDownload(row);
    model.updatedUpload(row, PUpload::UploadFileAction(action));
    pnUploadItemDelegate delegate(nullptr, nullptr);
    QCOMPARE(delegate.parent(), nullptr);
    // The delegate gets the model through this call and not through its constructor, so it has to
    // come before painting.
    delegate.setModel(&model);
    paintCell(&delegate, model.index(0, column));
    QTEST(m_style->drawn, "drawn");
}

// The transfer is the same in all rows, 379 of 1000 bytes, so only the status decides between bar
// and cell.
void MainWindowPartsTest::downloadRowsHaveABarOnlyWhileActive_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QStringList>("drawn");
    QTest::newRow("confirming") << int(PDownload::DownloadConfirming) << QStringList{"bar 37% (37, 0..100)"};
    QTest::newRow("downloading") << int(PDownload::DownloadDownloading) << QStringList{"bar 37% (37, 0..100)"};
    QTest::newRow("queued") << int(PDownload::DownloadQueued) << QStringList{"cell"};
    QTest::newRow("completed") << int(PDownload::DownloadCompletedAction) << QStringList{"cell"};
    QTest::newRow("failed") << int(PDownload::DownloadFailed) << QStringList{"cell"};
}

// Faults caught: a queued row painted as a bar at 0 %, an active row without one.
void MainWindowPartsTest::downloadRowsHaveABarOnlyWhileActive()
{
    QFETCH(int, status);
    PDownload::PDownloadGuiModel model;
    const PDLq row = downloadRow(QStringLiteral("a.txt"), 1000, 379);
    model.addDownload(row);
    // A queued row is left just as addDownload() made it, so that case also covers the state a row
    // has before any update.
    if (status != PDownload::DownloadQueued)
        model.updateDownload(row, PDownload::DownloadFileAction(status));
    pnDownloadItemDelegate delegate(nullptr, nullptr);
    delegate.setModel(&model);
    paintCell(&delegate, model.index(0, 2));
    QTEST(m_style->drawn, "drawn");
    // The queued row's cell shows the model's own text; other columns never get a bar.
    paintCell(&delegate, model.index(0, 1));
    QCOMPARE(m_style->drawn, QStringList{"cell"});
    // A delegate that was never given its model paints the standard way.
    pnDownloadItemDelegate bare;
    // The index is the very one that gave a bar above for the active states, so the plain cell
    // here comes from the missing model alone.
    paintCell(&bare, model.index(0, 2));
    QCOMPARE(m_style->drawn, QStringList{"cell"});
}

// Fault caught: a row height that follows the content (an icon, two lines) or a width lost.
void MainWindowPartsTest::fileTableRowsAre40High()
{
    pnTableViewDelegate delegate;
    // Supplies the expected width: the delegate must return what a plain QItemDelegate gives for
    // the same option and index, with just the height replaced by 40.
    QItemDelegate base;
    QStyleOptionViewItem option;
    option.font = QApplication::font();
    // Icon size and font are fixed in the option, so both delegates measure the same content.
    option.decorationSize = QSize(30, 30);
    for (int row = 0; row < m_tree->rowCount(m_tree->indexOf(m_docs)); ++row) {
        const QModelIndex index = m_tree->index(row, 0, m_tree->indexOf(m_docs));
        QCOMPARE(delegate.sizeHint(option, index), QSize(base.sizeHint(option, index).width(), 40));
    }
}

// All forms end in a blank, and a "/" leads each crumb but the first. Linked crumbs are rich text,
// unlinked ones plain text.
void MainWindowPartsTest::crumbTexts_data()
{
    QTest::addColumn<bool>("first");
    QTest::addColumn<bool>("linked");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("format");
    QTest::newRow("linked first") << true << true << "<a href=\"#\" style=\"color:#0092b2;\">Docs</a> " << int(Qt::RichText);
    QTest::newRow("linked later")
        << false << true << "<span style=\"color:black\">/</span> <a href=\"#\" style=\"color:#0092b2;\">Docs</a> "
        << int(Qt::RichText);
    QTest::newRow("unlinked first") << true << false << "Docs " << int(Qt::PlainText);
    QTest::newRow("unlinked later") << false << false << "/ Docs " << int(Qt::PlainText);
}

// Faults caught: a leading "/" on the first crumb, a lost blank, a crumb that keeps its link
// after being unlinked.
void MainWindowPartsTest::crumbTexts()
{
    QFETCH(bool, first);
    QFETCH(bool, linked);
    PBreadCrumb crumb(first, QStringLiteral("Docs"));
    QCOMPARE(crumb.margin(), 0);
    QCOMPARE(crumb.indent(), 0);
    QVERIFY(!crumb.isLinked());
    // Linked first and then set to the wanted state, so the unlinked cases pass through the linked
    // one and show that the markup and the rich text format are taken back.
    crumb.setLinked(true);
    crumb.setLinked(linked);
    QTEST(crumb.text(), "text");
    QTEST(int(crumb.textFormat()), "format");
}

// The safe form: a folder named like markup is shown as its name, in both forms.
void MainWindowPartsTest::markupInANameShowsAsText()
{
    const QString name = QStringLiteral("<a href=\"x\">y</a> & <b>z</b>");
    PBreadCrumb crumb(false, name);
    crumb.setLinked(true);
    // The linked form is rich text, so its source cannot be compared with the name directly.
    // Rendering it and reading back the plain text gives what a user sees: "/ ", the name with its
    // brackets, and a blank.
    QTextDocument shown;
    shown.setHtml(crumb.text());
    QCOMPARE(shown.toPlainText(), QStringLiteral("/ ") + name + QLatin1Char(' '));
    QVERIFY(!crumb.text().contains(QStringLiteral("href=\"x\"")));
    crumb.setLinked(false);
    QCOMPARE(crumb.textFormat(), Qt::PlainText);
    // Plain text needs no escaping, so here the raw name must be in the text itself.
    QCOMPARE(crumb.text(), QStringLiteral("/ ") + name + QLatin1Char(' '));
}

// Faults caught: a first crumb that loses its weight when linked or asked to be plain, a
// later crumb that stays bold.
void MainWindowPartsTest::firstCrumbIsAlwaysBold()
{
    const QString bold = QStringLiteral("font-weight:bold;padding:0px;");
    const QString plain = QStringLiteral("padding:0px;");
    PBreadCrumb first(true, QStringLiteral("anna"));
    PBreadCrumb later(false, QStringLiteral("PC"));
    QCOMPARE(first.styleSheet(), bold);
    QCOMPARE(later.styleSheet(), plain);
    // Both link states are tried because the style sheet has to survive setLinked(). The first
    // crumb ignores setBold(false), while the later one follows setBold() both ways.
    for (bool linked : {true, false}) {
        first.setLinked(linked);
        QCOMPARE(first.styleSheet(), bold);
        first.setBold(false);
        QCOMPARE(first.styleSheet(), bold);
        later.setLinked(linked);
        later.setBold(true);
        QCOMPARE(later.styleSheet(), bold);
        QCOMPARE(later.text(), linked ? later.text() : QStringLiteral("/ PC "));
        later.setBold(false);
        QCOMPARE(later.styleSheet(), plain);
    }
}

void MainWindowPartsTest::searchCrumbHasNoTrailingBlank()
{
    PBreadCrumb crumb(false, QStringLiteral("PC"));
    // The search text is set before the crumb is marked as a search. It then takes the place of
    // the name "PC" in both text() and name(), and its brackets show as typed because the format
    // is plain text.
    crumb.setSearchText(QStringLiteral("<holiday>"));
    crumb.markSearch();
    QCOMPARE(crumb.text(), QStringLiteral("/ <holiday>"));
    QCOMPARE(crumb.textFormat(), Qt::PlainText);
    QCOMPARE(crumb.name(), QStringLiteral("<holiday>"));
    QVERIFY(crumb.isBold());
    QVERIFY(crumb.isSearch());
    QCOMPARE(crumb.styleSheet(), QStringLiteral("font-weight:bold;padding:0px;"));
}

// Faults caught: a click reported twice (both the label's signal and ours), or only for "#".
void MainWindowPartsTest::linkClickedOncePerClickWhateverTheTarget()
{
    QWidget bar;
    auto *crumb = new PBreadCrumb(true, QStringLiteral("anna"), &bar);
    crumb->setLinked(true);
    // Sized after linking, so the label fits the text it now shows.
    crumb->adjustSize();
    bar.resize(200, 40);
    bar.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bar));
    QSignalSpy clicked(crumb, &PBreadCrumb::linkClicked);
    // The point must lie on the link itself. A first crumb has no "/" in front, and margin and
    // indent are 0, so the link starts at the left edge and x = 6 falls inside it.
    QTest::mouseClick(crumb, Qt::LeftButton, Qt::NoModifier, QPoint(6, crumb->height() / 2));
    QCOMPARE(clicked.count(), 1);
    // The label's own signal with a foreign target, then the slot called with an empty one: each
    // must add one report, 1 + 1 + 1 = 3.
    emit crumb->linkActivated(QStringLiteral("https://elsewhere.example/"));
    crumb->linkActivatedSlot(QString());
    QCOMPARE(clicked.count(), 3);
}

void MainWindowPartsTest::doubleClickLabelReportsDoubleClicksOnly()
{
    PDoubleClickLabel label;
    label.setText(QStringLiteral("picture"));
    label.resize(100, 40);
    label.show();
    QVERIFY(QTest::qWaitForWindowExposed(&label));
    QSignalSpy doubled(&label, &PDoubleClickLabel::doubleClicked);
    // The single click goes first, while the spy is still empty, so a count of 0 shows it was not
    // taken for a double click.
    QTest::mouseClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(doubled.count(), 0);
    QTest::mouseDClick(&label, Qt::LeftButton, Qt::NoModifier, QPoint(20, 20));
    QCOMPARE(doubled.count(), 1);
}

void MainWindowPartsTest::proxyColumnsByKind_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QList<int>>("sourceColumns");
    QTest::addColumn<QStringList>("headers");
    // The position in the list is the proxy's column and the value the tree's: the file table's
    // column 3 shows source column 9.
    QTest::newRow("file table") << 2 << QList<int>{0, 2, 3, 9} << QStringList{"Name", "Size", "Modified", "Shared"};
    QTest::newRow("detail list") << 3 << QList<int>{0, 2, 3, 5} << QStringList{"Name", "Size", "Modified", ""};
    // Kinds other than 2 and 3 have no columns at all, so the loops over columns do not run and
    // the empty lists are compared as they are.
    QTest::newRow("kind 1") << 1 << QList<int>{} << QStringList{};
    QTest::newRow("kind 4") << 4 << QList<int>{} << QStringList{};
}

// Faults caught: the detail list showing its fifth source column, a kind without columns
// showing the model's, the tree's own headers coming through, alignment on the wrong side.
void MainWindowPartsTest::proxyColumnsByKind()
{
    QFETCH(int, kind);
    QFETCH(QList<int>, sourceColumns);
    pnModelFilterProxy proxy(kind, this);
    // The proxy does not become a child of the object passed in, which is why it can live on the
    // stack here.
    QCOMPARE(proxy.parent(), nullptr);
    proxy.setSourceModel(m_tree.get());
    QCOMPARE(proxy.filterRole(), 53);
    // Columns and rows are asked for below Docs, so the parent index has to be the proxy's own,
    // mapped from the tree's.
    const QModelIndex docs = proxy.mapFromSource(m_tree->indexOf(m_docs));
    QCOMPARE(proxy.columnCount(docs), sourceColumns.size());
    QStringList headers;
    QList<int> mapped;
    for (int column = 0; column < proxy.columnCount(docs); ++column) {
        headers << proxy.headerData(column, Qt::Horizontal).toString();
        // Only column 1, the size, is right-aligned. Headers carry the horizontal part alone,
        // while the cells below add vertical centring.
        QCOMPARE(proxy.headerData(column, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
                 int(column == 1 ? Qt::AlignRight : Qt::AlignLeft));
        QCOMPARE(proxy.headerData(column, Qt::Vertical), QVariant());
        const QModelIndex cell = proxy.index(0, column, docs);
        mapped << proxy.mapToSource(cell).column();
        QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(),
                 int((column == 1 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter));
    }
    QTEST(headers, "headers");
    QCOMPARE(mapped, sourceColumns);
    if (!sourceColumns.isEmpty()) {
        // Every row passes; the node behind a row is the tree's.
        QCOMPARE(proxy.rowCount(docs), m_tree->rowCount(m_tree->indexOf(m_docs)));
        // Proxy row 0 must lead to the tree's child 0, so the proxy may not reorder the rows.
        QCOMPARE(proxy.itemForIndex(proxy.index(0, 0, docs)), m_docs->child(0));
    }
    // An invalid index has no node behind it and gives null.
    QCOMPARE(proxy.itemForIndex(QModelIndex()), nullptr);
}

// Faults caught: grey text in the detail list, a deleted file in black, the Shared column
// without its width, the MD5 or icons showing in the detail list.
void MainWindowPartsTest::proxyCellsByKind()
{
    pnModelFilterProxy table(2);
    pnModelFilterProxy detail(3);
    table.setSourceModel(m_tree.get());
    detail.setSourceModel(m_tree.get());
    // An index is valid only with the model that made it, so each proxy needs its own one for
    // Docs.
    const QModelIndex tableDocs = table.mapFromSource(m_tree->indexOf(m_docs));
    const QModelIndex detailDocs = detail.mapFromSource(m_tree->indexOf(m_docs));
    int deletedRow = -1;
    int liveRow = -1;
    // The rows are found in the tree and then used for both proxies too, which works because these
    // let every row through in the tree's order.
    for (int row = 0; row < m_docs->childCount(); ++row) {
        if (m_docs->child(row)->name() == QLatin1String("gone.txt"))
            deletedRow = row;
        if (m_docs->child(row)->name() == QLatin1String("live.txt"))
            liveRow = row;
    }
    QVERIFY(deletedRow >= 0 && liveRow >= 0);
    QVERIFY(m_docs->child(deletedRow)->isDeleted());

    // The table alone greys a deleted file. For a live file, and for the deleted one in the detail
    // list, the tree's own answer must come through unchanged.
    QCOMPARE(table.index(deletedRow, 0, tableDocs).data(Qt::ForegroundRole).value<QBrush>().color(), QColor(Qt::gray));
    QCOMPARE(table.index(liveRow, 0, tableDocs).data(Qt::ForegroundRole),
             m_tree->index(liveRow, 0, m_tree->indexOf(m_docs)).data(Qt::ForegroundRole));
    QCOMPARE(detail.index(deletedRow, 0, detailDocs).data(Qt::ForegroundRole),
             m_tree->index(deletedRow, 0, m_tree->indexOf(m_docs)).data(Qt::ForegroundRole));

    const QSize sourceHint = m_tree->index(liveRow, 9, m_tree->indexOf(m_docs)).data(Qt::SizeHintRole).toSize();
    // Column 3 of the table is source column 9. Its width is replaced by 95, and the height stays
    // as the tree gives it.
    QCOMPARE(table.index(liveRow, 3, tableDocs).data(Qt::SizeHintRole).toSize(), QSize(95, sourceHint.height()));

    const QModelIndex sourceName = m_tree->index(liveRow, 0, m_tree->indexOf(m_docs));
    // Makes sure the tree has an icon to offer; otherwise the checks for no icon in the detail
    // list would prove nothing.
    QVERIFY(!sourceName.data(Qt::DecorationRole).isNull());
    QCOMPARE(table.index(liveRow, 0, tableDocs).data(Qt::DecorationRole), sourceName.data(Qt::DecorationRole));
    // The same precaution for source column 5: the tree has text there, so the empty cell in the
    // detail list is the proxy's doing.
    QVERIFY(!m_tree->index(liveRow, 5, m_tree->indexOf(m_docs)).data().toString().isEmpty());
    for (int column = 0; column < detail.columnCount(detailDocs); ++column)
        QCOMPARE(detail.index(liveRow, column, detailDocs).data(Qt::DecorationRole), QVariant());
    QCOMPARE(detail.index(liveRow, 3, detailDocs).data(), QVariant());
    QCOMPARE(detail.index(liveRow, 0, detailDocs).data(), sourceName.data());
    QCOMPARE(table.index(liveRow, 1, tableDocs).data(), m_tree->index(liveRow, 2, m_tree->indexOf(m_docs)).data());
    // An invalid index must give an empty value and not be passed on as a cell.
    QCOMPARE(table.data(QModelIndex()), QVariant());
}

// Faults caught: a search set that cannot be checked off, the tree asked about the proxy's
// own index (another item and column than the cell's).
void MainWindowPartsTest::proxyFlags()
{
    pnModelFilterProxy table(2);
    table.setSourceModel(m_tree.get());
    const treeModel &tree = *m_tree;
    treeItem *search = nullptr;
    // The search set hangs directly under the root, next to the device, so only the top level is
    // looked through.
    for (int row = 0; row < tree.rootItem()->childCount(); ++row) {
        if (tree.rootItem()->child(row)->isSearchNode())
            search = tree.rootItem()->child(row);
    }
    QVERIFY(search);
    const QModelIndex searchCell = table.mapFromSource(tree.indexOf(search));
    // Column 0 of a search set has flags of its own, with the check box; its other cells answer as
    // the tree does.
    QCOMPARE(table.flags(searchCell), Qt::ItemIsSelectable | Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
    // Proxy column 1 stands for source column 2, so the tree must be asked about column 2. Passing
    // the proxy's column on as it is would ask about another cell.
    QCOMPARE(table.flags(table.index(searchCell.row(), 1)), tree.flags(tree.indexOf(search, 2)));

    // A revision row: the tree marks its Modified cell (source column 3, the table's 2).
    treeItem *live = nullptr;
    for (treeItem *child : m_docs->children()) {
        if (child->name() == QLatin1String("live.txt"))
            live = child;
    }
    QVERIFY(live && live->childCount() > 0);
    treeItem *revision = live->child(0);
    QVERIFY(revision->isRevision());
    const QModelIndex revisionRow = table.mapFromSource(tree.indexOf(revision));
    for (int column = 0; column < table.columnCount(revisionRow.parent()); ++column) {
        const QModelIndex cell = table.index(revisionRow.row(), column, revisionRow.parent());
        // mapToSource() gives the cell the tree has to be asked about, so the proxy's answer is
        // held against the right column each time.
        QCOMPARE(table.flags(cell), tree.flags(table.mapToSource(cell)));
    }
    // Checked by value as well, since the comparison above would also hold if the tree marked no
    // cell, or all of them, as editable.
    QVERIFY(table.flags(table.index(revisionRow.row(), 2, revisionRow.parent())) & Qt::ItemIsEditable);
    QVERIFY(!(table.flags(table.index(revisionRow.row(), 3, revisionRow.parent())) & Qt::ItemIsEditable));
}

// Faults caught: two buttons shown selected, a click on the selected one switching the page
// again, a stray call (no button behind it) crashing the group.
void MainWindowPartsTest::pageButtonsStayExclusive()
{
    // Declared before the manager and parent of the buttons, so the buttons are deleted with the
    // strip, after the manager is gone.
    QWidget strip;
    PNMainWButtonManager manager;
    QList<PNMainWButton *> buttons;
    for (const char *name : {"General", "Browse", "Settings"}) {
        auto *button = new PNMainWButton(QLatin1String(name), &strip);
        button->setText(QLatin1String(name));
        // Laid side by side at x = 0, 100 and 200, which fills the strip's 300 pixels and keeps
        // each button free for its mouse click.
        button->setGeometry(buttons.size() * 100, 0, 100, 71);
        manager.addButton(button);
        buttons << button;
    }
    QCOMPARE(manager.buttons(), buttons);
    strip.resize(300, 71);
    strip.show();
    QVERIFY(QTest::qWaitForWindowExposed(&strip));
    QSignalSpy first(buttons.at(0), &PNMainWButton::mouseClicked);
    QSignalSpy second(buttons.at(1), &PNMainWButton::mouseClicked);
    // Asks every button at the moment of the call, so a second selected button would show up as a
    // second name.
    const auto selected = [&buttons] {
        QStringList names;
        for (const PNMainWButton *button : buttons) {
            if (button->isSelected())
                names << button->name();
        }
        return names;
    };

    // Selecting from code reports mouseClicked just as a real click does, hence the count of 1
    // below.
    buttons.at(0)->select();
    QCOMPARE(selected(), QStringList{"General"});
    QCOMPARE(first.count(), 1);
    // The style sheet is remembered instead of written out, so the test compares looks with each
    // other and does not depend on the exact colours.
    const QString selectedLook = buttons.at(0)->label()->styleSheet();
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    QCOMPARE(selected(), QStringList{"Browse"});
    QCOMPARE(second.count(), 1);
    QCOMPARE(buttons.at(1)->label()->styleSheet(), selectedLook);
    QVERIFY(buttons.at(0)->label()->styleSheet() != selectedLook);

    // The selected one again: nothing.
    QTest::mouseClick(buttons.at(1), Qt::LeftButton);
    QCOMPARE(second.count(), 1);
    QCOMPARE(selected(), QStringList{"Browse"});
    // Hovering and leaving it keeps its look; an unselected one shows its hover look.
    buttons.at(1)->updateForState(QStringLiteral("over"));
    buttons.at(1)->updateForState(QString());
    QCOMPARE(buttons.at(1)->label()->styleSheet(), selectedLook);
    // The third button was never selected, so this is the normal look. Its hover look must differ
    // from both the normal and the selected one.
    const QString normalLook = buttons.at(2)->label()->styleSheet();
    buttons.at(2)->updateForState(QStringLiteral("over"));
    QVERIFY(buttons.at(2)->label()->styleSheet() != normalLook);
    QVERIFY(buttons.at(2)->label()->styleSheet() != selectedLook);
    QCOMPARE(selected(), QStringList{"Browse"});

    // A call with no page button behind it clears them all.
    manager.mouseClicked();
    QCOMPARE(selected(), QStringList());
}

// Faults caught: an error slot not connected (no line), connected twice (two lines), or
// writing its line for the reply's end as well.
void MainWindowPartsTest::networkErrorSlotsWriteOneLinePerError()
{
    HangUpServer server;
    // Port 0 lets the system pick a free one, which serverPort() then reports.
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    PNSettings *settings = PNSettings::instance();
    // The search parser further down is given a term but no address, so it is pointed at the local
    // server through the shared settings. They are not put back, so a test added after this one
    // starts with them.
    settings->setProtocol(QStringLiteral("http"));
    settings->setPort(server.serverPort());
    // Capturing starts before the first request, so no line of either part is missed.
    plog::Capture capture;

    QNetworkAccessManager manager;
    QNetworkReply *listing = manager.get(
        QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/pfs/anna/PC/Docs?mode=changelog").arg(server.serverPort()))));
    // The item is a child of the reply and goes with it when the reply is deleted. It is made
    // before events are processed again, so it is in place when the error arrives.
    auto *item = new downloadQueueParserItem(listing);
    QCOMPARE(item->reply(), listing);
    QCOMPARE(item->parent(), listing);
    QSignalSpy listingDone(listing, &QNetworkReply::finished);
    // wait() runs the event loop, which also lets the server accept and hang up; it returns false
    // after 10 seconds without the signal.
    QVERIFY(listingDone.wait(10000));
    QVERIFY(listing->error() != QNetworkReply::NoError);
    QCOMPARE(linesStartingWith(capture, QStringLiteral("NETWORKERROR ") + listing->errorString()), 1);
    delete listing;

    auto *parser = new searchResultParser;
    parser->setTerm(QStringLiteral("holiday"));
    QSignalSpy searched(parser, &searchResultParser::completedSearch);
    // Called by name through the meta-object, so startParsing must stay a slot or an invokable
    // method. The spy is set up first, so an early result would be caught too.
    QMetaObject::invokeMethod(parser, "startParsing");
    QVERIFY(searched.wait(10000));
    // The second argument of completedSearch tells whether the search succeeded, and the third
    // carries the error text that the log line must repeat.
    QCOMPARE(searched.first().at(1).toBool(), false);
    const QString text = searched.first().at(2).toString();
    QCOMPARE(linesStartingWith(capture, QStringLiteral("searchresultparsing networkerror ") + text), 1);
    // Totals for the whole test, told apart by case: one lower-case line from the search and one
    // upper-case line from the listing. An extra line with a different error text would pass the
    // checks above but not these.
    QCOMPARE(linesStartingWith(capture, QStringLiteral("networkerror")), 1);
    QCOMPARE(linesStartingWith(capture, QStringLiteral("NETWORKERROR")), 1);
    // Carries out pending deleteLater() calls while the network manager and the server still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Creates the QApplication that the widgets and the style need, then runs the slots. The moc file
// is included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(MainWindowPartsTest)
#include "mainwindowparts.moc"
