// Paths and names as data: quotes, "%", "_", backslashes and SQL text are stored, found and
// deleted exactly; a folder's removal or purge never reaches a sibling whose name begins the
// same; folder keys of names outside Latin-1 do not collide.
#include "dbfixture.h"

#include "plog.h"

#include <QCryptographicHash>
#include <QtTest>

using dbtest::Fixture;
using dbtest::folderRow;

namespace {

// Fixes the size at 3, which the tests rely on: removeFileByHash is given 3, and the purge expects
// 3 bytes per file. The qualified call is needed because this function hides the fixture's one of
// the same name.
PNFL fileRow(const QString &folder, const QString &name, qint64 mp)
{
    return dbtest::fileRow(folder, name, 3, mp, {{"folderid", qint64(1)}});
}

}

// The tests change data through the store and mostly check it through the sqlite3 command line, so
// an escaping mistake made the same way on writing and reading would still show.
class PathEscaping : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    void storedFoundAndDeletedExactly_data();
    void storedFoundAndDeletedExactly();
    void purgeStaysInsideTheFolder_data();
    void purgeStaysInsideTheFolder();
    void folderKeys_data();
    void folderKeys();
    void folderNamesOutsideLatin1DoNotCollide();
    void olderFolderKeysAreMended();
};

// Every text has a meaning somewhere in SQL: quotes end a literal, "%" and "_" are LIKE wildcards,
// and the sql text row would close the statement and run its own if it were spliced in.
void PathEscaping::storedFoundAndDeletedExactly_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::newRow("single quote") << "/home/u/it's" << "o'brien.txt";
    QTest::newRow("double quote") << "/home/u/\"quoted\"" << "say \"hi\".txt";
    QTest::newRow("percent") << "/home/u/100%" << "50%.txt";
    QTest::newRow("underscore") << "/home/u/a_b" << "_.txt";
    QTest::newRow("backslash") << "/home/u/a\\b" << "c\\d.txt";
    QTest::newRow("sql text") << "/home/u/x'); DELETE FROM pnt_fl; --" << "'; DROP TABLE pnt_mpl; --";
    QTest::newRow("cyrillic and cjk") << "/home/u/Документы" << "写真.jpg";
}

// Takes one awkward folder and name through mountpoints, files, folders, excludes and the queue,
// then deletes them. In the mountpoint, file and exclude tables a neighbour stays behind to show
// that the deletion was exact.
void PathEscaping::storedFoundAndDeletedExactly()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    Fixture f;
    QVERIFY(PNDAO::init());

    // Decoys whose text a pattern would take in.
    PNMPL decoy(QStringLiteral("decoy"), folder + QStringLiteral("x"), QStringLiteral("d"));
    // The decoy's path is the folder plus "x", so a match by prefix or by "folder%" would reach it
    // too.
    QVERIFY(PNDAO::insertMountpoint(decoy));
    PNMPL mpl(name, folder, QStringLiteral("device 'one'"));
    QVERIFY(PNDAO::insertMountpoint(mpl));
    const PNMPL found = PNDAO::selectMountpointByName(name);
    // The id that the insert left in mpl is the one stored in the database; the file rows below
    // use it as their mp.
    QCOMPARE(found.id(), mpl.id());
    QCOMPARE(found.path(), folder);
    QCOMPARE(found.device(), QStringLiteral("device 'one'"));
    QVERIFY(PNDAO::matchesMountpoint(folder));

    const PNFL file = fileRow(folder, name, mpl.id());
    // Same name and size as the first file, so the two differ only by path and mp.
    const PNFL sibling = fileRow(folder + QStringLiteral("x"), name, decoy.id());
    QVERIFY(PNDAO::insertFile(file));
    QVERIFY(PNDAO::insertFile(sibling));
    const PNFL stored = PNDAO::selectFileByHash(file.hash());
    QCOMPARE(stored.path(), folder);
    QCOMPARE(stored.name(), name);
    // Set from outside the store so that hasChecksum has something to find; both file rows get the
    // same value.
    QVERIFY(f.prepare(QStringLiteral("UPDATE pnt_fl SET pnc_chksum = 'c1';")));
    QVERIFY(!PNDAO::hasChecksum(QStringLiteral("c1")).isEmpty());

    PNDFolder tree = folderRow(folder, name, -1);
    QVERIFY(PNDAO::insertFolder(tree) > 0);
    QCOMPARE(PNDAO::selectFolderByHash(tree.hash()).name(), name);
    QCOMPARE(PNDAO::getFoldersForParent(-1).keys(), QStringList{name});

    QVERIFY(PNDAO::updateExcludes({folder, folder + QStringLiteral("/") + name, folder + QStringLiteral("x")}, {}));
    // Excludes are stored with forward slashes, so the path is converted before the lookup:
    // "/home/u/a\b" is deleted as "/home/u/a/b". The expected list further down is converted in
    // the same way.
    QVERIFY(PNDAO::deleteExcludeByPath(QString(folder).replace(QLatin1Char('\\'), QLatin1Char('/'))));
    QVERIFY(PNDAO::insertQueuedFile(PNFLq(QStringLiteral("ADD"), file)));
    // Starts as true, so the check that it is false proves that existsInQueue wrote to it.
    bool error = true;
    QVERIFY(PNDAO::existsInQueue(file.hash(), &error));
    QVERIFY(!error);

    QVERIFY(PNDAO::removeFileByHash(file.hash(), 3, mpl.id()));
    QVERIFY(PNDAO::deleteFolder(tree));
    QVERIFY(PNDAO::removeMountpoint(mpl));

    // Every table still has its other rows, and the tables themselves are all there.
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_name FROM pnt_mpl;")), QStringLiteral("decoy"));
    QCOMPARE(f.query(QStringLiteral("SELECT pnc_path FROM pnt_fl;")), folder + QStringLiteral("x"));
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM pnt_folder;")), QStringLiteral("0"));
    // Of the three excludes, the two that merely begin with the deleted path must remain. The
    // inner ORDER BY gives group_concat the order of insertion.
    QCOMPARE(f.query(QStringLiteral("SELECT group_concat(pnc_string, '|') FROM (SELECT pnc_string FROM pnt_excludes "
                                    "ORDER BY pnc_id);")),
             QString(folder + QStringLiteral("/") + name + QStringLiteral("|") + folder + QStringLiteral("x"))
                 .replace(QLatin1Char('\\'), QLatin1Char('/')));
    // The sql text row contains a DROP TABLE; had it been executed, fewer than six tables would be
    // left.
    QCOMPARE(f.query(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name LIKE 'pnt%';")),
             QStringLiteral("6"));
}

// "inside" lists folders whose queued files must go, and "outside" those that must stay. Each row
// aims at one way in which a path comparison can reach too far.
void PathEscaping::purgeStaysInsideTheFolder_data()
{
    QTest::addColumn<QString>("excluded");
    QTest::addColumn<QStringList>("inside");
    QTest::addColumn<QStringList>("outside");
    // "-" and "." are the two characters just before "/" in ASCII, and "b" comes after it, so
    // these siblings catch a range comparison with a wrong bound as well as a bare prefix match.
    // "C:/" is the parent.
    QTest::newRow("sibling with a longer name")
        << "C:/a" << QStringList{"C:/a", "C:/a/b", "C:/a/b/c"} << QStringList{"C:/ab", "C:/a-b", "C:/a.b", "C:/"};
    QTest::newRow("underscore is a character")
        << "/home/u/a_b" << QStringList{"/home/u/a_b/x"} << QStringList{"/home/u/aXb", "/home/u/aXb/x"};
    QTest::newRow("percent is a character")
        << "/home/u/a%" << QStringList{"/home/u/a%", "/home/u/a%/z"} << QStringList{"/home/u/abc", "/home/u/a"};
    QTest::newRow("quotes") << "/home/u/it's" << QStringList{"/home/u/it's/x"} << QStringList{"/home/u/its"};
    // SQLite's LIKE ignores the case of ASCII letters by default, so a plain LIKE would remove the
    // outside rows here.
    QTest::newRow("letter case counts") << "/home/u/Data" << QStringList{"/home/u/Data/x"}
                                        << QStringList{"/home/u/data", "/home/u/DATA/x"};
    // The separator is already there; adding another would give "/home/u//" and miss "/home/u/x",
    // while dropping it for a prefix match would take in "/home/uu".
    QTest::newRow("trailing separator") << "/home/u/" << QStringList{"/home/u/x", "/home/u/"}
                                        << QStringList{"/home/uu", "/home"};
}

void PathEscaping::purgeStaysInsideTheFolder()
{
    QFETCH(QString, excluded);
    QFETCH(QStringList, inside);
    QFETCH(QStringList, outside);
    Fixture f;
    QVERIFY(PNDAO::init());
    int n = 0;
    // Inside folders are queued first and outside ones after them, so the remaining rows ordered
    // by id must equal "outside" exactly.
    for (const QString &folder : inside + outside) {
        // Even numbers are queued as ADD and odd ones as MOD, so a purge with several inside
        // folders has to count both kinds.
        const PNFLq row(n % 2 ? QStringLiteral("MOD") : QStringLiteral("ADD"),
                        fileRow(folder, QStringLiteral("f%1").arg(n), 1));
        QVERIFY(PNDAO::insertQueuedFile(row));
        ++n;
    }
    qint64 modFiles = 0, modBytes = 0, newFiles = 0, newBytes = 0;
    QVERIFY(PNDAO::purgeQueuedFilesForExcludedPath(&modFiles, &modBytes, &newFiles, &newBytes, excluded));
    // Only the sums are checked. In the first data row f0 and f2 are ADD and f1 is MOD, which
    // gives 3 files and 9 bytes.
    QCOMPARE(modFiles + newFiles, qint64(inside.size()));
    QCOMPARE(modBytes + newBytes, qint64(3 * inside.size()));
    // The tool prints one path per line; skipping empty parts turns an empty result into an empty
    // list instead of one empty string.
    QStringList left = f.query(QStringLiteral("SELECT pnc_path FROM pnt_flq ORDER BY pnc_id;"))
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(left, outside);
}

// The expected digests are written out because stored rows are found by them: a change in how the
// key is computed would leave existing rows unreachable.
void PathEscaping::folderKeys_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("key");
    // Latin-1 paths keep the digest of their Latin-1 bytes: printf 'C:/Data' | sha1sum, and
    // printf '/x/\xe6' | sha1sum.
    QTest::newRow("ascii") << "C:/Data" << "0b4bcf20c7bf47defd2465e1f8ff71623d66313e";
    // This character is the single byte e6 in Latin-1 but c3 a6 in UTF-8, so the row fails if the
    // path is hashed as UTF-8.
    QTest::newRow("latin-1") << "/x/\u00e6" << "15f9d71bb39be341e00ec8ceb4e51e2125a18482";
    // Other paths: a NUL byte, then the UTF-8 text.
    QTest::newRow("cyrillic") << "/x/\u041f\u0430\u043f\u043a\u0430" << "309737bd55f7c3950341f34000a2101d028ed0d9";
}

void PathEscaping::folderKeys()
{
    QFETCH(QString, path);
    QFETCH(QString, key);
    QCOMPARE(PNDFolder::pathHash(path), key);
}

void PathEscaping::folderNamesOutsideLatin1DoNotCollide()
{
    Fixture f;
    QVERIFY(PNDAO::init());
    const QStringList names{QStringLiteral("Папка"), QStringLiteral("Пакпа"), QStringLiteral("写真"),
                            QStringLiteral("音楽"), QStringLiteral("Ελλάδα"), QStringLiteral("Σύνολο")};
    QSet<QString> keys;
    for (const QString &name : names) {
        // The folder is created on disk because the PNDFolder below is built from a QFileInfo.
        QDir().mkpath(f.dataFolder() + QLatin1Char('/') + name);
        PNDFolder folder(QFileInfo(f.dataFolder() + QLatin1Char('/') + name));
        QVERIFY(folder.isValid());
        keys.insert(folder.hash());
        // The schema has a unique index on pnc_hash, so a colliding key would make the insert
        // fail; the message names the folder concerned.
        QVERIFY2(PNDAO::insertFolder(folder) > 0, qPrintable(name));
    }
    // The set drops duplicates, so equal sizes mean that all keys differ.
    QCOMPARE(keys.size(), names.size());
    QCOMPARE(f.query(QStringLiteral("SELECT count(DISTINCT pnc_hash) FROM pnt_folder;")),
             QString::number(names.size()));
    for (const QString &name : names) {
        // The key is computed again from the path text and must match the one the QFileInfo
        // constructor produced.
        const PNDFolder stored =
            PNDAO::selectFolderByHash(PNDFolder::pathHash(f.dataFolder() + QLatin1Char('/') + name));
        QCOMPARE(stored.name(), name);
    }
}

void PathEscaping::olderFolderKeysAreMended()
{
    // A file of an older version keyed "/x/Папка" by its Latin-1 text, "/x/?????". After the
    // upgrade the row is found under the key the scanner now computes; other rows keep theirs.
    Fixture f;
    // The first init only creates the current tables. The store is then closed so that the file
    // can be set back to an older version from outside.
    QVERIFY(PNDAO::init());
    PNDAO::destroy();
    // Five question marks stand for the five letters of the folder name, which is how the lossy
    // conversion leaves it.
    const QString lossy = QString::fromLatin1(
        QCryptographicHash::hash(QByteArrayLiteral("/x/?????"), QCryptographicHash::Sha1).toHex());
    // The older version number makes the next init treat the file as one to upgrade. The key
    // "custom" is no digest at all, so an upgrade that recomputed every row would replace it and
    // fail the last check.
    QVERIFY(f.prepare(QStringLiteral("DELETE FROM pnt_version;"
                                     "INSERT INTO pnt_version (pnc_major, pnc_minor, pnc_hotfix, pnc_build) "
                                     "VALUES (2, 2, 2, 116);"
                                     "INSERT INTO pnt_folder (pnc_parentid, pnc_name, pnc_path, pnc_hash) "
                                     "VALUES (-1, 'Папка', '/x', '%1');"
                                     "INSERT INTO pnt_folder (pnc_parentid, pnc_name, pnc_path, pnc_hash) "
                                     "VALUES (-1, 'Data', 'C:', 'custom');")
                          .arg(lossy)));
    QVERIFY(PNDAO::init());
    const PNDFolder mended = PNDAO::selectFolderByHash(PNDFolder::pathHash(QStringLiteral("/x/Папка")));
    QCOMPARE(mended.name(), QStringLiteral("Папка"));
    // The row was given a new key, not copied: the old key no longer finds anything.
    QVERIFY(!PNDAO::selectFolderByHash(lossy).isValid());
    QCOMPARE(PNDAO::selectFolderByHash(QStringLiteral("custom")).name(), QStringLiteral("Data"));
}

QTEST_GUILESS_MAIN(PathEscaping)
#include "pathescaping.moc"
