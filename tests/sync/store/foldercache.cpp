// The folder cache over a real sync folder and its database rows, and the path-case and
// user-name repairs of the start-up load; rows checked with the sqlite3 command line.
#include "syncdbfixture.h"

#include "pignorelist.h"
#include "plog.h"
#include "pnsettings.h"
#include "psyncfoldercache.h"
#include "syncfilesystem.h"
#include "syncfs/fakesyncfolderplatform.h"

#include <QtTest>

using syncdbtest::Fixture;

namespace {

const QString kRemoteRoot = QStringLiteral("/u/Dev/Sync");

// A sync database with a state whose local root is a real folder, and its root row.
struct CacheFixture : Fixture
{
    QString root;
    PSync::SyncRootPaths roots;
    PSync::PIgnoreList ignore;
    std::unique_ptr<Platform::FakeSyncFolderPlatform> fake;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> installer;

    bool setUp(const QString &remoteRoot = kRemoteRoot)
    {
        root = dir.path() + QStringLiteral("/Sync");
        fake = std::make_unique<Platform::FakeSyncFolderPlatform>(dir.path() + QStringLiteral("/trash"));
        installer = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(fake.get());
        // The state and its root row as a set-up leaves them, without the start-up load's
        // repairs, which some tests call themselves.
        PSync::PSyncFolder rootRow(QFileInfo(root), root, remoteRoot, QStringLiteral("s"));
        if (!makeDbFolder() || !QDir().mkpath(root) || !db.isOpen()
            || !db.insertState(PSync::PSyncState::create(QStringLiteral("s"), root, remoteRoot))
            || !db.insertFolder(rootRow)) {
            qWarning() << "cannot set up the sync database under" << root;
            return false;
        }
        roots = db.currentState()->rootPaths();
        return true;
    }
    QString local(const QString &relative) const { return root + relative; }
    qint64 addFolderRow(const QString &relative, qint64 parent)
    {
        PSync::PSyncFolder folder(QFileInfo(local(relative)), roots, roots.remoteRoot + relative);
        folder.parentId = parent;
        return db.insertFolder(folder) ? folder.id : -1;
    }
    bool addFileRow(const QString &relative, qint64 folderId)
    {
        PSync::PSyncFile file;
        file.valid = true;
        file.setLocalPath(local(relative));
        file.setRemotePath(roots.remoteRoot + relative);
        file.setRelativePath(relative);
        file.state = PSync::UpdatedFileState;
        file.folderId = folderId;
        return db.insertFile(file);
    }
    qint64 rootId() { return db.getParentID(root); }
    // "relative path|state|parent" per folder row, by path; the root shows as "/".
    QString folderRows()
    {
        return cli(QStringLiteral("SELECT coalesce(nullif(substr(pnc_localpath, %1), ''), '/') || '|' || pnc_state "
                                  "|| '|' || coalesce(pnc_parent, 'null') FROM pnt_folders ORDER BY pnc_localpath;")
                       .arg(root.size() + 1));
    }
    QString idOf(const QString &relative)
    {
        return cli(QStringLiteral("SELECT pnc_id FROM pnt_folders WHERE pnc_localpath = '%1';").arg(local(relative)));
    }
};

}

class FolderCacheTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }
    void init() { PNSettings::instance()->setSyncSetupCompleted(true); }

    // Root files carry folder id 0 until the first load; a folder row without a parent
    // gets its parent's id; a file under a wrong id is moved onto the folder that holds it.
    void initializeFillsTheIndexesAndRepairsIds()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 root = f.rootId();
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), root);
        const qint64 b = f.addFolderRow(QStringLiteral("/a/b"), -1);
        QVERIFY(root > 0 && a > 0 && b > 0);
        QVERIFY(f.addFileRow(QStringLiteral("/top.txt"), 0));
        QVERIFY(f.addFileRow(QStringLiteral("/a/in a.txt"), a));
        QVERIFY(f.addFileRow(QStringLiteral("/a/b/in b.txt"), 999));
        QVERIFY(f.addFileRow(QStringLiteral("/elsewhere/lost.txt"), 0));

        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(!cache.hasFolder(f.root));
        QVERIFY(cache.initialize());
        QCOMPARE(cache.size(), 3);
        QVERIFY(cache.hasFolder(f.local(QStringLiteral("/a/b"))));
        QVERIFY(!cache.hasFolder(f.local(QStringLiteral("/A/b"))));
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/a/b"))).parentId, a);
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/none"))).id, qint64(-1));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_relativepath || '|' || pnc_folderid FROM pnt_files ORDER BY "
                                      "pnc_relativepath;")),
                 QStringLiteral("/a/b/in b.txt|%1\n/a/in a.txt|%2\n/elsewhere/lost.txt|0\n/top.txt|%3")
                     .arg(b)
                     .arg(a)
                     .arg(root));
        QCOMPARE(f.folderRows(), QStringLiteral("/|NotUpdated|-1\n/a|NotUpdated|%1\n/a/b|NotUpdated|%2").arg(root).arg(a));

        plog::Capture log;
        QVERIFY(cache.initialize());
        QVERIFY(log.contains(QStringLiteral("Already initialized...")));
        QCOMPARE(cache.size(), 3);
    }

    // Each 0->1 and 1->0 step of a folder's count writes its state once and refreshes the
    // file manager; the counts of every ancestor move together.
    void busyCountsDriveTheFolderStates()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), f.rootId());
        QVERIFY(f.addFolderRow(QStringLiteral("/a/b"), a) > 0);
        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(cache.initialize());
        QVERIFY(cache.saveAll());
        f.fake->clearRecords();

        const QString file = f.local(QStringLiteral("/a/b/x.txt"));
        cache.addWork(file);
        cache.addWork(file);
        QCOMPARE(cache.workCount(f.local(QStringLiteral("/a/b"))), 2);
        QCOMPARE(cache.workCount(f.root), 2);
        QCOMPARE(f.folderRows(), QStringLiteral("/|NotUpdated|-1\n/a|NotUpdated|%1\n/a/b|NotUpdated|%2")
                                     .arg(f.rootId())
                                     .arg(a));
        QCOMPARE(f.fake->notices(), (QStringList{f.root, f.local(QStringLiteral("/a")), f.local(QStringLiteral("/a/b"))}));
        cache.clearWork(file);
        QCOMPARE(cache.folderState(f.local(QStringLiteral("/a/b"))), PSync::NotUpdated);
        cache.clearWork(file);
        QCOMPARE(cache.folderState(f.local(QStringLiteral("/a/b"))), PSync::Updated);
        QCOMPARE(f.fake->notices().size(), 6);
        QVERIFY(f.folderRows().startsWith(QStringLiteral("/|Updated|-1\n/a|Updated|")));

        // Below zero: no state change on the way down nor on the way back to 0.
        cache.clearWork(file);
        QCOMPARE(cache.workCount(f.local(QStringLiteral("/a/b"))), -1);
        cache.addWork(file);
        QCOMPARE(cache.workCount(f.local(QStringLiteral("/a/b"))), 0);
        QCOMPARE(cache.folderState(f.local(QStringLiteral("/a/b"))), PSync::Updated);
        QCOMPARE(f.fake->notices().size(), 6);

        // A file in the root counts the root alone; one in an unknown folder nothing.
        cache.addWork(f.local(QStringLiteral("/r.txt")));
        QCOMPARE(cache.workCount(f.root), 1);
        QCOMPARE(cache.workCount(f.local(QStringLiteral("/a"))), 0);
        plog::Capture log;
        cache.addWork(f.local(QStringLiteral("/none/x.txt")));
        QVERIFY(log.contains(QStringLiteral("Unable to add working file to unknown folder. filepath : %1")
                                 .arg(f.local(QStringLiteral("/none/x.txt")))));

        QVERIFY(cache.updateEmptyFolder(f.local(QStringLiteral("/a")), true));
        QVERIFY(!cache.updateEmptyFolder(f.local(QStringLiteral("/none")), true));
        QVERIFY(cache.updateEmptyFolder(f.local(QStringLiteral("/a")), false));
        QCOMPARE(cache.folderState(f.local(QStringLiteral("/a"))), PSync::NotUpdated);
        // saveAll marks even a folder with work going on.
        QVERIFY(cache.saveAll());
        QCOMPARE(cache.folderState(f.root), PSync::Updated);
        QVERIFY(!f.folderRows().contains(QStringLiteral("NotUpdated")));
    }

    // Missing folders are made top-down on disk and in the table, each level registered
    // with the ignore list before it appears.
    void createsMissingFoldersTopDown()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(cache.initialize());
        QCOMPARE(cache.getOrCreateFolderId(f.root), qint64(0));
        QCOMPARE(cache.getOrCreateFolderId(f.local(QStringLiteral("/a/"))), qint64(-1));
        QCOMPARE(cache.parentFolderIdForFile(f.local(QStringLiteral("/top.txt"))), qint64(0));
        QCOMPARE(cache.parentFolderIdForFile(f.root), qint64(0));

        const qint64 id = cache.getOrCreateFolderId(f.local(QStringLiteral("/n1/n2/n3")));
        QVERIFY(id > 0);
        QVERIFY(isDir(f.local(QStringLiteral("/n1/n2/n3"))));
        for (const char *level : {"/n1", "/n1/n2", "/n1/n2/n3"})
            QVERIFY2(f.ignore.hasBusyPath(f.local(QString::fromLatin1(level)), PSync::BusyLocalFolder), level);
        QCOMPARE(f.folderRows(), QStringLiteral("/|NotUpdated|-1\n/n1|NotUpdated|%1\n/n1/n2|NotUpdated|%2\n"
                                                "/n1/n2/n3|NotUpdated|%3")
                                     .arg(f.rootId())
                                     .arg(f.idOf(QStringLiteral("/n1")))
                                     .arg(f.idOf(QStringLiteral("/n1/n2"))));
        QCOMPARE(QString::number(id), f.idOf(QStringLiteral("/n1/n2/n3")));
        QCOMPARE(cache.getOrCreateFolderId(f.local(QStringLiteral("/n1/n2/n3"))), id);
        QCOMPARE(cache.parentFolderIdForFile(f.local(QStringLiteral("/n1/n2/n3/f.txt"))), id);
        QCOMPARE(cache.parentFolderId(f.local(QStringLiteral("/n1/n2/n3/f.txt"))), id);
        QCOMPARE(cache.parentFolderId(f.local(QStringLiteral("/zz/f.txt"))), qint64(0));
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/n1/n2"))).remotePath, kRemoteRoot + QStringLiteral("/n1/n2"));

        // An existing folder on disk gets its row without a busy entry.
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("/ondisk"))));
        QVERIFY(cache.folderIdForPath(f.local(QStringLiteral("/ondisk"))) > 0);
        QVERIFY(!f.ignore.hasBusyPath(f.local(QStringLiteral("/ondisk")), PSync::BusyLocalFolder));

        // Nothing outside the sync folder is created.
        const QString outside = f.dir.path() + QStringLiteral("/outside/x");
        QCOMPARE(cache.getOrCreateFolderId(outside), qint64(-1));
        QVERIFY(!pathExists(outside));
    }

    // A move to another parent writes the new parent id; a rename in place keeps it; the
    // old path in another case is found and its move re-registered under the cached form.
    void renamesSubtrees()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 root = f.rootId();
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), root);
        const qint64 ab = f.addFolderRow(QStringLiteral("/a/b"), a);
        const qint64 t = f.addFolderRow(QStringLiteral("/t"), root);
        QVERIFY(a > 0 && ab > 0 && t > 0);
        QVERIFY(f.addFileRow(QStringLiteral("/a/b/f.txt"), ab));
        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(cache.initialize());

        QVERIFY(cache.renameFolder(f.local(QStringLiteral("/a")), f.local(QStringLiteral("/c")),
                                   kRemoteRoot + QStringLiteral("/a"), kRemoteRoot + QStringLiteral("/c")));
        QVERIFY(!cache.hasFolder(f.local(QStringLiteral("/a/b"))));
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/c/b"))).id, ab);
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/c/b"))).remotePath, kRemoteRoot + QStringLiteral("/c/b"));
        QCOMPARE(f.folderRows(), QStringLiteral("/|NotUpdated|-1\n/c|NotUpdated|%1\n/c/b|NotUpdated|%2\n/t|NotUpdated|%1")
                                     .arg(root)
                                     .arg(a));

        // Into /t: the moved folder's parent becomes /t, in the row and in the cache.
        QVERIFY(cache.renameFolder(f.local(QStringLiteral("/c/b")), f.local(QStringLiteral("/t/b")),
                                   kRemoteRoot + QStringLiteral("/c/b"), kRemoteRoot + QStringLiteral("/t/b")));
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/t/b"))).parentId, t);
        QVERIFY(f.folderRows().contains(QStringLiteral("/t/b|NotUpdated|%1").arg(t)));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_relativepath FROM pnt_files;")), QStringLiteral("/t/b/f.txt"));

        // Another letter case: the cached form is used, and an own move re-registered.
        f.ignore.addBusyPaths(f.local(QStringLiteral("/T/B")), f.local(QStringLiteral("/t/moved")));
        QVERIFY(cache.renameFolder(f.local(QStringLiteral("/T/B")), f.local(QStringLiteral("/t/moved")), QString(),
                                   kRemoteRoot + QStringLiteral("/t/moved")));
        QVERIFY(cache.hasFolder(f.local(QStringLiteral("/t/moved"))));
        QVERIFY(f.ignore.takeBusyPaths(f.local(QStringLiteral("/t/b")), f.local(QStringLiteral("/t/moved")),
                                       PeltoCommon::PUuid()));
        QVERIFY(!cache.renameFolder(f.local(QStringLiteral("/nope")), f.local(QStringLiteral("/x")), QString(),
                                    QString()));

        // A case twin beside the cached folder is renamed: the cached one, still there, is
        // another folder and keeps its row.
        const qint64 photos = f.addFolderRow(QStringLiteral("/Photos"), root);
        QVERIFY(photos > 0);
        PSync::PSyncFolderCache again(&f.ignore, f.roots, &f.db);
        QVERIFY(again.initialize());
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("/Photos"))));
        QVERIFY(QDir().mkpath(f.local(QStringLiteral("/Pics"))));
        QVERIFY(!again.renameFolder(f.local(QStringLiteral("/photos")), f.local(QStringLiteral("/Pics")), QString(),
                                    kRemoteRoot + QStringLiteral("/Pics")));
        QCOMPARE(again.getFolder(f.local(QStringLiteral("/Photos"))).id, photos);
        QVERIFY(!again.hasFolder(f.local(QStringLiteral("/Pics"))));
    }

    // The database deletes a row in the way during the rename and announces it; the entry
    // must leave the cache at that moment, or two entries would claim one path.
    void dropsTheFolderTheDatabaseInvalidatesDuringARename()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 root = f.rootId();
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), root);
        const qint64 z = f.addFolderRow(QStringLiteral("/z"), root);
        QVERIFY(a > 0 && z > 0);
        QCOMPARE(f.cli(QStringLiteral("UPDATE pnt_folders SET pnc_remotehash = '%1' WHERE pnc_id = %2;")
                           .arg(PSync::syncRemotePathHash(kRemoteRoot + QStringLiteral("/c")))
                           .arg(z)),
                 QString());
        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(cache.initialize());
        QCOMPARE(cache.size(), 3);
        QVERIFY(cache.renameFolder(f.local(QStringLiteral("/a")), f.local(QStringLiteral("/c")),
                                   kRemoteRoot + QStringLiteral("/a"), kRemoteRoot + QStringLiteral("/c")));
        QCOMPARE(cache.size(), 2);
        QVERIFY(!cache.hasFolder(f.local(QStringLiteral("/z"))));
        QCOMPARE(cache.getFolder(f.local(QStringLiteral("/c"))).id, a);
        plog::Capture log;
        cache.databaseInvalidatedFolder(z);
        QVERIFY(log.contains(QStringLiteral("No folder for invalidated signal %1").arg(z)));
    }

    // A subtree goes in one transaction: when a child's row cannot be deleted every row
    // stays, and so does every entry; once the statement works the whole subtree goes.
    void removesSubtreesInOneTransaction()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 root = f.rootId();
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), root);
        const qint64 ab = f.addFolderRow(QStringLiteral("/a/b"), a);
        QVERIFY(f.addFolderRow(QStringLiteral("/a/c"), a) > 0);
        QVERIFY(f.addFolderRow(QStringLiteral("/a/b/d"), ab) > 0);
        QVERIFY(f.addFileRow(QStringLiteral("/a/top.txt"), a));
        QVERIFY(f.addFileRow(QStringLiteral("/a/b/x.txt"), ab));
        QVERIFY(f.addFileRow(QStringLiteral("/keep.txt"), root));
        PSync::PSyncFolderCache cache(&f.ignore, f.roots, &f.db);
        QVERIFY(cache.initialize());
        const QString before = f.folderRows();
        QCOMPARE(f.cli(QStringLiteral("CREATE TRIGGER refuse BEFORE DELETE ON pnt_folders WHEN old.pnc_localpath = "
                                      "'%1' BEGIN SELECT RAISE(ABORT, 'refused'); END;")
                           .arg(f.local(QStringLiteral("/a/c")))),
                 QString());

        QVERIFY(!cache.removeFolder(f.local(QStringLiteral("/a"))));
        QCOMPARE(f.folderRows(), before);
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM pnt_files;")), QStringLiteral("3"));
        QCOMPARE(cache.size(), 5);
        QVERIFY(cache.hasFolder(f.local(QStringLiteral("/a/b/d"))));

        QCOMPARE(f.cli(QStringLiteral("DROP TRIGGER refuse;")), QString());
        QVERIFY(cache.removeFolder(f.local(QStringLiteral("/a"))));
        QCOMPARE(f.folderRows(), QStringLiteral("/|NotUpdated|-1"));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_relativepath FROM pnt_files;")), QStringLiteral("/keep.txt"));
        QCOMPARE(cache.size(), 1);
        QCOMPARE(cache.entries().size(), 1);
        QVERIFY(!cache.removeFolder(f.local(QStringLiteral("/a"))));
    }

    // Nothing to repair: no state at all, or a state already spelled right.
    void caseRepairWithoutAValidStateTouchesNothing()
    {
        Fixture f;
        QVERIFY(f.makeDbFolder());
        QVERIFY(f.db.isOpen());
        QVERIFY(f.db.checkStateCase());
        QVERIFY(f.db.checkUsernameCase());
        QVERIFY(f.db.fixStateCase());
        QVERIFY(f.db.setUsernameToLowerCase());
        QCOMPARE(f.cli(QStringLiteral("SELECT count(*) FROM pnt_states;")), QStringLiteral("0"));

        CacheFixture g;
        QVERIFY(g.setUp(QStringLiteral("/myuser/Laptop/Sync")));
        const QString before = g.cli(QStringLiteral("SELECT * FROM pnt_states;"));
        QVERIFY(g.db.checkStateCase());
        QVERIFY(g.db.checkUsernameCase());
        QVERIFY(g.db.loadState(true));
        QCOMPARE(g.cli(QStringLiteral("SELECT * FROM pnt_states;")), before);
    }

    // The user name is lowered in the state and in every row's remote path and key; a file
    // whose own name contains the user name keeps it.
    void lowersTheUserNameInEveryRow()
    {
        CacheFixture f;
        QVERIFY(f.setUp(QStringLiteral("/MyUser/Laptop/Sync")));
        const qint64 a = f.addFolderRow(QStringLiteral("/MyUser stuff"), f.rootId());
        QVERIFY(a > 0);
        QVERIFY(f.addFileRow(QStringLiteral("/MyUser stuff/MyUser.txt"), a));
        PSync::PSyncState *state = f.db.currentState();
        state->setCounts(3, 300);
        state->setConfirmedUuid(PeltoCommon::PUuid(QStringLiteral("a0000000-0000-11ed-8000-000000000000")));
        QVERIFY(f.db.updateState(state));
        plog::Capture log;
        QVERIFY(!f.db.checkUsernameCase());
        QVERIFY(log.contains(QStringLiteral("MyUser != myuser")));

        QVERIFY(f.db.loadState(true));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_identifier, pnc_remotepath, pnc_localpath = '%1', pnc_files, "
                                      "pnc_bytes, pnc_confirmeduuid FROM pnt_states;")
                           .arg(f.root)),
                 QStringLiteral("s|/myuser/Laptop/Sync|1|0|0|"));
        QCOMPARE(f.db.currentState()->remotePath(), QStringLiteral("/myuser/Laptop/Sync"));
        const QString rows = f.cli(QStringLiteral(
            "SELECT pnc_remotepath, pnc_remotehash FROM pnt_folders UNION ALL SELECT pnc_remotepath, pnc_remotehash "
            "FROM pnt_files ORDER BY 1;"));
        QStringList expected;
        for (const char *path : {"/myuser/Laptop/Sync", "/myuser/Laptop/Sync/MyUser stuff",
                                 "/myuser/Laptop/Sync/MyUser stuff/MyUser.txt"}) {
            const QString text = QString::fromLatin1(path);
            expected << text + QLatin1Char('|') + PSync::syncRemotePathHash(text);
        }
        QCOMPARE(rows, expected.join(QLatin1Char('\n')));
        QVERIFY(f.db.checkUsernameCase());
    }

    // The root repeats the user name: the state takes every occurrence, as the service
    // spells such a root.
    void lowersEveryOccurrenceInTheRootItself()
    {
        CacheFixture f;
        QVERIFY(f.setUp(QStringLiteral("/MyUser/MyUser-PC/Sync")));
        QVERIFY(f.db.setUsernameToLowerCase());
        QCOMPARE(f.db.currentState()->remotePath(), QStringLiteral("/myuser/myuser-PC/Sync"));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_remotepath FROM pnt_folders;")), QStringLiteral("/myuser/myuser-PC/Sync"));
    }

    // The local root as the file system spells it: state, folder and file rows follow with
    // their local keys (the keys keep letter case), relative paths stay.
    void respellsTheLocalRoot()
    {
        CacheFixture f;
        QVERIFY(f.setUp());
        const qint64 a = f.addFolderRow(QStringLiteral("/a"), f.rootId());
        QVERIFY(f.addFileRow(QStringLiteral("/a/f.txt"), a));
        const QString spelled = f.dir.path() + QStringLiteral("/SYNC");
        f.fake->setSpelling(f.root, spelled);
        QVERIFY(!f.db.checkStateCase());
        QVERIFY(f.db.fixStateCase());
        QCOMPARE(f.db.currentState()->localPath(), spelled);
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath FROM pnt_states;")), spelled);
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localpath FROM pnt_folders UNION ALL SELECT pnc_localpath FROM "
                                      "pnt_files ORDER BY 1;")),
                 QStringList({spelled, spelled + QStringLiteral("/a"), spelled + QStringLiteral("/a/f.txt")})
                     .join(QLatin1Char('\n')));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_basepath FROM pnt_folders ORDER BY pnc_id;")),
                 QStringList({spelled, spelled}).join(QLatin1Char('\n')));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_localhash, pnc_relativepath FROM pnt_folders UNION ALL SELECT "
                                      "pnc_localhash, pnc_relativepath FROM pnt_files ORDER BY 2;")),
                 QStringList({PSync::syncPathHash(spelled) + QStringLiteral("|"),
                              PSync::syncPathHash(spelled + QStringLiteral("/a")) + QStringLiteral("|/a"),
                              PSync::syncPathHash(spelled + QStringLiteral("/a/f.txt")) + QStringLiteral("|/a/f.txt")})
                     .join(QLatin1Char('\n')));
        QVERIFY(f.db.getFileByLocalHash(PSync::syncPathHash(spelled + QStringLiteral("/a/f.txt"))).isValid());
    }

    // A replacement state that cannot be stored must leave the old one, or the next start
    // would find no state and ask for a new set-up.
    void aFailedStateReplacementKeepsTheOldState()
    {
        CacheFixture f;
        QVERIFY(f.setUp(QStringLiteral("/MyUser/Laptop/Sync")));
        QCOMPARE(f.cli(QStringLiteral("CREATE TRIGGER refuse BEFORE INSERT ON pnt_states BEGIN SELECT RAISE(ABORT, "
                                      "'refused'); END;")),
                 QString());
        plog::Capture log;
        QVERIFY(!f.db.setUsernameToLowerCase());
        QVERIFY(log.contains(QStringLiteral("Unable to insert state for setUsernameToLowerCase : %1").arg(f.root)));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_identifier, pnc_remotepath FROM pnt_states;")),
                 QStringLiteral("s|/MyUser/Laptop/Sync"));
        QVERIFY(f.db.currentState()->isValid());
        QCOMPARE(f.db.currentState()->remotePath(), QStringLiteral("/MyUser/Laptop/Sync"));
        QCOMPARE(f.cli(QStringLiteral("SELECT pnc_remotepath FROM pnt_folders;")), QStringLiteral("/MyUser/Laptop/Sync"));
    }
};

QTEST_GUILESS_MAIN(FolderCacheTest)
#include "foldercache.moc"
