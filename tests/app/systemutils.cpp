// The system utilities: rates, path texts, hidden folders, free space, network paths and
// their servers, system folders and the scanner's filters.
#include "settingsfixture.h"

#include "systemutils.h"

#include "sysinfo/fakesystemsource.h"

#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// A folder for the fixtures below which nothing counts as hidden: the build folder may lie
// inside a hidden one (~/.cache/...), and every path below that is hidden to the scanner.
std::unique_ptr<QTemporaryDir> visibleFixtureFolder()
{
    // Tried in this order, so the test's own folder wins whenever its path is visible.
    const QStringList candidates{testTempRoot(), QDir::tempPath(), QStringLiteral("/tmp"), QStringLiteral("/var/tmp")};
    for (const QString &candidate : candidates) {
        // Cleaning resolves "." and ".." first. Otherwise the ".." in a path like "/a/../b" would
        // begin with a dot and be taken for a hidden folder.
        const QString clean = QDir::cleanPath(QFileInfo(candidate).absoluteFilePath());
        bool hidden = false;
        for (const QString &part : clean.split(QLatin1Char('/'), Qt::SkipEmptyParts))
            hidden = hidden || part.startsWith(QLatin1Char('.'));
        if (hidden)
            continue;
        // QTemporaryDir replaces the X's with a unique ending and deletes the folder when it is
        // destroyed. If it could not be created, for example because the candidate is not
        // writable, the next candidate is tried.
        auto folder = std::make_unique<QTemporaryDir>(clean + QStringLiteral("/pelto-systemutils-XXXXXX"));
        if (folder->isValid())
            return folder;
    }
    // The caller has to check for null, as initTestCase does.
    return nullptr;
}

// A machine with a local root, an NFS export with a local disk mounted inside it, a CIFS
// share, an sshfs mount, a 9p share and a folder whose name only begins like the export's.
const QByteArray kMountInfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
    "30 22 0:40 / /mnt/nfs rw,relatime shared:5 - nfs4 fileserver:/export rw,vers=4.2\n"
    "31 30 8:17 / /mnt/nfs/localdisk rw - ext4 /dev/sdb1 rw\n"
    "32 22 0:41 / /mnt/share rw - cifs //192.168.1.5/public rw\n"
    "33 22 0:42 / /home/u/remote rw - fuse.sshfs bob@fileserver:/home/bob rw\n"
    "34 22 0:43 / /mnt/vm rw - 9p hostshare rw\n"
    "35 22 0:44 / /mnt/my\\040disk rw - nfs [fd00::1]:/data rw\n";

}

// Only the tests that install a fake source see the invented machine. The others ask the real
// system, so their expectations must hold on every computer. init runs before each test function
// and each data row, which keeps settings and source from leaking between them.
class SystemUtilsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void rateForSliderPosition_data();
    void rateForSliderPosition();
    void pathPrefixAndAncestor_data();
    void pathPrefixAndAncestor();
    void pathTexts_data();
    void pathTexts();

    void hiddenFolders();
    void scanFilters();

    void freeSpace();
    void networkPaths_data();
    void networkPaths();
    void networkPathHost_data();
    void networkPathHost();
    void hostAddressResolvesLoopback();
    void rootsAndVolumes();

    void systemFolders();
    void environment();
    void machineAndLocale();

private:
    // Filled once in initTestCase and installed by the network and volume tests. freeSpace uses a
    // fake of its own.
    Platform::FakeSystemSource m_source;
    // Owns the folder on disk. Resetting it would delete the files below m_tmp.
    std::unique_ptr<QTemporaryDir> m_fixtures;
    // Only a path: the folder is not created with it, so each test that needs it calls mkpath
    // first.
    QString m_tmp;
};

// The environment is prepared before the fixture folder is chosen, because the first candidate
// comes from testTempRoot(). Without a visible folder the hidden-path checks would fail for
// reasons of location, so the run stops here.
void SystemUtilsTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
    m_fixtures = visibleFixtureFolder();
    QVERIFY2(m_fixtures, "no folder outside a hidden one for the fixtures");
    m_tmp = m_fixtures->path() + QStringLiteral("/work");
    // Text in the format of the kernel's mountinfo: the mount point is the fifth field, and file
    // system type and source follow the lone dash. A space in a mount point is written as \040.
    m_source.mountInfoText = kMountInfo;
    // Two addresses on purpose, so that the host tests can tell which one is picked. "srv" has
    // only one.
    m_source.hosts.insert(QStringLiteral("fileserver"), {QStringLiteral("10.0.0.1"), QStringLiteral("10.0.0.2")});
    m_source.hosts.insert(QStringLiteral("srv"), {QStringLiteral("10.1.1.1")});
}

// A fresh store undoes setIncludeHidden(true) from an earlier test, and dropping the current
// source brings back the real system.
void SystemUtilsTest::init()
{
    SettingsFixture::freshStore();
    Platform::SystemSource::setCurrent(nullptr);
}

// The source is detached before the test object, and m_source with it, is destroyed.
void SystemUtilsTest::cleanupTestCase()
{
    Platform::SystemSource::setCurrent(nullptr);
    PNSettings::resetForTesting();
}

// The positions 3, 50 and -1 fit 5.12 per step: 3 × 5.12 = 15.36 and 50 × 5.12 = 256. The
// positions 0 to 2 have values of their own. From 51 to 100 the rate grows by (1039.36 - 286.72) /
// 49 = 15.36 per step, three times as fast.
void SystemUtilsTest::rateForSliderPosition_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<double>("rate");
    QTest::newRow("0") << 0 << 8.0;
    QTest::newRow("1") << 1 << 10.0;
    QTest::newRow("2") << 2 << 12.0;
    QTest::newRow("3") << 3 << 15.36;
    QTest::newRow("50") << 50 << 256.0;
    QTest::newRow("51") << 51 << 286.72;
    QTest::newRow("100") << 100 << 1039.36;
    QTest::newRow("-1") << -1 << -5.12;
}

void SystemUtilsTest::rateForSliderPosition()
{
    QFETCH(int, position);
    QFETCH(double, rate);
    // The leading :: is needed because the test slot of the same name hides the free function. The
    // tolerance absorbs rounding, since values like 15.36 have no exact binary form.
    QVERIFY(qAbs(::rateForSliderPosition(position) - rate) < 1e-9);
}

// The prefix compares characters only, while the ancestor column fits the rule that the first path
// plus a slash begins the second. So "/home/a" is no ancestor of "/home/ab", nor of itself.
void SystemUtilsTest::pathPrefixAndAncestor_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<bool>("prefix");
    QTest::addColumn<bool>("ancestor");
    QTest::newRow("sibling with longer name") << "/home/a" << "/home/ab" << true << false;
    QTest::newRow("child") << "/home/a" << "/home/a/b" << true << true;
    QTest::newRow("trailing slash on the path") << "/home/a" << "/home/a/" << true << true;
    // With the slash added the ancestor becomes "/home/a//", which does not begin "/home/a/b".
    // Callers have to pass the ancestor without a trailing slash.
    QTest::newRow("trailing slash on the ancestor") << "/home/a/" << "/home/a/b" << true << false;
    QTest::newRow("itself") << "/home/a" << "/home/a" << true << false;
    QTest::newRow("other letter case") << "/home/A" << "/home/a/b" << false << false;
    QTest::newRow("shorter path") << "/home/a/b" << "/home/a" << false << false;
    // An empty ancestor plus a slash is "/", so it counts as an ancestor of every absolute path.
    QTest::newRow("empty prefix") << "" << "/x" << true << true;
}

void SystemUtilsTest::pathPrefixAndAncestor()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(bool, prefix);
    QFETCH(bool, ancestor);
    QCOMPARE(isPathPrefix(first, second), prefix);
    QCOMPARE(isAncestorPath(first, second), ancestor);
}

// The first column names the function under test, so that three small functions share one table.
void SystemUtilsTest::pathTexts_data()
{
    QTest::addColumn<QString>("function");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("parent of a file") << "parent" << "/srv/a/b.txt" << "/srv/a/";
    // The parent is the text up to and including the last slash, so a folder already ending in one
    // comes back unchanged. Without any slash nothing is left.
    QTest::newRow("parent of a folder with slash") << "parent" << "/srv/a/" << "/srv/a/";
    QTest::newRow("parent of the root") << "parent" << "/" << "/";
    QTest::newRow("parent without slash") << "parent" << "b.txt" << "";
    // Empty parts are dropped and each remaining part gets a slash in front: "a//b c/" gives "/a"
    // and "/b%20c". An input of slashes alone therefore ends up empty.
    QTest::newRow("encoded with empty parts") << "encoded" << "a//b c/" << "/a/b%20c";
    QTest::newRow("encoded keeps unreserved") << "encoded" << "/A-z_0.9~" << "/A-z_0.9~";
    // Encoding works on the UTF-8 bytes, so "ä" becomes the two escapes %C3%A4. The slash is left
    // alone as the separator.
    QTest::newRow("encoded reserved and utf-8") << "encoded" << QString::fromUtf8("/ä?#&%/x") << "/%C3%A4%3F%23%26%25/x";
    QTest::newRow("encoded nothing") << "encoded" << "///" << "";
    // For a share the result is the bare server name, without the closing slash that a mount point
    // gets.
    QTest::newRow("volume of a share") << "volume" << "//srv/share/x" << "srv";
}

void SystemUtilsTest::pathTexts()
{
    QFETCH(QString, function);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QString result;
    // Any name other than the first two ends up at volumeRoot, so a misspelt name in a new row is
    // not reported as such.
    if (function == QLatin1String("parent"))
        result = parentFolderPath(input);
    else if (function == QLatin1String("encoded"))
        result = encodedRemotePath(input);
    else
        result = volumeRoot(input);
    QCOMPARE(result, expected);
}

// The folders must really exist, because the check walks up through existing parents and is not
// decided by the text alone.
void SystemUtilsTest::hiddenFolders()
{
    const QString visible = m_tmp + QStringLiteral("/docs/reports");
    const QString hidden = m_tmp + QStringLiteral("/docs/.secret/inner");
    QVERIFY(QDir().mkpath(visible));
    QVERIFY(QDir().mkpath(hidden));
    QFile hiddenFile(m_tmp + QStringLiteral("/docs/.profile"));
    QVERIFY(hiddenFile.open(QIODevice::WriteOnly));
    hiddenFile.close();

    QCOMPARE(isInHiddenFolder(visible), false);
    QCOMPARE(isInHiddenFolder(hidden), true);
    QCOMPARE(isInHiddenFolder(m_tmp + QStringLiteral("/docs/.secret")), true);
    // A hidden file counts too, although the function speaks of folders.
    QCOMPARE(isInHiddenFolder(hiddenFile.fileName()), true);
    QCOMPARE(hasHiddenAncestor(hidden + QStringLiteral("/file.txt")), true);
    QCOMPARE(isInHiddenFolder(QStringLiteral("/")), false);
    // A path whose folders do not exist stops at the first missing parent.
    QCOMPARE(isInHiddenFolder(m_tmp + QStringLiteral("/.gone/a/b")), false);

    // With hidden items included, the same folder that was reported above no longer counts as
    // hidden.
    PNSettings::instance()->setIncludeHidden(true);
    QCOMPARE(isInHiddenFolder(hidden), false);
}

void SystemUtilsTest::scanFilters()
{
    const QString folder = m_tmp + QStringLiteral("/scan");
    // The lists below are compared exactly, so a leftover entry would fail them.
    QDir(folder).removeRecursively();
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/sub")));
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/.hiddensub")));
    for (const char *name : {"/a.txt", "/.hidden.txt"}) {
        QFile file(folder + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // One link to a file and one to a folder. Neither may appear in any list below, not even when
    // hidden entries are included, so the scanner does not follow links.
    QVERIFY(QFile::link(folder + QStringLiteral("/a.txt"), folder + QStringLiteral("/link.txt")));
    QVERIFY(QFile::link(folder + QStringLiteral("/sub"), folder + QStringLiteral("/linksub")));
    const QDir dir(folder);
    // The filter is passed in anew for every listing because it depends on the current setting.
    // Sorting by name gives the lists a fixed order.
    const auto names = [&](QDir::Filters filters) { return dir.entryList(filters, QDir::Name); };

    QCOMPARE(names(scanFileFilter()), QStringList{"a.txt"});
    QCOMPARE(names(scanFolderFilter()), QStringList{"sub"});
    PNSettings::instance()->setIncludeHidden(true);
    QCOMPARE(names(scanFileFilter()), (QStringList{".hidden.txt", "a.txt"}));
    // The exact list also shows that "." and ".." stay out although hidden entries are let in.
    QCOMPARE(names(scanFolderFilter()), (QStringList{".hiddensub", "sub"}));
    QVERIFY(scanFolderFilter().testFlag(QDir::Hidden));
}

// Two failures have to be told apart: -3 means that the path is not an existing folder, -1 that
// the folder exists but the system gave no figure.
void SystemUtilsTest::freeSpace()
{
    QVERIFY(QDir().mkpath(m_tmp));
    QFile file(m_tmp + QStringLiteral("/file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QCOMPARE(freeSpaceGb(file.fileName()), -3.0f);
    QCOMPARE(freeSpaceGb(m_tmp + QStringLiteral("/missing")), -3.0f);
    // The real system answers for an existing folder.
    QVERIFY(freeSpaceGb(m_tmp) >= 0.0f);

    Platform::FakeSystemSource source;
    // 3 GiB and 512 MiB make 3.5, which a float holds exactly. The quint64 casts matter because 3
    // × 1024³ does not fit into a 32-bit int.
    source.freeBytes.insert(m_tmp, quint64(3) * 1024 * 1024 * 1024 + quint64(512) * 1024 * 1024);
    // Declared after the source, so it is destroyed first and the fake is never left installed
    // beyond its own life.
    Platform::FakeSystemSource::Installer installed(&source);
    QCOMPARE(freeSpaceGb(m_tmp), 3.5f);
    // The folder exists but has no entry in freeBytes, so the query itself fails. The message has
    // to match to the letter, including the path.
    const QString other = m_tmp + QStringLiteral("/other");
    QVERIFY(QDir().mkpath(other));
    QTest::ignoreMessage(QtDebugMsg, qPrintable(QStringLiteral("Error GetDiskFreeSpaceEx for ") + other));
    QCOMPARE(freeSpaceGb(other), -1.0f);
}

// The deepest mount point decides: "/mnt/nfs/localdisk/x" lies below both the export and the ext4
// disk, and the disk wins. Mount points match by whole path parts, so "/mnt/nfsbackup/x" falls
// back to the local root.
void SystemUtilsTest::networkPaths_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("network");
    // Two leading slashes or backslashes are enough; no entry in the mount table is needed.
    QTest::newRow("share path with slashes") << "//srv/share/x" << true;
    QTest::newRow("share path with backslashes") << "\\\\srv\\share" << true;
    QTest::newRow("inside the nfs export") << "/mnt/nfs/projects/a.txt" << true;
    QTest::newRow("the nfs mount point") << "/mnt/nfs" << true;
    QTest::newRow("local disk mounted inside") << "/mnt/nfs/localdisk/x" << false;
    QTest::newRow("name that only begins alike") << "/mnt/nfsbackup/x" << false;
    QTest::newRow("cifs") << "/mnt/share/docs" << true;
    QTest::newRow("sshfs") << "/home/u/remote/notes" << true;
    QTest::newRow("9p") << "/mnt/vm/file" << true;
    // Found only if \040 in the table is turned back into a space before comparing.
    QTest::newRow("escaped mount point") << "/mnt/my disk/a" << true;
    QTest::newRow("local") << "/home/u/docs" << false;
    QTest::newRow("empty") << "" << false;
}

void SystemUtilsTest::networkPaths()
{
    QFETCH(QString, path);
    QFETCH(bool, network);
    Platform::FakeSystemSource::Installer installed(&m_source);
    QCOMPARE(isNetworkPath(path), network);
}

// Failures come back in place of an address: "Invalid ip 4" when there is no server name, "Invalid
// ip 3" for a local path, and an empty text when no address was found. Callers must not take every
// non-empty text for an address.
void SystemUtilsTest::networkPathHost_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("host");
    QTest::newRow("share by name, last address") << "//fileserver/share/x" << "10.0.0.2";
    QTest::newRow("share by address") << "//10.9.8.7/share" << "10.9.8.7";
    QTest::newRow("share of an unknown server") << "//nowhere/share" << "";
    // The path counts as a network path and "srv" is a known host, yet the result is empty: only
    // the form with forward slashes yields a server.
    QTest::newRow("share with backslashes") << "\\\\srv\\share\\x" << "";
    QTest::newRow("no server part") << "//" << "Invalid ip 4";
    QTest::newRow("nfs by name") << "/mnt/nfs/projects" << "10.0.0.2";
    QTest::newRow("cifs by address") << "/mnt/share/docs" << "192.168.1.5";
    // The source is "bob@fileserver:/home/bob", so both the user in front and the path behind have
    // to be cut off before the lookup.
    QTest::newRow("sshfs with user") << "/home/u/remote" << "10.0.0.2";
    QTest::newRow("9p names no server") << "/mnt/vm/file" << "";
    // The source "[fd00::1]:/data" gives no address, so callers get the same empty text as for an
    // unknown server.
    QTest::newRow("bracketed address") << "/mnt/my disk/a" << "";
    QTest::newRow("local path") << "/home/u/docs" << "Invalid ip 3";
}

void SystemUtilsTest::networkPathHost()
{
    QFETCH(QString, path);
    QFETCH(QString, host);
    Platform::FakeSystemSource::Installer installed(&m_source);
    QCOMPARE(::networkPathHost(path), host);
}

// Works without the fake, since init has removed it. A missing name and a failed lookup differ:
// the first gives "Invalid ip 4", the second an empty text.
void SystemUtilsTest::hostAddressResolvesLoopback()
{
    // The real resolver, on names that never leave the machine.
    QCOMPARE(hostAddress(QString()), QStringLiteral("Invalid ip 4"));
    QCOMPARE(hostAddress(QStringLiteral("127.0.0.1")), QStringLiteral("127.0.0.1"));
    // The IPv4 form is expected even where the machine also maps the name to ::1.
    QCOMPARE(hostAddress(QStringLiteral("localhost")), QStringLiteral("127.0.0.1"));
    QCOMPARE(::networkPathHost(QStringLiteral("//127.0.0.1/share/x")), QStringLiteral("127.0.0.1"));
    QCOMPARE(hostAddress(QStringLiteral("not a host name")), QString());
}

// A root path is a mount point itself, not something below one. volumeRoot finds the deepest mount
// point above a path and closes it with a slash.
void SystemUtilsTest::rootsAndVolumes()
{
    Platform::FakeSystemSource::Installer installed(&m_source);
    QVERIFY(isRootPath(QStringLiteral("/")));
    QVERIFY(isRootPath(QStringLiteral("/mnt/share")));
    QVERIFY(!isRootPath(QStringLiteral("/mnt/share/docs")));
    QVERIFY(!isRootPath(QString()));
    QCOMPARE(volumeRoot(QStringLiteral("/mnt/share/docs/a")), QStringLiteral("/mnt/share/"));
    QCOMPARE(volumeRoot(QStringLiteral("/mnt/nfs/localdisk")), QStringLiteral("/mnt/nfs/localdisk/"));
    QCOMPARE(volumeRoot(QStringLiteral("/home/u")), QStringLiteral("/"));
    QCOMPARE(mappedDriveHost(QString()), QString());
    QCOMPARE(mappedDriveHost(QStringLiteral("/mnt/share")), QStringLiteral("192.168.1.5"));
    // Unlike networkPathHost, this accepts only the mount point itself: "/mnt/share" has a host,
    // while a folder below it gets the same error text as the local root.
    QCOMPARE(mappedDriveHost(QStringLiteral("/mnt/share/docs")), QStringLiteral("Invalid ip 3"));
    QCOMPARE(mappedDriveHost(QStringLiteral("/")), QStringLiteral("Invalid ip 3"));
}

void SystemUtilsTest::systemFolders()
{
    const QString tmpdir = testTempRoot() + QStringLiteral("/tmpdir");
    QVERIFY(QDir().mkpath(tmpdir));
    // The same folder is given twice, once with a trailing slash. It may appear in the result only
    // once, so the paths have to be normalised before duplicates are dropped.
    qputenv("TMPDIR", QFile::encodeName(tmpdir + QStringLiteral("/")));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(tmpdir));
    // Never created, so it must be left out of the result: only existing folders are listed.
    const QString missingCache = testTempRoot() + QStringLiteral("/no-cache");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(missingCache));

    const QStringList folders = systemFolderPaths();
    QVERIFY(folders.contains(QStringLiteral("/usr")));
    QVERIFY(folders.contains(QStringLiteral("/etc")));
    QVERIFY(folders.contains(QStringLiteral("/proc")));
    QCOMPARE(folders.count(tmpdir), 1);
    QVERIFY(!folders.contains(missingCache));
    // A set drops duplicates, so equal sizes mean that there were none.
    QCOMPARE(QSet<QString>(folders.begin(), folders.end()).size(), folders.size());
    for (const QString &folder : folders) {
        QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
        QVERIFY(!folder.endsWith(QLatin1Char('/')) || folder == QLatin1String("/"));
    }
    // Environment variables belong to the whole process, so they are cleared before the next test
    // and the common setup is made again.
    qunsetenv("TMPDIR");
    qunsetenv("XDG_RUNTIME_DIR");
    SettingsFixture::setUpEnvironment();
}

void SystemUtilsTest::environment()
{
    // The "ä" takes two bytes in UTF-8, so decoding with another character set would show up here.
    qputenv("PELTO_TEST_VALUE", QString::fromUtf8("wert ä").toUtf8());
    QCOMPARE(environmentVariable("PELTO_TEST_VALUE"), QString::fromUtf8("wert ä"));
    QCOMPARE(environmentValue("PELTO_TEST_VALUE"), QString::fromUtf8("wert ä"));
    qunsetenv("PELTO_TEST_VALUE");
    QCOMPARE(environmentVariable("PELTO_TEST_VALUE"), QString());
    // Must match the logged text letter by letter, spelling included. Only the empty name is
    // announced here; the unset variable above just gives an empty text.
    QTest::ignoreMessage(QtDebugMsg, "ERRIOR GETTING");
    QCOMPARE(environmentVariable(""), QString());
}

// Days are counted from Monday as 0, one less than in Qt: Sunday is 7 there and 6 here, so en_US
// gives 6 and nb_NO gives 0.
void SystemUtilsTest::machineAndLocale()
{
    QCOMPARE(firstDayOfWeek(QLocale(QStringLiteral("en_US"))), 6);
    QCOMPARE(firstDayOfWeek(QLocale(QStringLiteral("nb_NO"))), 0);
    QCOMPARE(windowsVersion(), 15);
    QCOMPARE(isWindows8(), false);
    // These values differ from machine to machine, so only their presence and limits are checked.
    // The offset may be up to 14 hours, or 50400 seconds, either way.
    QVERIFY(!osDescription().isEmpty());
    QVERIFY(!computerName().isEmpty());
    QVERIFY(computerName().size() <= 256);
    const int offset = utcOffsetSeconds();
    QVERIFY(offset >= -14 * 3600 && offset <= 14 * 3600);
}

// A QCoreApplication is enough, as nothing here needs a display.
QTEST_GUILESS_MAIN(SystemUtilsTest)
#include "systemutils.moc"
