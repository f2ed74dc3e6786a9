// Exclusion dialog benchmark (a program, not a test).
//  1. The dialog opened at a folder of 100,000 entries (50 of them folders, each the top of an
//     exclusion rule six levels below the folder, the rest files), the work folder standing in
//     for the drive: the time until the folder and every folder on the rules' ways are read
//     and in the tree, the longest stall of the GUI thread meanwhile (a 5 ms timer's longest
//     gap), and the resident memory the dialog holds per entry. Beside it, in the same run,
//     `find DIR -maxdepth 1 -printf '%y %s %T@\n'` on the same folder: the same look-up of
//     every entry, written to /dev/null.
//  2. The upload-error window listing 100,000 errors of one folder, held by the upload queue
//     manager on an engine thread: the time from the window's construction until its lines
//     are shown.
//
//   pelto_bench_exclusiondialog [entries] [work folder]
#include "benchsupport.h"

#include "pexcludelist.h"
#include "pexcludewidget.h"
#include "pfilesystemmodel.h"
#include "showerrorlistgui.h"

#include "perrorcounter.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "thequeue.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace {

constexpr int kRules = 50;
constexpr int kRuleDepth = 6;
constexpr int kErrors = 100000;
constexpr int kStallTimerMs = 5;
constexpr qint64 kStepLimitMs = 600000;

// The longest gap of a 5 ms timer on this thread while it lives.
class StallMeter
{
public:
    StallMeter()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            m_longest = qMax(m_longest, m_sinceTick.elapsed() - kStallTimerMs);
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_timer.start(kStallTimerMs);
    }
    qint64 longest() const { return qMax(m_longest, m_sinceTick.elapsed() - kStallTimerMs); }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_longest = 0;
};

bool makeTree(const QString &big, int entries)
{
    if (!QDir().mkpath(big))
        return false;
    for (int i = 0; i < kRules; ++i) {
        QString path = big + QStringLiteral("/d%1").arg(i);
        for (int level = 2; level <= kRuleDepth; ++level)
            path += QStringLiteral("/l%1").arg(level);
        if (!QDir().mkpath(path))
            return false;
        PExcludeList::instance()->addExclusion(path);
    }
    for (int i = kRules; i < entries; ++i) {
        const QByteArray name = QFile::encodeName(big + QStringLiteral("/file%1.txt").arg(i));
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

qint64 findMs(const QString &folder)
{
    QProcess find;
    find.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer clock;
    clock.start();
    find.start(QStringLiteral("find"), {folder, QStringLiteral("-maxdepth"), QStringLiteral("1"), QStringLiteral("-printf"),
                                        QStringLiteral("%y %s %T@\\n")});
    if (!find.waitForFinished(int(kStepLimitMs)) || find.exitCode() != 0) {
        bench::fail(QStringLiteral("find failed"));
        return -1;
    }
    return clock.elapsed();
}

int countEntries(const PFileSystemModel *model, const QModelIndex &parent)
{
    int count = 0;
    for (int row = 0; row < model->rowCount(parent); ++row)
        count += 1 + countEntries(model, model->index(row, 0, parent));
    return count;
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
    const QStringList args = app.arguments();
    const int entries = args.size() > 1 ? qMax(kRules + 1, args.at(1).toInt()) : 100000;
    std::unique_ptr<QTemporaryDir> temp;
    const QString work = bench::workFolder(args, 2, temp);
    const QString big = work + QStringLiteral("/big folder");
    if (!makeTree(big, entries)) {
        bench::fail(QStringLiteral("could not make the tree in ") + work);
        return 1;
    }
    PFileSystemModel::setDrives({work});

    // The reference, once to bring the folder into the cache as the dialog will find it, then
    // timed.
    findMs(big);
    const qint64 find = findMs(big);

    // Ours.
    const double rssBefore = bench::residentKb();
    qint64 openMs = 0;
    qint64 maxStall = 0;
    int shownEntries = 0;
    double bytesPerEntry = 0;
    {
        QElapsedTimer clock;
        StallMeter stalls;
        clock.start();
        auto *dialog = new PExcludeWidget(big, {});
        dialog->show();
        PFileSystemModel *model = dialog->fileSystemModel();
        bool selected = false;
        QObject::connect(model, &PFileSystemModel::pathSelected, [&] { selected = true; });
        if (!bench::runUntil([&] { return selected && !model->isLoading(); }, kStallTimerMs + kStepLimitMs))
            bench::fail(QStringLiteral("the dialog did not read its folders"));
        openMs = clock.elapsed();
        maxStall = stalls.longest();
        // What a view of the folder paints afterwards is part of it.
        QCoreApplication::processEvents();
        shownEntries = countEntries(model, QModelIndex());
        bytesPerEntry = (bench::residentKb() - rssBefore) * 1024.0 / qMax(1, shownEntries);
        const int excluded = model->indexForPath(big).isValid() ? PExcludeList::instance()->paths().size() : 0;
        int marked = 0;
        for (const QString &path : PExcludeList::instance()->paths())
            marked += model->indexForPath(path).data(Qt::CheckStateRole).toInt() == Qt::Checked ? 1 : 0;
        if (marked != excluded || marked != kRules)
            bench::fail(QStringLiteral("%1 of %2 rules marked").arg(marked).arg(kRules));
        std::printf("exclusion dialog at a folder of %d entries with %d rules %d levels below it: %lld ms to read, "
                    "%d entries in the tree, longest GUI-thread stall %lld ms, %.0f bytes per entry\n",
                    entries, kRules, kRuleDepth, openMs, shownEntries, maxStall, bytesPerEntry);
        std::printf("find -maxdepth 1 -printf on the same folder: %lld ms\n", find);
        // A folder checked in the big folder, with every entry a row of the view: its check box
        // and its ancestors' are announced, the view repaints.
        QElapsedTimer toggle;
        toggle.start();
        model->setData(model->indexForPath(big + QStringLiteral("/d0")), Qt::Checked, Qt::CheckStateRole);
        QCoreApplication::processEvents();
        std::printf("a check box toggled among the folder's entries: %lld ms\n", toggle.elapsed());
        QElapsedTimer closing;
        closing.start();
        delete dialog;
        std::printf("closing the dialog: %lld ms\n", closing.elapsed());
    }

    // The error window.
    QDir().mkpath(home.path() + QStringLiteral("/data/db"));
    PNDAO::setDataFolder(home.path() + QStringLiteral("/data"));
    if (!PNDAO::init()) {
        bench::fail(QStringLiteral("database: ") + PNDAO::initErrorText());
        return 1;
    }
    QThread engine;
    engine.setObjectName(QStringLiteral("Engine"));
    engine.start();
    PNDAO::instance()->moveToThread(&engine);
    auto *queue = new TheQueue;
    queue->moveToThread(&engine);
    QMetaObject::invokeMethod(queue, "init", Qt::BlockingQueuedConnection);
    PNMPL folder(QStringLiteral("Errors"), work + QStringLiteral("/errors"), QStringLiteral("pc"));
    if (!PNDAO::insertMountpoint(folder)
        || !bench::waitFor([&] {
               bool known = false;
               QMetaObject::invokeMethod(queue, [&] { known = queue->master(folder.id()); }, Qt::BlockingQueuedConnection);
               return known;
           }, 10000)) {
        bench::fail(QStringLiteral("the upload queue manager does not hold the folder"));
        return 1;
    }
    QMetaObject::invokeMethod(queue, [&] {
        for (int i = 0; i < kErrors; ++i)
            queue->errorCounter()->addError(i % 2 ? Pn::CapacityError : Pn::MissingFileError,
                                            folder.path() + QStringLiteral("/sub%1/file%2.txt").arg(i % 100).arg(i), 100,
                                            folder.id());
    }, Qt::BlockingQueuedConnection);
    qint64 errorsMs = 0;
    qint64 errorsStall = 0;
    {
        QElapsedTimer clock;
        StallMeter stalls;
        clock.start();
        auto *window = new showErrorListGui(folder.name(), folder.id());
        window->show();
        auto *view = window->findChild<QListView *>(QStringLiteral("listView"));
        if (!bench::runUntil([&] { return view->model() && view->model()->rowCount() == kErrors; }, kStepLimitMs))
            bench::fail(QStringLiteral("the error window did not list the errors"));
        QCoreApplication::processEvents();
        errorsMs = clock.elapsed();
        errorsStall = stalls.longest();
        delete window;
    }
    std::printf("error window listing %d errors: %lld ms, longest GUI-thread stall %lld ms\n", kErrors, errorsMs,
                errorsStall);
    QMetaObject::invokeMethod(queue, [queue] { delete queue; }, Qt::BlockingQueuedConnection);
    engine.quit();
    engine.wait();

    std::printf("summary: open_ms=%lld max_stall_ms=%lld bytes_per_entry=%.0f find_ms=%lld errors_ms=%lld\n", openMs,
                maxStall, bytesPerEntry, find, errorsMs);
    return bench::failures().isEmpty() ? 0 : 1;
}
