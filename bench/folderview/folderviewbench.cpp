// Backup-folder view benchmark (a program, not a test): 1,000 backup folders whose masters on
// an engine thread change their waiting-file counters 4 times a second reach the list model
// through their GUI-thread copies, and the rows a 745 x 550 view shows repaint as they change.
// Measured: the time of one repaint of the whole view (the rows it shows, each laid out into
// HTML blocks and drawn through text documents), the time per painted row, and the longest
// stall of the GUI thread while the counters change. Beside it, a QListView with a
// QStyledItemDelegate over a QStringListModel of the same status texts, changed as often.
//
//   pelto_bench_folderview [seconds]
#include "benchsupport.h"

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
constexpr int kStallTimerMs = 5;
constexpr int kRepaints = 200;
const QSize kViewSize(745, 550);

// The engine side: every tick, one change of every folder's waiting counters.
class Engine : public QObject
{
public:
    void makeMasters(const QString &root)
    {
        for (int i = 0; i < kFolders; ++i) {
            PNMPL row(QStringLiteral("Folder %1").arg(i), QStringLiteral("%1/Folder %2").arg(root).arg(i),
                      QStringLiteral("pc"));
            row.setId(i + 1);
            auto *master = new PManagedMountpoint(row, this);
            master->setState(Pn::MountpointCreated);
            master->setFiles(1000 + i, qint64(1000 + i) * 40000);
            masters.push_back(master);
        }
    }
    void run(std::function<void(int, qint64)> change)
    {
        m_change = std::move(change);
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            for (int i = 0; i < kFolders; ++i)
                m_change(i, 1 + (m_step + i) % 50);
        });
        m_timer->start(kTickMs);
    }
    void stop()
    {
        delete m_timer;
        m_timer = nullptr;
    }
    std::vector<PManagedMountpoint *> masters;

private:
    std::function<void(int, qint64)> m_change;
    QTimer *m_timer = nullptr;
    qint64 m_step = 0;
};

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

// The longest gap of a 5 ms timer on the GUI thread while `seconds` pass.
qint64 longestStallDuring(int seconds)
{
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer stallTimer;
    stallTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        longest = qMax(longest, sinceTick.elapsed() - kStallTimerMs);
        sinceTick.restart();
    });
    sinceTick.start();
    stallTimer.start(kStallTimerMs);
    QElapsedTimer clock;
    clock.start();
    bench::runUntil([&] { return clock.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    return longest;
}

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

void onThread(QObject *context, const std::function<void()> &work)
{
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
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
    auto *engine = new Engine;
    engine->moveToThread(&engineThread);
    onThread(engine, [&] { engine->makeMasters(home.path()); });
    QCoreApplication::processEvents();

    pnMountPointModel model;
    model.ConnectedHTTP();
    for (int i = 0; i < kFolders; ++i) {
        QDir().mkpath(QStringLiteral("%1/Folder %2").arg(home.path()).arg(i));
        model.MountpointAdded(i + 1, QStringLiteral("Folder %1").arg(i), QStringLiteral("%1/Folder %2").arg(home.path()).arg(i));
    }
    if (!bench::waitFor([&] {
            for (int i = 0; i < model.folderCount(); ++i) {
                if (model.itemAt(i)->managedMountpoint()->state() != Pn::MountpointCreated)
                    return false;
            }
            return model.folderCount() == kFolders;
        }, 60000)) {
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
    onThread(engine, [&] { engine->run([engine](int i, qint64 n) { engine->masters[size_t(i)]->setNewFiles(n, n * 1000); }); });
    delegate.rows = 0;
    delegate.nanoseconds = 0;
    const double ourRepaintMs = repaintMs(view);
    const double rowPaintUs = delegate.rows ? double(delegate.nanoseconds) / 1e3 / delegate.rows : 0;
    const double rowsPerRepaint = double(delegate.rows) / kRepaints;
    const qint64 paintedBefore = delegate.rows;
    const qint64 ourStall = longestStallDuring(seconds);
    const qint64 livePainted = delegate.rows - paintedBefore;
    onThread(engine, [&] { engine->stop(); });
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
    const qint64 referenceStall = longestStallDuring(seconds);
    changes.stop();

    onThread(engine, [&] { delete engine; });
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
