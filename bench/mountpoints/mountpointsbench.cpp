// Backup-folder list benchmark (a program, not a test): 1,000 folders whose masters live on an
// engine thread, each changing its waiting-file counter 100 times a second for 10 s, reach the
// list model through their GUI-thread copies (coalesced over 250 ms). Measured: dataChanged per
// folder per second, the longest stall of the GUI thread, and the memory of one row (copy, row
// object and the list's entries). Beside it, the same stream applied uncoalesced, one queued
// call per change, to a QStandardItemModel of 1,000 items, with its longest GUI-thread stall.
//
//   pelto_bench_mountpoints [seconds]
#include "benchsupport.h"

#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "pmanagedmountpoint.h"
#include "pndao.h"

#include <QGuiApplication>
#include <QStandardItemModel>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <vector>

namespace {

constexpr int kFolders = 1000;
constexpr int kChangesPerSecond = 100;
constexpr int kTickMs = 1000 / kChangesPerSecond;
constexpr int kStallTimerMs = 5;

// The engine side: every tick, one change of every folder's waiting-file counter.
class Engine : public QObject
{
public:
    // Masters of the folders, as the upload queue manager keeps them.
    void makeMasters(const QString &root)
    {
        for (int i = 0; i < kFolders; ++i) {
            PNMPL row(QStringLiteral("Folder%1").arg(i), QStringLiteral("%1/Folder%2").arg(root).arg(i),
                      QStringLiteral("pc"));
            row.setId(i + 1);
            auto *master = new PManagedMountpoint(row, this);
            master->setState(Pn::MountpointCreated);
            masters.push_back(master);
        }
    }

    // `change` is run for each folder each tick, on this thread.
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
    qint64 steps() const { return m_step; }

    std::vector<PManagedMountpoint *> masters;

private:
    std::function<void(int, qint64)> m_change;
    QTimer *m_timer = nullptr;
    qint64 m_step = 0;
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

void onThread(QObject *context, const std::function<void()> &work)
{
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

// Lets what the engine posted before reach the GUI thread.
void drain(QObject *engine)
{
    onThread(engine, [] {});
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    bench::usePrivateHome(home);
    QGuiApplication app(argc, argv);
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

    // The masters first (their announcements find no list yet), then the list takes them as
    // the broker would announce them: what it then holds is the rows' own memory.
    onThread(engine, [&] { engine->makeMasters(home.path()); });
    QCoreApplication::processEvents();
    pnMountPointModel model;
    model.ConnectedHTTP();
    QCoreApplication::processEvents();
    const double rssBefore = bench::residentKb();
    for (int i = 0; i < kFolders; ++i)
        model.MountpointAdded(i + 1, QStringLiteral("Folder%1").arg(i), QStringLiteral("%1/Folder%2").arg(home.path()).arg(i));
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
    const double kbPerRow = (bench::residentKb() - rssBefore) / kFolders;

    // Ours: the masters change, the copies coalesce, the rows refresh.
    std::vector<qint64> changedRows(kFolders, 0);
    QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex &from, const QModelIndex &to) {
        for (int r = from.row(); r <= to.row(); ++r)
            ++changedRows[size_t(r)];
    });
    onThread(engine, [&] { engine->run([engine](int i, qint64 n) { engine->masters[size_t(i)]->setNewFiles(n, n * 100); }); });
    const qint64 ourStall = longestStallDuring(seconds);
    onThread(engine, [&] { engine->stop(); });
    const qint64 ourSteps = engine->steps();
    drain(engine);
    qint64 ourChanges = 0;
    for (qint64 c : changedRows)
        ourChanges += c;
    const double perFolderSecond = double(ourChanges) / kFolders / seconds;
    bool lastValuesArrived = true;
    for (int i = 0; i < kFolders; ++i)
        lastValuesArrived = lastValuesArrived && model.itemAt(i)->newFiles() == engine->masters[size_t(i)]->newFiles();
    if (!lastValuesArrived)
        bench::fail(QStringLiteral("a row does not show its folder's last count"));

    // The reference: one queued change per counter change into a standard item model.
    QStandardItemModel reference(kFolders, 1);
    for (int i = 0; i < kFolders; ++i)
        reference.setItem(i, new QStandardItem(QStringLiteral("Folder%1").arg(i)));
    qint64 referenceChanges = 0;
    QObject::connect(&reference, &QAbstractItemModel::dataChanged, [&] { ++referenceChanges; });
    QObject gui;
    onThread(engine, [&] {
        engine->stop();
        engine->run([&gui, &reference](int i, qint64 n) {
            QMetaObject::invokeMethod(&gui, [&reference, i, n] { reference.item(i)->setData(n, Qt::UserRole + 1); },
                                      Qt::QueuedConnection);
        });
    });
    const qint64 referenceStall = longestStallDuring(seconds);
    onThread(engine, [&] { engine->stop(); });
    const qint64 referenceSteps = engine->steps() - ourSteps;
    drain(engine);

    onThread(engine, [&] { delete engine; });
    engineThread.quit();
    engineThread.wait();

    std::printf("%d folders, %d changes a second each for %d s (%lld and %lld engine ticks)\n", kFolders,
                kChangesPerSecond, seconds, ourSteps, referenceSteps);
    std::printf("list model: %lld dataChanged (%.2f per folder per second), longest GUI-thread stall %lld ms, "
                "%.1f kB per row\n",
                ourChanges, perFolderSecond, ourStall, kbPerRow);
    std::printf("QStandardItemModel uncoalesced: %lld dataChanged (%.1f per folder per second), longest GUI-thread "
                "stall %lld ms\n",
                referenceChanges, double(referenceChanges) / kFolders / seconds, referenceStall);
    std::printf("summary: updates_per_folder_s=%.2f max_stall_ms=%lld kb_per_row=%.1f reference_max_stall_ms=%lld\n",
                perFolderSecond, ourStall, kbPerRow, referenceStall);
    return bench::failures().isEmpty() ? 0 : 1;
}
