// Names not in Unicode normalisation form C and how they are brought into it: the form C
// test against python3's unicodedata, the single rename (PathFix) with its conflict name,
// the filename normaliser's quiet second, the walk of a folder that arrived with content,
// and whether a sync location lies on a local fixed disk.
#include "pathnamechecks.h"
#include "plog.h"
#include "psftask.h"
#include "pwinfilenamefixer.h"
#include "sysinfo/mounttable.h"

#include "testfiles.h"
#include "testtmp.h"

#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The same visible letter in two spellings: e followed by the combining acute U+0301 is two code
// units, U+00E9 is one. Escapes keep the two apart in the source, where they would look alike.
const QString kDecomposedE = QStringLiteral("e\u0301");
const QString kComposedE = QStringLiteral("\u00e9");

// Each text in form C as python3's unicodedata computes it; empty on failure.
QStringList pythonNfc(const QStringList &texts)
{
    // A second implementation of the Unicode rules, so the expected values do not come from the Qt
    // code they are compared with.
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys,unicodedata;"
                                 "print(json.dumps([unicodedata.normalize('NFC',t) for t in json.load(sys.stdin)]))")});
    if (!python.waitForStarted(10000))
        return {};
    python.write(QJsonDocument(QJsonArray::fromStringList(texts)).toJson(QJsonDocument::Compact));
    // json.load reads up to end of input, so without closing the channel python would wait for
    // more and the 30 second wait below would run out.
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return {};
    QStringList out;
    for (const QJsonValue &value : QJsonDocument::fromJson(python.readAllStandardOutput()).array())
        out << value.toString();
    return out;
}

// Gives bare names, not paths, of one level only. Hidden has to be asked for, as QDir leaves out
// dot files by default; a missing folder gives an empty list.
QStringList sortedEntries(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

// Every path below `folder` (absolute, sorted).
QStringList treeOf(const QString &folder)
{
    QStringList paths;
    // Subdirectories without FollowSymlinks lists a link but does not descend into it, so a link
    // to a folder above cannot make the listing run in circles.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    return paths;
}

// Builds one line in the layout of /proc/self/mountinfo. The first arg fills both %1 places, the
// second fills the remaining three in a single pass. For id 2 it gives "2 1 0:2 / /net/home
// rw,relatime shared:1 - nfs4 srv:/home rw".
QString mountLine(int id, const QString &point, const QString &type, const QString &source)
{
    return QStringLiteral("%1 1 0:%1 / %2 rw,relatime shared:1 - %3 %4 rw\n").arg(id).arg(point, type, source);
}

}

// Qt Test runs the private slots as tests and pairs a slot with the rows from the slot of the same
// name ending in _data. init() runs before each test and each row, so no test sees files left by
// another.
class NameNormalisingTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void formCAgreesWithPython();
    void pathFixRenamesOnceAndNamesConflicts();
    void pathFixCoversOnlyPathsBelowIt();
    void formCTestStartsBelowTheRoot_data();
    void formCTestStartsBelowTheRoot();
    void localAndFixedDrives_data();
    void localAndFixedDrives();

    void normaliserFixesFolderAfterQuietAndReportsBelowIt();
    void normaliserReportsRenamedSingleFile();
    void normaliserLeavesDecomposedFoldersAboveAlone();
    void normaliserWaitsWhileAddsKeepComing();
    void normaliserWalksIntoConflictFolder();
    void normaliserDropsRootDeletedBeforeFix();

    void walkReportsFoldersBeforeTheirContent();
    void walkOfDeletedFolderEndsQuietly();

private:
    // Path of the current test folder without a trailing slash, which is why the tests append
    // names that begin with one.
    QString m_dir;
    // Owns the folder on disk: replacing the object in init() deletes the previous test's folder
    // with its content.
    std::unique_ptr<QTemporaryDir> m_temp;
};

void NameNormalisingTest::initTestCase()
{
    // Some tests look for log lines through plog::Capture, so the level is lowered before the
    // first of them runs.
    plog::setLevel(plog::Level::Trace);
}

void NameNormalisingTest::init()
{
    // The template holds a space, so all paths built on m_dir contain one as well. QTemporaryDir
    // replaces the XXXXXX with random letters.
    m_temp = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/nfc XXXXXX"));
    QVERIFY(m_temp->isValid());
    m_dir = m_temp->path();
}

void NameNormalisingTest::formCAgreesWithPython()
{
    // Decomposed and composed Latin, Hangul jamo, a singleton (Angstrom sign), a
    // composition exclusion, marks out of canonical order, and plain ASCII.
    const QStringList texts{QStringLiteral("/S/caf") + kDecomposedE,
                            QStringLiteral("/S/caf") + kComposedE,
                            QStringLiteral("/S/\u1100\u1161\u11a8"),
                            QStringLiteral("/S/\u212b"),
                            QStringLiteral("/S/\u0958"),
                            QStringLiteral("/S/a\u0323\u0307"),
                            QStringLiteral("/S/a\u0307\u0323"),
                            QStringLiteral("/S/plain.txt"),
                            QStringLiteral("/S/\U0001D15E")};
    // The texts cover different ways of changing. The three jamo join into U+AC01, U+212B becomes
    // U+00C5, and U+0958 grows to U+0915 U+093C because it may not be composed. Both orders of the
    // two marks after a end as U+1EA1 U+0307, so only their spelling differs, not their result.
    const QStringList expected = pythonNfc(texts);
    // A failed python run gives an empty list, 0 against 9, and stops the test here, before the
    // loop indexes into it.
    QCOMPARE(expected.size(), texts.size());
    for (int i = 0; i < texts.size(); ++i) {
        QCOMPARE(texts.at(i).normalized(QString::NormalizationForm_C), expected.at(i));
        // A text needs normalising exactly when form C changes it, so the expected answer is
        // derived from python's result and not listed by hand.
        QCOMPARE(needsUnicodeNormalization(texts.at(i)), texts.at(i) != expected.at(i));
        // Despite its name, isNormalizedPath answers true for a path that is not in form C, the
        // same answer as needsUnicodeNormalization. Callers must read it that way round.
        QCOMPARE(Encoding::isNormalizedPath(texts.at(i)), needsUnicodeNormalization(texts.at(i)));
    }
    // Two fixed answers beside the derived ones: they pin which way round the result goes without
    // relying on python.
    QVERIFY(needsUnicodeNormalization(texts.at(0)));
    QVERIFY(!needsUnicodeNormalization(texts.at(1)));
}

void NameNormalisingTest::pathFixRenamesOnceAndNamesConflicts()
{
    // Fault caught: a taken composed name overwritten, or the suffix put before the
    // extension, or a second apply renaming the renamed item again.
    const QString decomposed = m_dir + QStringLiteral("/caf") + kDecomposedE + QStringLiteral(".txt");
    const QString composed = m_dir + QStringLiteral("/caf") + kComposedE + QStringLiteral(".txt");
    QVERIFY(writeTestFile(decomposed, "new"));
    QVERIFY(writeTestFile(composed, "taken"));
    plog::Capture log;
    // The target is chosen in the constructor, so the twin must be on disk before this line.
    // Conflict and target can be read before apply() touches anything.
    PathFix fix(decomposed);
    QVERIFY(fix.conflict);
    QCOMPARE(fix.target, composed + QStringLiteral(" ( Unicode Conflict )"));
    QVERIFY(log.contains(QStringLiteral("Dest exists ") + composed));
    QVERIFY(!fix.isDone());
    QVERIFY(fix.apply());
    QVERIFY(fix.isDone());
    QVERIFY(fix.apply());
    // The two contents tell the files apart: the twin keeps its own text and the renamed file
    // arrives under the conflict name. Two entries in the folder then show that the decomposed
    // name is gone and no third file was made.
    QCOMPARE(readTestFile(composed), QByteArray("taken"));
    QCOMPARE(readTestFile(fix.target), QByteArray("new"));
    QCOMPARE(sortedEntries(m_dir).size(), 2);

    // Without a twin a folder simply takes the composed name; fixFileName says so.
    const QString folder = m_dir + QStringLiteral("/d") + kDecomposedE;
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/inner")));
    // This fix is only inspected, never applied; the rename is done by fixFileName below, which
    // therefore still finds the decomposed folder.
    PathFix folderFix(folder);
    QVERIFY(folderFix.isDir);
    QVERIFY(!folderFix.conflict);
    QVERIFY(Encoding::fixFileName(folder));
    QVERIFY(QFileInfo(m_dir + QStringLiteral("/d") + kComposedE + QStringLiteral("/inner")).isDir());
    QVERIFY(!QFileInfo::exists(folder));
    // A path already in form C is done as it is.
    QVERIFY(Encoding::fixFileName(composed));
    QVERIFY(QFileInfo::exists(composed));
}

void NameNormalisingTest::pathFixCoversOnlyPathsBelowIt()
{
    // Nothing is created under this name, so the answers have to come from the path itself and not
    // from what is on disk.
    PathFix fix(m_dir + QStringLiteral("/R") + kDecomposedE);
    QVERIFY(fix.coversPath(fix.source + QStringLiteral("/a")));
    QVERIFY(!fix.coversPath(fix.source));
    // Here the source is followed by more letters of the same name. A bare comparison of the
    // beginning would accept it; the separator after the source is what counts.
    QVERIFY(!fix.coversPath(fix.source + QStringLiteral("x/a")));
    // A backslash is part of a name here, not a separator.
    QVERIFY(!fix.coversPath(fix.source + QStringLiteral("\\a")));
    // A new fix is not settled yet and becomes so as time passes, with no further call on it.
    // QTRY_VERIFY keeps the event loop running while it waits.
    QVERIFY(!fix.isSettled());
    QTRY_VERIFY(fix.isSettled());
}

void NameNormalisingTest::formCTestStartsBelowTheRoot_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("below");
    // The path up to and including the first name below the root that is not in form C, or empty
    // when there is none, so in these rows it is empty exactly when below is false.
    QTest::addColumn<QString>("first");
    const QString d = kDecomposedE;
    // The root and the folders above it are not judged, so a.txt passes although the path as a
    // whole is not in form C.
    QTest::newRow("decomposed root, plain name") << "/h/Caf" + d + "/Sync" << "/h/Caf" + d + "/Sync/a.txt" << false << "";
    QTest::newRow("decomposed root itself") << "/h/Caf" + d << "/h/Caf" + d << false << "";
    // Only the name n is at fault, yet the result is a full path that keeps the root in its
    // decomposed spelling, since that is the spelling on disk.
    QTest::newRow("decomposed name below") << "/h/Caf" + d << "/h/Caf" + d + "/n" + d << true << "/h/Caf" + d + "/n" + d;
    // Two names below the root are decomposed, and the upper one is the answer: once that folder
    // is renamed, the old path to the name beneath it no longer exists.
    QTest::newRow("decomposed folder above the file") << "/h/S" << "/h/S/d" + d + "/x" + d + "/f.txt" << true
                                                      << "/h/S/d" + d;
    QTest::newRow("outside the root") << "/h/S" << "/h/T/n" + d << false << "";
    // /h/S2 begins with the letters of /h/S but is another folder, so the root must end at a
    // separator to match.
    QTest::newRow("sibling with the root's letters") << "/h/S" << "/h/S2/n" + d << false << "";
    // The slash at the end of the root neither prevents the match nor shows up doubled in the
    // result.
    QTest::newRow("root with a trailing slash") << "/h/S/" << "/h/S/n" + d << true << "/h/S/n" + d;
    // An empty root has nothing below it, rather than standing for the whole file system.
    QTest::newRow("no root") << "" << "/h/n" + d << false << "";
}

// Catches the whole path put to the test: below a decomposed folder every name failed it,
// and the rename into form C aimed at folders that do not exist.
void NameNormalisingTest::formCTestStartsBelowTheRoot()
{
    QFETCH(QString, root);
    QFETCH(QString, path);
    QFETCH(bool, below);
    QFETCH(QString, first);
    QCOMPARE(needsUnicodeNormalizationBelow(root, path), below);
    QCOMPARE(firstUnnormalizedBelow(root, path), first);
}

void NameNormalisingTest::localAndFixedDrives_data()
{
    // Local and fixed are separate answers. A removable disk is local but not fixed, a network
    // mount is neither, and no row is fixed without being local.
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("local");
    QTest::addColumn<bool>("fixed");
    QTest::newRow("system disk") << "/home/anna/Sync" << true << true;
    // No mount in the table has this prefix, so a lookup alone would end at / and call the share a
    // local ext4 disk. The leading double slash has to decide, and the double backslash in the
    // next row likewise.
    QTest::newRow("double slash share") << "//server/share/Sync" << false << false;
    QTest::newRow("double backslash share") << "\\\\server\\share" << false << false;
    QTest::newRow("nfs mount") << "/net/home/Sync" << false << false;
    QTest::newRow("cifs mount") << "/mnt/share/Sync" << false << false;
    // This path lies below both / and /home/anna/remote; the nearer mount decides, which makes it
    // remote while /home/anna/Sync stays on the system disk.
    QTest::newRow("sshfs mount") << "/home/anna/remote/x" << false << false;
    QTest::newRow("usb disk claiming to be fixed") << "/media/anna/STICK/Sync" << true << false;
    QTest::newRow("removable flag on the disk") << "/media/anna/CARD/Sync" << true << false;
    QTest::newRow("second internal disk") << "/data/Sync" << true << true;
    // A tmpfs has no block device to look up in sysfs, and still counts as local and fixed.
    QTest::newRow("tmpfs") << "/tmp/x" << true << true;
}

void NameNormalisingTest::localAndFixedDrives()
{
    QFETCH(QString, path);
    // A sysfs of two disks on USB and a card reader, and one internal disk.
    const QString sys = m_dir + QStringLiteral("/sys");
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/block")));
    // Lays out one disk as sysfs does: the removable flag lies in the disk's folder, the partition
    // is a folder inside it, and class/block holds a link to the partition. For sdb the link is
    // sdb1, and the flag is found one level above its target.
    const auto device = [&](const QString &name, const QString &folder, const QByteArray &removable) {
        const QString disk = sys + QStringLiteral("/devices/") + folder;
        QVERIFY(QDir().mkpath(disk + QLatin1Char('/') + name + QStringLiteral("1")));
        QVERIFY(writeTestFile(disk + QStringLiteral("/removable"), removable + "\n"));
        QVERIFY(QFile::link(disk + QLatin1Char('/') + name + QStringLiteral("1"),
                            sys + QStringLiteral("/class/block/") + name + QStringLiteral("1")));
    };
    // The flag says 0, so only the usb2 part of the device path shows that this disk can be
    // unplugged. The card reader below is the opposite case: no USB in its path, but a flag of 1.
    device(QStringLiteral("sdb"), QStringLiteral("pci0000:00/usb2/2-1/host6/block/sdb"), "0");
    device(QStringLiteral("mmcblk0p"), QStringLiteral("platform/mmc0/block/mmcblk0p"), "1");
    device(QStringLiteral("nvme0n1p"), QStringLiteral("pci0000:00/nvme/block/nvme0n1p"), "0");
    const QByteArray info = (mountLine(1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"))
                             + mountLine(2, QStringLiteral("/net/home"), QStringLiteral("nfs4"), QStringLiteral("srv:/home"))
                             + mountLine(3, QStringLiteral("/mnt/share"), QStringLiteral("cifs"), QStringLiteral("//srv/share"))
                             + mountLine(4, QStringLiteral("/home/anna/remote"), QStringLiteral("fuse.sshfs"),
                                         QStringLiteral("anna@srv:/"))
                             + mountLine(5, QStringLiteral("/media/anna/STICK"), QStringLiteral("vfat"), QStringLiteral("/dev/sdb1"))
                             + mountLine(6, QStringLiteral("/media/anna/CARD"), QStringLiteral("exfat"),
                                         QStringLiteral("/dev/mmcblk0p1"))
                             + mountLine(7, QStringLiteral("/data"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"))
                             + mountLine(8, QStringLiteral("/tmp"), QStringLiteral("tmpfs"), QStringLiteral("tmpfs")))
                                .toUtf8();
    const Platform::MountTable mounts(Platform::parseMountInfo(info));
    // QTEST compares with the named column of the current row, so the two expected values need no
    // QFETCH.
    QTEST(isLocalPath(path, mounts), "local");
    QTEST(isLocalFixedDrive(path, mounts, sys), "fixed");
}

void NameNormalisingTest::normaliserFixesFolderAfterQuietAndReportsBelowIt()
{
    // A folder of decomposed names copied in: the copy adds name after name; the fix comes
    // one quiet interval after the last add, then everything below is reported once.
    const QString root = m_dir + QStringLiteral("/Fold") + kDecomposedE;
    const QStringList relative{QStringLiteral("/a") + kDecomposedE + QStringLiteral(".txt"),
                               QStringLiteral("/sub") + kDecomposedE,
                               QStringLiteral("/sub") + kDecomposedE + QStringLiteral("/b") + kDecomposedE,
                               QStringLiteral("/sub") + kDecomposedE + QStringLiteral("/plain.txt")};
    Encoding::PWinFilenameFixer fixer;
    // The second number is the quiet time in milliseconds that has to pass after the latest add
    // before names are fixed.
    fixer.setIntervals(10, 300);
    QSignalSpy reported(&fixer, &Encoding::PWinFilenameFixer::completedFileFix);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/sub") + kDecomposedE));
    fixer.addRoot(root);
    for (const QString &rel : relative) {
        // The sub folder was already made by mkpath above, so it is only added; writing a file at
        // its path would fail.
        if (!rel.endsWith(QStringLiteral("sub") + kDecomposedE))
            QVERIFY(writeTestFile(root + rel, "x"));
        fixer.addRoot(root + rel); // below the root: not a root of its own
    }
    const qint64 lastAdd = clock.elapsed();
    QTRY_VERIFY_WITH_TIMEOUT(!fixer.hasRoots(), 5000);
    QVERIFY(clock.elapsed() - lastAdd >= 300);

    // Normalising the whole path gives the right answer only while m_dir itself is in form C. The
    // test with a decomposed folder above builds its expected path by hand instead.
    const QString fixedRoot = root.normalized(QString::NormalizationForm_C);
    // The root has to be reported first, and value() yields an empty string instead of asserting
    // if nothing was reported. The rest is compared sorted, as no order below the root is
    // required.
    QCOMPARE(reported.value(0).value(0).toString(), fixedRoot);
    QStringList expected{fixedRoot};
    for (const QString &rel : relative)
        expected << (fixedRoot + rel).normalized(QString::NormalizationForm_C);
    expected.sort();
    QStringList got;
    for (const auto &call : reported)
        got << call.at(0).toString();
    got.sort();
    QCOMPARE(got, expected);
    // treeOf lists what lies below a folder and not the folder itself, so the root is taken out
    // before the comparison with the disk.
    expected.removeOne(fixedRoot);
    QCOMPARE(treeOf(fixedRoot), expected);
    QVERIFY(!QFileInfo::exists(root));
}

// Catches a single renamed file never reported: it is nothing but its root.
void NameNormalisingTest::normaliserReportsRenamedSingleFile()
{
    // Two decomposed letters in one name: a single rename has to bring both into form C, and the
    // file is reported once, not once per letter.
    const QString file = m_dir + QStringLiteral("/r") + kDecomposedE + QStringLiteral("sum") + kDecomposedE;
    QVERIFY(writeTestFile(file, "cv"));
    Encoding::PWinFilenameFixer fixer;
    fixer.setIntervals(10, 100);
    QSignalSpy reported(&fixer, &Encoding::PWinFilenameFixer::completedFileFix);
    fixer.addRoot(file);
    QTRY_VERIFY(!fixer.hasRoots());
    const QString composed = file.normalized(QString::NormalizationForm_C);
    QCOMPARE(readTestFile(composed), QByteArray("cv"));
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(0).toString(), composed);
}

// Catches a fix of a name below a decomposed sync folder aimed at the folder's form C
// twin, which does not exist: the rename failed and was tried again for ever.
void NameNormalisingTest::normaliserLeavesDecomposedFoldersAboveAlone()
{
    const QString root = m_dir + QStringLiteral("/Caf") + kDecomposedE + QStringLiteral("/Sync");
    const QString folder = root + QStringLiteral("/d") + kDecomposedE;
    QVERIFY(writeTestFile(folder + QStringLiteral("/plain.txt"), "x"));
    QVERIFY(writeTestFile(folder + QStringLiteral("/n") + kDecomposedE, "x"));
    Encoding::PWinFilenameFixer fixer;
    fixer.setIntervals(10, 100);
    QSignalSpy reported(&fixer, &Encoding::PWinFilenameFixer::completedFileFix);
    fixer.addRoot(folder);
    QTRY_VERIFY(!fixer.hasRoots());
    // Only the part below root changes. Normalising the whole path here would also turn Caf into
    // the composed spelling, a folder that does not exist.
    const QString fixed = root + QStringLiteral("/d") + kComposedE;
    QStringList got;
    for (const auto &call : reported)
        got << call.at(0).toString();
    QCOMPARE(got.value(0), fixed);
    got.sort();
    QCOMPARE(got, QStringList({fixed, fixed + QStringLiteral("/n") + kComposedE, fixed + QStringLiteral("/plain.txt")}));
    // Listing through the decomposed root also proves that the folder above kept its name; had it
    // been renamed, the list would be empty.
    QCOMPARE(treeOf(root), QStringList({fixed, fixed + QStringLiteral("/n") + kComposedE, fixed + QStringLiteral("/plain.txt")}));
}

void NameNormalisingTest::normaliserWaitsWhileAddsKeepComing()
{
    // Adds every half quiet interval hold the fix back; it comes one interval after the last.
    const int quietMs = 400;
    Encoding::PWinFilenameFixer fixer;
    fixer.setIntervals(10, quietMs);
    QStringList files;
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 4; ++i) {
        files << m_dir + QStringLiteral("/n%1").arg(i) + kDecomposedE;
        QVERIFY(writeTestFile(files.last(), "x"));
        fixer.addRoot(files.last());
        // qWait runs the event loop, so the fixer's timers could fire during it; a plain sleep
        // would hold them back and the check below would prove nothing.
        QTest::qWait(quietMs / 2);
        // The adds come at about 0, 200, 400 and 600 ms. Without a restart of the quiet time the
        // first file would be renamed at about 400 ms, and a later round would find its old name
        // gone.
        QVERIFY2(QFileInfo::exists(files.first()), "fixed while adds were still coming");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!fixer.hasRoots(), 5000);
    // The last add comes after three waits of 200 ms and the fix 400 ms later, so the earliest end
    // is 600 + 400 = 1000 ms.
    QVERIFY(clock.elapsed() >= 3 * quietMs / 2 + quietMs);
    for (const QString &file : qAsConst(files))
        QVERIFY(QFileInfo::exists(file.normalized(QString::NormalizationForm_C)));
}

void NameNormalisingTest::normaliserWalksIntoConflictFolder()
{
    const QString decomposed = m_dir + QStringLiteral("/Caf") + kDecomposedE;
    const QString composed = m_dir + QStringLiteral("/Caf") + kComposedE;
    // The composed name is taken by an empty folder, which pushes the decomposed one to the
    // conflict name.
    QVERIFY(QDir().mkpath(composed));
    QVERIFY(writeTestFile(decomposed + QStringLiteral("/m") + kDecomposedE + QStringLiteral("nu.txt"), "x"));
    Encoding::PWinFilenameFixer fixer;
    fixer.setIntervals(10, 100);
    QSignalSpy reported(&fixer, &Encoding::PWinFilenameFixer::completedFileFix);
    fixer.addRoot(decomposed);
    QTRY_VERIFY(!fixer.hasRoots());
    const QString conflict = composed + QStringLiteral(" ( Unicode Conflict )");
    const QString inner = conflict + QStringLiteral("/m") + kComposedE + QStringLiteral("nu.txt");
    QVERIFY(QFileInfo::exists(inner));
    // Two reports, the folder under its conflict name and then the file inside it. The walk has to
    // follow the name the folder really got, as the plain composed folder is empty.
    QCOMPARE(reported.count(), 2);
    QCOMPARE(reported.at(0).at(0).toString(), conflict);
    QCOMPARE(reported.at(1).at(0).toString(), inner);
    // The content is not merged into the folder that was there first.
    QCOMPARE(sortedEntries(composed), QStringList());
}

void NameNormalisingTest::normaliserDropsRootDeletedBeforeFix()
{
    const QString folder = m_dir + QStringLiteral("/gone") + kDecomposedE;
    QVERIFY(writeTestFile(folder + QStringLiteral("/x"), "x"));
    Encoding::PWinFilenameFixer fixer;
    fixer.setIntervals(10, 100);
    QSignalSpy reported(&fixer, &Encoding::PWinFilenameFixer::completedFileFix);
    plog::Capture log;
    fixer.addRoot(folder);
    QVERIFY(QDir(folder).removeRecursively());
    // A root that cannot be fixed is given up with a log line and without a report, not kept for
    // another try; otherwise hasRoots() would stay true and this wait would time out.
    QTRY_VERIFY(!fixer.hasRoots());
    QVERIFY(log.contains(QStringLiteral("Failed to fix ") + folder));
    QCOMPARE(reported.count(), 0);
    // The normaliser goes on with later roots.
    const QString next = m_dir + QStringLiteral("/next") + kDecomposedE;
    QVERIFY(writeTestFile(next, "x"));
    fixer.addRoot(next);
    QTRY_VERIFY(QFileInfo::exists(next.normalized(QString::NormalizationForm_C)));
}

void NameNormalisingTest::walkReportsFoldersBeforeTheirContent()
{
    const QString root = m_dir + QStringLiteral("/moved");
    QVERIFY(writeTestFile(root + QStringLiteral("/a/b/deep.txt"), "x"));
    QVERIFY(writeTestFile(root + QStringLiteral("/a/one.txt"), "x"));
    QVERIFY(writeTestFile(root + QStringLiteral("/.hidden"), "x"));
    // A link inside the tree to a folder of the same tree. The expected list below has no entry
    // for it, so the walk neither reports nor follows it, and a is reported once.
    QVERIFY(QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/link")));
    // The task begins on its own, with no start call, so the handlers are connected right after it
    // is made.
    PFSEvents::PSFTask task(root, 100);
    QStringList order;
    // Both signals write into one list with a letter in front, which keeps folders and files in
    // the order they were reported; two spies would lose that.
    connect(&task, &PFSEvents::PSFTask::folderAdded, this, [&](const QString &p) { order << QStringLiteral("D ") + p; });
    connect(&task, &PFSEvents::PSFTask::fileAdded, this, [&](const QString &p) { order << QStringLiteral("F ") + p; });
    QSignalSpy died(&task, &PFSEvents::PSFTask::killmenow);
    // covers() is more than a question: a true answer also cancels the walk. For an unrelated path
    // it answers false and the walk goes on.
    QVERIFY(!task.covers(m_dir + QStringLiteral("/elsewhere")));
    QTRY_COMPARE(died.count(), 1);
    // Siblings may come in any order, so the full set is compared sorted. The two index checks
    // below demand only that a folder comes before what lies in it. The root itself is not
    // reported.
    QStringList sorted = order;
    sorted.sort();
    QCOMPARE(sorted, QStringList({QStringLiteral("D ") + root + QStringLiteral("/a"),
                                  QStringLiteral("D ") + root + QStringLiteral("/a/b"),
                                  QStringLiteral("F ") + root + QStringLiteral("/.hidden"),
                                  QStringLiteral("F ") + root + QStringLiteral("/a/b/deep.txt"),
                                  QStringLiteral("F ") + root + QStringLiteral("/a/one.txt")}));
    QVERIFY(order.indexOf(QStringLiteral("D ") + root + QStringLiteral("/a"))
            < order.indexOf(QStringLiteral("D ") + root + QStringLiteral("/a/b")));
    QVERIFY(order.indexOf(QStringLiteral("D ") + root + QStringLiteral("/a/b"))
            < order.indexOf(QStringLiteral("F ") + root + QStringLiteral("/a/b/deep.txt")));

    // A covering path stops the walk before it starts.
    PFSEvents::PSFTask covered(root, 50);
    QSignalSpy coveredDied(&covered, &PFSEvents::PSFTask::killmenow);
    QVERIFY(covered.covers(m_dir));
    // Waits well past the 50 given to the task, so a walk that had not been stopped would have had
    // time to end. A stopped task stays silent and does not send killmenow either.
    QTest::qWait(150);
    QCOMPARE(coveredDied.count(), 0);
}

void NameNormalisingTest::walkOfDeletedFolderEndsQuietly()
{
    const QString root = m_dir + QStringLiteral("/brief");
    QVERIFY(writeTestFile(root + QStringLiteral("/x.txt"), "x"));
    PFSEvents::PSFTask task(root, 50);
    QSignalSpy files(&task, &PFSEvents::PSFTask::fileAdded);
    QSignalSpy died(&task, &PFSEvents::PSFTask::killmenow);
    QVERIFY(QDir(root).removeRecursively());
    // killmenow comes even though there was nothing to walk, so whoever waits for it to dispose of
    // the task is not left waiting.
    QTRY_COMPARE(died.count(), 1);
    QCOMPARE(files.count(), 0);
}

// Runs without a display but with an event loop, which the timers and waits in these tests need.
// The moc output is included because the Q_OBJECT class is declared in a source file, not a
// header.
QTEST_GUILESS_MAIN(NameNormalisingTest)
#include "namenormalising.moc"
