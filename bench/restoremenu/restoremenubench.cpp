// Restore menu benchmark (a program, not a test). The main window's Restore page shows a
// folder of 10,000 file rows (its listing applied to the remote tree as a reply would be), all
// of them selected. Measured, each the median of several rounds:
//   - menu_ms: a right click's context menu built and popped up (contextMenuRequestedList);
//   - launch_ms: the menu's "Download" up to the download wizard shown over the window
//     (menuRequestDirectDownload with the wizard's preparation of the 10,000 records);
//   - selectedrows_ms: QItemSelectionModel::selectedRows(0) alone on the same selection;
// and, on a line of its own, the longest gap between two beats of a 5 ms timer on the GUI
// thread while menus and launches follow each other (stall_ms, target under 100), and the
// wizard's own share of a launch, its records of the rows (wizard_prepare_ms).
//
//   pelto_bench_restoremenu [rounds]
#include "benchsupport.h"

#include "pngui.h"
#include "ui_pngui.h"

#include "pndownloadwizardcontinue.h"
#include "pnmountpointmodel.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdlparser.h"
#include "pdownloadguimodel.h"
#include "pndao.h"
#include "pnfolder.h"
#include "puploadmodel.h"

#include "pnsettings.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QMenu>
#include <QTableView>
#include <QThread>
#include <QTemporaryDir>
#include <QTimer>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr int kRows = 10000;
constexpr int kBeatMs = 5;

// A listing of one folder of `count` files, as the service sends it.
PNFolder folderOfFiles(int count)
{
    QByteArray xml = "<folder name=\"Docs\"><folders></folders><files>";
    for (int i = 0; i < count; ++i) {
        const QByteArray name = "file " + QByteArray::number(i) + ".txt";
        xml += "<file name=\"" + name + "\"><abspath>/demo/PC/Docs</abspath><path>/demo/PC/Docs/" + name
            + "</path><currentRevision><number>1</number><state>COMPLETED</state><mime>text/plain</mime>"
              "<size>2048</size><created>2014-06-01-T08:00:00Z</created><modified>2014-06-17-T18:55:52Z</modified>"
              "<md5>0123456789abcdef0123456789abcdef</md5><updated>2014-06-20-T10:30:00Z</updated>"
              "</currentRevision></file>";
    }
    QXmlStreamReader reader(xml + "</files></folder>");
    return PNFolder(&reader);
}

PNFolder parsed(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PNFolder(&reader);
}

treeItem *childNamed(const treeItem *node, const QString &name)
{
    for (treeItem *child : node ? node->children() : QList<treeItem *>()) {
        if (child->name() == name)
            return child;
    }
    return nullptr;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    bench::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int rounds = std::max(3, args.size() > 1 ? args.at(1).toInt() : 7);

    // The database records the program's version.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QString data = home.path() + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/db"));
    PNDAO::setStatementsFile(QString::fromLatin1(PNDAO::kStatementsResource));
    PNDAO::setDataFolder(data);
    if (!PNDAO::init()) {
        bench::fail(QStringLiteral("database: ") + PNDAO::initErrorText());
        return 1;
    }
    PNMPL folder(QStringLiteral("Docs"), home.path() + QStringLiteral("/Docs"), QStringLiteral("PC"));
    PNDAO::insertMountpoint(folder);
    // What the wizard's listing parser would queue goes nowhere: the queue is not measured.
    PDownload::PDownloadParser::setDownloadQueue([](const PDLq &) { return true; }, [](const QString &) {});
    PNSettings::instance()->setUname(QStringLiteral("demo"));
    PNSettings::instance()->setLastDownloadLocation(home.path());

    PDownload::PDownloadGuiModel downloads;
    PUpload::PUploadModel uploads;
    pnMountPointModel folders;
    pnGui::Environment environment;
    environment.mountPoints = &folders;
    pnGui window(nullptr, &downloads, &uploads, nullptr, environment);
    window.move(0, 0);
    window.show();

    window.gotXmlForPath(parsed("<user><username>demo</username><devices><device><name>PC</name>"
                                "<type>WORKSTATION</type></device></devices></user>"));
    treeModel *tree = window.remoteTree();
    treeItem *pc = tree ? childNamed(tree->rootItem(), QStringLiteral("PC")) : nullptr;
    if (!pc) {
        bench::fail(QStringLiteral("no tree"));
        return 1;
    }
    tree->applyListing(pc, tree->indexOf(pc), parsed("<device><name>PC</name><type>WORKSTATION</type><mountPoints>"
                                                     "<mountPoint><name>Docs</name></mountPoint></mountPoints></device>"));
    treeItem *docs = childNamed(pc, QStringLiteral("Docs"));
    if (!docs) {
        bench::fail(QStringLiteral("no folder"));
        return 1;
    }
    tree->applyListing(docs, tree->indexOf(docs), folderOfFiles(kRows));
    if (!bench::runUntil([docs] { return docs->isPopulated(); }, 60000)) {
        bench::fail(QStringLiteral("the listing was not applied"));
        return 1;
    }
    window.updateListModel(docs, tree->indexOf(docs));
    QTableView *table = window.form()->tableView;
    table->selectAll();
    QItemSelectionModel *selection = table->selectionModel();
    const QPoint click = table->visualRect(table->model()->index(3, 0, table->rootIndex())).center();

    QElapsedTimer beatClock;
    beatClock.start();
    qint64 lastBeat = 0;
    qint64 longestBeatGap = 0;
    QTimer beat;
    beat.setTimerType(Qt::PreciseTimer);
    QObject::connect(&beat, &QTimer::timeout, [&] {
        const qint64 now = beatClock.nsecsElapsed();
        longestBeatGap = std::max(longestBeatGap, now - lastBeat);
        lastBeat = now;
    });
    const auto settle = [&] {
        // A few beats between the rounds, so that each round's own stall is what is seen.
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    };
    beat.start(kBeatMs);
    settle();
    lastBeat = beatClock.nsecsElapsed();
    longestBeatGap = 0;

    std::vector<double> menuMs;
    std::vector<double> launchMs;
    std::vector<double> selectedRowsMs;
    int selectedRows = 0;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        window.contextMenuRequestedList(click);
        menuMs.push_back(bench::msSince(clock));
        if (QMenu *menu = window.remoteListMenu())
            menu->hide();
        settle();

        clock.restart();
        window.menuRequestDirectDownload();
        auto *wizard = window.findChild<pnDownloadWizardContinue *>();
        launchMs.push_back(bench::msSince(clock));
        if (!wizard || !wizard->isVisible()) {
            bench::fail(QStringLiteral("no wizard"));
            return 1;
        }
        if (wizard->totalFiles() != kRows)
            bench::fail(QStringLiteral("the wizard holds %1 records").arg(wizard->totalFiles()));
        settle();
        emit wizard->closedByUser();
        if (!bench::runUntil([&] { return !window.findChild<pnDownloadWizardContinue *>(); }, 30000))
            bench::fail(QStringLiteral("the wizard stayed"));
        settle();

        clock.restart();
        selectedRows = selection->selectedRows(0).size();
        selectedRowsMs.push_back(bench::msSince(clock));
    }
    beat.stop();
    if (selectedRows != kRows + 1)
        bench::fail(QStringLiteral("%1 rows selected").arg(selectedRows));

    // The wizard's own share of a launch: its records of the same rows.
    QModelIndexList rows;
    for (int row = 0; row < table->model()->rowCount(table->rootIndex()); ++row)
        rows << tree->index(row, 0, tree->indexOf(docs));
    std::vector<double> prepareMs;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer clock;
        clock.start();
        const auto preparation = pnDownloadWizardContinue::prepare(tree, rows);
        prepareMs.push_back(bench::msSince(clock));
        if (preparation.records.size() != kRows)
            bench::fail(QStringLiteral("%1 records prepared").arg(preparation.records.size()));
    }

    std::printf("rows=%d selected=%d rounds=%d\n", kRows, selectedRows, rounds);
    std::printf("wizard_prepare_ms=%.2f (the wizard's records of the rows, part of launch_ms)\n", bench::median(prepareMs));
    std::printf("stall_ms=%.1f (longest gap of a %d ms beat while menus and launches ran)\n",
                double(longestBeatGap) / 1e6, kBeatMs);
    std::printf("summary: menu_ms=%.2f launch_ms=%.2f selectedrows_ms=%.2f\n", bench::median(menuMs), bench::median(launchMs),
                bench::median(selectedRowsMs));
    return bench::failures().isEmpty() ? 0 : 1;
}
