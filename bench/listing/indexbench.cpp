/*
 * Fills two sync indexes with generated paths, times each phase and writes the figures as plain
 * lines. The selective index takes the same names twice, singly and then in a batch, and its
 * folder is removed after each pass so that both fill it the same way. The blocked index runs on a
 * temporary database and on a clock moved by hand, and is filled, ticked twice and then queried.
 * Both are reached through static calls and a shared instance, so the phases depend on their order
 * and run on the calling thread.
 */
#include "indexbench.h"

#include "blockindex.h"
#include "pdlq.h"
#include "psyncdatabase.h"
#include "psyncstate.h"
#include "pdownloadevent.h"
#include "selectiveindex.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

namespace {

constexpr int kIndexBenchNames = 10000;
constexpr int kIndexBenchBlocks = 10000;

// 10,000 operations in 50,000,000 ns give 200,000 per second. A clock that shows no elapsed time
// gives 0 instead of a division by zero.
double indexBenchPerSecond(int count, qint64 ns)
{
    return ns > 0 ? count * 1e9 / double(ns) : 0.0;
}

void indexBenchSelective(QTextStream &out)
{
    PSync::SelectiveIndex *index = PSync::SelectiveIndex::instance();
    int announced = 0;
    // The handle is kept because the lambda refers to a local counter while the index is a shared
    // instance: the connection has to be cut before this function returns.
    const QMetaObject::Connection counting =
        QObject::connect(index, &PSync::SelectiveIndex::StateChanged, [&announced] { ++announced; });
    const QString folder = QStringLiteral("/bench/Pelto/Sync/illegal names");
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kIndexBenchNames; ++i)
        PSync::SelectiveIndex::addFolderChecked(folder + QStringLiteral("/bad|%1.txt").arg(i));
    const qint64 oneByOne = timer.nsecsElapsed();
    // Cut before the folder is removed, so the count covers the single additions only, not the
    // removal or the batched pass.
    QObject::disconnect(counting);
    PSync::SelectiveIndex::removeFolder(folder);

    timer.restart();
    {
        // The inner block ends the batch before the clock is read, so work done in its destructor
        // counts as batched time.
        PSync::SelectiveIndex::Batch batch; // as a listing adds them
        for (int i = 0; i < kIndexBenchNames; ++i)
            PSync::SelectiveIndex::addFolderChecked(folder + QStringLiteral("/bad|%1.txt").arg(i));
    }
    const qint64 batched = timer.nsecsElapsed();
    PSync::SelectiveIndex::removeFolder(folder);

    out << "selective index: " << kIndexBenchNames << " illegal names added one by one in " << oneByOne / 1000000.0
        << " ms (" << qint64(indexBenchPerSecond(kIndexBenchNames, oneByOne)) << " names/s, " << announced
        << " states announced)\n";
    out << "selective index: " << kIndexBenchNames << " illegal names added within one listing in "
        << batched / 1000000.0 << " ms (" << qint64(indexBenchPerSecond(kIndexBenchNames, batched)) << " names/s)\n";
}

void indexBenchBlocked(QTextStream &out)
{
    QTemporaryDir dir;
    const QString root = dir.path() + QStringLiteral("/Sync");
    const QString remoteRoot = QStringLiteral("/bench/Pelto/Sync");
    // Declared after the temporary folder and so destroyed before it: the database object goes
    // while its files still exist.
    PDao::PSyncDatabase db;
    db.setDataFolder(dir.path() + QStringLiteral("/data"));
    // The conditions run from left to right: the database folder exists before the database is
    // opened, and the state is inserted only into an open one.
    if (!dir.isValid() || !QDir().mkpath(dir.path() + QStringLiteral("/data/db")) || !QDir().mkpath(root) || !db.open()
        || !db.insertState(PSync::PSyncState::create(QStringLiteral("bench"), root, remoteRoot))) {
        out << "blocked index: could not make a sync database below " << dir.path() << "\n";
        return;
    }
    qint64 nowMs = 1000000;
    PSync::BlockIndex::Hooks hooks = PSync::BlockIndex::defaultHooks();
    // The index reads this variable by reference, so adding to it moves the index's time without
    // waiting.
    hooks.elapsedMs = [&nowMs] { return nowMs; };
    hooks.authBlocked = [] { return false; };
    hooks.requestCapacityUpdate = [] {};
    if (!PSync::BlockIndex::initialize(&db, hooks)) {
        out << "blocked index: could not be made\n";
        return;
    }
    PSync::BlockIndex::setRootPaths(db.currentState()->rootPaths());
    PSync::BlockIndex *index = PSync::BlockIndex::instance();
    int retried = 0;
    // The receiver owns the event and must delete it, after reading the item count.
    QObject::connect(index, &PSync::BlockIndex::TryBlockedDownload, [&retried](PSync::PDownloadEvent *event) {
        retried = event->itemCount();
        delete event;
    });

    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kIndexBenchBlocks; ++i) {
        const QString relative = QStringLiteral("/f%1/file %2.txt").arg(i % 100).arg(i);
        auto item = std::make_shared<PDLq>(PDownload::SyncDownload, remoteRoot + relative, root + relative, relative,
                                           QStringLiteral("md5"), 1, 0, 0, 1);
        PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedDownload, remoteRoot + relative, item));
    }
    const qint64 added = timer.nsecsElapsed();

    // One millisecond past the retry spacing. The second tick runs at this same time.
    nowMs += PSync::BlockIndex::kRetrySpacingMs + 1;
    timer.restart();
    index->tick(); // collects every entry into one retry
    const qint64 retryTick = timer.nsecsElapsed();
    timer.restart();
    index->tick(); // every entry is busy: a visit only
    const qint64 busyTick = timer.nsecsElapsed();
    timer.restart();
    int blocked = 0;
    // Entry 1234 was added below /f34, but the path asked for is /f34/deep/file 1234.txt, so no
    // query names an added path exactly.
    for (int i = 0; i < kIndexBenchBlocks; ++i)
        blocked += PSync::BlockIndex::isBlocked(root + QStringLiteral("/f%1/deep/file %2.txt").arg(i % 100).arg(i)) ? 1 : 0;
    const qint64 queries = timer.nsecsElapsed();
    // Done while the database and the clock variable it was given are still alive.
    PSync::BlockIndex::destroy();

    out << "blocked index: " << kIndexBenchBlocks << " blocked downloads added in " << added / 1000000.0 << " ms\n";
    out << "blocked index: tick over " << kIndexBenchBlocks << " blocks building a retry of " << retried << " items in "
        << retryTick / 1000000.0 << " ms\n";
    out << "blocked index: tick over " << kIndexBenchBlocks << " busy blocks in " << busyTick / 1000000.0 << " ms\n";
    out << "blocked index: " << kIndexBenchBlocks << " path-state queries in " << queries / 1000000.0 << " ms ("
        << blocked << " blocked)\n";
}

}

void runIndexBench(QTextStream &out)
{
    indexBenchSelective(out);
    indexBenchBlocked(out);
    out.flush();
}
