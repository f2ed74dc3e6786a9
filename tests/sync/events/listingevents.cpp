// The initial download and restore events on a real sync folder and database, with a
// scripted request client (listings, the guide) and a fake download queue: which listed
// files go on, the folder rows and directories the listings make, when the guide is
// fetched, failed and aborted listings, the restore's rebasing of relative paths, and the
// listed paths that would lead out of the sync folder.
#include "eventfixture.h"

#include "pdownloadevent.h"
#include "pinitialdownloadevent.h"
#include "prestoreevent.h"

#include "log/plog.h"

namespace {

using Listing = eventtest::ScriptedRequests::Listing;

// "a/b.txt:COMPLETED" texts as (remote path, state) pairs below the remote root.
QList<QPair<QString, QString>> files(eventtest::Fixture &f, const QStringList &texts)
{
    QList<QPair<QString, QString>> pairs;
    for (const QString &text : texts)
        pairs.append(qMakePair(f.remote(text.section(QLatin1Char(':'), 0, 0)), text.section(QLatin1Char(':'), 1)));
    return pairs;
}

bool hasFolderRow(eventtest::Fixture &f, const QString &relative)
{
    return f.db.getFolderByLocalPath(f.path(relative)).isValid();
}

}

class ListingEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }
    void cleanup() { PSync::PInitialDownloadEvent::setGuideFileName(QString()); }

    // Listed folders get rows and directories; only files whose revision is "COMPLETED" go
    // to the inner download. Without any file the guide is fetched into the sync folder when
    // the profile names one (else nothing is fetched); incomplete files only make an empty
    // inner download and no guide. The event succeeds with the download or the guide; a
    // failed listing fails it with nothing written.
    void initialDownload_data()
    {
        QTest::addColumn<QStringList>("folders");
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<bool>("listingOk");
        QTest::addColumn<QString>("guide");
        QTest::addColumn<bool>("guideOk");
        QTest::addColumn<QStringList>("fetched");
        QTest::addColumn<bool>("innerEvent");
        QTest::addColumn<bool>("succeeded");
        const QStringList folders{"a", "a/b", "empty"};
        QTest::newRow("complete and other files")
            << folders << QStringList{"a/one.txt:COMPLETED", "a/b/two.txt:COMPLETED", "a/inc.txt:INCOMPLETE", "bad.txt:CORRUPT"}
            << true << "Guide.pdf" << true << QStringList{"a/one.txt", "a/b/two.txt"} << true << true;
        QTest::newRow("only folders: the guide") << folders << QStringList{} << true << "Guide.pdf" << true
                                                 << QStringList{} << false << true;
        QTest::newRow("only folders, the guide fails") << folders << QStringList{} << true << "Guide.pdf" << false
                                                       << QStringList{} << false << false;
        QTest::newRow("only folders, no guide named") << folders << QStringList{} << true << "" << true << QStringList{}
                                                      << false << true;
        QTest::newRow("only incomplete files") << folders << QStringList{"a/inc.txt:INCOMPLETE"} << true << "Guide.pdf"
                                               << true << QStringList{} << true << true;
        QTest::newRow("listing fails") << folders << QStringList{"a/one.txt:COMPLETED"} << false << "Guide.pdf" << true
                                       << QStringList{} << false << false;
    }
    void initialDownload()
    {
        QFETCH(QStringList, folders);
        QFETCH(QStringList, listed);
        QFETCH(bool, listingOk);
        QFETCH(QString, guide);
        QFETCH(bool, guideOk);
        QFETCH(QStringList, fetched);
        QFETCH(bool, innerEvent);
        QFETCH(bool, succeeded);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        PSync::PInitialDownloadEvent::setGuideFileName(guide);
        Listing listing;
        for (const QString &folder : folders)
            listing.folders << f.remote(folder);
        listing.files = files(f, listed);
        listing.succeeded = listingOk;
        f.requests->list(eventtest::kRemoteRoot, listing);
        f.requests->guideAnswers(guideOk);

        const QUuid subscription = eventtest::uuidAt(5000);
        auto *event = new PSync::PInitialDownloadEvent(subscription.toString());
        QCOMPARE(event->type(), 1);
        QCOMPARE(event->description(), QStringLiteral("IDE %2 > %1").arg(f.root(), eventtest::kRemoteRoot));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->succeeded(), succeeded);
        QCOMPARE(event->uuid(), subscription);
        QCOMPARE(event->downloadEvent() != nullptr, innerEvent);

        QStringList calls = f.requests->calls.lines();
        QCOMPARE(calls.takeFirst(), QStringLiteral("list ") + eventtest::kRemoteRoot);
        const bool guideFetched = listingOk && listed.isEmpty() && !guide.isEmpty();
        QCOMPARE(calls, guideFetched ? QStringList{QStringLiteral("guide %1/%2").arg(f.root(), guide)} : QStringList());
        QCOMPARE(QFileInfo::exists(f.path(QStringLiteral("Guide.pdf"))), guideFetched && guideOk);
        QStringList downloaded;
        for (const PDLq &item : f.downloads->staged())
            downloaded << item.localPath().mid(f.root().size() + 1);
        QCOMPARE(downloaded, fetched);
        for (const QString &name : fetched) {
            QVERIFY(QFileInfo::exists(f.path(name)));
            QCOMPARE(f.row(name).state, int(PSync::UpdatedFileState));
            QCOMPARE(f.row(name).relativePath, QLatin1Char('/') + name);
        }
        QCOMPARE(log.lines().filter(QStringLiteral("Skipping non-completed file")).size(),
                 listingOk ? listed.size() - fetched.size() : 0);
        for (const QString &folder : folders) {
            QCOMPARE(QFileInfo(f.path(folder)).isDir(), listingOk);
            QCOMPARE(hasFolderRow(f, folder), listingOk);
        }
    }

    // Aborted while its listing runs: the event ends unsuccessfully and its inner download
    // is never started, so nothing is fetched.
    void abortedInitialDownloadStartsNothing()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        Listing listing;
        listing.files = files(f, {QStringLiteral("a.txt:COMPLETED")});
        f.requests->list(eventtest::kRemoteRoot, listing);
        auto *event = new PSync::PInitialDownloadEvent(eventtest::uuidAt(5000).toString());
        f.queue->addEvent(event);
        QVERIFY(event->isStarted());
        QVERIFY(event->abort());
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->succeeded());
        QVERIFY(!event->downloadEvent() || !event->downloadEvent()->isStarted());
        QTest::qWait(30);
        QVERIFY(f.downloads->calls.lines().isEmpty());
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("a.txt"))));
    }

    // A restore of a/b lists that folder: a file /x/f.txt below it goes to /a/b/x/f.txt,
    // listed folders below it get rows, and an item that is the restored folder itself or
    // lies outside it is not downloaded. An empty folder still gets its row. A failed
    // listing fails the restore.
    void restore_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("listingOk");
        QTest::newRow("folder with files") << "a/b" << true;
        QTest::newRow("empty folder") << "empty" << true;
        QTest::newRow("listing fails") << "a/b" << false;
    }
    void restore()
    {
        QFETCH(QString, folder);
        QFETCH(bool, listingOk);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString remoteFolder = f.remote(folder);
        const bool withFiles = folder == QLatin1String("a/b");
        Listing listing;
        listing.succeeded = listingOk;
        if (withFiles) {
            listing.folders << f.remote(QStringLiteral("a/b/x")) << f.remote(QStringLiteral("elsewhere"));
            listing.files = files(f, {QStringLiteral("a/b/x/f.txt:COMPLETED"), QStringLiteral("a/b/top.txt:COMPLETED")});
            PDLq itself = eventtest::listedFile(remoteFolder, f.path(folder), remoteFolder + QStringLiteral("/self.txt"),
                                                QStringLiteral("COMPLETED"));
            itself.setLocalPath(f.path(folder));
            PDLq outside = eventtest::listedFile(remoteFolder, f.path(folder), remoteFolder + QStringLiteral("/out.txt"),
                                                 QStringLiteral("COMPLETED"));
            outside.setLocalPath(f.path(QStringLiteral("a/out.txt")));
            listing.items << itself << outside;
        }
        f.requests->list(remoteFolder, listing);
        auto *event = new PSync::PRestoreEvent(eventtest::uuidAt(7000), remoteFolder);
        QCOMPARE(event->type(), 8);
        QCOMPARE(event->description(), QStringLiteral("Restore : %1 >> %2 >> %3")
                                           .arg(remoteFolder, f.path(folder), withFiles ? QStringLiteral("/a/") : QStringLiteral("/")));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->succeeded(), listingOk);
        QCOMPARE(event->uuid(), eventtest::uuidAt(7000));
        QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("list ") + remoteFolder});

        QStringList relatives;
        for (const PDLq &item : f.downloads->staged())
            relatives << item.relativePath();
        QCOMPARE(relatives, (withFiles && listingOk) ? (QStringList{QStringLiteral("/a/b/x/f.txt"), QStringLiteral("/a/b/top.txt")})
                                                     : QStringList());
        if (withFiles && listingOk) {
            QCOMPARE(f.row(QStringLiteral("a/b/x/f.txt")).relativePath, QStringLiteral("/a/b/x/f.txt"));
            QCOMPARE(f.row(QStringLiteral("a/b/x/f.txt")).remotePath, f.remote(QStringLiteral("a/b/x/f.txt")));
            QVERIFY(QFileInfo::exists(f.path(QStringLiteral("a/b/x/f.txt"))));
            QVERIFY(hasFolderRow(f, QStringLiteral("a/b/x")));
            QVERIFY(!hasFolderRow(f, QStringLiteral("elsewhere")));
            QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("a/out.txt"))));
        }
        QCOMPARE(hasFolderRow(f, folder), listingOk);
    }

    // Listed paths that would lead out of the sync folder write nothing outside it (one log
    // line each); the rest of the listing proceeds. A restore of such a path lists nothing.
    void listedPathsOutsideTheSyncFolder()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        const QStringList refused{QStringLiteral("/anna/Pelto/Sync/../../.bashrc"), QStringLiteral("/anna/Pelto/Syncx/a"),
                                  QStringLiteral("/anna/Pelto/Sync/a\\b"), QStringLiteral("/anna/Pelto/Sync/a//b")};
        Listing listing;
        listing.folders = refused;
        listing.folders << f.remote(QStringLiteral("fine"));
        for (const QString &remote : refused) {
            // Paths left for the event to make from the remote one.
            PDLq item = eventtest::listedFile(QString(), QString(), remote, QStringLiteral("COMPLETED"));
            item.setLocalPath(QString());
            listing.items << item;
        }
        listing.files = files(f, {QStringLiteral("fine/ok.txt:COMPLETED")});
        f.requests->list(eventtest::kRemoteRoot, listing);
        auto *event = new PSync::PInitialDownloadEvent(eventtest::uuidAt(5000).toString());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(log.lines().filter(QStringLiteral("Refused folder outside the sync folder")).size(), refused.size());
        QCOMPARE(log.lines().filter(QStringLiteral("Refused download outside the sync folder")).size(), refused.size());
        QCOMPARE(f.downloads->staged().size(), 1);
        QVERIFY(QFileInfo::exists(f.path(QStringLiteral("fine/ok.txt"))));
        QVERIFY(!QFileInfo::exists(f.dir.path() + QStringLiteral("/.bashrc")));
        QVERIFY(!QFileInfo::exists(f.dir.path() + QStringLiteral("/Sync Rootx")));
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("a"))));
        QVERIFY(!QFileInfo::exists(QFileInfo(f.dir.path()).absolutePath() + QStringLiteral("/.bashrc")));

        auto *restore = new PSync::PRestoreEvent(eventtest::uuidAt(6000), QStringLiteral("/anna/Pelto/Sync/../../home"));
        f.queue->addEvent(restore);
        QVERIFY(f.waitFinished() == restore);
        QVERIFY(!restore->succeeded());
        QCOMPARE(f.requests->calls.lines().filter(QStringLiteral("home")), QStringList());
    }
};

QTEST_GUILESS_MAIN(ListingEventsTest)
#include "listingevents.moc"
