// Backup-folder view benchmark (a program, not a test): 1,000 backup folders whose masters on
// an engine thread change their waiting-file counters 4 times a second reach the list model
// through their GUI-thread copies, and the rows a 745 x 550 view shows repaint as they change.
// Measured: the time of one repaint of the whole view (the rows it shows, each laid out into
// HTML blocks and drawn through text documents), the time per painted row, and the longest
// stall of the GUI thread while the counters change. Beside it, a QListView with a
// QStyledItemDelegate over a QStringListModel of the same status texts, changed as often.
//
//   pelto_bench_folderview [seconds]
#include "mountpointengine.h"

#include "pnfolderdelegate.h"
#include "pnfolderview.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "pmanagedmountpoint.h"
#include "pndao.h"

#include <QApplication>
#include <QListView>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <vector>

namespace {

constexpr int kFolders = 1000;
constexpr int kChangesPerSecond = 4;
constexpr int kTickMs = 1000 / kChangesPerSecond;
constexpr int kRepaints = 200;
const QSize kViewSize(745, 550);

// Our row painter, timing each row it paints.
class TimedDelegate : public pnFolderDelegate
{
public:
    using pnFolderDelegate::pnFolderDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QElapsedTimer clock;
        clock.start();
        pnFolderDelegate::paint(painter, option, index);
        nanoseconds += clock.nsecsElapsed();
        ++rows;
    }
    mutable qint64 nanoseconds = 0;
    mutable qint64 rows = 0;
};

// Mean milliseconds of one synchronous repaint of the whole view.
double repaintMs(QAbstractItemView &view)
{
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kRepaints; ++i) {
        view.viewport()->repaint();
        QCoreApplication::processEvents();
    }
    return double(clock.nsecsElapsed()) / 1e6 / kRepaints;
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const int seconds = argc > 1 ? qMax(1, QString::fromLocal8Bit(argv[1]).toInt()) : 10;
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");

    QDir().mkpath(home.path() + QStringLiteral("/data/db"));
    PNDAO::setDataFolder(home.path() + QStringLiteral("/data"));
    if (!PNDAO::init()) {
        bench::fail(QStringLiteral("database: ") + PNDAO::initErrorText());
        return 1;
    }

    QThread engineThread;
    engineThread.setObjectName(QStringLiteral("Engine"));
    engineThread.start();
    auto *engine = new bench::MountpointEngine;
    engine->moveToThread(&engineThread);
    // Folders that exist, each counted: the rows show up to date until their counters change.
    for (int i = 0; i < kFolders; ++i)
        QDir().mkpath(QStringLiteral("%1/Folder %2").arg(home.path()).arg(i));
    bench::onThread(engine, [&] {
        engine->makeMasters(home.path(), QStringLiteral("Folder "), kFolders, [](PManagedMountpoint *master) {
            master->setFiles(1000 + master->id(), (1000 + master->id()) * 40000);
        });
    });
    QCoreApplication::processEvents();

    pnMountPointModel model;
    model.ConnectedHTTP();
    if (!bench::announceMasters(model, *engine)) {
        bench::fail(QStringLiteral("the rows did not follow their masters"));
        return 1;
    }

    pnFolderView view;
    TimedDelegate delegate(&view);
    view.setModel(&model);
    view.setItemDelegate(&delegate);
    view.resize(kViewSize);
    view.show();
    bench::waitFor([&] { return view.isVisible() && delegate.rows > 0; }, 10000);

    // Repaints while the counters change, then the stall over `seconds`.
    bench::onThread(engine, [&] {
        engine->run(kTickMs, [engine](int i, qint64 n) { engine->masters[size_t(i)]->setNewFiles(n, n * 1000); });
    });
    delegate.rows = 0;
    delegate.nanoseconds = 0;
    const double ourRepaintMs = repaintMs(view);
    const double rowPaintUs = delegate.rows ? double(delegate.nanoseconds) / 1e3 / delegate.rows : 0;
    const double rowsPerRepaint = double(delegate.rows) / kRepaints;
    const qint64 paintedBefore = delegate.rows;
    const qint64 ourStall = bench::longestStallDuring(seconds);
    const qint64 livePainted = delegate.rows - paintedBefore;
    bench::onThread(engine, [&] { engine->stop(); });
    QCoreApplication::processEvents();

    // The reference: the same status texts in a string list, changed as often.
    QStringList texts;
    for (int i = 0; i < kFolders; ++i)
        texts << pnFolderDelegate::statusText(model.itemAt(i));
    QStringListModel reference(texts);
    QListView referenceView;
    QStyledItemDelegate referenceDelegate;
    referenceView.setModel(&reference);
    referenceView.setItemDelegate(&referenceDelegate);
    referenceView.resize(kViewSize);
    referenceView.show();
    QCoreApplication::processEvents();
    QTimer changes;
    qint64 step = 0;
    QObject::connect(&changes, &QTimer::timeout, [&] {
        ++step;
        for (int i = 0; i < kFolders; ++i)
            reference.setData(reference.index(i), QStringLiteral("Uploading... %1 new files remaining").arg(1 + (step + i) % 50));
    });
    changes.start(kTickMs);
    const double referenceRepaintMs = repaintMs(referenceView);
    const qint64 referenceStall = bench::longestStallDuring(seconds);
    changes.stop();

    bench::onThread(engine, [&] { delete engine; });
    engineThread.quit();
    engineThread.wait();

    std::printf("%d rows in a %dx%d view, every row's counters changing %d times a second for %d s\n", kFolders,
                kViewSize.width(), kViewSize.height(), kChangesPerSecond, seconds);
    std::printf("folder view: %.2f ms per repaint (%.1f rows painted each, %.1f us per row), %lld rows repainted as "
                "they changed, longest GUI-thread stall %lld ms\n",
                ourRepaintMs, rowsPerRepaint, rowPaintUs, livePainted, ourStall);
    std::printf("QListView + QStyledItemDelegate + QStringListModel: %.2f ms per repaint, longest GUI-thread stall %lld ms\n",
                referenceRepaintMs, referenceStall);
    std::printf("summary: repaint_ms=%.2f row_paint_us=%.1f max_stall_ms=%lld reference_repaint_ms=%.2f\n", ourRepaintMs,
                rowPaintUs, ourStall, referenceRepaintMs);
    return bench::failures().isEmpty() ? 0 : 1;
}
