// The sync store's records without a database: path keys against md5sum, the path mappings,
// the file and folder records, and the shared folder's dotfile form against a Python decoder.
#include "blockedentry.h"
#include "pdlq.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncstate.h"
#include "sharedfolder.h"
#include "sqlrow.h"
#include "testtmp.h"

#include <QProcess>
#include <QSqlRecord>
#include <QtTest>

namespace {

// The independent key: `printf %s P | md5sum` (UTF-8 bytes), the path passed as an argument,
// never as script text.
QString md5sumOf(const QString &path)
{
    QProcess process;
    // The word after the script becomes $0, so the path arrives as $1. Its double quotes in the
    // script keep spaces, quotes and a literal $HOME as they are, and printf %s adds no newline,
    // which would change the digest.
    process.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("printf %s \"$1\" | md5sum"),
                                         QStringLiteral("sh"), path});
    // Also false when the shell could not be started. The returned text can equal no digest, so
    // the comparison fails with a readable reason.
    if (!process.waitForFinished(30000))
        return QStringLiteral("md5sum did not finish");
    // md5sum prints the digest, spaces and a "-" for standard input; the first field is the digest
    // alone.
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

// Runs a Python program with the bytes on its standard input; its standard output.
QByteArray python(const QString &program, const QByteArray &input, bool *ok)
{
    QProcess process;
    // The program goes in with -c, which leaves standard input free for the bytes under test.
    process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), program});
    *ok = process.waitForStarted(10000);
    if (!*ok)
        return QByteArray();
    process.write(input);
    // The decoder reads until end of input, so without this close it would wait until the time
    // limit below runs out.
    process.closeWriteChannel();
    *ok = process.waitForFinished(30000) && process.exitCode() == 0;
    // Standard error holds the Python traceback, for example a failed "trailing bytes" assertion.
    // Output printed before a failure is still returned, so a full check looks at ok as well as at
    // the text.
    if (!*ok)
        qWarning() << process.readAllStandardError();
    return process.readAllStandardOutput();
}

// Decodes the dotfile form with struct: four texts and the members, one per line; a null
// text prints as <null>.
const char kPythonDecoder[] = R"(
import struct, sys
data = sys.stdin.buffer.read()
pos = 0
def text():
    global pos
    (n,) = struct.unpack_from('>I', data, pos); pos += 4
    if n == 0xFFFFFFFF:
        return '<null>'
    s = data[pos:pos + n].decode('utf-16-be'); pos += n
    return s
fields = [text() for _ in range(4)]
(count,) = struct.unpack_from('>I', data, pos); pos += 4
fields += [text() for _ in range(count)]
assert pos == len(data), 'trailing bytes'
print('\n'.join(fields))
)";

const char kPythonEncoder[] = R"(
import struct, sys
def text(s):
    b = s.encode('utf-16-be')
    return struct.pack('>I', len(b)) + b
out = b''.join(text(s) for s in ['id7', '/u/x', '/home/u/Sync/x', 'owner'])
out += struct.pack('>I', 2) + text('m1') + text('m\u00e9')
sys.stdout.buffer.write(out)
)";

}

// Slots with a _data partner run once per row of it. Database rows are made by hand with sqlRow,
// and the folder checks that need a disk use temporary folders. The expected keys come from md5sum
// and the expected dotfile bytes from Python, so an error shared by our writer and reader still
// shows.
class SyncRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    void keysMatchMd5sumOfUtf8_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("plain") << QStringLiteral("C:/Sync/A.txt");
        QTest::newRow("latin-1 letters") << QStringLiteral("/home/u/Sync/\u00dcn\u00efc\u00f6d\u00e9 \u00ff.txt");
        QTest::newRow("beyond latin-1") << QStringLiteral("/home/u/Sync/\u4e2d.txt");
        // A null string must give the digest of zero bytes, not an empty key.
        QTest::newRow("empty") << QString();
        QTest::newRow("spaces and quotes") << QStringLiteral("/home/u/My Sync/it's \"x\" $HOME.txt");
    }

    // Catches keys that another tool (or the upgrade of stored rows) would not compute.
    void keysMatchMd5sumOfUtf8()
    {
        QFETCH(QString, path);
        // Local and remote keys are held to the same digest, so one text has one key whichever
        // side it names.
        QCOMPARE(PSync::syncPathHash(path), md5sumOf(path));
        QCOMPARE(PSync::syncRemotePathHash(path), md5sumOf(path));
    }

    // Catches keys that fold letter case (case twins would share a row) or that let two
    // texts share their bytes: "\u4e2d" in UTF-8 is the Latin-1 text "\u00e4\u00b8\u00ad".
    void keysKeepWhatTellsPathsApart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::newRow("letter case") << QStringLiteral("/home/u/Sync/Photos") << QStringLiteral("/home/u/Sync/photos");
        QTest::newRow("utf-8 bytes read as latin-1")
            << QStringLiteral("/home/u/Sync/\u4e2d") << QStringLiteral("/home/u/Sync/\u00e4\u00b8\u00ad");
        QTest::newRow("same length beyond latin-1")
            << QStringLiteral("/home/u/Sync/\u041e\u0442\u0447\u0451\u0442.txt")
            << QStringLiteral("/home/u/Sync/\u0421\u043c\u0435\u0442\u0430.txt");
    }
    void keysKeepWhatTellsPathsApart()
    {
        QFETCH(QString, first);
        QFETCH(QString, second);
        QVERIFY(PSync::syncPathHash(first) != PSync::syncPathHash(second));
        QVERIFY(PSync::syncRemotePathHash(first) != PSync::syncRemotePathHash(second));
    }

    // Catches a twin filter that misses a name the service takes for the same.
    void caseFoldedDigestIgnoresOnlyLetterCase()
    {
        // The accented letters differ in case too, so folding only A to Z is not enough. The check
        // after it drops one letter and must give another digest.
        QCOMPARE(PSync::syncCaseFoldedDigest(QStringLiteral("/S/Photos/\u00c9t\u00e9.JPG")),
                 PSync::syncCaseFoldedDigest(QStringLiteral("/S/photos/\u00e9T\u00c9.jpg")));
        QVERIFY(PSync::syncCaseFoldedDigest(QStringLiteral("/S/Photos")) != PSync::syncCaseFoldedDigest(QStringLiteral("/S/Photo")));
    }

    // The functions under test run here, while the table is built; mappings() only compares texts.
    // That lets one table cover functions with different arguments, and several small results are
    // joined into one text.
    void mappings_data()
    {
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("expected");
        QTest::newRow("local to remote") << PSync::localToRemotePath(QStringLiteral("C:/Sync"), QStringLiteral("/u/dev/Sync"), QStringLiteral("C:/Sync/a/b.txt"))
                                         << QStringLiteral("/u/dev/Sync/a/b.txt");
        // Nothing is left of the path once the root is cut off, yet the separating slash is still
        // written, so a mapped root ends in "/".
        QTest::newRow("root maps with a slash") << PSync::rebasePath(QStringLiteral("C:/Sync"), QStringLiteral("C:/Sync"), QStringLiteral("/u/dev/Sync"))
                                                << QStringLiteral("/u/dev/Sync/");
        // The old root ends in "/", so only "a" is left after the cut; the slash of the new root
        // and the separator must come out as one.
        QTest::newRow("double slash folded") << PSync::rebasePath(QStringLiteral("C:/S/a"), QStringLiteral("C:/S/"), QStringLiteral("/r/"))
                                             << QStringLiteral("/r/a");
        // The tail keeps its own two slashes and meets the one that ends the new root. A single
        // folding pass leaves "//"; folding until nothing changes would give "/r/a".
        QTest::newRow("triple slash gives two") << PSync::rebasePath(QStringLiteral("C:/S//a"), QStringLiteral("C:/S"), QStringLiteral("/r/"))
                                                << QStringLiteral("/r//a");
        // Both "/u/Dev/Sync" and "/x/Oth/Sync" have 11 characters, so cutting 11 leaves "/f"
        // although the path lies under another root. A caller must know beforehand that the path
        // belongs to the root.
        QTest::newRow("cut by length, not prefix") << PSync::remoteToLocalPath(QStringLiteral("/home/u/Sync"), QStringLiteral("/u/Dev/Sync"), QStringLiteral("/x/Oth/Sync/f"))
                                                   << QStringLiteral("/home/u/Sync/f");
        // The path and the first root are local ones here, and the second argument has no effect
        // on the result.
        QTest::newRow("relative") << PSync::remoteToRelativePath(QStringLiteral("C:/Sync"), QStringLiteral("ignored"), QStringLiteral("C:/Sync/a/b.txt"))
                                  << QStringLiteral("/a/b.txt");
        QTest::newRow("relative of the root") << PSync::remoteToRelativePath(QStringLiteral("C:/Sync"), QString(), QStringLiteral("C:/Sync"))
                                              << QStringLiteral("/");
        const PSync::SyncRootPaths roots{QStringLiteral("/home/u/Sync"), QStringLiteral("/u/Dev/Sync"), QStringLiteral("id"), QStringLiteral("u")};
        QTest::newRow("roots") << roots.mapPathBetweenRoots(QStringLiteral("/u/Dev/Sync/a")) << QStringLiteral("/home/u/Sync/a");
        QTest::newRow("file state names") << PSync::fileStateName(7) + QLatin1Char(',') + PSync::fileStateName(4)
                                          << QStringLiteral("InvalidFileState,UploadingFileState");
        // The first text differs from a state name only in letter case and reads as 0, while the
        // exact name reads as 5; the two digits are joined to "05".
        QTest::newRow("file states read exactly") << QString::number(PSync::fileStateFromString(QStringLiteral("updatedfilestate")))
                                                         + QString::number(PSync::fileStateFromString(QStringLiteral("CopyingFileState")))
                                                  << QStringLiteral("05");
        QTest::newRow("block type names") << PSync::blockTypeName(8) + QLatin1Char(',') + PSync::blockTypeName(9) + QLatin1Char(',')
                                                 + PSync::blockTypeName(10) + QLatin1Char(',')
                                                 + QString::number(PSync::blockTypeFromString(QStringLiteral("blockeddownload")))
                                          << QStringLiteral("BlockMissingURoot,BlockedCaseTwin,InvalidBat,0");
        QTest::newRow("folder states") << PSync::folderStateName(5) + QString::number(PSync::folderStateFromString(QString()))
                                       << QStringLiteral("NotUpdated1");
        QTest::newRow("status names") << PSync::syncStateStatusName(3) + QString::number(PSync::syncStateStatusFromString(QStringLiteral("created")))
                                      << QStringLiteral("Invalid status0");
    }

    // Catches prefix tests where the cut is by length, and folds applied more than once.
    void mappings()
    {
        QFETCH(QString, result);
        QFETCH(QString, expected);
        QCOMPARE(result, expected);
    }

    // Catches keys recomputed on reading, and a name taken from a path that ends in "/".
    void fileRecordKeepsWhatTheRowHolds()
    {
        // The row has no column for the remote key or the folder, so the checks below cover both
        // what is read and what is filled in for a missing column.
        const QSqlRecord row = sqlRow({{QStringLiteral("pnc_id"), 4LL},
                                         {QStringLiteral("pnc_localpath"), QStringLiteral("/home/u/Sync/A.txt")},
                                         {QStringLiteral("pnc_localhash"), QStringLiteral("stored")},
                                         {QStringLiteral("pnc_remotepath"), QStringLiteral("/u/Dev/Sync/A.txt")},
                                         {QStringLiteral("pnc_revision"), 4294967298LL},
                                         {QStringLiteral("pnc_state"), QStringLiteral("DownloadingFileState")},
                                         {QStringLiteral("pnc_uuid"), QStringLiteral("{00000000-0000-0000-0000-000000000000}")}});
        PSync::PSyncFile file(row);
        QVERIFY(file.isValid());
        // "stored" is not the digest of the path, so this passes only if the key is taken from the
        // row as it stands. The remote key has no column here and is computed from the remote
        // path.
        QCOMPARE(file.localHash, QStringLiteral("stored"));
        QCOMPARE(file.remoteHash, PSync::syncRemotePathHash(QStringLiteral("/u/Dev/Sync/A.txt")));
        QCOMPARE(file.name, QStringLiteral("A.txt"));
        // 4294967298 is 2^32 + 2; the member is an int and keeps the low 32 bits, which are 2.
        QCOMPARE(file.revision, 2);
        QVERIFY(file.isDownloading());
        QVERIFY(file.uuid.isNull());
        QCOMPARE(file.folderId, 0LL); // a file without the column keeps its member

        file.setLocalPath(QStringLiteral("C:/S/dir/"));
        QVERIFY(file.name.isEmpty());

        // The rename pair under both of its names.
        PSync::PSyncFile renamed = PSync::PSyncFile::fromLocalFile(QFileInfo(QStringLiteral("/home/u/Sync/old.txt")));
        renamed.setNewPath(QFileInfo(QStringLiteral("/home/u/Sync/New.txt")));
        // The refused name has to be tried first: a match clears newPath, and after that there
        // would be nothing left to refuse. A refusal leaves the record as it was.
        QVERIFY(!renamed.applyNewPath(QFileInfo(QStringLiteral("/home/u/Sync/other.txt")), QStringLiteral("/r"), QStringLiteral("/x")));
        QCOMPARE(renamed.localPath, QStringLiteral("/home/u/Sync/old.txt"));
        // The match ignores letter case, and the call changes the record: it moves localPath,
        // renews the key and clears newPath. The stored spelling "New.txt" wins over the "new.TXT"
        // passed in.
        QVERIFY(renamed.isNewPath(QFileInfo(QStringLiteral("/home/u/Sync/new.TXT")), QStringLiteral("/u/Dev/Sync/New.txt"),
                                  QStringLiteral("/New.txt")));
        QCOMPARE(renamed.localPath, QStringLiteral("/home/u/Sync/New.txt"));
        QCOMPARE(renamed.localHash, PSync::syncPathHash(QStringLiteral("/home/u/Sync/New.txt")));
        QVERIFY(renamed.newPath.isEmpty());

        // The first two arguments are folders, to which the record's own name is added. The
        // relative path is what remains of the new local path after the root in the last argument;
        // the third argument appears in none of the results.
        renamed.setPaths(QStringLiteral("/home/u/Sync/d"), QStringLiteral("/u/Dev/Sync/d"), QStringLiteral("unused"),
                         QStringLiteral("/home/u/Sync"));
        QCOMPARE(renamed.localPath + QLatin1Char('|') + renamed.remotePath + QLatin1Char('|') + renamed.relativePath,
                 QStringLiteral("/home/u/Sync/d/New.txt|/u/Dev/Sync/d/New.txt|/d/New.txt"));
    }

    // Catches a record from a download item that misses a member or its keys.
    void fileRecordFromADownloadItem()
    {
        PDLq item(2, QStringLiteral("/u/Dev/Sync/a/b.txt"), QStringLiteral("/home/u/Sync/a/b.txt"),
                  QStringLiteral("/a/b.txt"), QStringLiteral("abc"), 3, 1700000001, 1700000000, 42);
        // The id, the local size and the uuid are not constructor arguments. The local size of 40
        // differs from the remote 42, so swapped sizes would show.
        item.setId(17);
        item.setLocalSize(40);
        item.setUuid(QStringLiteral("{12345678-1234-1234-1234-123456789abc}"));
        const PSync::PSyncFile file = PSync::PSyncFile::fromDownloadItem(item);
        QCOMPARE(file.state, int(PSync::DiscoveredFileState));
        QCOMPARE(file.id, 17LL);
        QCOMPARE(file.localSize, 40LL);
        QCOMPARE(file.remoteSize, 42LL);
        QCOMPARE(file.revision, 3);
        QCOMPARE(file.uuid, QUuid(QStringLiteral("{12345678-1234-1234-1234-123456789abc}")));
        QCOMPARE(file.localHash, PSync::syncPathHash(QStringLiteral("/home/u/Sync/a/b.txt")));
        QCOMPARE(file.remoteHash, PSync::syncRemotePathHash(QStringLiteral("/u/Dev/Sync/a/b.txt")));
    }

    // Catches a folder record that keeps a trailing "/" or mis-cuts its relative path.
    void folderRecordPaths()
    {
        PSync::PSyncFolder root(QFileInfo(QStringLiteral("/home/u/Sync/")), QStringLiteral("/home/u/Sync"),
                                QStringLiteral("/u/Dev/Sync"), QStringLiteral("s"));
        QCOMPARE(root.localPath, QStringLiteral("/home/u/Sync"));
        // The record of the root has an empty relative path, whereas remoteToRelativePath gives
        // "/" for a root.
        QVERIFY(root.relativePath.isEmpty());
        // A record built from a path has -1 for its id and its parent until a row gives it others;
        // a null parent column, read further down, gives 0 instead.
        QCOMPARE(root.id, -1LL);
        QCOMPARE(root.parentLocalPath(), QStringLiteral("/home/u"));
        QVERIFY(root.hasBasePath(QStringLiteral("/HOME/u/sync")));
        QCOMPARE(root.toString(), QStringLiteral("Folder '/home/u/Sync' - '/u/Dev/Sync' - ID:'-1' PARENT:'-1'"));

        PSync::PSyncFolder folder(QFileInfo(QStringLiteral("/home/u/Sync/a")), QStringLiteral("/home/u/Sync"),
                                  QStringLiteral("/u/Dev/Sync/a"), QStringLiteral("s"));
        folder.setNewPath(QFileInfo(QStringLiteral("/home/u/Sync/b")));
        // As with files, "B" matches the pending "b" and the pending spelling is kept. The remote
        // path is the remote root with the new relative path "/b", and its key must follow.
        QVERIFY(folder.applyNewPath(QFileInfo(QStringLiteral("/home/u/Sync/B")), QStringLiteral("/home/u/Sync"),
                                    QStringLiteral("/u/Dev/Sync")));
        QCOMPARE(folder.remotePath, QStringLiteral("/u/Dev/Sync/b"));
        QCOMPARE(folder.remoteHash, PSync::syncRemotePathHash(QStringLiteral("/u/Dev/Sync/b")));
        QCOMPARE(folder.relativePath, QStringLiteral("/b"));
        QVERIFY(folder.newPath.isEmpty());

        const QSqlRecord row = sqlRow({{QStringLiteral("pnc_parent"), QVariant(QVariant::LongLong)},
                                         {QStringLiteral("pnc_state"), QStringLiteral("updated")}});
        const PSync::PSyncFolder read(row);
        QCOMPARE(read.parentId, 0LL);
        // The text "updated" is not taken for an updated state; it reads as NotUpdated.
        QCOMPARE(read.state, PSync::NotUpdated);

        QTemporaryDir dir(testTempRoot() + QStringLiteral("/folder XXXXXX"));
        PSync::PSyncFolder onDisk(QFileInfo(dir.path()), QString(), QString(), QString());
        QVERIFY(onDisk.isLocalFolderEmpty());
        // QDir leaves hidden entries out unless asked for them, so a check with its default filter
        // would call this folder empty. The file has no content, and its presence alone must
        // count.
        QFile hidden(dir.path() + QStringLiteral("/.hidden"));
        QVERIFY(hidden.open(QIODevice::WriteOnly));
        hidden.close();
        QVERIFY(!onDisk.isLocalFolderEmpty());
    }

    // Catches a walk up that stops at the wrong level, and a path set that keeps children.
    void pathWalks()
    {
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/walk XXXXXX"));
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("a")));
        // Only "a" exists. The walk stops at the highest missing level, whose parent exists, so
        // the answer is "a/b" and not "a"; for "a/x" below, that level is the path itself.
        QCOMPARE(PSync::nearestExistingParent(dir.path() + QStringLiteral("/a/b/c.txt")), dir.path() + QStringLiteral("/a/b"));
        QCOMPARE(PSync::nearestExistingParent(dir.path() + QStringLiteral("/a/x")), dir.path() + QStringLiteral("/a/x"));
        // Without a slash there is no level to climb to, and the result is a null string.
        QVERIFY(PSync::nearestExistingParent(QStringLiteral("C:")).isNull());
        // "/r/a/b" goes because its parent "/r/a" is in the set as well; "/r/c" has no such parent
        // and stays.
        const QSet<QString> set{QStringLiteral("/r/a/b"), QStringLiteral("/r/a"), QStringLiteral("/r/c")};
        QCOMPARE(PSync::toPathSet(set, QStringLiteral("/r")), (QSet<QString>{QStringLiteral("/r/a"), QStringLiteral("/r/c")}));
    }

    // Catches a dotfile form that another reader cannot decode, or that we cannot read back.
    void dotfileAgainstAPythonDecoder()
    {
        const PSync::SharedFolder share(QStringLiteral("s1"), QStringLiteral("C:/a"), QStringLiteral("/u/a"),
                                        QStringLiteral("o"), {});
        const QByteArray bytes = share.toByteArray();
        // Each text costs 4 bytes of length and 2 per character: 8 for "s1", 12 for each path, 6
        // for "o", then 4 for the member count, which makes 42.
        QCOMPARE(bytes.size(), 42);
        QCOMPARE(bytes.right(4), QByteArray(4, '\0'));
        bool ok = false;
        // The constructor takes the local path before the remote one, but the bytes hold the
        // remote path first.
        QCOMPARE(python(QLatin1String(kPythonDecoder), bytes, &ok), QByteArray("s1\n/u/a\nC:/a\no\n"));
        QVERIFY(ok);

        PSync::SharedFolder nullOwner(QStringLiteral("s1"), QStringLiteral("C:/a"), QStringLiteral("/u/a"), QString(),
                                      {QStringLiteral("a"), QStringLiteral("bé")});
        const QByteArray withMembers = nullOwner.toByteArray();
        // The sum skips the id (4 + 4) and both paths (4 + 8 each) to reach the owner's length at
        // offset 32. A null text is written as four FF bytes with no data, which keeps it apart
        // from an empty text of length 0.
        QCOMPARE(withMembers.mid(4 + 4 + 4 + 8 + 4 + 8, 4), QByteArray(4, '\xFF'));
        QCOMPARE(python(QLatin1String(kPythonDecoder), withMembers, &ok),
                 QStringLiteral("s1\n/u/a\nC:/a\n<null>\na\nbé\n").toUtf8());
        const PSync::SharedFolder back = PSync::SharedFolder::fromByteArray(withMembers);
        QVERIFY(back.owner.isNull());
        QCOMPARE(back.members(), nullOwner.members());

        const QByteArray fromPython = python(QLatin1String(kPythonEncoder), QByteArray(), &ok);
        QVERIFY(ok);
        const PSync::SharedFolder decoded = PSync::SharedFolder::fromByteArray(fromPython);
        QCOMPARE(decoded.toString(), QStringLiteral("/home/u/Sync/x - /u/x - owner - ;m1;mé - id7"));
        // Writing the decoded record again must give Python's bytes exactly, so reading loses
        // nothing that the form holds.
        QCOMPARE(decoded.toByteArray(), fromPython);
    }

    // Catches a reader that trusts a damaged member count (a huge allocation) or fails on a
    // short file.
    void damagedDotfilesReadWhatTheyHold()
    {
        const PSync::SharedFolder share(QStringLiteral("s1"), QStringLiteral("C:/a"), QStringLiteral("/u/a"),
                                        QStringLiteral("o"), {QStringLiteral("m")});
        QByteArray bytes = share.toByteArray();
        // The four texts take 38 bytes, as in the 42-byte form without members, so the count
        // starts there. It now claims 2147483647 members while the data holds one; the reader has
        // to stop where the data ends and keep that one.
        bytes.replace(38, 4, QByteArray("\x7F\xFF\xFF\xFF", 4)); // the member count
        const PSync::SharedFolder huge = PSync::SharedFolder::fromByteArray(bytes);
        QCOMPARE(huge.members(), QStringList{QStringLiteral("m")});
        QVERIFY(huge.isValid());

        // 14 bytes hold the whole id (8), the length of the remote path (4) and only 2 of its 8
        // data bytes. The id survives, and what follows the cut stays empty.
        const PSync::SharedFolder cut = PSync::SharedFolder::fromByteArray(share.toByteArray().left(14));
        QCOMPARE(cut.shareId, QStringLiteral("s1"));
        QVERIFY(cut.localPath.isEmpty());
        QVERIFY(cut.members().isEmpty());
        QVERIFY(cut.valid);
    }

    // Catches identity and difference mixed up.
    void sharedFolderIdentityAndDifference()
    {
        PSync::SharedFolder a(QStringLiteral("s"), QStringLiteral("/l"), QStringLiteral("/r"), QStringLiteral("o"),
                              {QStringLiteral("x")});
        PSync::SharedFolder b = a;
        b.addMember(QStringLiteral("y"));
        // Both operators are true for this pair: == ignores the extra member and != sees it.
        // Neither is the negation of the other, so replacing !(a == b) with a != b changes the
        // meaning.
        QVERIFY(a == b);
        QVERIFY(a != b);
        // The set keeps one of the two, so its hash agrees with == and not with the member lists.
        QCOMPARE(SharedFolderSet({a, b}).size(), 1);
        PSync::SharedFolder c = a;
        c.owner = QStringLiteral("other");
        QVERIFY(a == c);
        // A changed owner does not count as a difference, unlike a changed member list.
        QVERIFY(!(a != c));
        // Adding a member that is already there is refused and reported with false.
        QVERIFY(!a.addMember(QStringLiteral("x")));
        a.addMember(QStringLiteral("z"));
        b = a;
        b.removeMember(QStringLiteral("z"));
        QVERIFY(!b.hasMember(QStringLiteral("z")));
        QCOMPARE(PSync::SharedFolder(QStringLiteral("s"), QStringLiteral("/l/p/"), QString(), QString(), {}).name(), QString());
        const PSync::SharedFolder noId = PSync::SharedFolder::fromRecord(sqlRow({{QStringLiteral("pnc_localpath"), QStringLiteral("/l")}}));
        // The field and the method answer different questions: a record read without a share id
        // keeps valid true, while isValid() is false.
        QVERIFY(noId.valid);
        QVERIFY(!noId.isValid());
    }
};

// Runs the slots under a QCoreApplication, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is declared in a source file.
QTEST_GUILESS_MAIN(SyncRecordsTest)
#include "syncrecords.moc"
