// The two new-folder events on a real sync folder and database. A folder made here is posted
// to the scripted request client (mkDir) and marked up to date (an empty one at once) or,
// refused, taken out of the cache and the database again. A folder made on the service is
// made here with its missing parents, marked busy so that its echo is the client's own.
#include "eventfixture.h"

#include "plocalfolderadded.h"
#include "premotefolderadded.h"

#include "syncfilesystem.h"

#include "log/plog.h"

#include <sys/stat.h>

class FolderEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // A new folder goes as one mkDir of its remote path after its rows are made. Confirmed
    // and empty, it is up to date in row and cache at once and its icon is refreshed; with a
    // file inside it keeps its row state (the upload of the file finishes it). Refused, it
    // leaves the cache and the database and the event fails. Each confirmed one counts as
    // created.
    void aNewFolderIsPosted_data()
    {
        QTest::addColumn<bool>("withFile");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("empty") << false << true;
        QTest::newRow("with a file") << true << true;
        QTest::newRow("refused") << false << false;
    }
    void aNewFolderIsPosted()
    {
        QFETCH(bool, withFile);
        QFETCH(bool, accepted);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        Platform::FakeSyncFolderPlatform *platform = f.fakeTrash();
        const QString folder = f.path(QStringLiteral("New Folder"));
        QVERIFY(QDir().mkpath(folder));
        if (withFile)
            QVERIFY(f.write(QStringLiteral("New Folder/a.txt")));
        if (!accepted)
            f.requests->refuse(f.remote(QStringLiteral("New Folder")));
        plog::Capture log;
        auto *event = new PSync::PLocalFolderAdded(folder);
        QCOMPARE(event->description(), QStringLiteral("FADDED %1").arg(folder));
        QVERIFY(event->isValid());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("mkDir %1").arg(f.remote(QStringLiteral("New Folder")))});
        QCOMPARE(event->succeeded(), accepted);
        QCOMPARE(f.cache()->hasFolder(folder), accepted);
        QCOMPARE(f.db.getFolderByLocalPath(folder).isValid(), accepted);
        if (accepted) {
            const PSync::FolderState state = withFile ? PSync::NotUpdated : PSync::Updated;
            QCOMPARE(f.db.getFolderByLocalPath(folder).state, state);
            QCOMPARE(f.cache()->folderState(folder), state);
            QCOMPARE(platform->notices().contains(folder), !withFile);
            QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::CreatedFolders), qint64(1));
        } else {
            QVERIFY(log.contains(QStringLiteral("Failed to post path %1").arg(folder)));
            QVERIFY(event->activityEntries().isEmpty());
        }
        QVERIFY(isDir(folder));
    }

    // A folder cached as up to date is skipped by the queue (done, nothing sent); the same
    // name in another letter case is another folder here and is posted.
    void aSynchronisedFolderIsSkipped()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("Docs"))));
        auto *event = new PSync::PLocalFolderAdded(f.path(QStringLiteral("Docs")));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(f.cache()->folderState(f.path(QStringLiteral("Docs"))), PSync::Updated);
        f.requests->calls.clear();

        event = new PSync::PLocalFolderAdded(f.path(QStringLiteral("Docs")));
        QVERIFY(!event->isValid());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->isStarted());
        QVERIFY(event->succeeded());
        QCOMPARE(f.requests->calls.lines(), QStringList());

        QVERIFY(QDir().mkpath(f.path(QStringLiteral("docs"))));
        event = new PSync::PLocalFolderAdded(f.path(QStringLiteral("docs")));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("mkDir %1").arg(f.remote(QStringLiteral("docs")))});
    }

    // The client answers every folder it was sent: an answer for another folder leaves the
    // event waiting for its own. An inner move the client reports meanwhile marks both paths.
    void aNewFolderTakesOnlyItsOwnAnswer()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        f.fakeTrash();
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("Mine"))));
        f.requests->holdPath(f.remote(QStringLiteral("Mine")));
        auto *event = new PSync::PLocalFolderAdded(f.path(QStringLiteral("Mine")));
        f.queue->addEvent(event);
        QTRY_COMPARE(f.requests->calls.lines().size(), 1);
        PSync::PSyncPostPathRequest other;
        other.localPath = f.path(QStringLiteral("Other"));
        other.remotePath = other.requestPath = f.remote(QStringLiteral("Other"));
        QMetaObject::invokeMethod(f.requests, [&f, other] { emit f.requests->postedPath(other, false); });
        f.requests->release(f.remote(QStringLiteral("Mine")), true);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(f.cache()->hasFolder(f.path(QStringLiteral("Mine"))));
    }

    // A folder made on the service: made here with every missing parent, each marked busy
    // (kind 7) so that the watcher's reports are the client's own, and cached; one already
    // on disk only gets its rows, its content untouched; one on disk and cached is left as
    // it is. Every one counts as created and answers the uuid it was given.
    void aRemoteFolderIsMadeHere_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("onDisk");
        QTest::addColumn<bool>("cached");
        QTest::newRow("with missing parents") << "A/B/C" << false << false;
        QTest::newRow("on disk, not cached") << "Here" << true << false;
        QTest::newRow("on disk and cached") << "Known" << true << true;
    }
    void aRemoteFolderIsMadeHere()
    {
        QFETCH(QString, name);
        QFETCH(bool, onDisk);
        QFETCH(bool, cached);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString folder = f.path(name);
        if (onDisk)
            QVERIFY(f.write(name + QStringLiteral("/inside.txt"), "kept"));
        if (cached)
            QVERIFY(f.cache()->getOrCreateFolderId(folder) > 0);
        struct stat before = {};
        if (onDisk)
            QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("/inside.txt")).constData(), &before), 0);
        const QUuid uuid = eventtest::uuidAt(1234567);
        auto *event = new PSync::PRemoteFolderAdded(f.remote(name), uuid);
        QCOMPARE(event->description(), QStringLiteral("REMFADDED %1").arg(f.remote(name)));
        QCOMPARE(event->uuid(), uuid);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(isDir(folder));
        QVERIFY(f.cache()->hasFolder(folder));
        QVERIFY(f.db.getFolderByLocalPath(folder).isValid());
        QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::CreatedRemoteFolders), qint64(1));
        QCOMPARE(f.requests->calls.lines(), QStringList());
        if (!onDisk) {
            for (const QString &made : {QStringLiteral("A"), QStringLiteral("A/B"), QStringLiteral("A/B/C")}) {
                QVERIFY2(f.ignore.hasBusyPath(f.path(made), PSync::BusyLocalFolder), qPrintable(made));
                QVERIFY(f.cache()->hasFolder(f.path(made)));
            }
        } else {
            QCOMPARE(f.ignore.busyPathCount(), 0);
            struct stat after = {};
            QCOMPARE(::stat(QFile::encodeName(folder + QStringLiteral("/inside.txt")).constData(), &after), 0);
            QCOMPARE(after.st_ino, before.st_ino);
            QCOMPARE(eventtest::md5Of(folder + QStringLiteral("/inside.txt")),
                     QCryptographicHash::hash("kept", QCryptographicHash::Md5).toHex());
        }
    }

    // What a remote folder never does: replace a file of the user's standing at its place,
    // or make anything outside the sync folder for a path that climbs out of it.
    void aRemoteFolderMakesNothingItShouldNot_data()
    {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("outside");
        QTest::newRow("a file at its place") << "taken" << "";
        QTest::newRow("a path climbing out") << "../../escaped" << "escaped";
    }
    void aRemoteFolderMakesNothingItShouldNot()
    {
        QFETCH(QString, relative);
        QFETCH(QString, outside);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        if (outside.isEmpty())
            QVERIFY(f.write(relative, "the user's"));
        auto *event = new PSync::PRemoteFolderAdded(f.remote(relative), QUuid());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->succeeded());
        if (outside.isEmpty()) {
            QVERIFY(isFile(f.path(relative)));
            QVERIFY(!f.cache()->hasFolder(f.path(relative)));
        } else {
            QVERIFY(!pathExists(QDir::cleanPath(f.root() + QStringLiteral("/../") + outside)));
            QVERIFY(!pathExists(QDir::cleanPath(f.path(relative))));
        }
    }
};

QTEST_GUILESS_MAIN(FolderEventsTest)
#include "folderevents.moc"
