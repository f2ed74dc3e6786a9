// The folder scanner against the real file system and a real backup database, with the upload
// queue manager's stand-in (queued rows and the folder's totals) or a recording fake: first
// scan, rescan, changes, gone and excluded paths, links and other mounts, event scans, root
// refusals, unreadable folders, failing statements and an abort in the middle of a walk.
#include "pscanner.h"

#include "mountpointpresence.h"
#include "scandeleteevent.h"
#include "scanfilesystem.h"
#include "scanfixture.h"
#include "perrorcounter.h"
#include "thequeue.h"
#include "uploaderrorkind.h"

#include "../../app/settingsfixture.h"

#include "plog.h"
#include "sysinfo/folderpresence.h"

#include <QDirIterator>
#include <QScopeGuard>
#include <QElapsedTimer>
#include <QTimer>
#include <QSignalSpy>
#include <QtTest>

#include <fcntl.h>
#include <functional>
#include <linux/capability.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The reports of a scan as "F path" (file) and "D path" (folder), sorted.
QStringList reports(const QSignalSpy &spy)
{
    QStringList lines;
    for (const QList<QVariant> &args : spy) {
        const auto event = args.at(0).value<scanDeleteEvent>();
        lines.append(QStringLiteral("%1 %2").arg(event.isDir() ? "D" : "F", event.absoluteFilePath()));
    }
    lines.sort();
    return lines;
}

// Root bypasses file permissions; this thread gives up that right while it lives, so that a
// folder without rights is one the scan cannot list, as for every other user.
class WithoutPermissionOverride
{
public:
    WithoutPermissionOverride()
    {
        if (::geteuid() != 0)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        if (::syscall(SYS_capget, &header, m_saved) != 0)
            return;
        __user_cap_data_struct reduced[2] = {m_saved[0], m_saved[1]};
        reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
        m_dropped = ::syscall(SYS_capset, &header, reduced) == 0;
    }
    ~WithoutPermissionOverride()
    {
        if (!m_dropped)
            return;
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        ::syscall(SYS_capset, &header, m_saved);
    }
    bool holds() const { return ::geteuid() != 0 || m_dropped; }

private:
    __user_cap_data_struct m_saved[2] = {};
    bool m_dropped = false;
};

// Entries of every kind the listing has to tell apart, in `folder`: files, hidden ones,
// folders, links to each and a broken one, a named pipe, and with root's rights a file and a
// folder of another user (readable by all) and that user's private file.
bool makeEntriesOfEveryKind(const QString &folder)
{
    const QByteArray at = QFile::encodeName(folder) + '/';
    bool ok = scantest::writeFile(folder + QStringLiteral("/a.txt"), 3, 1600000001)
        && scantest::writeFile(folder + QStringLiteral("/.hidden.txt"), 4)
        && scantest::writeFile(folder + QStringLiteral("/no rights.txt"), 5)
        && QDir().mkpath(folder + QStringLiteral("/sub")) && QDir().mkpath(folder + QStringLiteral("/.hidden sub"))
        && QDir().mkpath(folder + QStringLiteral("/closed sub"))
        && QFile::link(folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/link to a"))
        && QFile::link(folder + QStringLiteral("/sub"), folder + QStringLiteral("/link to sub"))
        && QFile::link(folder + QStringLiteral("/nowhere"), folder + QStringLiteral("/broken link"))
        && ::mkfifo(at + "pipe", 0644) == 0
        && ::chmod(at + "no rights.txt", 0) == 0 && ::chmod(at + "closed sub", 0) == 0;
    if (ok && ::geteuid() == 0) {
        constexpr uid_t kOther = 54321;
        ok = scantest::writeFile(folder + QStringLiteral("/theirs.txt"), 6)
            && scantest::writeFile(folder + QStringLiteral("/their secret.txt"), 7)
            && QDir().mkpath(folder + QStringLiteral("/their sub"))
            && ::chown(at + "theirs.txt", kOther, kOther) == 0 && ::chmod(at + "theirs.txt", 0644) == 0
            && ::chown(at + "their secret.txt", kOther, kOther) == 0 && ::chmod(at + "their secret.txt", 0600) == 0
            && ::chown(at + "their sub", kOther, kOther) == 0 && ::chmod(at + "their sub", 0755) == 0;
    }
    return ok;
}

// The folder of makeEntriesOfEveryKind, whose closed sub-folder gets its rights back at the
// end so that the tree can be removed.
class EveryKindFolder
{
public:
    explicit EveryKindFolder(const QString &folder)
        : m_folder(folder),
          m_made(QDir().mkpath(folder) && makeEntriesOfEveryKind(folder))
    {
    }
    ~EveryKindFolder()
    {
        QFile::setPermissions(m_folder + QStringLiteral("/closed sub"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    bool made() const { return m_made; }
    QString path() const { return m_folder; }

private:
    QString m_folder;
    bool m_made;
};

QStringList listed(const QString &folder, ScanFileSystem::Listing::Kind kind, bool includeHidden,
                   QHash<QString, PNFL::DiskState> *states = nullptr)
{
    QStringList names;
    ScanFileSystem::Listing listing(folder, kind, includeHidden);
    QString name;
    PNFL::DiskState state;
    while (listing.next(&name, &state)) {
        names.append(name);
        if (states)
            states->insert(name, state);
    }
    names.sort();
    return names;
}

}

class ScannerTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void firstScanQueuesEveryFileAndRescanWritesNothing();
    void changedOrNeverUploadedFilesAreQueuedAgain_data();
    void changedOrNeverUploadedFilesAreQueuedAgain();
    void goneAndNewlyExcludedPathsAreReportedOnce();
    void linksAndOtherMountsAreNotWalkedAndKeepTheirRows();
    void aFolderWhoseDriveIsGoneOrSwappedIsNotScanned_data();
    void aFolderWhoseDriveIsGoneOrSwappedIsNotScanned();
    void aLargeFolderGivesTheEngineThreadBackBetweenSlices();
    void namesThatAreNotUtf8AreSkippedCountedAndListedOnce();
    void eventScanWalksOnlyFoldersNewToTheDatabase();
    void rootRefusalsWriteNothing_data();
    void rootRefusalsWriteNothing();
    void unreadableFolderReportsNoneOfItsRows();
    void fileGoneAfterListingCostsNoCrash();
    void failingStatementIsLoggedAndTheWalkGoesOn();
    void abortDuringTheWalkStopsAtTheNextFolder_data();
    void abortDuringTheWalkStopsAtTheNextFolder();
    void abortedFullScanPutsBackTheFoldersTotals();
    void listingMatchesTheQtFilters_data();
    void listingMatchesTheQtFilters();
    void listingLeavesOutWhatCannotBeRead();

private:
    // Runs one scan to its end; its finished() count is checked to be exactly one.
    bool scan(PScanUploadQueue *queue, const QString &path, int type = PScanner::FullScan, bool recursive = true);
    bool scanWithTheQueue(const QString &path = QString(), int type = PScanner::FullScan, bool recursive = true);

    scantest::Fixture m_fx;
    std::unique_ptr<excludeList> m_rules;
    std::unique_ptr<TheQueue> m_queue;
    std::unique_ptr<QSignalSpy> m_deleted;
    QString m_summary;
    int m_error = -1;
    QString m_errorString;
};

void ScannerTest::initTestCase()
{
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    plog::setLevel(plog::Level::Trace);
}

void ScannerTest::init()
{
    QVERIFY(m_fx.setUp());
    m_rules = std::make_unique<excludeList>(QStringLiteral("ScanManager"));
    m_queue = std::make_unique<TheQueue>();
    m_queue->loadMountpoints();
    QVERIFY(m_queue->master(m_fx.mountpointId()));
}

void ScannerTest::cleanup()
{
    m_deleted.reset();
    m_queue.reset();
    m_rules.reset();
    m_fx.tearDown();
}

bool ScannerTest::scan(PScanUploadQueue *queue, const QString &path, int type, bool recursive)
{
    PScanner scanner(queue, path.isEmpty() ? m_fx.root() : path, m_fx.mountpoint(), recursive);
    scanner.setType(type);
    if (m_rules)
        scanner.setExcluder(m_rules.get());
    QSignalSpy finished(&scanner, &PScanner::finished);
    m_deleted = std::make_unique<QSignalSpy>(&scanner, &PScanner::deletedPath);
    scanner.startScanning();
    // An abort after the end answers nothing more.
    scanner.abortScanning();
    m_summary = scanner.result()->summary();
    m_error = scanner.error();
    m_errorString = scanner.errorString();
    // The spy keeps what it caught after the scanner is gone.
    if (finished.count() != 1) {
        qWarning("finished came %d times", finished.count());
        return false;
    }
    return true;
}

bool ScannerTest::scanWithTheQueue(const QString &path, int type, bool recursive)
{
    return scan(m_queue.get(), path, type, recursive);
}

// Fault caught: a file not queued or queued twice, a queue row without the modification time,
// a folder row without its parent, totals not written back, or a rescan that writes anything.
void ScannerTest::firstScanQueuesEveryFileAndRescanWritesNothing()
{
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 10, 1600000001));
    QVERIFY(scantest::writeFile(m_fx.path("b.txt"), 20, 1600000002));
    QVERIFY(scantest::writeFile(m_fx.path("sub folder/c.txt"), 30, 1600000003));

    QVERIFY(scanWithTheQueue());
    QCOMPARE(m_error, 0);
    QCOMPARE(m_summary, QStringLiteral("U:0 N:3 M:0 D:0 E:0"));
    QCOMPARE(m_fx.query("select pnc_cmd, pnc_name, pnc_queued, pnc_size from pnt_flq order by pnc_name"),
             QStringLiteral("ADD|a.txt|1600000001|10\nADD|b.txt|1600000002|20\nADD|c.txt|1600000003|30"));
    QCOMPARE(m_fx.query("select f.pnc_name, f.pnc_revision, d.pnc_name from pnt_fl f join pnt_folder d "
                        "on d.pnc_id = f.pnc_folderid order by f.pnc_name"),
             QStringLiteral("a.txt|0|Docs\nb.txt|0|Docs\nc.txt|0|sub folder"));
    QCOMPARE(m_fx.query("select c.pnc_name, p.pnc_name from pnt_folder c left join pnt_folder p "
                        "on p.pnc_id = c.pnc_parentid order by c.pnc_id"),
             QStringLiteral("Docs|\nsub folder|Docs"));
    QCOMPARE(m_fx.query("select pnc_files, pnc_size, pnc_unsynchedfiles, pnc_unsynchedbytes from pnt_mpl"),
             QStringLiteral("3|60|3|60"));
    QCOMPARE(m_queue->master(m_fx.mountpointId())->state(), Pn::MountpointCounting);
    QCOMPARE(m_deleted->count(), 0);

    QVERIFY(m_fx.markUploaded());
    const QString before = m_fx.dump();
    QVERIFY(scanWithTheQueue());
    QCOMPARE(m_summary, QStringLiteral("U:3 N:0 M:0 D:0 E:0"));
    QCOMPARE(m_fx.dump(), before);
    QCOMPARE(m_deleted->count(), 0);
}

void ScannerTest::changedOrNeverUploadedFilesAreQueuedAgain_data()
{
    QTest::addColumn<QString>("setup");  // SQL run on the stored row of a.txt after the upload
    QTest::addColumn<int>("newSize");    // size on disk for the rescan (10: unchanged)
    QTest::addColumn<qint64>("newTime"); // modification time for the rescan
    QTest::addColumn<QString>("queued");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("revision");   // of the stored row afterwards

    const QString none;
    QTest::newRow("size changed") << none << 11 << qint64(1600000001) << "MOD|a.txt|11" << "U:0 N:0 M:1 D:0 E:0" << 0;
    QTest::newRow("time changed") << none << 10 << qint64(1600000999) << "MOD|a.txt|10" << "U:0 N:0 M:1 D:0 E:0" << 0;
    QTest::newRow("revision 0") << "update pnt_fl set pnc_revision = 0" << 10 << qint64(1600000001) << "ADD|a.txt|10"
                                << "U:0 N:1 M:0 D:0 E:0" << 0;
    QTest::newRow("no checksum") << "update pnt_fl set pnc_chksum = ''" << 10 << qint64(1600000001) << "ADD|a.txt|10"
                                 << "U:0 N:1 M:0 D:0 E:0" << 1;
    QTest::newRow("unchanged") << none << 10 << qint64(1600000001) << "" << "U:1 N:0 M:0 D:0 E:0" << 1;
}

// Fault caught: a change missed (size or time), a MOD row that keeps its revision (so an
// interrupted upload would never be repeated), or an unfinished upload not queued again.
void ScannerTest::changedOrNeverUploadedFilesAreQueuedAgain()
{
    QFETCH(QString, setup);
    QFETCH(int, newSize);
    QFETCH(qint64, newTime);
    QFETCH(QString, queued);
    QFETCH(QString, summary);
    QFETCH(int, revision);

    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 10, 1600000001));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());
    if (!setup.isEmpty())
        QVERIFY(!m_fx.query(setup).contains("ERROR"));
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), newSize, newTime));
    for (int round = 0; round < 2; ++round) {
        QVERIFY(scanWithTheQueue());
        QCOMPARE(m_summary, summary);
        QCOMPARE(m_fx.query("select pnc_cmd, pnc_name, pnc_size from pnt_flq"), queued);
        QCOMPARE(m_fx.query("select pnc_revision, pnc_size, pnc_modified from pnt_fl"),
                 QStringLiteral("%1|%2|%3").arg(revision).arg(newSize).arg(newTime));
        if (queued.isEmpty())
            break;
        // Until the upload completes, every scan queues the file again, as "ADD".
        QVERIFY(!m_fx.query("delete from pnt_flq").contains("ERROR"));
        queued.replace("MOD", "ADD");
        summary = QStringLiteral("U:0 N:1 M:0 D:0 E:0");
    }
}

// Fault caught: a gone file or folder not reported (its copy on the service would stay), a
// folder's contents reported besides the folder, an excluded folder walked or reported, a
// newly excluded file kept, or a key that finds no stored row.
void ScannerTest::goneAndNewlyExcludedPathsAreReportedOnce()
{
    for (const char *file : {"a.txt", "gone.txt", "secret.txt", "old/x.txt", "old/deeper/y.txt", "private/p.txt"})
        QVERIFY(scantest::writeFile(m_fx.path(file), 5));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());
    const QString goneKey = m_fx.query("select pnc_hash from pnt_fl where pnc_name = 'gone.txt'");
    const QString oldKey = m_fx.query("select pnc_hash from pnt_folder where pnc_name = 'old'");

    QVERIFY(QFile::remove(m_fx.path("gone.txt")));
    QVERIFY(QDir(m_fx.path("old")).removeRecursively());
    QVERIFY(PNDAO::updateExcludes({m_fx.path("private")}, {}));
    QVERIFY(PNDAO::insertExclude(
        ExcludeRule(dbtest::recordOf({{"type", "regexp"}, {"string", "^secret"}, {"active", true}}))));
    m_rules = std::make_unique<excludeList>(QStringLiteral("ScanManager"));
    const QString rowsBefore = m_fx.query("select count(*) from pnt_fl; select count(*) from pnt_folder");

    QVERIFY(scanWithTheQueue());
    QCOMPARE(reports(*m_deleted), (QStringList{"D " + m_fx.path("old"), "F " + m_fx.path("gone.txt"),
                                               "F " + m_fx.path("secret.txt")}));
    QCOMPARE(m_summary, QStringLiteral("U:1 N:0 M:0 D:10 E:0"));
    for (const QList<QVariant> &args : *m_deleted) {
        const auto event = args.at(0).value<scanDeleteEvent>();
        QVERIFY(event.isValid());
        QCOMPARE(event.mountpointId(), m_fx.mountpointId());
        if (event.absoluteFilePath().endsWith("gone.txt"))
            QCOMPARE(event.pathKey(), goneKey);
        if (event.isDir())
            QCOMPARE(event.pathKey(), oldKey);
    }
    // The walk deletes no row: the server delete does, once the service has the delete.
    QCOMPARE(m_fx.query("select count(*) from pnt_fl; select count(*) from pnt_folder"), rowsBefore);
}

// Fault caught: a walk through a link into another tree, or onto another file system (a
// mounted drive left empty would report every file as gone), or rows of such a folder reported.
void ScannerTest::linksAndOtherMountsAreNotWalkedAndKeepTheirRows()
{
    const QString outside = testTempRoot() + QStringLiteral("/outside");
    QVERIFY(scantest::writeFile(outside + "/o.txt", 3));
    QVERIFY(scantest::writeFile(m_fx.path("was a folder/w.txt"), 3));
    QVERIFY(scantest::writeFile(m_fx.path("mounted/m.txt"), 3));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());

    QVERIFY(QFile::link(outside, m_fx.path("new link")));
    QVERIFY(QDir(m_fx.path("was a folder")).removeRecursively());
    QVERIFY(QFile::link(outside, m_fx.path("was a folder")));
    const QByteArray mountPoint = QFile::encodeName(m_fx.path("mounted"));
    const bool mounted = ::mount("none", mountPoint.constData(), "tmpfs", 0, nullptr) == 0;
    if (mounted)
        QVERIFY(scantest::writeFile(m_fx.path("mounted/other.txt"), 3));
    const QString rowsBefore = m_fx.query("select pnc_name from pnt_fl order by 1; select pnc_name from pnt_folder");

    plog::Capture log;
    QVERIFY(scanWithTheQueue());
    if (mounted)
        ::umount(mountPoint.constData());
    QCOMPARE(m_deleted->count(), 0);
    QCOMPARE(m_fx.query("select pnc_name from pnt_fl order by 1; select pnc_name from pnt_folder"), rowsBefore);
    QCOMPARE(m_fx.query("select count(*) from pnt_flq"), QStringLiteral("0"));
    // The backup folder's own root may be a mount point: scanning it directly walks it.
    QVERIFY(scanWithTheQueue(outside, PScanner::EventScan, false));
    if (!mounted)
        QSKIP("No mount could be made here: the other-mount case is not covered");
    QVERIFY(log.contains(QStringLiteral("Windows junction detected. Ignoring... ") + m_fx.path("mounted")));
}

void ScannerTest::aFolderWhoseDriveIsGoneOrSwappedIsNotScanned_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("state"); // MountpointPresence::State
    QTest::addColumn<QStringList>("gone");

    QTest::newRow("unmounted") << "unmount" << int(MountpointPresence::OtherFileSystem) << QStringList();
    QTest::newRow("another drive mounted in its place")
        << "swap" << int(MountpointPresence::OtherFileSystem) << QStringList();
    QTest::newRow("every file deleted") << "empty" << int(MountpointPresence::EmptyRoot) << QStringList();
    QTest::newRow("one file deleted") << "delete one" << int(MountpointPresence::Present) << QStringList{"F a.txt"};
}

// Fault caught: a backup folder that is its own mount point (not in fstab), unmounted or
// replaced by another drive while the program was stopped, walked as if its files were all
// deleted, so that every one of them is deleted on the service.
void ScannerTest::aFolderWhoseDriveIsGoneOrSwappedIsNotScanned()
{
    QFETCH(QString, change);
    QFETCH(int, state);
    QFETCH(QStringList, gone);

    const QByteArray point = QFile::encodeName(m_fx.root());
    if (::mount("none", point.constData(), "tmpfs", 0, nullptr) != 0)
        QSKIP("No mount can be made here; the fake mount table of the delete queue's guards covers it");
    int mounts = 1;
    auto unmountAll = qScopeGuard([&] {
        while (mounts-- > 0)
            ::umount(point.constData());
    });
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 3));
    QVERIFY(scantest::writeFile(m_fx.path("sub/b.txt"), 3));
    // The folder learns the drive it lies on (its row had none).
    QCOMPARE(MountpointPresence::check(PNDAO::selectMountpointById(m_fx.mountpointId())), MountpointPresence::Present);
    const QString identity = PNDAO::selectMountpointById(m_fx.mountpointId()).mountIdentity();
    QVERIFY2(identity.startsWith(m_fx.root() + QStringLiteral("\ttmpfs\t")), qPrintable(identity));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());

    if (change == QLatin1String("unmount")) {
        QCOMPARE(::umount(point.constData()), 0);
        --mounts;
    }
    if (change == QLatin1String("swap")) {
        // Mounted over the first, which keeps its device number (a new mount after an
        // unmount may get the number again; a drive with a UUID is told by that instead).
        QCOMPARE(::mount("none", point.constData(), "tmpfs", 0, nullptr), 0);
        ++mounts;
        QVERIFY(scantest::writeFile(m_fx.path("other.txt"), 3));
    }
    if (change == QLatin1String("empty")) {
        QVERIFY(QFile::remove(m_fx.path("a.txt")));
        QVERIFY(QDir(m_fx.path("sub")).removeRecursively());
    }
    if (change == QLatin1String("delete one"))
        QVERIFY(QFile::remove(m_fx.path("a.txt")));
    // A new start remembers nothing of the drives it saw.
    Platform::FolderPresence::forgetAll();
    const QString before = m_fx.dump();

    QCOMPARE(int(MountpointPresence::check(PNDAO::selectMountpointById(m_fx.mountpointId()))), state);
    QCOMPARE(MountpointPresence::isPresent(m_fx.mountpointId()), state == MountpointPresence::Present);
    plog::Capture log;
    QVERIFY(scanWithTheQueue());
    QStringList expected;
    for (const QString &report : gone)
        expected.append(report.left(2) + m_fx.path(report.mid(2)));
    QCOMPARE(reports(*m_deleted), expected);
    if (state == MountpointPresence::Present) {
        QCOMPARE(m_error, 0);
        return;
    }
    QCOMPARE(m_error, int(PScanner::PathMissing));
    QCOMPARE(m_fx.dump(), before);
    QVERIFY(log.contains(QStringLiteral("Not scanning %1: the backup folder is %2")
                             .arg(m_fx.root(), MountpointPresence::stateName(MountpointPresence::State(state)))));
    // The stored identity stays the drive's.
    QCOMPARE(PNDAO::selectMountpointById(m_fx.mountpointId()).mountIdentity(), identity);
}

// Fault caught: a scan of one huge folder that keeps the engine thread from its start to its
// end, so that the uploader and the upload queue manager stall meanwhile. A timer of the
// scanning thread stands for them: it must run during the walk of the one folder too, for the
// first scan, an event scan of it, and a scan that finds every file gone.
void ScannerTest::aLargeFolderGivesTheEngineThreadBackBetweenSlices()
{
    constexpr int kFiles = 6000;
    const QByteArray root = QFile::encodeName(m_fx.root());
    for (int i = 0; i < kFiles; ++i) {
        const int fd = ::open((root + "/file " + QByteArray::number(i)).constData(), O_WRONLY | O_CREAT, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
    }
    QTimer engineWork;
    engineWork.setInterval(1);
    int ran = 0;
    connect(&engineWork, &QTimer::timeout, this, [&ran] { ++ran; });
    engineWork.start();
    const auto firings = [&](const std::function<bool()> &scanIt) {
        ran = 0;
        QElapsedTimer took;
        took.start();
        const bool ok = scanIt();
        // A walk shorter than a few slices proves nothing either way.
        return ok && took.elapsed() >= 5 * PScanner::kEngineSliceMs ? ran : -1;
    };
    const int first = firings([this] { return scanWithTheQueue(); });
    QVERIFY2(first >= 3, qPrintable(QString::number(first)));
    const int event = firings([this] { return scanWithTheQueue(m_fx.root(), PScanner::EventScan, false); });
    QVERIFY2(event >= 3 || event == -1, qPrintable(QString::number(event)));
    // One file stays: a root that lists empty is taken for an unmounted drive.
    for (int i = 1; i < kFiles; ++i)
        ::unlink((root + "/file " + QByteArray::number(i)).constData());
    const int gone = firings([this] { return scanWithTheQueue(); });
    QVERIFY2(gone >= 3 || gone == -1, qPrintable(QString::number(gone)));
    QCOMPARE(m_deleted->count(), kFiles - 1);
}

// Faults caught: a name that is not UTF-8 queued again at every scan (its text names no file
// on disk, so its upload never succeeds), a folder of such a name taken for a junction, the
// skipped names told to nobody, or counted again at each rescan.
void ScannerTest::namesThatAreNotUtf8AreSkippedCountedAndListedOnce()
{
    QVERIFY(scantest::writeFile(m_fx.path("ok.txt"), 1));
    const QByteArray root = QFile::encodeName(m_fx.root());
    // QDir cannot remove what it cannot name.
    const auto removeRaw = qScopeGuard([root] {
        ::unlink((root + "/caf\xe9.txt").constData());
        ::unlink((root + "/dir\xe9/inner.txt").constData());
        ::rmdir((root + "/dir\xe9").constData());
    });
    const int fd = ::open((root + "/caf\xe9.txt").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(fd >= 0);
    ::close(fd);
    QVERIFY2(::mkdir((root + "/dir\xe9").constData(), 0755) == 0, strerror(errno));
    const int inner = ::open((root + "/dir\xe9/inner.txt").constData(), O_WRONLY | O_CREAT, 0644);
    QVERIFY(inner >= 0);
    ::close(inner);

    plog::Capture log;
    QVERIFY(scanWithTheQueue());
    QCOMPARE(m_summary, QStringLiteral("U:0 N:1 M:0 D:0 E:2"));
    QCOMPARE(m_fx.query("select pnc_cmd, pnc_name from pnt_flq"), QStringLiteral("ADD|ok.txt"));
    QVERIFY(!log.contains(QStringLiteral("Windows junction")));
    QVERIFY(log.contains(QStringLiteral("2 names in %1 are not valid UTF-8").arg(m_fx.root())));
    const auto listed = [this] {
        QStringList lines;
        for (const auto &error : m_queue->errorCounter()->errorList(m_fx.mountpointId()))
            lines << uploadErrorName(error.first) + QStringLiteral(": ") + error.second;
        lines.sort();
        return lines;
    };
    const QString text = QStringLiteral("The name is not valid UTF-8, the file is not backed up: ");
    const QStringList expected{text + m_fx.path("caf\\xE9.txt"), text + m_fx.path("dir\\xE9")};
    QCOMPARE(listed(), expected);
    QCOMPARE(m_queue->master(m_fx.mountpointId())->errorsByType(Pn::UnreadableNameError).first, qint64(2));

    QVERIFY(m_fx.markUploaded());
    QVERIFY(scanWithTheQueue());
    QCOMPARE(m_summary, QStringLiteral("U:1 N:0 M:0 D:0 E:2"));
    QCOMPARE(m_fx.query("select count(*) from pnt_flq"), QStringLiteral("0"));
    QCOMPARE(m_deleted->count(), 0);
    QCOMPARE(listed(), expected);
    QCOMPARE(m_queue->master(m_fx.mountpointId())->errorsByType(Pn::UnreadableNameError).first, qint64(2));
}

// Fault caught: an event scan that walks the whole known tree (slow on every change), or one
// that misses the files of a folder created since the last scan, at any depth.
void ScannerTest::eventScanWalksOnlyFoldersNewToTheDatabase()
{
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 1));
    QVERIFY(scantest::writeFile(m_fx.path("known/k.txt"), 1));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());
    QVERIFY(scantest::writeFile(m_fx.path("b.txt"), 2));
    QVERIFY(scantest::writeFile(m_fx.path("known/unseen.txt"), 4));
    QVERIFY(scantest::writeFile(m_fx.path("fresh/deep/deeper/d.txt"), 8));

    scantest::RecordingQueue queue;
    QVERIFY(scan(&queue, m_fx.root(), PScanner::EventScan, false));
    QStringList calls = queue.calls;
    calls.sort();
    // Only files new to the database are counted by an event scan; no start of counting.
    QCOMPARE(calls, (QStringList{"count 2", "count 8", "finish", "queue ADD b.txt", "queue ADD d.txt"}));
    QCOMPARE(m_fx.query("select pnc_name from pnt_folder order by pnc_id"),
             QStringLiteral("Docs\nknown\nfresh\ndeep\ndeeper"));
}

void ScannerTest::rootRefusalsWriteNothing_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("no rules") << "norules" << 3 << "Cannot continue scan without excluder";
    QTest::newRow("missing") << "missing" << 4 << "Cannot continue scan since the path does not exist";
    QTest::newRow("hidden") << "hidden" << 5 << "Cannot scan hidden folders when we don't incldue hidden shit";
    QTest::newRow("a file") << "file" << 6 << "%1 is not a file";
    QTest::newRow("excluded") << "excluded" << 0 << "Ignored scan due to exclude";
}

// Fault caught: a refused scan that writes rows, reports success, or never finishes.
void ScannerTest::rootRefusalsWriteNothing()
{
    QFETCH(QString, kind);
    QFETCH(int, error);
    QFETCH(QString, text);
    QString path = m_fx.root();
    if (kind == "norules")
        m_rules.reset();
    if (kind == "missing")
        path = m_fx.path("nowhere");
    if (kind == "hidden")
        path = m_fx.path(".hidden");
    if (kind == "file")
        path = m_fx.path("plain.txt");
    if (kind == "excluded") {
        QVERIFY(PNDAO::updateExcludes({m_fx.root()}, {}));
        m_rules = std::make_unique<excludeList>(QStringLiteral("ScanManager"));
    }
    QVERIFY(scantest::writeFile(m_fx.path(".hidden/h.txt"), 1));
    QVERIFY(scantest::writeFile(m_fx.path("plain.txt"), 1));
    const QString before = m_fx.dump();
    scantest::RecordingQueue queue;
    QVERIFY(scan(&queue, path));
    QCOMPARE(m_error, error);
    QCOMPARE(m_errorString, text.arg(path));
    QCOMPARE(queue.calls, QStringList());
    QCOMPARE(m_fx.dump(), before);
}

// Fault caught: the files of a folder the scan cannot list reported as gone, which would
// delete them on the service.
void ScannerTest::unreadableFolderReportsNoneOfItsRows()
{
    QVERIFY(scantest::writeFile(m_fx.path("closed/c.txt"), 1));
    QVERIFY(scantest::writeFile(m_fx.path("no search/s.txt"), 1));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());
    QVERIFY(QFile::setPermissions(m_fx.path("closed"), QFileDevice::Permissions()));
    QVERIFY(QFile::setPermissions(m_fx.path("no search"), QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    {
        WithoutPermissionOverride unprivileged;
        QVERIFY(unprivileged.holds());
        QVERIFY(!QDir(m_fx.path("closed")).isReadable() || !QFileInfo(m_fx.path("no search/s.txt")).isFile());
        QVERIFY(scanWithTheQueue());
        QCOMPARE(m_deleted->count(), 0);
        QVERIFY(scanWithTheQueue(m_fx.path("closed"), PScanner::EventScan, false));
        QCOMPARE(m_deleted->count(), 0);
        QVERIFY(scanWithTheQueue(m_fx.path("no search"), PScanner::EventScan, false));
        QCOMPARE(m_deleted->count(), 0);
    }
    QVERIFY(QFile::setPermissions(m_fx.path("closed"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                           QFileDevice::ExeOwner));
    QVERIFY(QFile::setPermissions(m_fx.path("no search"), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                              QFileDevice::ExeOwner));
    QCOMPARE(m_fx.query("select count(*) from pnt_fl"), QStringLiteral("2"));
}

// Fault caught: a crash or a stuck scan when files go between the listing and their reading.
void ScannerTest::fileGoneAfterListingCostsNoCrash()
{
    for (int i = 0; i < 20; ++i)
        QVERIFY(scantest::writeFile(m_fx.path(QStringLiteral("f%1.txt").arg(i)), 1));
    scantest::RecordingQueue queue;
    bool removed = false;
    queue.onCall = [&](const QString &call) {
        if (removed || !call.startsWith("count"))
            return;
        removed = true;
        for (int i = 0; i < 20; ++i) {
            const QString file = m_fx.path(QStringLiteral("f%1.txt").arg(i));
            if (i % 2)
                QFile::remove(file);
            else
                QFile::setPermissions(file, QFileDevice::Permissions());
        }
    };
    QVERIFY(scan(&queue, m_fx.root()));
    QCOMPARE(m_error, 0);
    QVERIFY(queue.calls.contains("finish"));
    QVERIFY(queue.calls.filter("queue ADD").size() >= 1);
}

// Fault caught: one failing statement that ends the walk or drops the upload of the files.
void ScannerTest::failingStatementIsLoggedAndTheWalkGoesOn()
{
    cleanup();
    QFile resource(QString::fromLatin1(PNDAO::kStatementsResource));
    QVERIFY(resource.open(QIODevice::ReadOnly));
    QString xml = QString::fromUtf8(resource.readAll());
    const int start = xml.indexOf(QLatin1String("<sql key=\"lfs.iFL\">"));
    QVERIFY(start >= 0);
    const int end = xml.indexOf(QLatin1String("</sql>"), start) + 6;
    xml.remove(start, end - start);
    const QString statements = testTempRoot() + QStringLiteral("/without insert.xml");
    QFile file(statements);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(xml.toUtf8());
    file.close();

    QVERIFY(m_fx.setUp(statements));
    m_rules = std::make_unique<excludeList>(QStringLiteral("ScanManager"));
    m_queue = std::make_unique<TheQueue>();
    m_queue->loadMountpoints();
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 1));
    QVERIFY(scantest::writeFile(m_fx.path("sub/b.txt"), 1));
    plog::Capture log;
    QVERIFY(scanWithTheQueue());
    QCOMPARE(m_error, 0);
    QVERIFY(log.contains(QStringLiteral("Failed to insert file a.txt")));
    QVERIFY(log.contains(QStringLiteral("Failed to insert file b.txt")));
    QCOMPARE(m_fx.query("select pnc_name from pnt_flq order by 1"), QStringLiteral("a.txt\nb.txt"));
    QCOMPARE(m_fx.query("select pnc_name from pnt_folder order by 1"), QStringLiteral("Docs\nsub"));
}

void ScannerTest::abortDuringTheWalkStopsAtTheNextFolder_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("countsEnd"); // the last call: totals written back, or put back
    QTest::newRow("full scan: partial totals are not kept") << int(PScanner::FullScan) << "abort";
    QTest::newRow("event scan: its new files stay counted") << int(PScanner::EventScan) << "finish";
}

// Fault caught: an abort that waits for the whole walk, answers twice, leaves a full scan's
// partial totals in place of the folder's own (the folder list would show them until the
// next full scan), or drops an event scan's count of the files it did store.
void ScannerTest::abortDuringTheWalkStopsAtTheNextFolder()
{
    QFETCH(int, type);
    QFETCH(QString, countsEnd);
    for (int i = 0; i < 10; ++i)
        QVERIFY(scantest::writeFile(m_fx.path(QStringLiteral("d%1/f.txt").arg(i)), 1));
    QVERIFY(scantest::writeFile(m_fx.path("top.txt"), 1));
    scantest::RecordingQueue queue;
    PScanner *current = nullptr;
    queue.onCall = [&](const QString &call) {
        // Posted like the manager's abort: it runs between two folders.
        if (call != "count 1" || !current)
            return;
        QMetaObject::invokeMethod(current, &PScanner::abortScanning, Qt::QueuedConnection);
        current = nullptr;
    };
    PScanner scanner(&queue, m_fx.root(), m_fx.mountpoint(), true);
    scanner.setType(type);
    scanner.setExcluder(m_rules.get());
    current = &scanner;
    QSignalSpy finished(&scanner, &PScanner::finished);
    plog::Capture log;
    scanner.startScanning();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(scanner.error(), int(PScanner::Aborted));
    QCOMPARE(scanner.errorString(), QStringLiteral("Aborted scan as requested..."));
    QCOMPARE(queue.calls.filter(QRegularExpression("^(finish|abort)$")), QStringList{countsEnd});
    QCOMPARE(queue.calls.last(), countsEnd);
    // The root's file is done; no sub-folder is walked after the abort.
    QCOMPARE(queue.calls.filter("queue").size(), 1);
    QVERIFY(!log.contains(QStringLiteral("Completed scan of")));
    // What was written stays: the next scan finds the root's file known.
    QCOMPARE(m_fx.query("select pnc_name from pnt_fl"), QStringLiteral("top.txt"));
}

// Fault caught: the upload queue manager keeping an aborted full scan's zeroed or partial
// totals, writing them to the folder's row, or putting back a state other than the scan's own.
void ScannerTest::abortedFullScanPutsBackTheFoldersTotals()
{
    QVERIFY(scantest::writeFile(m_fx.path("a.txt"), 10));
    QVERIFY(scantest::writeFile(m_fx.path("sub/b.txt"), 20));
    QVERIFY(scanWithTheQueue());
    QVERIFY(m_fx.markUploaded());
    PManagedMountpoint *master = m_queue->master(m_fx.mountpointId());
    master->setState(Pn::MountpointCreated);
    const QString row = m_fx.query("select * from pnt_mpl");

    for (const bool deleting : {false, true}) {
        PScanner scanner(m_queue.get(), m_fx.root(), m_fx.mountpoint(), true);
        scanner.setExcluder(m_rules.get());
        // Waiting in the event queue: it runs when the walk enters the root.
        QMetaObject::invokeMethod(&scanner, &PScanner::abortScanning, Qt::QueuedConnection);
        if (deleting) {
            QMetaObject::invokeMethod(
                master, [master] { master->setState(Pn::MountpointDeleting); }, Qt::QueuedConnection);
        }
        QSignalSpy finished(&scanner, &PScanner::finished);
        scanner.startScanning();
        QCOMPARE(finished.count(), 1);
        QCOMPARE(scanner.error(), int(PScanner::Aborted));
        QCOMPARE(master->files(), qint64(2));
        QCOMPARE(master->bytes(), qint64(30));
        QCOMPARE(master->state(), deleting ? Pn::MountpointDeleting : Pn::MountpointCreated);
        QCOMPARE(m_fx.query("select * from pnt_mpl"), row);
    }
}

// Fault caught: the scan's own listing taking in links, pipes or hidden entries, missing
// entries the Qt filters it stands for let through, or reading sizes and times wrongly.
void ScannerTest::listingMatchesTheQtFilters_data()
{
    QTest::addColumn<bool>("includeHidden");
    QTest::newRow("hidden entries left out") << false;
    QTest::newRow("hidden entries backed up") << true;
}

void ScannerTest::listingMatchesTheQtFilters()
{
    QFETCH(bool, includeHidden);
    const EveryKindFolder entries(m_fx.path(QStringLiteral("every kind")));
    QVERIFY(entries.made());
    const QString folder = entries.path();
    QStringList both;
    for (const auto kind : {ScanFileSystem::Listing::Files, ScanFileSystem::Listing::Folders}) {
        const bool files = kind == ScanFileSystem::Listing::Files;
        QStringList expected;
        QDirIterator qtListing(folder, files ? ScanFileSystem::scanFileFilter(includeHidden)
                                             : ScanFileSystem::scanFolderFilter(includeHidden));
        while (qtListing.hasNext()) {
            qtListing.next();
            expected.append(qtListing.fileName());
        }
        expected.sort();
        QHash<QString, PNFL::DiskState> states;
        QCOMPARE(listed(folder, kind, includeHidden, &states), expected);
        QVERIFY(expected.contains(files ? QStringLiteral("a.txt") : QStringLiteral("sub")));
        for (const QString &name : qAsConst(expected)) {
            const QFileInfo info(folder + QLatin1Char('/') + name);
            QCOMPARE(states.value(name).modified, qint64(uint(info.lastModified().toSecsSinceEpoch())));
            if (files)
                QCOMPARE(states.value(name).size, info.size());
        }
        both += expected;
    }
    // Both kinds in one pass: the same entries, nothing else.
    both.sort();
    QCOMPARE(listed(folder, ScanFileSystem::Listing::FilesAndFolders, includeHidden), both);
    QCOMPARE(listed(folder, ScanFileSystem::Listing::Files, includeHidden).contains(QStringLiteral(".hidden.txt")),
             includeHidden);
}

// Without root's rights: the user's own file without read rights and another user's private
// file are left out, what others may read stays (the kernel's answer, not the owner's bits).
void ScannerTest::listingLeavesOutWhatCannotBeRead()
{
    const EveryKindFolder entries(m_fx.path(QStringLiteral("every kind")));
    QVERIFY(entries.made());
    const QString folder = entries.path();
    const bool root = ::geteuid() == 0;
    WithoutPermissionOverride unprivileged;
    QVERIFY(unprivileged.holds());
    QStringList files{QStringLiteral("a.txt")};
    QStringList folders{QStringLiteral("sub")};
    if (root) {
        files << QStringLiteral("theirs.txt");
        folders << QStringLiteral("their sub");
    }
    files.sort();
    folders.sort();
    QCOMPARE(listed(folder, ScanFileSystem::Listing::Files, false), files);
    QCOMPARE(listed(folder, ScanFileSystem::Listing::Folders, false), folders);
    QVERIFY(!ScanFileSystem::Listing(m_fx.path(QStringLiteral("no such folder")), ScanFileSystem::Listing::Files,
                                     false)
                 .canList());
}

QTEST_GUILESS_MAIN(ScannerTest)
#include "scanner.moc"
