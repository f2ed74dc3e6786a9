// Backup-folder list benchmark (a program, not a test): 1,000 folders whose masters live on an
// engine thread, each changing its waiting-file counter 100 times a second for 10 s, reach the
// list model through their GUI-thread copies (coalesced over 250 ms). Measured: dataChanged per
// folder per second, the longest stall of the GUI thread, and the memory of one row (copy, row
// object and the list's entries). Beside it, the same stream applied uncoalesced, one queued
// call per change, to a QStandardItemModel of 1,000 items, with its longest GUI-thread stall.
//
//   pelto_bench_mountpoints [seconds]
#include "mountpointengine.h"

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

// Lets what the engine posted before reach the GUI thread.
void drain(QObject *engine)
{
    bench::onThread(engine, [] {});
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
    auto *engine = new bench::MountpointEngine;
    engine->moveToThread(&engineThread);

    // The masters first (their announcements find no list yet), then the list takes them as
    // the broker would announce them: what it then holds is the rows' own memory.
    bench::onThread(engine, [&] { engine->makeMasters(home.path(), QStringLiteral("Folder"), kFolders); });
    QCoreApplication::processEvents();
    pnMountPointModel model;
    model.ConnectedHTTP();
    QCoreApplication::processEvents();
    const double rssBefore = bench::residentKb();
    if (!bench::announceMasters(model, *engine)) {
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
    bench::onThread(engine, [&] {
        engine->run(kTickMs, [engine](int i, qint64 n) { engine->masters[size_t(i)]->setNewFiles(n, n * 100); });
    });
    const qint64 ourStall = bench::longestStallDuring(seconds);
    bench::onThread(engine, [&] { engine->stop(); });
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
    bench::onThread(engine, [&] {
        engine->stop();
        engine->run(kTickMs, [&gui, &reference](int i, qint64 n) {
            QMetaObject::invokeMethod(&gui, [&reference, i, n] { reference.item(i)->setData(n, Qt::UserRole + 1); },
                                      Qt::QueuedConnection);
        });
    });
    const qint64 referenceStall = bench::longestStallDuring(seconds);
    bench::onThread(engine, [&] { engine->stop(); });
    const qint64 referenceSteps = engine->steps() - ourSteps;
    drain(engine);

    bench::onThread(engine, [&] { delete engine; });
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
