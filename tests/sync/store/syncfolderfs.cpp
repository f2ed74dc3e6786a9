// The sync folder's file functions on a real temporary tree, with the trash, the shell
// notices and the folder icons of the fake platform.
#include "syncfilesystem.h"

#include "pignorelist.h"
#include "pnsettings.h"
#include "ppathblacklist.h"
#include "syncfs/fakesyncfolderplatform.h"

#include "settingsfixture.h"
#include "testfiles.h"
#include "testtmp.h"

#include <QLocale>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <csignal>
#include <thread>
#include <vector>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Entries of a folder other than "." and "..", sorted.
QStringList entriesOf(const QString &folder)
{
    // Hidden brings in dot-names, and System brings in FIFOs and dangling links, so a leftover of
    // either sort cannot escape a comparison of the folder's content.
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    // QDir's own default order ignores letter case; this sort goes by character code, so expected
    // lists can be written down in one fixed order.
    names.sort();
    return names;
}

// The MD4 digest of the bytes, as the openssl command line computes it.
QByteArray opensslMd4(const QByteArray &bytes)
{
    QProcess openssl;
    // OpenSSL 3 keeps MD4 in its legacy provider, so the command has to load that one by name.
    // With -r the digest comes first on the output line, before the input's name.
    openssl.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-provider"),
                                              QStringLiteral("legacy"), QStringLiteral("-md4"), QStringLiteral("-r")});
    if (!openssl.waitForStarted(10000))
        return QByteArray("openssl did not start");
    openssl.write(bytes);
    // The command digests its standard input up to the end of it. Without closing the channel it
    // would wait for more bytes and the wait below would run out.
    openssl.closeWriteChannel();
    if (!openssl.waitForFinished(30000) || openssl.exitCode() != 0)
        return QByteArray("openssl failed: ") + openssl.readAllStandardError();
    // MD4 gives 16 bytes, so the first 32 hex digits are the whole digest. The failure returns
    // above hand back a readable text instead, which then shows up in the failed comparison.
    return openssl.readAllStandardOutput().left(32);
}

// A time-based identifier made at `seconds` after 1970 (the gap between the two epochs is
// 0x01B21DD213814000 intervals of 100 ns).
PeltoCommon::PUuid uuidAt(qint64 seconds)
{
    // Worked through for 1700000000: 17000000000000000 ticks plus the gap make 139192928000000000,
    // or 0x01EE833B04AFC000, and the text below becomes 04afc000-833b-11ee-8000-00000000abcd.
    const quint64 ticks = quint64(seconds) * 10000000ULL + 0x01B21DD213814000ULL;
    // The lowest 32 bits of the time come first and the highest 12 last, behind the version digit
    // 1, so comparing the texts would not compare the times. Zero padding keeps the field widths,
    // and the fixed tail makes two results differ in their time alone.
    const QString text = QStringLiteral("%1-%2-1%3-8000-00000000abcd")
                             .arg(quint32(ticks & 0xFFFFFFFFULL), 8, 16, QLatin1Char('0'))
                             .arg(quint32((ticks >> 32) & 0xFFFFULL), 4, 16, QLatin1Char('0'))
                             .arg(quint32((ticks >> 48) & 0x0FFFULL), 3, 16, QLatin1Char('0'));
    return PeltoCommon::PUuid(text);
}

// The list is taken by value, so the sort leaves the caller's order alone; the tree test still
// checks the order of its folders after calling this. The root must come without a trailing slash,
// because one character more than its length is cut off each path.
QStringList relativeTo(const QString &root, QStringList paths)
{
    for (QString &path : paths)
        path = path.mid(root.size() + 1);
    paths.sort();
    return paths;
}

}

// Each private slot is a test that QtTest finds by name, and a slot ending in _data supplies the
// rows of the test it is named after. For every row, init() builds a new folder tree with a fake
// platform and cleanup() takes it down, so tests share no files and no trash. The settings and the
// default locale are shared by the whole run.
class SyncFolderFsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        SettingsFixture::setUpEnvironment();
        SettingsFixture::freshStore();
        // Rates must read "2.00", never "2,00", whatever the user's locale.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }

    // A QVERIFY that fails here makes QtTest skip the test body, so the tests may take m_root and
    // the installed fake for granted.
    void init()
    {
        m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/sync folder XXXXXX"));
        QVERIFY(m_dir->isValid());
        // The trash lies beside the sync folder and not in it, so recycled items never turn up
        // when a test lists the content of m_root.
        m_fake = std::make_unique<Platform::FakeSyncFolderPlatform>(m_dir->path() + QStringLiteral("/.trash"));
        m_installer = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(m_fake.get());
        m_root = m_dir->path() + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(m_root));
    }

    void cleanup()
    {
        // The reverse of the order in init(): the installer was given a bare pointer to the fake,
        // so it goes first, and the folder goes last because the fake's trash lies inside it.
        m_installer.reset();
        m_fake.reset();
        m_dir.reset();
    }

    void cleanupTestCase() { PNSettings::resetForTesting(); }

    // A prefix without the "/" boundary, or a sibling spelled in another case, would let
    // events of /home/u/Syncing or /home/u/sync act inside /home/u/Sync.
    void subPaths_data()
    {
        // The rows fix a purely textual rule: the path must start with the root, and a slash must
        // stand at the boundary. "/home/u/Syncing" has an "i" after the shared 12 characters and
        // fails, while "/home/u/Sync/" counts as below although nothing follows the slash. A root
        // that already ends in a slash needs no second one.
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("below");
        QTest::newRow("root with a slash") << "/" << "/a" << true;
        QTest::newRow("root with a slash, deeper") << "/home/u/Sync/" << "/home/u/Sync/a/b" << true;
        QTest::newRow("child") << "/home/u/Sync" << "/home/u/Sync/a" << true;
        QTest::newRow("equal path") << "/home/u/Sync" << "/home/u/Sync" << false;
        QTest::newRow("root itself with a slash") << "/home/u/Sync" << "/home/u/Sync/" << true;
        QTest::newRow("sibling sharing the prefix") << "/home/u/Sync" << "/home/u/Syncing" << false;
        QTest::newRow("sibling below") << "/home/u/Sync" << "/home/u/Syncing/a" << false;
        QTest::newRow("other letter case") << "/home/u/Sync" << "/home/u/sync/a" << false;
        QTest::newRow("shorter path") << "/home/u/Sync" << "/home" << false;
    }
    void subPaths()
    {
        QFETCH(QString, root);
        QFETCH(QString, path);
        QTEST(isSubPath(root, path), "below");
    }

    void conflictedNames_data()
    {
        // The marker goes before the last dot of the last path component. In ".profile" that dot
        // is the first character, so the marker lands in front of the whole name; in "/a.b/readme"
        // the only dot belongs to the folder, so the marker goes to the end.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("conflicted");
        QTest::newRow("extension") << "/S/report.doc" << "/S/report(Conflicted).doc";
        QTest::newRow("dotfile") << "/S/.profile" << "/S/(Conflicted).profile";
        QTest::newRow("last extension only") << "/S/a.tar.gz" << "/S/a.tar(Conflicted).gz";
        QTest::newRow("dot only in a folder") << "/a.b/readme" << "/a.b/readme(Conflicted)";
    }
    void conflictedNames()
    {
        QFETCH(QString, path);
        QTEST(conflictedFileName(path), "conflicted");
    }

    void commonPrefixes_data()
    {
        // Each path is kept up to and including the first component in which the two differ.
        // "/S/old/a.txt" and "/S/new/a.txt" differ at the second one, so "/a.txt" falls off both,
        // which turns a moved file into the rename of its folder. Equal paths come back uncut.
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QString>("firstCut");
        QTest::addColumn<QString>("secondCut");
        QTest::newRow("renamed folder") << "/S/old/a.txt" << "/S/new/a.txt" << "/S/old" << "/S/new";
        QTest::newRow("renamed file") << "/S/a/x.txt" << "/S/a/y.txt" << "/S/a/x.txt" << "/S/a/y.txt";
        QTest::newRow("equal") << "/S/a" << "/S/a" << "/S/a" << "/S/a";
        QTest::newRow("one below the other") << "/S/a" << "/S/a/b" << "/S/a" << "/S/a/b";
        QTest::newRow("case counts") << "/S/Old/a" << "/S/old/a" << "/S/Old" << "/S/old";
    }
    void commonPrefixes()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        const QPair<QString, QString> cut = commonPathPrefix(qMakePair(first, second));
        QTEST(cut.first, "firstCut");
        QTEST(cut.second, "secondCut");
    }

    // useBytes true means bits, the texts carry "." decimals under a German locale, and only
    // the zero texts start with a space.
    void speedTexts_data()
    {
        QTest::addColumn<bool>("useBytes");
        QTest::addColumn<qint64>("rate");
        QTest::addColumn<QString>("text");
        QTest::newRow("kilobytes") << false << qint64(512000) << "500 KB/";
        QTest::newRow("megabytes") << false << qint64(2097152) << "2.00 MB/";
        // The change to megabytes comes only above 1024 whole kilobytes: 1048576 bytes are exactly
        // 1024 KB and stay, while 1049600 bytes are 1025 KB and read 1.00 MB.
        QTest::newRow("1024 KB stays kilobytes") << false << qint64(1048576) << "1024 KB/";
        QTest::newRow("just above 1024 KB") << false << qint64(1049600) << "1.00 MB/";
        QTest::newRow("kilobits") << true << qint64(10240) << "80 Kbit/";
        // 1024000 bytes are 1000 KB, or 8000 Kbit; that is above 1024, so it is divided once more
        // to 7.8125 and shown with two decimals.
        QTest::newRow("megabits") << true << qint64(1024000) << "7.81 Mbit/";
        QTest::newRow("zero bytes") << false << qint64(0) << " 0 KB/";
        // A negative rate is shown as zero, with the same leading space. One byte also rounds down
        // to 0 but has no space, so the space depends on the rate itself and not on the number
        // shown.
        QTest::newRow("negative bits") << true << qint64(-5) << " 0 Kbit/";
        QTest::newRow("one byte") << false << qint64(1) << "0 KB/";
        QTest::newRow("1023 bytes") << false << qint64(1023) << "0 KB/";
        // The bytes are cut to whole kilobytes before the factor 8 is applied. Multiplying first
        // would give 8184 / 1024 and show 7 Kbit here.
        QTest::newRow("1023 bytes in bits") << true << qint64(1023) << "0 Kbit/";
    }
    void speedTexts()
    {
        QFETCH(bool, useBytes);
        QFETCH(qint64, rate);
        // The setting outlives a row, so every row sets it before asking for the text and does not
        // depend on the row that ran before.
        PNSettings::instance()->setUseKiloBits(useBytes);
        QTEST(transferSpeedText(rate), "text");
    }

    void pathForms()
    {
        QCOMPARE(toNativePath(QStringLiteral("/a/b/")), QStringLiteral("/a/b/"));
        QCOMPARE(indentation(0), QString());
        QCOMPARE(indentation(5), QStringLiteral("     "));
        // Levels outside the range, here -1 and 9, give six spaces rather than an empty text or a
        // run as long as the number.
        QCOMPARE(indentation(-1), QStringLiteral("      "));
        QCOMPARE(indentation(9), QStringLiteral("      "));
        QVERIFY(isDesktopIni(QStringLiteral("/S/a/desktop.ini")));
        // Both name checks count letter case, unlike the black list, which also takes
        // "/a/b/Desktop.INI".
        QVERIFY(!isDesktopIni(QStringLiteral("/S/a/Desktop.ini")));
        QVERIFY(isShareDotfile(QStringLiteral("/S/team/.peltosky")));
        QVERIFY(!isShareDotfile(QStringLiteral("/S/team/.PELTOSKY")));
        // No test creates /home/u/Sync, so the path must come back as given even when there is
        // nothing on disk to compare its spelling with.
        QCOMPARE(actualPathCase(QStringLiteral("/home/u/Sync")), QStringLiteral("/home/u/Sync"));
        QVERIFY(isPathCaseCorrect(QStringLiteral("/home/u/Sync")));
        QVERIFY(!isPathCaseCorrect(QStringLiteral("c:/Sync")));
        QCOMPARE(shortPathName(QStringLiteral("/a")), QStringLiteral("/a"));
        // The two short-name functions differ where there is no short form: the one above hands
        // the path back, this one returns an empty text, so a caller has to check for that.
        QCOMPARE(toShortPathName(QStringLiteral("/a")), QString());
    }

    // Hidden is a dot-name, a missing path counts as hidden, and only a dot-name can be
    // "made" hidden; system items are the ones that are never regular files or folders.
    void attributesOnDisk()
    {
        const QString plain = m_root + QStringLiteral("/a.txt");
        const QString dot = m_root + QStringLiteral("/.peltosky");
        const QString fifo = m_root + QStringLiteral("/pipe");
        const QString link = m_root + QStringLiteral("/link");
        QVERIFY(writeTestFile(plain, "a"));
        QVERIFY(writeTestFile(dot, "d"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // The link's target is relative and is resolved from the link's own folder, so it reaches
        // a.txt and does not dangle.
        QCOMPARE(::symlink("a.txt", QFile::encodeName(link).constData()), 0);

        QVERIFY(isPathHidden(m_root + QStringLiteral("/missing")));
        QVERIFY(isPathHidden(dot));
        QVERIFY(!isPathHidden(plain));
        QVERIFY(setPathHidden(dot));
        QVERIFY(!setPathHidden(plain));
        // In these three calls the answer is true when the wanted state differs from the present
        // one. a.txt is visible, so asking for hidden gives true and asking for visible gives
        // false; .peltosky is hidden, so asking for visible gives true. It does not tell whether
        // the name is hidden afterwards.
        QVERIFY(setFileHidden(QFile(plain), true));
        QVERIFY(!setFileHidden(QFile(plain), false));
        QVERIFY(setFileHidden(QFile(dot), false));

        QVERIFY(isSystemFile(fifo));
        QVERIFY(!isSystemFile(plain));
        QVERIFY(!isSystemFile(m_root));
        QVERIFY(!isSystemFile(link));
        // A missing path is hidden but not a system item, so the two questions have opposite
        // defaults for something that is gone.
        QVERIFY(!isSystemFile(m_root + QStringLiteral("/missing")));

        QVERIFY(isFile(plain));
        QVERIFY(!isDir(plain));
        QVERIFY(isDir(m_root));
        QVERIFY(!isFile(m_root));

        const QString onlySystem = m_root + QStringLiteral("/only fifo");
        QVERIFY(QDir().mkpath(onlySystem));
        QCOMPARE(::mkfifo(QFile::encodeName(onlySystem + QStringLiteral("/p")).constData(), 0600), 0);
        // A folder holding nothing but a FIFO counts as empty, since system items are left out. An
        // empty answer therefore does not promise that rmdir would succeed.
        QVERIFY(isEmptyDir(QDir(onlySystem)));
        QVERIFY(!isEmptyDir(QDir(m_root)));
    }

    // Deleting means the trash: a missing path is already gone, a read-only file goes
    // writable, and a refused item stays where it was and is counted.
    void recyclesIntoTheTrash()
    {
        QVERIFY(recycleFile(m_root + QStringLiteral("/missing")));
        QVERIFY(m_fake->trashed().isEmpty());

        const QString readOnly = m_root + QStringLiteral("/ro.txt");
        QVERIFY(writeTestFile(readOnly, "keep me"));
        QVERIFY(QFile::setPermissions(readOnly, QFileDevice::ReadOwner));
        QVERIFY(recycleFile(readOnly));
        QVERIFY(!pathExists(readOnly));
        // The fake records the path an item came from, not its place in the trash, which is why
        // the trash copy's path is put together separately below.
        QCOMPARE(m_fake->trashed(), QStringList{readOnly});
        const QString inTrash = m_fake->trashFolder() + QStringLiteral("/ro.txt");
        QCOMPARE(readTestFile(inTrash), QByteArray("keep me"));
        QVERIFY(QFileInfo(inTrash).permissions() & QFileDevice::WriteOwner);

        const QString folder = m_root + QStringLiteral("/tree");
        QVERIFY(writeTestFile(folder + QStringLiteral("/sub/f"), "f"));
        int failures = 0;
        // The refusal is for the folder as a whole. The counter goes up by one for the refused
        // item, not once for the folder, its subfolder and the file in it.
        m_fake->refuseTrash(folder);
        QVERIFY(!recycleDirectory(QDir(folder), &failures));
        QCOMPARE(failures, 1);
        QVERIFY(pathExists(folder + QStringLiteral("/sub/f")));

        const QString other = m_root + QStringLiteral("/other");
        QVERIFY(writeTestFile(other + QStringLiteral("/g"), "g"));
        QVERIFY(recycleDirectory(QDir(other), &failures));
        // The counter is added to and never reset by the call, so one variable can collect the
        // failures of several folders. It still holds the 1 from the refused folder after this
        // success and after the missing folder below.
        QCOMPARE(failures, 1);
        QVERIFY(!pathExists(other));
        QVERIFY(recycleDirectory(QDir(m_root + QStringLiteral("/never there")), &failures));
        QCOMPARE(failures, 1);
    }

    // The walk lists hidden items, skips FIFOs and never enters or lists a link, so a link
    // to a folder outside cannot pull foreign files into a move.
    void listsTheTreeWithoutFollowingLinks()
    {
        // The foreign folder lies beside m_root, so its file can get into the result only through
        // the link made below.
        const QString outside = m_dir->path() + QStringLiteral("/outside");
        QVERIFY(writeTestFile(outside + QStringLiteral("/foreign.txt"), "x"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/a/b/.hidden"), "h"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/a/file.txt"), "f"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/top.txt"), "t"));
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/empty")));
        QCOMPARE(::symlink(QFile::encodeName(outside).constData(),
                           QFile::encodeName(m_root + QStringLiteral("/a/out")).constData()),
                 0);
        // A link to a file inside the same tree is left out as well; its target top.txt is still
        // listed, once, under its own name.
        QCOMPARE(::symlink("top.txt", QFile::encodeName(m_root + QStringLiteral("/filelink")).constData()), 0);
        QCOMPARE(::mkfifo(QFile::encodeName(m_root + QStringLiteral("/a/pipe")).constData(), 0600), 0);

        QStringList folders;
        QStringList files;
        QVERIFY(listTreeRecursive(QDir(m_root), folders, files));
        // The root itself is not among the folders, and neither is the link a/out. The comparison
        // works on a sorted copy, so the order found by the walk is still there for the check
        // below.
        QCOMPARE(relativeTo(m_root, folders), (QStringList{"a", "a/b", "empty"}));
        QCOMPARE(relativeTo(m_root, files), (QStringList{"a/b/.hidden", "a/file.txt", "top.txt"}));
        // Depth first: a folder comes right before what lies below it.
        QVERIFY(folders.indexOf(m_root + QStringLiteral("/a")) + 1 == folders.indexOf(m_root + QStringLiteral("/a/b")));
    }

    // The time must survive 2038: a 32-bit count would wrap and still report success.
    void setsModifiedTimesInSixtyFourBits()
    {
        const QString path = m_root + QStringLiteral("/late.txt");
        QVERIFY(writeTestFile(path, "x"));
        // The first second of 2100 in UTC. A signed 32-bit count ends at 2147483647 and would turn
        // this value into -192522496, a time in 1963.
        const qint64 year2100 = 4102444800;
        QVERIFY(setFileModifiedTime(path, year2100));
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), year2100);
        QVERIFY(setFileModifiedTime(path, 1000000000));
        QCOMPARE(QFileInfo(path).lastModified().toSecsSinceEpoch(), qint64(1000000000));
        QVERIFY(!setFileModifiedTime(m_root + QStringLiteral("/missing"), 1000000000));
    }

    void renames()
    {
        QVERIFY(writeTestFile(m_root + QStringLiteral("/a/x.txt"), "x"));
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/b")));
        // The folder part of the target plays no part: the item stays in its folder.
        QVERIFY(renamePath(m_root + QStringLiteral("/a/x.txt"), m_root + QStringLiteral("/b/y.txt")));
        QCOMPARE(entriesOf(m_root + QStringLiteral("/a")), QStringList{"y.txt"});
        // A change of letter case alone must go through, and must not be refused as a rename onto
        // a name already taken.
        QVERIFY(renamePath(m_root + QStringLiteral("/a/y.txt"), m_root + QStringLiteral("/a/Y.txt")));
        QCOMPARE(entriesOf(m_root + QStringLiteral("/a")), QStringList{"Y.txt"});

        QVERIFY(writeTestFile(m_root + QStringLiteral("/b/taken.txt"), "keep"));
        // parentFolderOf moves the item: its second argument is the full path the item is to have
        // afterwards, not the folder to put it in. So the call below with "/b/a" takes the folder
        // a, with its content, into b.
        QVERIFY(!parentFolderOf(m_root + QStringLiteral("/a/Y.txt"), m_root + QStringLiteral("/b/taken.txt")));
        QCOMPARE(readTestFile(m_root + QStringLiteral("/b/taken.txt")), QByteArray("keep"));
        QVERIFY(parentFolderOf(m_root + QStringLiteral("/a"), m_root + QStringLiteral("/b/a")));
        QVERIFY(pathExists(m_root + QStringLiteral("/b/a/Y.txt")));
    }

    // Neither rename replaces what lies at the target, an empty folder included (rename(2)
    // would take both): the target keeps its content and the source stays where it was.
    void renamesNeverReplace_data()
    {
        // inPlace picks the function: renamePath when true, parentFolderOf when false. The paths
        // are relative to m_root and are joined to it in the test.
        QTest::addColumn<bool>("inPlace");
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("target");
        QTest::addColumn<bool>("renamed");
        QTest::newRow("file onto a file") << false << "a/f.txt" << "b/taken.txt" << false;
        QTest::newRow("file onto an empty folder") << false << "a/f.txt" << "b/empty" << false;
        QTest::newRow("folder onto an empty folder") << false << "a/dir" << "b/empty" << false;
        QTest::newRow("folder onto a file") << false << "a/dir" << "b/taken.txt" << false;
        QTest::newRow("file into another folder") << false << "a/f.txt" << "b/f.txt" << true;
        // The folder x is never created. Only the name after the last slash counts in place, so
        // this row aims at b/taken.txt, which exists, and has to be refused.
        QTest::newRow("in place onto a file") << true << "b/f2.txt" << "x/taken.txt" << false;
        QTest::newRow("in place folder onto an empty folder") << true << "b/dir2" << "x/empty" << false;
        QTest::newRow("in place case only") << true << "b/f2.txt" << "b/F2.txt" << true;
    }
    void renamesNeverReplace()
    {
        QFETCH(bool, inPlace);
        QFETCH(QString, source);
        QFETCH(QString, target);
        QFETCH(bool, renamed);
        QVERIFY(writeTestFile(m_root + QStringLiteral("/a/f.txt"), "moved"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/a/dir/inner.txt"), "inner"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/b/taken.txt"), "keep"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/b/f2.txt"), "moved"));
        QVERIFY(writeTestFile(m_root + QStringLiteral("/b/dir2/inner.txt"), "inner"));
        QVERIFY(QDir().mkpath(m_root + QStringLiteral("/b/empty")));
        const QString from = m_root + QLatin1Char('/') + source;
        // For the row "b/f2.txt" to "x/taken.txt" the landing path below becomes b/taken.txt under
        // m_root: the source's folder plus the target from its last slash on. The slash comes with
        // the name, so none is added between them.
        const QString to = m_root + QLatin1Char('/') + target;
        // In place, the target's name is taken within the source's folder.
        const QString landed = inPlace ? parentPathOf(from) + to.mid(to.lastIndexOf(QLatin1Char('/'))) : to;
        // What lies at the landing place is recorded before the rename, since a replaced target
        // could not be told from an untouched one afterwards. A folder has no bytes to compare, so
        // only its kind is kept and its emptiness is checked later.
        const QByteArray before = isFile(landed) ? readTestFile(landed) : QByteArray();
        const bool wasDir = isDir(landed);
        QCOMPARE(inPlace ? renamePath(from, to) : parentFolderOf(from, to), renamed);
        // The source must be gone exactly when the rename was accepted. This also covers the row
        // that changes only the case, so it relies on a file system that tells f2.txt from F2.txt.
        QCOMPARE(pathExists(from), !renamed);
        if (renamed)
            QVERIFY(pathExists(landed));
        else if (wasDir)
            QVERIFY(isDir(landed) && isEmptyDir(QDir(landed)));
        else
            QCOMPARE(readTestFile(landed), before);
    }

    // From tmpfs to the build disk: content and time arrive, the source goes to the trash.
    void movesAFileAcrossVolumes()
    {
        // rename(2) cannot cross from one mounted file system to another, so a source on tmpfs
        // forces a real copy of the bytes.
        QTemporaryDir shm(QStringLiteral("/dev/shm/pelto-move-XXXXXX"));
        if (!shm.isValid())
            QSKIP("no tmpfs at /dev/shm");
        const QString from = shm.path() + QStringLiteral("/big.bin");
        // The 17 extra bytes make the size, 3145745, no multiple of a usual buffer size, so the
        // copy has to get a short last piece right.
        QByteArray bytes(3 * 1048576 + 17, 'x');
        // The first byte of each 4096-byte block carries the block's number modulo 256, so blocks
        // swapped within one MiB change the content. Block 5 starts with 5, and block 256 starts
        // with 0 again.
        for (int i = 0; i < bytes.size(); i += 4096)
            bytes[i] = char(i / 4096);
        QVERIFY(writeTestFile(from, bytes));
        QVERIFY(setFileModifiedTime(from, 1500000000));
        const QString to = m_root + QStringLiteral("/big.bin");
        // Unlike the two renames, this move replaces a file already standing at the target, so an
        // older copy is put there first.
        QVERIFY(writeTestFile(to, "older copy"));

        QVERIFY(moveFileAcrossVolumes(from, to));
        QCOMPARE(readTestFile(to), bytes);
        QCOMPARE(QFileInfo(to).lastModified().toSecsSinceEpoch(), qint64(1500000000));
        QVERIFY(!pathExists(from));
        QCOMPARE(m_fake->trashed(), QStringList{from});
        // Nothing but the target may remain in the folder, so a working file used for the copy
        // would have to be gone by now.
        QCOMPARE(entriesOf(m_root), QStringList{"big.bin"});
    }

    // A cut copy must never stand under the target's name (a later confirm would upload
    // it) and the source must stay: a write that fails, a read that fails.
    void aFailedMoveLeavesNoPartialFile()
    {
        const QString from = m_dir->path() + QStringLiteral("/src.bin");
        QVERIFY(writeTestFile(from, QByteArray(2 * 1048576, 'y')));
        const QString to = m_root + QStringLiteral("/dst.bin");
        QVERIFY(writeTestFile(to, "previous"));

        struct rlimit saved;
        QCOMPARE(::getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit small = saved;
        // Only the soft limit is lowered. The hard limit stays as it was, so the process may raise
        // the soft one again without special rights.
        small.rlim_cur = 65536;
        // A write beyond the limit raises SIGXFSZ, which ends the process by default. Ignored, it
        // lets the write fail with an error, and that is the case under test: 2 MiB against a
        // limit of 64 KiB.
        const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        QCOMPARE(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The result is kept and checked only after the limit and the handler are back. A failing
        // QVERIFY returns at once and would leave the small limit in force for the tests that
        // follow.
        const bool moved = moveFileAcrossVolumes(from, to);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, oldHandler);
        QVERIFY(!moved);
        QCOMPARE(readTestFile(to), QByteArray("previous"));
        // The copy failed part of the way through, so this also shows that the bytes written by
        // then were removed and not left under another name.
        QCOMPARE(entriesOf(m_root), QStringList{"dst.bin"});
        QVERIFY(pathExists(from));
        QVERIFY(m_fake->trashed().isEmpty());

        // Reading this file fails at once; the copy must stop rather than spin.
        QVERIFY(!moveFileAcrossVolumes(QStringLiteral("/proc/self/mem"), m_root + QStringLiteral("/mem")));
        QCOMPARE(entriesOf(m_root), QStringList{"dst.bin"});
        QVERIFY(!moveFileAcrossVolumes(m_dir->path() + QStringLiteral("/missing"), m_root + QStringLiteral("/x")));
        // A missing target folder is a failure too; the move does not create it, and the source
        // survives this attempt as well.
        QVERIFY(!moveFileAcrossVolumes(from, m_root + QStringLiteral("/no folder/x")));
        QVERIFY(pathExists(from));
    }

    void shellAndFolderIcons()
    {
        notifyShellUpdate(m_root + QStringLiteral("/a"));
        QCOMPARE(m_fake->notices(), QStringList{m_root + QStringLiteral("/a")});
        QCOMPARE(linksFolderPath(), QString());
        QCOMPARE(sharedFolderIconPath(), QCoreApplication::applicationDirPath() + QStringLiteral("/iconshared.ico"));

        const QString team = m_root + QStringLiteral("/team");
        QVERIFY(QDir().mkpath(team));
        QVERIFY(setFolderIcon(team, sharedFolderIconPath()));
        QString icon;
        QVERIFY(!readFolderIconSetting(team, &icon));
        // With no desktop.ini in the folder there is nothing to clear, and the answer is false
        // even though an icon was set before.
        QVERIFY(!clearFolderIcon(team));
        QVERIFY(writeTestFile(team + QStringLiteral("/desktop.ini"), "[.ShellClassInfo]"));
        // This call does more than answer: it returns true, and the desktop.ini it found is in the
        // trash afterwards. That is why the file has to be written again before clearFolderIcon is
        // tried with one present.
        QVERIFY(hasDesktopIni(team));
        QVERIFY(!pathExists(team + QStringLiteral("/desktop.ini")));
        QCOMPARE(m_fake->trashed(), QStringList{team + QStringLiteral("/desktop.ini")});
        QVERIFY(writeTestFile(team + QStringLiteral("/desktop.ini"), "[.ShellClassInfo]"));
        QVERIFY(clearFolderIcon(team));
        QVERIFY(!pathExists(team + QStringLiteral("/desktop.ini")));
        // The fake's list shows the calls that reached the platform, in order: two sets and then
        // one clear, although the test calls setFolderIcon once and clearFolderIcon twice.
        QCOMPARE(m_fake->icons(),
                 (QStringList{QStringLiteral("set %1 %2").arg(team, sharedFolderIconPath()),
                              QStringLiteral("set %1 %2").arg(team, sharedFolderIconPath()),
                              QStringLiteral("clear %1 %2").arg(team, sharedFolderIconPath())}));
    }

    // 9.124's cases on this system's paths; the path patterns must reach across "/" (a
    // path-aware wildcard stops "*" at the first "/" and lets deep paths through).
    void blackList_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("listed");
        // No part of this prefix matches a pattern, so each row's answer comes from the tail added
        // to it.
        const QString s = QStringLiteral("/home/u/Sync");
        // Matches may end in the middle of the path: "/a/dir /sub/deep/x.txt" is listed because of
        // a folder name ending in a space. "Icon" counts only with its trailing carriage return,
        // and "mydesktop.ini" shows that the name is matched at its end.
        for (const char *path : {"/~$report.docx", "/a.~tmp", "/x.TMP", "/Thumbs.db", "/f.PELTOSKY", "/.peltosky",
                                 "/dir /a.txt", "/a.txt ", "/report-journal", "/repo/.git/index.lock",
                                 "/desktop.ini", "/mydesktop.ini", "/a/b/c/repo/.git/index.lock",
                                 "/a/dir /sub/deep/x.txt", "/a/b/Desktop.INI", "/a/b/Icon\r", "/a/x.peltoskydownload",
                                 "/a/.DS_Store", "/a/Thumb64Segment.data", "/a/b.part", "/a/b.crdownload"}) {
            QTest::newRow(path) << s + QString::fromLatin1(path) << true;
        }
        // Near misses, each one step away from a listed form: a space inside a name instead of at
        // its end, an index without ".lock", a tilde at the end instead of the start, and text
        // after "desktop.ini".
        for (const char *path : {"/a b.txt", "/journal.txt", "/repo/.git/index", "/a/desktop.ini.txt", "/a/Icon",
                                 "/a/b/report.docx~", "/a/dir/b c/x.txt"})
            QTest::newRow(path) << s + QString::fromLatin1(path) << false;
    }
    void blackList()
    {
        QFETCH(QString, path);
        PSync::PPathBlackList list;
        QTEST(list.isBlacklisted(path), "listed");
        // Being matched by a pattern and being listed explicitly are separate questions. A new
        // list has no explicit entries, so this is false for the blacklisted rows too.
        QVERIFY(!list.isExplicitlyListed(path));
    }

    // The plain comparisons that stand in for the common wildcard forms answer as the
    // regular expression of the same pattern does.
    void wildcardFormsAnswerAsTheirExpressions()
    {
        // The patterns cover a fixed start, a fixed end, a piece in the middle, an exact name and
        // a lone star, as well as "?", sets and an inner star. Every one is tried on every
        // subject, the empty one included, so no separate table of answers is needed.
        const char *const patterns[] = {"~*", "*.~*", "*.tmp", "thumbs.db", "* /*", "*Icon\r", "* ", "*",
                                        "a*b",  "?x",  "[ab]c", "*[!a]", "**", "x*", "*k", "k",
                                        // a circled small letter: a symbol, not a letter, yet with case
                                        "*\xe2\x93\x90"};
        const char *const subjects[] = {"", "~", "~$a.doc", "a.~b", "A.TMP", "tmp", "Thumbs.DB", "thumbs.db.x",
                                        "dir /a", "dir/ a", "Icon\r", "icon", "a b ", "ab", "axxb", "bx", "x",
                                        "bc", "ac", "cc", "b", "*", "X*Y",
                                        // the Kelvin sign folds onto "k"
                                        "\xe2\x84\xaa", "a\xe2\x84\xaa", "\xc3\xa9.TMP",
                                        // its capital
                                        "x\xe2\x92\xb6"};
        for (const char *pattern : patterns) {
            const QString text = QString::fromUtf8(pattern);
            const PSync::WildcardMatcher matcher(text);
            // Anchoring makes the expression cover the whole subject; otherwise the pattern "k"
            // would also be found inside a longer text. The second option lets a dot match line
            // breaks too.
            const QRegularExpression expression(
                QRegularExpression::anchoredPattern(PSync::wildcardToRegularExpression(text)),
                QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption);
            for (const char *subject : subjects) {
                const QString s = QString::fromUtf8(subject);
                // QStringRef only points into the string, so the subject has to be a named
                // variable that lives through the call.
                if (matcher.matches(QStringRef(&s)) != expression.match(s).hasMatch())
                    QFAIL(qPrintable(QStringLiteral("pattern %1, subject %2").arg(text, s)));
            }
        }
    }

    void blackListsASystemItemWhileItExists()
    {
        const QString fifo = m_root + QStringLiteral("/pipe");
        PSync::PPathBlackList list;
        // One list object is asked throughout, so its answer must come from the disk each time. An
        // answer remembered from the first call would be wrong once the FIFO exists, and again
        // after it is removed.
        QVERIFY(!list.isBlacklisted(fifo));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(list.isBlacklisted(fifo));
        QVERIFY(QFile::remove(fifo));
        QVERIFY(!list.isBlacklisted(fifo));
        QVERIFY(writeTestFile(fifo, "now a file"));
        QVERIFY(!list.isBlacklisted(fifo));
    }

    // The listing parser's process-wide list is asked from several threads at once.
    void blackListAnswersSeveralThreadsAtOnce()
    {
        const QVector<QPair<QString, bool>> cases = {
            {QStringLiteral("/h/S/a/.git/index.lock"), true}, {QStringLiteral("/h/S/a/b.txt"), false},
            {QStringLiteral("/h/S/dir /x"), true},            {QStringLiteral("/h/S/~lock"), true},
            {QStringLiteral("/h/S/x/desktop.ini"), true},     {QStringLiteral("/h/S/x/notes.md"), false},
        };
        // The shared list is fetched before the threads start, so they compete in asking it and
        // not in creating it.
        PSync::PPathBlackList *list = PSync::PPathBlackList::instance();
        std::atomic<int> wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 6; ++t) {
            // The thread number is captured by value because the loop goes on changing it. The
            // rest is captured by reference, which holds because every thread is joined before the
            // function returns.
            threads.emplace_back([&, t] {
                for (int i = 0; i < 3000; ++i) {
                    // Thread t begins at case t, so the six threads start on six different paths;
                    // thread 2 asks case 2 first and reaches case 0 at i = 4.
                    const auto &c = cases.at((i + t) % cases.size());
                    // Wrong answers are only counted here and compared after the join, since a
                    // QtTest check that fails would merely return from the thread's own function.
                    if (list->isBlacklisted(c.first) != c.second)
                        ++wrong;
                }
            });
        }
        for (std::thread &thread : threads)
            thread.join();
        QCOMPARE(wrong.load(), 0);
    }

    // An echo takes only its own entry: same path (letter case counts), same kind, once.
    void ignoreListTakesExactlyOnce()
    {
        PSync::PIgnoreList list;
        const QString path = QStringLiteral("/home/u/Sync/a.txt");
        list.addBusyPath(path, PSync::BusyLocalWrite);
        list.addBusyPath(path, PSync::BusyLocalWrite);
        // Registering the same path and kind twice leaves one entry, so a single take uses up both
        // registrations and the second take below finds nothing.
        QCOMPARE(list.busyPathCount(), 1);
        QVERIFY(!list.takeBusyPath(path, PeltoCommon::PUuid(), PSync::BusyLocalDelete));
        QVERIFY(!list.takeBusyPath(QStringLiteral("/home/u/Sync/A.txt"), PeltoCommon::PUuid(), PSync::BusyLocalWrite));
        QVERIFY(list.takeBusyPath(path, PeltoCommon::PUuid(), PSync::BusyLocalWrite));
        QVERIFY(!list.takeBusyPath(path, PeltoCommon::PUuid(), PSync::BusyLocalWrite));

        list.addBusyPaths(QStringLiteral("/S/a"), QStringLiteral("/S/b"));
        // The direction of a move is part of its identity. The reversed pair must miss, and the
        // miss must leave the entry in place for the next line.
        QVERIFY(!list.takeBusyPaths(QStringLiteral("/S/b"), QStringLiteral("/S/a"), PeltoCommon::PUuid()));
        QVERIFY(list.takeBusyPaths(QStringLiteral("/S/a"), QStringLiteral("/S/b"), PeltoCommon::PUuid()));
        QVERIFY(!list.takeBusyPaths(QStringLiteral("/S/a"), QStringLiteral("/S/b"), PeltoCommon::PUuid()));
    }

    // Only a newer echo's uuid moves the mark; an ageing forgets it.
    void ignoreListKeepsTheNewestSwallowedUuid()
    {
        PSync::PIgnoreList list;
        const PeltoCommon::PUuid older = uuidAt(1700000000);
        const PeltoCommon::PUuid newer = uuidAt(1700000100);
        // A text the parser rejected would give a null identifier, and the comparisons below would
        // then say nothing about order.
        QVERIFY(!older.isNull());
        QVERIFY(newer.toTimestamp() > older.toTimestamp());
        for (const char *path : {"/S/1", "/S/2", "/S/3", "/S/4"})
            list.addBusyPath(QString::fromLatin1(path), PSync::BusyRemoteWrite);
        QVERIFY(list.takeBusyPath(QStringLiteral("/S/1"), newer, PSync::BusyRemoteWrite));
        QCOMPARE(list.lastIgnoredUuid(), newer);
        QVERIFY(list.takeBusyPath(QStringLiteral("/S/2"), older, PSync::BusyRemoteWrite));
        QCOMPARE(list.lastIgnoredUuid(), newer);
        QVERIFY(list.takeBusyPath(QStringLiteral("/S/3"), PeltoCommon::PUuid(), PSync::BusyRemoteWrite));
        QCOMPARE(list.lastIgnoredUuid(), newer);
        // This uuid is newer than the mark, but no entry exists for the path. Nothing was
        // swallowed, so the mark must stay.
        QVERIFY(!list.takeBusyPath(QStringLiteral("/S/none"), uuidAt(1800000000), PSync::BusyRemoteWrite));
        QCOMPARE(list.lastIgnoredUuid(), newer);
        list.ageEntries();
        QVERIFY(list.lastIgnoredUuid().isNull());
    }

    // Marked entries go after the interval unless a change came first; entries registered
    // after the ageing stay; moves alone mark nothing.
    void ignoreListExpiresMarkedEntries()
    {
        PSync::PIgnoreList list;
        list.setExpiryInterval(30);
        list.addBusyPaths(QStringLiteral("/S/a"), QStringLiteral("/S/b"));
        list.ageEntries();
        // Four times the interval, with events processed meanwhile, so an expiry that was due
        // would have happened. The move is still there because the ageing found no busy path to go
        // with it.
        QTest::qWait(120);
        QCOMPARE(list.busyMoveCount(), 1);

        // With a busy path present, the next ageing marks the old move along with it, which is why
        // the move count drops to 0 below. The path added after the ageing carries no mark and
        // stays.
        list.addBusyPath(QStringLiteral("/S/x"), PSync::BusyLocalDelete);
        list.ageEntries();
        list.addBusyPath(QStringLiteral("/S/late"), PSync::BusyLocalDelete);
        QTRY_COMPARE(list.busyPathCount(), 1);
        QVERIFY(list.hasBusyPath(QStringLiteral("/S/late"), PSync::BusyLocalDelete));
        QCOMPARE(list.busyMoveCount(), 0);

        list.ageEntries();
        // Stands for a change arriving before the interval is over: the marks are dropped, and the
        // late entry outlives the wait.
        list.clearExpiryLists();
        QTest::qWait(120);
        QCOMPARE(list.busyPathCount(), 1);
    }

    void ignoreListExpiresAfterTwoSecondsByDefault()
    {
        PSync::PIgnoreList list;
        list.addBusyPath(QStringLiteral("/S/x"), PSync::BusyLocalDelete);
        QElapsedTimer clock;
        // The clock starts before the ageing, so the time measured cannot be shorter than the real
        // wait. The 50 ms below allow for a timer that fires slightly early.
        clock.start();
        list.ageEntries();
        QTRY_COMPARE_WITH_TIMEOUT(list.busyPathCount(), 0, 10000);
        QVERIFY(clock.elapsed() >= PSync::PIgnoreList::kExpiryIntervalMs - 50);
    }

    // Keys are MD4 over the path's UTF-8 bytes and the kind, so two names of one length
    // beyond Latin-1 (or a name and its UTF-8 bytes read as Latin-1) never share a key.
    void ignoreKeysMatchTheOpensslDigest_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("bytes");
        const QString latin = QStringLiteral("/S/K\u00e4se.txt");
        const QString cjk = QStringLiteral("/S/\u65e5\u672c.txt");
        QTest::newRow("ascii") << QStringLiteral("/S/a.txt") << QByteArray("/S/a.txt");
        QTest::newRow("latin-1") << latin << latin.toUtf8();
        QTest::newRow("beyond latin-1") << cjk << cjk.toUtf8();
    }
    void ignoreKeysMatchTheOpensslDigest()
    {
        QFETCH(QString, path);
        QFETCH(QByteArray, bytes);
        // The kind goes in as the text character 5 after the path, so the first row digests
        // "/S/a.txt5". A move appends its target straight after the source, giving "/S/a.txt/T".
        QCOMPARE(PSync::BusyPath(path, PSync::BusyLocalWrite).key.toHex(), opensslMd4(bytes + "5"));
        QCOMPARE(PSync::BusyMove(path, QStringLiteral("/T")).key.toHex(), opensslMd4(bytes + "/T"));
    }
    void ignoreKeysKeepNonLatinNamesApart()
    {
        PSync::PIgnoreList list;
        list.addBusyPath(QStringLiteral("/S/\u65e5\u672c"), PSync::BusyLocalWrite);
        QVERIFY(!list.takeBusyPath(QStringLiteral("/S/\u4e2d\u6587"), PeltoCommon::PUuid(), PSync::BusyLocalWrite));
        QVERIFY(list.takeBusyPath(QStringLiteral("/S/\u65e5\u672c"), PeltoCommon::PUuid(), PSync::BusyLocalWrite));
        // A name and its UTF-8 bytes read as Latin-1 text.
        list.addBusyPath(QStringLiteral("/S/\u4e2d"), PSync::BusyLocalWrite);
        // The registered name is the UTF-8 bytes E4 B8 AD. The name asked for has characters with
        // just those numbers, which UTF-8 writes as C3 A4 C2 B8 C2 AD, so the two keys differ.
        QVERIFY(!list.takeBusyPath(QStringLiteral("/S/\u00e4\u00b8\u00ad"), PeltoCommon::PUuid(), PSync::BusyLocalWrite));
    }

private:
    // Members are destroyed from last to first, so this order repeats the one in cleanup(): the
    // installer before the fake it points to, and the folder after both.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<Platform::FakeSyncFolderPlatform> m_fake;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> m_installer;
    // Kept without a trailing slash, as relativeTo() and the paths built by appending "/name"
    // expect.
    QString m_root;
};

// This main creates a QCoreApplication, which the expiry timing and applicationDirPath() need, but
// asks for no display.
QTEST_GUILESS_MAIN(SyncFolderFsTest)
#include "syncfolderfs.moc"
