// The conflicted file event on a real sync folder and database, with the scripted request
// client (its copies from a digest as "cphash TARGET MD5"), the fake uploader and the fake
// download queue: the same content only brings the row up to date, a file being fetched or
// blocked is downloaded, anything else keeps both versions.
#include "confirmfixture.h"

#include "syncfilesystem.h"

#include <QtTest>

using namespace confirmtest;

namespace {

QString md5Text(const QByteArray &content)
{
    return QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
}

// The service's state of k.txt: its content's size and MD5, revision 7.
PSync::ConfirmRemoteEntry remoteState(const Fixture &f, const QByteArray &content, bool upperCase = false)
{
    const QString md5 = upperCase ? md5Text(content).toUpper() : md5Text(content);
    PSync::ConfirmRemoteEntry entry(content.size(), f.remote("k.txt"), md5);
    entry.modified = 1600000100;
    entry.created = 1600000000;
    entry.revision = 7;
    return entry;
}

// Starts the event for k.txt and waits for its end; false when it did not end once.
bool runConflict(PSync::PConflictedFileEvent &event, const std::function<void()> &whileRunning = {})
{
    QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
    if (!event.start())
        return false;
    if (whileRunning)
        whileRunning();
    if (completed.isEmpty() && !completed.wait(10000))
        return false;
    QTest::qWait(20);
    return completed.count() == 1;
}

}

class ConflictedFileTest : public QObject
{
    Q_OBJECT

private slots:
    // The conflicted name goes before the last "." of the path, or at its end.
    void conflictedNames_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("conflicted");
        QTest::newRow("extension") << "/Sync/report.txt" << "/Sync/report(Conflicted).txt";
        QTest::newRow("two dots") << "/Sync/a.tar.gz" << "/Sync/a.tar(Conflicted).gz";
        QTest::newRow("none") << "/Sync/README" << "/Sync/README(Conflicted)";
    }
    void conflictedNames()
    {
        QFETCH(QString, path);
        QFETCH(QString, conflicted);
        PSync::PConflictedFileEvent event(path);
        QCOMPARE(event.conflictedRemotePath(), conflicted);
        QCOMPARE(event.type(), int(PSync::PAbstractEvent::ConflictedFile));
        QVERIFY(event.coversPath(path));
        QVERIFY(!event.coversPath(path.toUpper()));
    }

    // The same size and MD5 on both sides (the service's digest in either case): no request
    // and no transfer; the row (or a new one) is Updated with the service's revision.
    void sameContentOnlyUpdatesTheRow_data()
    {
        QTest::addColumn<bool>("hasRow");
        QTest::addColumn<bool>("upperCase");
        QTest::newRow("row") << true << false;
        QTest::newRow("row, upper-case digest") << true << true;
        QTest::newRow("no row") << false << false;
    }
    void sameContentOnlyUpdatesTheRow()
    {
        QFETCH(bool, hasRow);
        QFETCH(bool, upperCase);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write("k.txt", "same bytes"));
        if (hasRow) {
            QVERIFY(f.addUpdatedRow("k.txt"));
            PSync::PSyncFile row = f.row("k.txt");
            row.state = PSync::DiscoveredFileState;
            QVERIFY(f.db.updateFile(row));
        }
        PSync::PConflictedFileEvent event(f.remote("k.txt"));
        event.setRemoteInfo(remoteState(f, "same bytes", upperCase));
        QVERIFY(runConflict(event));
        QVERIFY(event.succeeded());
        const PSync::PSyncFile row = f.row("k.txt");
        QCOMPARE(row.state, int(PSync::UpdatedFileState));
        QCOMPARE(row.revision, 7);
        QCOMPARE(row.remotePath, f.remote("k.txt"));
        QCOMPARE(f.requests->calls.lines(), QStringList());
        QCOMPARE(f.uploader->calls.lines(), QStringList());
        QCOMPARE(f.downloads->calls.lines(), QStringList());
    }

    // A file whose row is being downloaded or is blocked is fetched from the service,
    // whatever is on disk; no copy is made.
    void downloadingOrBlockedRowIsDownloaded_data()
    {
        QTest::addColumn<int>("state");
        QTest::newRow("Downloading") << int(PSync::DownloadingFileState);
        QTest::newRow("Blocked") << int(PSync::BlockedFileState);
    }
    void downloadingOrBlockedRowIsDownloaded()
    {
        QFETCH(int, state);
        Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write("k.txt", "local bytes"));
        QVERIFY(f.addUpdatedRow("k.txt"));
        PSync::PSyncFile row = f.row("k.txt");
        row.state = state;
        QVERIFY(f.db.updateFile(row));
        f.downloads->content(f.remote("k.txt"), "the service's bytes");
        PSync::PConflictedFileEvent event(f.remote("k.txt"));
        event.setRemoteInfo(remoteState(f, "the service's bytes"));
        QVERIFY(runConflict(event));
        QVERIFY(event.succeeded());
        QVERIFY(f.downloads->calls.lines().contains(QStringLiteral("add ") + f.remote("k.txt")));
        QCOMPARE(f.requests->calls.lines(), QStringList());
        QCOMPARE(f.uploader->calls.lines(), QStringList());
    }

    // Different content: the service copies its version (by MD5, with its size and times) to
    // the conflicted name and the local file is uploaded under its own; the event ends only
    // once both answered, in either order, and succeeds only when both did.
    void bothVersionsAreKept_data()
    {
        QTest::addColumn<QString>("order");
        QTest::addColumn<bool>("copyRefused");
        QTest::newRow("copy answers last") << "copy last" << false;
        QTest::newRow("upload answers last") << "upload last" << false;
        QTest::newRow("copy refused") << "copy last" << true;
    }
    void bothVersionsAreKept()
    {
        QFETCH(QString, order);
        QFETCH(bool, copyRefused);
        Fixture f;
        QVERIFY(f.setUp());
        // The row holds the state both sides agreed on before the local change.
        QVERIFY(f.write("k.txt", "agreed"));
        QVERIFY(f.addUpdatedRow("k.txt"));
        QVERIFY(f.write("k.txt", "local change"));
        const QString conflicted = f.remote("k(Conflicted).txt");
        f.requests->holdHash(conflicted);
        if (order == QLatin1String("upload last"))
            f.uploader->hold(f.path("k.txt"));
        PSync::PConflictedFileEvent event(f.remote("k.txt"));
        const PSync::ConfirmRemoteEntry remote = remoteState(f, "remote change, longer");
        event.setRemoteInfo(remote);
        QVERIFY(runConflict(event, [&] {
            QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
            QTRY_VERIFY(f.requests->calls.lines().contains(QStringLiteral("cphash %1 %2").arg(conflicted, remote.checksum)));
            QTRY_COMPARE(f.uploader->calls.lines().size(), 1);
            if (order == QLatin1String("upload last")) {
                f.requests->releaseHash(conflicted, !copyRefused);
                QVERIFY(!completed.wait(200));
                f.uploader->release(f.path("k.txt"));
            } else {
                QVERIFY(!completed.wait(200));
                f.requests->releaseHash(conflicted, !copyRefused);
            }
        }));
        QCOMPARE(event.succeeded(), !copyRefused);
        QVERIFY(f.uploader->calls.lines().first().startsWith(QStringLiteral("upload ") + f.path("k.txt")));
        QCOMPARE(f.row("k.txt").state, int(PSync::UpdatedFileState));
        QCOMPARE(f.downloads->calls.lines(), QStringList());
    }
};

QTEST_MAIN(ConflictedFileTest)
#include "conflictedfile.moc"
