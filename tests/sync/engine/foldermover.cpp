// The folder mover on a real tree moved from tmpfs to the build disk, with the fake
// platform's trash on the source's file system.
#include "foldermover.h"

#include "pignorelist.h"
#include "syncfilesystem.h"
#include "syncfs/fakesyncfolderplatform.h"

#include "testfiles.h"
#include "testtmp.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// Every entry below `root`, relative and sorted; folders end in "/".
QStringList treeOf(const QString &root)
{
    QStringList folders;
    QStringList files;
    listTreeRecursive(QDir(root), folders, files);
    QStringList all;
    for (const QString &folder : qAsConst(folders))
        all << folder.mid(root.size() + 1) + QLatin1Char('/');
    for (const QString &file : qAsConst(files))
        all << file.mid(root.size() + 1);
    all.sort();
    return all;
}

}

class FolderMoverTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        m_shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/pelto mover XXXXXX"));
        if (!m_shm->isValid())
            QSKIP("no tmpfs at /dev/shm");
        m_disk = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/mover XXXXXX"));
        QVERIFY(m_disk->isValid());
        m_fake = std::make_unique<Platform::FakeSyncFolderPlatform>(m_shm->path() + QStringLiteral("/.trash"));
        m_installer = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(m_fake.get());
        m_from = m_shm->path() + QStringLiteral("/Sync/Projects");
        m_to = m_disk->path() + QStringLiteral("/Sync/Moved/Projects");
    }

    void cleanup()
    {
        m_installer.reset();
        m_fake.reset();
        m_disk.reset();
        m_shm.reset();
    }

    // Every file is marked as a local delete at its source and a local write at its target,
    // every folder and the source as a local delete; the share's marks survive the move.
    void movesASharedTreeAcrossFileSystems()
    {
        QVERIFY(writeTestFile(m_from + QStringLiteral("/Team/.peltosky"), "share"));
        QVERIFY(writeTestFile(m_from + QStringLiteral("/Team/desktop.ini"), "[.ShellClassInfo]"));
        QVERIFY(writeTestFile(m_from + QStringLiteral("/Team/plan.txt"), QByteArray(300000, 'p')));
        QVERIFY(writeTestFile(m_from + QStringLiteral("/deep/er/x.bin"), QByteArray(1500000, 'x')));
        QVERIFY(QDir().mkpath(m_from + QStringLiteral("/empty")));
        QVERIFY(QDir().mkpath(m_to + QStringLiteral("/deep"))); // an existing target is used as it is

        PSync::PIgnoreList ignore;
        PSync::FolderMover mover(m_from, m_to, &ignore);
        const PSync::FolderMoveResult result = mover.moveTree();
        QCOMPARE(result.from, m_from);
        QCOMPARE(result.to, m_to);
        QCOMPARE(result.fileCount, qint64(4));
        QCOMPARE(result.folderCount, qint64(4));
        QCOMPARE(result.bytesMoved, qint64(5 + 17 + 300000 + 1500000));
        QCOMPARE(result.failedFiles, qint64(0));
        QCOMPARE(result.undeletedSources, qint64(0));
        QVERIFY(!result.rootFailed);
        QVERIFY(result.succeeded());

        // The moved desktop.ini is replaced by the folder's icon setting.
        QCOMPARE(treeOf(m_to), (QStringList{"Team/", "Team/.peltosky", "Team/plan.txt", "deep/", "deep/er/",
                                            "deep/er/x.bin", "empty/"}));
        QVERIFY(isPathHidden(m_to + QStringLiteral("/Team/.peltosky")));
        QCOMPARE(m_fake->icons(),
                 QStringList{QStringLiteral("set %1 %2").arg(m_to + QStringLiteral("/Team"), sharedFolderIconPath())});
        QVERIFY(!pathExists(m_from));

        for (const char *file : {"/Team/.peltosky", "/Team/desktop.ini", "/Team/plan.txt", "/deep/er/x.bin"}) {
            QVERIFY2(ignore.hasBusyPath(m_from + QLatin1String(file), PSync::BusyLocalDelete), file);
            QVERIFY2(ignore.hasBusyPath(m_to + QLatin1String(file), PSync::BusyLocalWrite), file);
        }
        for (const char *folder : {"", "/Team", "/deep", "/deep/er", "/empty"})
            QVERIFY2(ignore.hasBusyPath(m_from + QLatin1String(folder), PSync::BusyLocalDelete), folder);
        QCOMPARE(ignore.busyPathCount(), 4 * 2 + 5);
    }

    // A file that could not be moved stays at its source with the folders that hold it;
    // everything else of the source goes. Trashing it would make a later confirm delete
    // it on the service.
    void aFileThatFailedToMoveStaysAtItsSource()
    {
        QVERIFY(writeTestFile(m_from + QStringLiteral("/a/b/stuck.txt"), "stuck"));
        QVERIFY(writeTestFile(m_from + QStringLiteral("/a/moved.txt"), "moved"));
        QVERIFY(writeTestFile(m_from + QStringLiteral("/other/o.txt"), "o"));
        m_fake->refuseTrash(m_from + QStringLiteral("/a/b/stuck.txt"));

        PSync::PIgnoreList ignore;
        const PSync::FolderMoveResult result = PSync::FolderMover(m_from, m_to, &ignore).moveTree();
        QCOMPARE(result.fileCount, qint64(3));
        QCOMPARE(result.failedFiles, qint64(1));
        QCOMPARE(result.undeletedSources, qint64(0));
        QVERIFY(!result.succeeded());
        QCOMPARE(treeOf(m_from), (QStringList{"a/", "a/b/", "a/b/stuck.txt"}));
        QCOMPARE(treeOf(m_to), (QStringList{"a/", "a/b/", "a/b/stuck.txt", "a/moved.txt", "other/", "other/o.txt"}));
    }

    void stopsWhenTheTargetCannotBeMade()
    {
        QVERIFY(writeTestFile(m_from + QStringLiteral("/f.txt"), "f"));
        QVERIFY(writeTestFile(m_disk->path() + QStringLiteral("/blocker"), "a file in the way"));
        PSync::PIgnoreList ignore;
        const PSync::FolderMoveResult result =
            PSync::FolderMover(m_from, m_disk->path() + QStringLiteral("/blocker/Projects"), &ignore).moveTree();
        QVERIFY(result.rootFailed);
        QCOMPARE(result.fileCount, qint64(1));
        QCOMPARE(treeOf(m_from), QStringList{"f.txt"});
        QCOMPARE(ignore.busyPathCount(), 0);
    }

    void anEmptySourceMakesTheTargetAndGoes()
    {
        QVERIFY(QDir().mkpath(m_from));
        PSync::PIgnoreList ignore;
        const PSync::FolderMoveResult result = PSync::FolderMover(m_from, m_to, &ignore).moveTree();
        QCOMPARE(result.fileCount, qint64(0));
        QCOMPARE(result.folderCount, qint64(0));
        QVERIFY(result.succeeded());
        QVERIFY(isDir(m_to));
        QVERIFY(!pathExists(m_from));
    }

private:
    std::unique_ptr<QTemporaryDir> m_shm;
    std::unique_ptr<QTemporaryDir> m_disk;
    std::unique_ptr<Platform::FakeSyncFolderPlatform> m_fake;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> m_installer;
    QString m_from;
    QString m_to;
};

QTEST_GUILESS_MAIN(FolderMoverTest)
#include "foldermover.moc"
