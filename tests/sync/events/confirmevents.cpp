// The full and the quick confirmation on a real sync folder and database, with a scripted
// listing: what the comparison decides for each kind of difference, the order and counting of
// the sub-events it runs, how it ends, and which local names it keeps out.
#include "confirmfixture.h"
#include "recordingevents.h"

#include "confirmlog.h"
#include "localnames.h"

#include "blockedentry.h"

#include "log/plog.h"
#include "pnsettings.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <functional>

using namespace confirmtest;

namespace {

const QUuid kUuid = eventtest::uuidAt(quint64(0x1e0000000000000));

// One row of the decision table: what changed since the tree was synchronised.
struct Scenario
{
    std::function<bool(Fixture &, Listing &)> change;
    QStringList plan;
};

bool renameOnDisk(Fixture &f, const QString &from, const QString &to)
{
    return QFile::rename(f.path(from), f.path(to)) || QDir().rename(f.path(from), f.path(to));
}

QMap<QString, Scenario> decisionRows()
{
    QMap<QString, Scenario> rows;
    rows.insert(QStringLiteral("file renamed in letter case only"),
                {[](Fixture &f, Listing &) { return renameOnDisk(f, "a.txt", "A.txt"); },
                 {QStringLiteral("lmove a.txt > A.txt")}});
    // The folder move covers the moves of everything below it, whichever came first.
    rows.insert(QStringLiteral("folder renamed in letter case only"),
                {[](Fixture &f, Listing &) { return renameOnDisk(f, "d", "D"); }, {QStringLiteral("lmove d > D dir")}});
    rows.insert(QStringLiteral("file renamed to another name"),
                {[](Fixture &f, Listing &) { return renameOnDisk(f, "a.txt", "z.txt"); },
                 {QStringLiteral("ldel a.txt"), QStringLiteral("upload z.txt")}});
    rows.insert(QStringLiteral("folder renamed to another name"),
                {[](Fixture &f, Listing &) { return renameOnDisk(f, "d", "q"); },
                 {QStringLiteral("ldel d"), QStringLiteral("upload q/b.txt q/e/c.txt"), QStringLiteral("ladd q"),
                  QStringLiteral("ladd q/e")}});
    // The local delete finds the file there when it runs and sends nothing.
    rows.insert(QStringLiteral("local file changed"),
                {[](Fixture &f, Listing &) { return f.write("a.txt", "changed content"); },
                 {QStringLiteral("ldel a.txt"), QStringLiteral("upload a.txt")}});
    // Its old state reads as a remote delete, which the download of the path cancels.
    rows.insert(QStringLiteral("remote file changed"),
                {[](Fixture &f, Listing &listing) {
                     unlist(listing, f, "a.txt");
                     listing.items.append(listed(f, "a.txt", "new remote content"));
                     return true;
                 },
                 {QStringLiteral("download a.txt")}});
    rows.insert(QStringLiteral("remote file renamed in letter case only"),
                {[](Fixture &f, Listing &listing) {
                     unlist(listing, f, "d/b.txt");
                     listing.items.append(listed(f, "d/B.txt"));
                     return true;
                 },
                 {QStringLiteral("rmove d/b.txt > d/B.txt")}});
    rows.insert(QStringLiteral("new remote folder and file"),
                {[](Fixture &f, Listing &listing) {
                     listing.folders.append(f.remote("r"));
                     listing.items.append(listed(f, "r/n.txt"));
                     return true;
                 },
                 {QStringLiteral("radd r"), QStringLiteral("download r/n.txt")}});
    // The folder and the files below it go with one delete.
    rows.insert(QStringLiteral("remote folder removed, cached Updated"),
                {[](Fixture &f, Listing &listing) {
                     listing.folders.clear();
                     unlist(listing, f, "d/b.txt");
                     unlist(listing, f, "d/e/c.txt");
                     return true;
                 },
                 {QStringLiteral("rdel d")}});
    rows.insert(QStringLiteral("remote folder removed, cached NotUpdated"),
                {[](Fixture &f, Listing &listing) {
                     listing.folders.clear();
                     unlist(listing, f, "d/b.txt");
                     unlist(listing, f, "d/e/c.txt");
                     f.cache()->addWork(f.path("d/b.txt"));
                     return f.cache()->folderState(f.path("d")) == PSync::NotUpdated;
                 },
                 {QStringLiteral("rdel d"), QStringLiteral("ladd d")}});
    // A new folder whose creation the service refused or never answered: cached NotUpdated,
    // on disk, in no listing and with no synchronised file below. It is created on the
    // service; a remote delete would put it and its new subfolder in the trash first.
    rows.insert(QStringLiteral("new local folder the service never confirmed"),
                {[](Fixture &f, Listing &) {
                     return QDir().mkpath(f.path("n/s")) && f.cache()->folderIdForPath(f.path("n")) >= 0
                         && f.cache()->folderIdForPath(f.path("n/s")) >= 0
                         && f.cache()->folderState(f.path("n")) == PSync::NotUpdated;
                 },
                 {QStringLiteral("ladd n")}});
    // The blocked file is out of F, so its row reads as a local delete that finds it there.
    rows.insert(QStringLiteral("remote folder removed, an upload blocked below"),
                {[](Fixture &f, Listing &listing) {
                     listing.folders.clear();
                     unlist(listing, f, "d/b.txt");
                     unlist(listing, f, "d/e/c.txt");
                     PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, f.path("d/b.txt")));
                     return PSync::BlockIndex::hasBlockUnder(f.path("d"));
                 },
                 {QStringLiteral("rdel d"), QStringLiteral("ldel d/b.txt")}});
    rows.insert(QStringLiteral("listing empty: the remote root stays"),
                {[](Fixture &, Listing &listing) {
                     listing = Listing();
                     return true;
                 },
                 {QStringLiteral("rdel a.txt"), QStringLiteral("rdel d"), QStringLiteral("rdel g.txt"),
                  QStringLiteral("rdel k.txt")}});
    // The listing differs elsewhere, so the local change is a conflict
    // with no remote details of its own ("@?").
    rows.insert(QStringLiteral("local change while the listing differs elsewhere"),
                {[](Fixture &f, Listing &listing) {
                     listing.items.append(listed(f, "r.txt"));
                     return f.write("k.txt", "changed content");
                 },
                 {QStringLiteral("conflict k.txt @?"), QStringLiteral("download r.txt")}});
    // Changed on both sides: the remote details join the conflict, nothing is downloaded.
    rows.insert(QStringLiteral("changed on both sides"),
                {[](Fixture &f, Listing &listing) {
                     unlist(listing, f, "k.txt");
                     listing.items.append(listed(f, "k.txt", "remote change"));
                     return f.write("k.txt", "local change");
                 },
                 {QStringLiteral("conflict k.txt @13")}});
    // The download of the old name and the upload of the new one become one move.
    rows.insert(QStringLiteral("pending rename"),
                {[](Fixture &f, Listing &) {
                     PSync::PSyncFile row = f.row("a.txt");
                     row.state = PSync::UploadingFileState;
                     row.setNewPath(QFileInfo(f.path("n.txt")));
                     return f.db.updateFile(row) && renameOnDisk(f, "a.txt", "n.txt");
                 },
                 {QStringLiteral("lmove a.txt > n.txt"), QStringLiteral("upload"), QStringLiteral("download")}});
    rows.insert(QStringLiteral("blocked new file stays out of F"),
                {[](Fixture &f, Listing &) {
                     PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, f.path("x.txt")));
                     return f.write("x.txt") && f.write("y.txt");
                 },
                 {QStringLiteral("upload y.txt")}});
    return rows;
}

}

class ConfirmEventsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The verbose lines ("Completed %1 / %2" ...) are written.
        QVERIFY(QDir().mkpath(dataFolderPath()));
        QFile flag(dataFolderPath() + QStringLiteral("/wat.logging.do"));
        QVERIFY(flag.open(QIODevice::WriteOnly));
        plog::setLevel(plog::Level::Trace);
    }

    void init() { PSync::LocalNames::forgetWarnings(); }

    // Each kind of difference between the three views becomes the sub-events of its row, in
    // the order they would run; the database and the disk stay as they were.
    void decisionTable_data()
    {
        QTest::addColumn<QString>("scenario");
        for (const QString &name : decisionRows().keys())
            QTest::newRow(qPrintable(name)) << name;
    }
    void decisionTable()
    {
        QFETCH(QString, scenario);
        const Scenario row = decisionRows().value(scenario);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        Listing listing = syncedListing(f);
        QVERIFY(row.change(f, listing));
        f.requests->list(kRemoteRoot, listing);

        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        const QStringList plan = planOf(f, confirm.plannedEvents());
        QVERIFY2(plan == row.plan, qPrintable(plan.join(QStringLiteral(", "))));
        QVERIFY(confirm.stoppedBeforeProcessing());
        QCOMPARE(f.requests->calls.lines(), (QStringList{QStringLiteral("shares"), QStringLiteral("list ") + kRemoteRoot}));
    }

    // Unchanged on all sides the confirmation queues nothing, says so and succeeds; rows left
    // uploading by an earlier run are cleared. Two names whose Latin-1 forms are the same
    // stay two files.
    void upToDateClearsUploadingRows()
    {
        Fixture f;
        QVERIFY(f.setUp());
        const QStringList files = knownFiles() + QStringList{QStringLiteral("S/日本.txt"), QStringLiteral("S/中国.txt")};
        QVERIFY(addSyncedTree(f, files));
        QVERIFY(f.write("u.txt"));
        QVERIFY(f.addUpdatedRow("u.txt"));
        PSync::PSyncFile uploading = f.row("u.txt");
        uploading.state = PSync::UploadingFileState;
        QVERIFY(f.db.updateFile(uploading));
        QVERIFY(QFile::remove(f.path("u.txt")));
        Listing listing = syncedListing(f);
        listing.folders.append(f.remote("S"));
        listing.items << listed(f, "S/日本.txt") << listed(f, "S/中国.txt");
        f.requests->list(kRemoteRoot, listing);

        plog::Capture log;
        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        QVERIFY(confirm.plannedEvents().isEmpty());
        QVERIFY(confirm.succeeded());
        QCOMPARE(confirm.filesystemFiles().size(), files.size());
        QCOMPARE(confirm.databaseFiles().size(), files.size());
        QVERIFY(log.contains(QStringLiteral("UP TO DATE as per : ") + PSync::confirmUuidTime(kUuid)));
        QVERIFY(!f.row("u.txt").isValid());

        // Only the one that changed is uploaded.
        QVERIFY(f.write("S/中国.txt", "changed content"));
        PSync::PConfirmStateEvent again(kUuid);
        QVERIFY(runConfirm(again));
        QCOMPARE(planOf(f, again.plannedEvents()),
                 (QStringList{QStringLiteral("ldel S/中国.txt"), QStringLiteral("upload S/中国.txt")}));
    }

    // A listed file whose revision is incomplete turns an Updated row into Discovered (its
    // local file is then uploaded again); a row in another state is left alone. Neither is
    // part of R.
    void incompleteRevisionRediscoversTheRow_data()
    {
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("after");
        QTest::addColumn<QStringList>("plan");
        QTest::newRow("Updated") << int(PSync::UpdatedFileState) << int(PSync::DiscoveredFileState)
                                 << QStringList{QStringLiteral("upload a.txt")};
        QTest::newRow("Downloading") << int(PSync::DownloadingFileState) << int(PSync::DownloadingFileState)
                                     << QStringList{QStringLiteral("upload a.txt")};
    }
    void incompleteRevisionRediscoversTheRow()
    {
        QFETCH(int, state);
        QFETCH(int, after);
        QFETCH(QStringList, plan);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        PSync::PSyncFile row = f.row("a.txt");
        row.state = state;
        QVERIFY(f.db.updateFile(row));
        Listing listing = syncedListing(f);
        unlist(listing, f, "a.txt");
        listing.items.append(listed(f, "a.txt", "content", QStringLiteral("INCOMPLETE")));
        f.requests->list(kRemoteRoot, listing);

        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        QCOMPARE(f.row("a.txt").state, after);
        QVERIFY(!confirm.listedEntries().contains(PSync::ConfirmRemoteEntry::fromListing(listed(f, "a.txt"))));
        QCOMPARE(planOf(f, confirm.plannedEvents()), plan);
    }

    // A name not in form C is renamed to its form C (as an independent normaliser gives it)
    // before the comparison, and the scan starts again.
    void namesAreBroughtIntoFormC()
    {
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        const QString decomposed = QStringLiteral("Cafe\u0301 re\u0301sume\u0301.txt");
        QVERIFY(f.write(decomposed));
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"), QStringLiteral("import sys, unicodedata; "
                                                           "sys.stdout.buffer.write(unicodedata.normalize('NFC', "
                                                           "sys.stdin.buffer.read().decode()).encode())")});
        QVERIFY(python.waitForStarted());
        python.write(decomposed.toUtf8());
        python.closeWriteChannel();
        QVERIFY(python.waitForFinished());
        const QString composed = QString::fromUtf8(python.readAllStandardOutput());
        QVERIFY(composed != decomposed && !composed.isEmpty());
        f.requests->list(kRemoteRoot, syncedListing(f));

        plog::Capture log;
        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        QVERIFY(QFileInfo::exists(f.path(composed)));
        QVERIFY(!QDir(f.root()).entryList().contains(decomposed));
        QCOMPARE(planOf(f, confirm.plannedEvents()), QStringList{QStringLiteral("upload ") + composed});
        QVERIFY(log.contains(QStringLiteral("Restarting file information gathering")));
    }

    // Names the service refuses (a reserved or a control character, a device name, bytes that
    // are not UTF-8) and all but one of names differing only in letter case are kept out of F, left
    // on disk, and warned about once per path however often the folder is scanned. Among
    // case twins the database's name stays, else the first in byte order.
    void refusedNamesStayOutWithOneWarning()
    {
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        const QStringList refused{QStringLiteral("a:b.txt"), QStringLiteral("x\\y.txt"), QStringLiteral("CON.txt"),
                                  QStringLiteral("d/nul"), QStringLiteral("tab\there.txt"), QStringLiteral("A.txt"),
                                  QStringLiteral("b.txt")};
        for (const QString &name : refused)
            QVERIFY(f.write(name));
        QVERIFY(f.write("B.txt"));
        const QByteArray notUtf8 = QFile::encodeName(f.root()) + "/caf\xe9.txt";
        const int fd = ::open(notUtf8.constData(), O_CREAT | O_WRONLY, 0644);
        QVERIFY(fd >= 0);
        ::close(fd);
        f.requests->list(kRemoteRoot, syncedListing(f));

        plog::Capture log;
        for (int run = 0; run < 2; ++run) {
            PSync::PConfirmStateEvent confirm(kUuid);
            QVERIFY(runConfirm(confirm));
            // "b.txt" and "B.txt" are both new: "B" comes first in byte order.
            QCOMPARE(planOf(f, confirm.plannedEvents()), QStringList{QStringLiteral("upload B.txt")});
        }
        for (const QString &name : refused) {
            QVERIFY2(QFileInfo::exists(f.path(name)), qPrintable(name));
            int warnings = 0;
            for (const QString &line : log.lines())
                warnings += line.contains(QStringLiteral("Not synchronised")) && line.endsWith(f.path(name));
            QVERIFY2(warnings == 1, qPrintable(QStringLiteral("%1: %2 warnings").arg(name).arg(warnings)));
        }
        QVERIFY(::access(notUtf8.constData(), F_OK) == 0);
        // The temporary folder cannot name it to remove it.
        QVERIFY(::unlink(notUtf8.constData()) == 0);
    }

    // The same rule answers the watcher: a refused name, or one below a refused folder.
    void localNameRules_data()
    {
        QTest::addColumn<QString>("below");
        QTest::addColumn<int>("refusal");
        QTest::newRow("plain") << "docs/report.txt" << int(PSync::LocalNames::Accepted);
        QTest::newRow("colon") << "a:b.txt" << int(PSync::LocalNames::IllegalCharacter);
        QTest::newRow("inside a refused folder") << "what?/x.txt" << int(PSync::LocalNames::IllegalCharacter);
        QTest::newRow("backslash") << "x\\y" << int(PSync::LocalNames::IllegalCharacter);
        QTest::newRow("device name") << "docs/CON.txt" << int(PSync::LocalNames::ReservedDeviceName);
        QTest::newRow("device name as a folder") << "lpt1/x.txt" << int(PSync::LocalNames::ReservedDeviceName);
        QTest::newRow("device-like name") << "console.txt" << int(PSync::LocalNames::Accepted);
        QTest::newRow("not decodable") << QString::fromUtf8("caf\xef\xbf\xbd.txt") << int(PSync::LocalNames::NotUtf8);
        QTest::newRow("tab") << "tab\there.txt" << int(PSync::LocalNames::ControlCharacter);
        QTest::newRow("line feed in a folder") << "two\nlines/x.txt" << int(PSync::LocalNames::ControlCharacter);
        QTest::newRow("DEL") << "rub\x7fout" << int(PSync::LocalNames::ControlCharacter);
        QTest::newRow("space and tilde") << "a b~c.txt" << int(PSync::LocalNames::Accepted);
    }
    void localNameRules()
    {
        QFETCH(QString, below);
        QFETCH(int, refusal);
        const QString root = QStringLiteral("/home/u/Pel:to Sync");
        QCOMPARE(int(PSync::LocalNames::refusalOf(root, root + QLatin1Char('/') + below)), refusal);
    }

    // With changes of every kind, the sub-events run one at a time in the fixed order; a
    // failed one is counted and the run goes on; a failed upload only blocks its files; the
    // confirmation ends unsuccessfully because of the failure.
    void runOrderAndCounting()
    {
        auto maker = std::make_shared<eventtest::RecordingEventMaker>();
        Fixture f;
        QVERIFY(f.setUp(maker));
        QVERIFY(addSyncedTree(f));
        Listing listing = syncedListing(f);
        QVERIFY(renameOnDisk(f, "a.txt", "A.txt"));              // local move
        unlist(listing, f, "d/b.txt");                           // remote move
        listing.items.append(listed(f, "d/B.txt"));
        listing.folders.append(f.remote("newr"));                // remote folder added
        unlist(listing, f, "d/e/c.txt");                         // remote delete
        QVERIFY(QFile::remove(f.path("g.txt")));                 // local delete
        QVERIFY(f.write("u.txt"));                               // upload
        QVERIFY(f.write("k.txt", "changed content"));            // conflict
        listing.items.append(listed(f, "r.txt"));                // download
        QVERIFY(QDir().mkpath(f.path("newl")));                  // local folder added
        f.requests->list(kRemoteRoot, listing);

        plog::Capture log;
        PSync::PConfirmStateEvent confirm(kUuid);
        QSignalSpy completed(&confirm, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(confirm.start());
        QStringList order;
        const QStringList expected{QStringLiteral("lmove a.txt > A.txt"), QStringLiteral("rmove d/b.txt > d/B.txt"),
                                   QStringLiteral("radd newr"),           QStringLiteral("rdel d/e/c.txt"),
                                   QStringLiteral("ldel g.txt"),          QStringLiteral("upload u.txt"),
                                   QStringLiteral("conflict k.txt @?"),   QStringLiteral("download r.txt"),
                                   QStringLiteral("ladd newl")};
        PSync::PAbstractEvent *last = nullptr;
        while (completed.isEmpty() && order.size() < expected.size()) {
            QTRY_VERIFY_WITH_TIMEOUT(!completed.isEmpty()
                                         || (confirm.runningEvent() && confirm.runningEvent() != last),
                                     10000);
            if (!completed.isEmpty())
                break;
            last = confirm.runningEvent();
            QVERIFY(last->isStarted());
            const QString line = planOf(f, {last}).first();
            order.append(line);
            // The remote move fails (counted), the upload fails (its files blocked only).
            const bool fails = line.startsWith(QLatin1String("rmove")) || line.startsWith(QLatin1String("upload"));
            QVERIFY(eventtest::finishEvent(last, !fails));
        }
        QVERIFY(completed.count() == 1 || completed.wait(5000));
        QCOMPARE(order, expected);
        QVERIFY(!confirm.succeeded());
        QCOMPARE(confirm.totalEvents(), qint64(9));
        QCOMPARE(confirm.doneEvents(), qint64(8));
        QCOMPARE(confirm.failedEvents(), qint64(1));
        QVERIFY(log.contains(QStringLiteral("Starting to process 9 events")));
        QVERIFY(log.contains(QStringLiteral("Completed 1 / 9")));
        QVERIFY(log.contains(QStringLiteral("Completed 1 / 9 ( 1 errors )")));
        QVERIFY(log.contains(QStringLiteral("Upload failed 1 / 0 files. Retrying them shortly")));
        QVERIFY(log.contains(QStringLiteral("Completed confirm event 8 / 9 >> ") + kUuid.toString()));
        QCOMPARE(f.blocks(), QStringList{QStringLiteral("3 ") + f.path("u.txt")});
    }

    // A failed upload alone blocks its files for a later retry and does not fail the
    // confirmation: it succeeds and clears the rows left uploading.
    void failedUploadAloneIsNoFailure()
    {
        Fixture f;
        QVERIFY(f.setUp(std::make_shared<eventtest::RecordingEventMaker>()));
        QVERIFY(addSyncedTree(f));
        QVERIFY(f.write("u.txt"));
        QVERIFY(f.write("v.txt"));
        f.requests->list(kRemoteRoot, syncedListing(f));
        PSync::PConfirmStateEvent confirm(kUuid);
        QSignalSpy completed(&confirm, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(confirm.start());
        QTRY_VERIFY_WITH_TIMEOUT(confirm.runningEvent(), 10000);
        QCOMPARE(planOf(f, {confirm.runningEvent()}), QStringList{QStringLiteral("upload u.txt v.txt")});
        QVERIFY(eventtest::finishEvent(confirm.runningEvent(), false));
        QVERIFY(completed.wait(5000));
        QVERIFY(confirm.succeeded());
        QCOMPARE(f.blocks(), (QStringList{QStringLiteral("3 ") + f.path("u.txt"), QStringLiteral("3 ") + f.path("v.txt")}));
    }

    // An abort while a sub-event runs waits for it, destroys the rest unstarted and ends the
    // confirmation unsuccessfully, keeping the rows left uploading.
    void abortEndsUnsuccessfullyAndKeepsUploadingRows()
    {
        auto maker = std::make_shared<eventtest::RecordingEventMaker>();
        Fixture f;
        QVERIFY(f.setUp(maker));
        QVERIFY(addSyncedTree(f));
        PSync::PSyncFile row = f.row("g.txt");
        row.state = PSync::UploadingFileState;
        QVERIFY(f.db.updateFile(row));
        QVERIFY(renameOnDisk(f, "a.txt", "A.txt"));
        QVERIFY(f.write("u.txt"));
        f.requests->list(kRemoteRoot, syncedListing(f));

        PSync::PConfirmStateEvent confirm(kUuid);
        QSignalSpy completed(&confirm, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(confirm.start());
        QTRY_VERIFY_WITH_TIMEOUT(confirm.runningEvent(), 10000);
        QPointer<PSync::PAbstractEvent> running = confirm.runningEvent();
        QCOMPARE(confirm.plannedEvents().size(), 2); // the upload, and the conflict of g.txt (not in D)
        QVERIFY(confirm.abort());
        QVERIFY(!completed.wait(100));
        QVERIFY(eventtest::finishEvent(running, true));
        QVERIFY(completed.wait(5000));
        QVERIFY(!confirm.succeeded());
        QVERIFY(confirm.plannedEvents().isEmpty());
        QCOMPARE(f.row("g.txt").state, int(PSync::UploadingFileState));
    }

    // A refused share list ends the confirmation after its delay without listing anything; a
    // failed listing ends it without comparing.
    void shareOrListingFailureEndsUnsuccessfully()
    {
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        f.requests->sharesAnswer(false);
        {
            PSync::PConfirmStateEvent confirm(kUuid);
            QElapsedTimer clock;
            clock.start();
            QVERIFY(runConfirm(confirm));
            QVERIFY(clock.elapsed() >= PSync::PConfirmStateEvent::kShareFailureDelayMs - 50);
            QVERIFY(!confirm.succeeded());
            QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("shares")});
        }
        f.requests->sharesAnswer(true);
        Listing failed;
        failed.succeeded = false;
        f.requests->list(kRemoteRoot, failed);
        QVERIFY(QFile::remove(f.path("a.txt")));
        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        QVERIFY(!confirm.succeeded());
        QVERIFY(confirm.plannedEvents().isEmpty());
    }

    // A sync folder that is missing (unmounted) or not a folder ends both confirmations
    // unsuccessfully before anything is compared: nothing is deleted anywhere.
    void missingLocalRootComparesNothing_data()
    {
        QTest::addColumn<bool>("replacedByFile");
        QTest::newRow("missing") << false;
        QTest::newRow("a file") << true;
    }
    void missingLocalRootComparesNothing()
    {
        QFETCH(bool, replacedByFile);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        f.requests->list(kRemoteRoot, syncedListing(f));
        QVERIFY(QDir().rename(f.root(), f.dir.path() + QStringLiteral("/away")));
        if (replacedByFile) {
            QFile file(f.root());
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        PSync::PConfirmStateEvent confirm(kUuid);
        QVERIFY(runConfirm(confirm));
        QVERIFY(!confirm.succeeded());
        QVERIFY(confirm.plannedEvents().isEmpty());
        QVERIFY(f.row("a.txt").isValid());

        PSync::PConfirmLocalStateEvent local(kUuid);
        QSignalSpy done(&local, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(local.start());
        QVERIFY(done.wait(5000));
        QVERIFY(!local.succeeded());
    }

    // The quick check passes on an unchanged tree, fails on a changed time alone (same
    // content and size), counts a blocked file (unlike the full scan), and still compares
    // after an abort.
    void localConfirm_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("unchanged") << "" << true;
        QTest::newRow("time changed") << "time" << false;
        QTest::newRow("file added") << "added" << false;
        QTest::newRow("folder added") << "folder" << false;
        QTest::newRow("blocked file") << "blocked" << true;
        QTest::newRow("aborted, unchanged") << "abort" << true;
        QTest::newRow("refused name added") << "refused" << true;
    }
    void localConfirm()
    {
        QFETCH(QString, change);
        QFETCH(bool, succeeds);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(addSyncedTree(f));
        if (change == QLatin1String("time"))
            QVERIFY(setModified(f.path("d/b.txt"), 1500000000));
        else if (change == QLatin1String("added"))
            QVERIFY(f.write("new.txt"));
        else if (change == QLatin1String("folder"))
            QVERIFY(QDir().mkpath(f.path("d/new")));
        else if (change == QLatin1String("blocked"))
            PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, f.path("d/b.txt")));
        else if (change == QLatin1String("refused"))
            QVERIFY(f.write("a:b.txt"));
        PSync::PConfirmLocalStateEvent local(kUuid);
        QSignalSpy done(&local, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(local.start());
        if (change == QLatin1String("abort"))
            QVERIFY(local.abort());
        QVERIFY(done.wait(5000));
        QCOMPARE(local.succeeded(), succeeds);
        QCOMPARE(local.fileCount(), knownFiles().size() + (change == QLatin1String("added") ? 1 : 0));
        QVERIFY(!local.start());
    }
};

QTEST_MAIN(ConfirmEventsTest)
#include "confirmevents.moc"
