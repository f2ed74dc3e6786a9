// Exclusion rules and managed mountpoints benchmark.
//
// 1. isExcludedFile and isExcluded over generated paths, with the built-in patterns, 100
//    absolute entries and 20 name regexps stored in a backup database, beside
//    `grep -c -i -E -f` of equivalent patterns over a file of the same paths, in the same run.
// 2. Counter changes of one master followed by five copies on three threads.
//
//   pelto_bench_exclusions [paths] [master changes]
//
// Everything it writes (settings, data folder, database, the path file) lies in a temporary
// folder of its own.
#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointmapper.h"

#include "pndao.h"
#include "pnsettings.h"
#include "settings/settingsbackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <functional>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

// pathAt() reaches for a root only at multiples of 20, so i % 100 gives 0, 20, 40, 60 or 80. The
// other 95 entries are rules that are tested without matching.
constexpr int kAbsoluteEntries = 100;

// Name rules as stored (Qt regular expressions found anywhere in a name) and as grep finds
// them in the last component of a path line.
struct NameRule
{
    const char *qt;
    const char *grep;
};
// A pattern tied to the start of a name needs rewriting for grep, which sees the whole path:
// "^draft[0-9]+" becomes "/draft[0-9]+[^/]*$", where the slash stands for the name's start and
// [^/]*$ keeps the match out of folder names. Patterns tied only to the end stay as they are,
// because the name ends the line.
const NameRule kNameRules[] = {
    {"\\.bak$", "\\.bak$"},
    {"^draft[0-9]+", "/draft[0-9]+[^/]*$"},
    {"\\.swp$", "\\.swp$"},
    {"^\\.#", "/\\.#[^/]*$"},
    {"\\.orig$", "\\.orig$"},
    {"\\.rej$", "\\.rej$"},
    {"^core\\.[0-9]+$", "/core\\.[0-9]+$"},
    {"\\.pyc$", "\\.pyc$"},
    {"\\.o$", "\\.o$"},
    {"\\.lock$", "\\.lock$"},
    {"^npm-debug", "/npm-debug[^/]*$"},
    {"\\.crash$", "\\.crash$"},
    {"~$", "~$"},
    {"\\.log\\.[0-9]+$", "\\.log\\.[0-9]+$"},
    {"^cache_[a-f0-9]{8}", "/cache_[a-f0-9]{8}[^/]*$"},
    {"\\.temp$", "\\.temp$"},
    {"\\.dmp$", "\\.dmp$"},
    {"^ignore-me", "/ignore-me[^/]*$"},
    {"\\.bk[0-9]$", "\\.bk[0-9]$"},
    {"\\.old$", "\\.old$"},
};

// The built-in rules as grep sees them: name wildcards on the last component, the path wildcard
// anywhere.
const char *const kBuiltInGrep[] = {
    "/~[^/]*$",      "/[^/]*\\.~[^/]*$", "/[^/]*\\.tmp$", "/\\.DS_Store$", "/thumbs\\.db$",
    "/[^/]*\\.part$", "/\\.crdownload$", "/__MACOSX",
};

// Rules and generated paths both take their roots from here, so they cannot drift apart.
QString excludedRoot(int i)
{
    return QStringLiteral("/srv/excluded/area-%1").arg(i);
}

// Mostly ordinary files in a deep tree, with a share of each kind of exclusion.
QString pathAt(int i)
{
    // The moduli share no factor, so a folder comes back only after 97 * 31 * 7 = 21,049 indexes.
    const QString folder = QStringLiteral("/home/user/projects/p%1/src/module-%2/part%3").arg(i % 97).arg(i % 31).arg(i % 7);
    // Five of every 20 indexes are built to hit a rule: 100,000 paths hold 25,000 of them. The
    // share changes if a case is added or removed.
    switch (i % 20) {
    case 0:
        // The file lies a level below the excluded root, so only a rule that also covers
        // descendants catches it.
        return excludedRoot(i % kAbsoluteEntries) + QStringLiteral("/deep/file-%1.txt").arg(i);
    case 1:
        return folder + QStringLiteral("/draft%1.docx").arg(i);
    case 2:
        return folder + QStringLiteral("/scratch-%1.tmp").arg(i);
    case 3:
        // Here the folder part carries the match; the name alone fits none of the patterns.
        return folder + QStringLiteral("/__MACOSX/._photo%1.jpg").arg(i);
    case 4:
        return folder + QStringLiteral("/notes-%1.bak").arg(i);
    default:
        return folder + QStringLiteral("/source-%1.cpp").arg(i);
    }
}

void line(const QString &text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// Counts changes arriving at one copy; the total over all copies tells when everything arrived.
class Follower : public QObject
{
public:
    Follower(PManagedMountpoint *copy, std::atomic<qint64> *received) : m_received(received)
    {
        // With the follower as context, the count runs on the follower's thread and the connection
        // ends with the follower.
        connect(copy, &PManagedMountpoint::unsynchedFilesChanged, this, [this] { m_received->fetch_add(1); });
    }

private:
    // Not owned. The followers of all three threads add to this one counter, so it is atomic and
    // must outlive them.
    std::atomic<qint64> *m_received;
};

// Returns master changes per second, counted until the last copy has reported, or 0 if the
// deliveries did not all arrive in time.
double masterToCopies(qint64 changes)
{
    QThread engine;
    QThread threads[3];
    // These plain objects serve only as addresses: a call invoked on one runs on the thread it was
    // moved to.
    QObject engineContext;
    QObject contexts[3];
    engine.start();
    engineContext.moveToThread(&engine);
    for (int t = 0; t < 3; ++t) {
        threads[t].start();
        contexts[t].moveToThread(&threads[t]);
    }
    // Blocks until the work is done, which lets the lambdas below capture locals by reference.
    // Calling it from the context's own thread would deadlock.
    const auto onThread = [](QObject *context, const std::function<void()> &work) {
        QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
    };

    PManagedMountpoint *master = nullptr;
    onThread(&engineContext, [&] {
        PNMPL row(QStringLiteral("Bench"), QStringLiteral("/bench"), QStringLiteral("pc"));
        // The row is not stored in the database, so it gets its id by hand. The copies are built
        // with the same number, which ties them to this master.
        row.setId(424242);
        master = new PManagedMountpoint(row);
    });

    std::atomic<qint64> received{0};
    std::vector<PManagedMountpoint *> copies;
    std::vector<std::unique_ptr<Follower>> followers;
    const int perThread[3] = {2, 2, 1};
    for (int t = 0; t < 3; ++t) {
        // Each copy and its follower are created on the thread they will live on. The calls block
        // one after another, so the two vectors need no lock although three threads append to
        // them.
        onThread(&contexts[t], [&] {
            for (int i = 0; i < perThread[t]; ++i) {
                auto *copy = new PManagedMountpoint(424242, QStringLiteral("Bench"), QStringLiteral("/bench"));
                copies.push_back(copy);
                followers.push_back(std::make_unique<Follower>(copy, &received));
            }
        });
    }
    // Every copy has its answer and is wired before the changes start.
    QElapsedTimer wiring;
    wiring.start();
    // Six is the master plus the 2 + 2 + 1 copies; change it together with perThread.
    while (PManagedMountpointMapper::instance()->instancesFor(424242).size() < 6 && wiring.elapsed() < 10000)
        QThread::msleep(1);

    QElapsedTimer timer;
    timer.start();
    // Queued, not blocking, so this thread can watch the counter while the engine thread is still
    // making changes.
    QMetaObject::invokeMethod(
        &engineContext,
        [&] {
            for (qint64 i = 0; i < changes; ++i)
                master->addNewFiles(1, 1);
        },
        Qt::QueuedConnection);
    // Each change has to be signalled once by each copy: 100,000 changes to 5 copies make 500,000
    // deliveries. Signals merged on the way would leave the count short and run into the 120 s
    // limit.
    const qint64 expected = changes * qint64(copies.size());
    while (received.load() < expected && timer.elapsed() < 120000)
        QThread::usleep(200);
    const double seconds = timer.nsecsElapsed() / 1e9;
    line(QStringLiteral("master changes %1 to %2 copies on 3 threads: %3 s, %4 of %5 deliveries")
             .arg(changes)
             .arg(copies.size())
             .arg(seconds, 0, 'f', 3)
             .arg(received.load())
             .arg(expected));

    // c runs on across the threads in the order of creation, so thread 0 removes copies 0 and 1,
    // thread 1 removes 2 and 3, and thread 2 removes 4, each on its own thread.
    for (int t = 0, c = 0; t < 3; ++t) {
        onThread(&contexts[t], [&] {
            for (int i = 0; i < perThread[t]; ++i, ++c) {
                followers[size_t(c)].reset();
                delete copies[size_t(c)];
            }
        });
    }
    // This call waits its turn behind the queued loop of changes, so the master is not deleted
    // under it even after a timeout.
    onThread(&engineContext, [&] { delete master; });
    for (QThread &thread : threads) {
        // A QThread must not be destroyed while it runs, so each is stopped and waited for before
        // the arrays go out of scope.
        thread.quit();
        thread.wait();
    }
    engine.quit();
    engine.wait();
    return received.load() >= expected ? changes / seconds : 0.0;
}

}

int main(int argc, char **argv)
{
    // Declared first, so the folder is removed last, after the application object is gone.
    QTemporaryDir work;
    if (!work.isValid()) {
        line(QStringLiteral("cannot make a work folder"));
        return 1;
    }
    // Nothing of the user's own settings or data is read or written.
    const QString home = work.path() + QStringLiteral("/home");
    QDir().mkpath(home);
    // The environment is changed before the application object and the settings singleton exist,
    // so that path look-ups made later find the private home.
    qputenv("HOME", QFile::encodeName(home));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home + QStringLiteral("/.config")));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/.local/share")));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home + QStringLiteral("/.cache")));
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    QCoreApplication::setOrganizationName(QStringLiteral("Pelto Bench"));
    QCoreApplication::setApplicationName(QStringLiteral("ExclusionsBench"));
    Platform::setConfigRoot(work.path() + QStringLiteral("/config"));

    const int pathCount = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 100000;
    const qint64 changes = argc > 2 ? QString::fromLocal8Bit(argv[2]).toLongLong() : 100000;

    PNSettings *settings = PNSettings::instance();
    settings->setupCompleted();
    settings->setSyncFolderLocation(home + QStringLiteral("/Sync"));
    const QString data = work.path() + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/db"));
    PNDAO::setDataFolder(data);
    if (!PNDAO::init()) {
        line(QStringLiteral("database: %1").arg(PNDAO::initErrorText()));
        return 1;
    }
    QStringList grepPatterns;
    for (int i = 0; i < kAbsoluteEntries; ++i) {
        PNDAO::insertExclude(ExcludeRule(QStringLiteral("path"), excludedRoot(i), true));
        // The ending (/|$) keeps area-1 from also matching area-10, while area-1 itself and
        // everything below it match.
        grepPatterns << QStringLiteral("^%1(/|$)").arg(excludedRoot(i));
    }
    for (const NameRule &rule : kNameRules) {
        // Rows of other types than "path" come from older versions; built from a record, the
        // rule keeps its backslashes.
        QSqlRecord record;
        for (const auto &field : {qMakePair(QStringLiteral("type"), QVariant(QStringLiteral("regexp"))),
                                  qMakePair(QStringLiteral("string"), QVariant(QString::fromLatin1(rule.qt))),
                                  qMakePair(QStringLiteral("active"), QVariant(true))}) {
            QSqlField column(field.first, field.second.type());
            column.setValue(field.second);
            record.append(column);
        }
        PNDAO::insertExclude(ExcludeRule(record));
        grepPatterns << QString::fromLatin1(rule.grep);
    }
    for (const char *pattern : kBuiltInGrep)
        grepPatterns << QString::fromLatin1(pattern);
    // This brings grep to 100 + 20 + 8 + 1 = 129 patterns. The generated paths start with
    // /srv/excluded or /home/user/projects, so this last one adds work but no matches.
    grepPatterns << QStringLiteral("^%1(/|$)").arg(settings->syncFolderLocation());

    QStringList folders;
    QStringList names;
    QStringList paths;
    folders.reserve(pathCount);
    names.reserve(pathCount);
    paths.reserve(pathCount);
    QByteArray pathFile;
    // Paths are generated and split before the clock starts, so only the tests are timed. The
    // folder goes without its trailing slash.
    for (int i = 0; i < pathCount; ++i) {
        const QString path = pathAt(i);
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        paths << path;
        folders << path.left(slash);
        names << path.mid(slash + 1);
        pathFile += path.toUtf8() + '\n';
    }

    excludeList rules(QStringLiteral("ScanManager"));
    qint64 excluded = 0;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pathCount; ++i) {
        // Both tests run for each path, even when the first already excludes it, so the count of 2
        // * pathCount tests holds. A path that both exclude is counted once.
        const bool file = rules.isExcludedFile(folders.at(i), names.at(i));
        const bool path = rules.isExcluded(paths.at(i));
        excluded += (file || path) ? 1 : 0;
    }
    const double ourSeconds = timer.nsecsElapsed() / 1e9;
    const double testsPerSecond = 2.0 * pathCount / ourSeconds;
    line(QStringLiteral("excludeList: %1 paths, %2 tests in %3 s, %4 excluded")
             .arg(pathCount)
             .arg(2 * pathCount)
             .arg(ourSeconds, 0, 'f', 3)
             .arg(excluded));

    const QString pathsName = work.path() + QStringLiteral("/paths.txt");
    const QString patternsName = work.path() + QStringLiteral("/patterns.txt");
    QFile pathsOut(pathsName);
    QFile patternsOut(patternsName);
    if (!pathsOut.open(QIODevice::WriteOnly) || !patternsOut.open(QIODevice::WriteOnly)) {
        line(QStringLiteral("cannot write the grep files"));
        return 1;
    }
    pathsOut.write(pathFile);
    pathsOut.close();
    // grep reads one pattern per line. The single newline ends the last pattern; a further blank
    // line would be an empty pattern, which matches every path.
    patternsOut.write(grepPatterns.join(QLatin1Char('\n')).toUtf8() + '\n');
    patternsOut.close();
    QProcess grep;
    // grep's time includes starting the process and reading both files, while excludeList was
    // constructed before its own clock started.
    timer.restart();
    grep.start(QStringLiteral("grep"), {QStringLiteral("-c"), QStringLiteral("-i"), QStringLiteral("-E"),
                                        QStringLiteral("-f"), patternsName, pathsName});
    // Also false when grep could not be started at all.
    if (!grep.waitForFinished(300000)) {
        line(QStringLiteral("grep did not finish"));
        return 1;
    }
    const double grepSeconds = timer.nsecsElapsed() / 1e9;
    const QString grepCount = QString::fromUtf8(grep.readAllStandardOutput()).trimmed();
    const double ourPathsPerSecond = pathCount / ourSeconds;
    const double grepPathsPerSecond = pathCount / grepSeconds;
    line(QStringLiteral("grep -c -i -E -f: %1 lines in %2 s, %3 matching")
             .arg(pathCount)
             .arg(grepSeconds, 0, 'f', 3)
             .arg(grepCount));
    line(QStringLiteral("grep_ratio = paths per second of excludeList (both tests) / lines per second of grep"));

    // Runs after both path measurements, so its four threads do not compete with them for the
    // processor.
    const double copyChanges = masterToCopies(changes);
    PNDAO::destroy();

    // Below 1, excludeList is the slower: 100,000 paths in 0.5 s against 0.1 s for grep give
    // 200,000 / 1,000,000 = 0.200.
    line(QStringLiteral("summary: tests_per_s=%1 grep_ratio=%2 copy_changes_per_s=%3")
             .arg(qint64(testsPerSecond))
             .arg(ourPathsPerSecond / grepPathsPerSecond, 0, 'f', 3)
             .arg(qint64(copyChanges)));
    // A non-zero code stands for a failed setup or a grep that did not finish. A copy run that
    // timed out shows as copy_changes_per_s=0 instead.
    return 0;
}
