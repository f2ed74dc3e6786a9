// The local move event on a real sync folder and database with a scripted request client on
// its own thread: a known file's move (its row while the request runs, the answer applied,
// a refusal), renames that cannot go as a move (the upload fallback, a target that has a
// row), folder moves with the folder cache and the shared folders that follow, and which
// answers the event takes.
#include "eventfixture.h"

#include "plocalmoveevent.h"
#include "puploadevent.h"
#include "sharedfolder.h"

#include "log/plog.h"

namespace {

bool renameOnDisk(eventtest::Fixture &f, const QString &from, const QString &to)
{
    QDir().mkpath(QFileInfo(f.path(to)).absolutePath());
    return QDir().rename(f.path(from), f.path(to));
}

}

class LocalMoveEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // A known file's move goes as one request with both remote paths busy; meanwhile its row
    // holds the pending new path. The service's acceptance moves the row to the new place; a
    // refusal fails the event and leaves the row where the service still has the file, with
    // its pending rename, so that the next confirmation does not take the renamed file for
    // one the service deleted. A case-only rename, which keeps the same row key, goes as a
    // move too.
    void knownFileMoveAppliesTheAnswer_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("rename") << "a.txt" << "b.txt" << true;
        QTest::newRow("into another folder") << "dir/x.txt" << "other/deeper/x.txt" << true;
        QTest::newRow("letter case only") << "a.txt" << "A.txt" << true;
        QTest::newRow("refused") << "a.txt" << "b.txt" << false;
    }
    void knownFileMoveAppliesTheAnswer()
    {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, accepted);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(from, "moved content"));
        QVERIFY(f.addUpdatedRow(from));
        QVERIFY(renameOnDisk(f, from, to));
        const QString remoteFrom = f.remote(from);
        f.requests->hold(remoteFrom);
        auto *event = new PSync::PLocalMoveEvent(f.path(from), f.path(to), false);
        QCOMPARE(event->description(), QStringLiteral("Local Move %1 >> %2").arg(f.path(from), f.path(to)));
        f.queue->addEvent(event);

        QTRY_COMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("mv %1 %2").arg(remoteFrom, f.remote(to))});
        QCOMPARE(f.ignore.busyMoveCount(), 1);
        PSync::PSyncFile pending = f.db.getFileByLocalHash(PSync::syncPathHash(f.path(from)));
        QCOMPARE(pending.state, int(PSync::UploadingFileState));
        QCOMPARE(pending.newPath, f.path(to));
        QVERIFY(event->coversPath(f.path(to)));

        f.requests->release(remoteFrom, accepted);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->succeeded(), accepted);
        if (!accepted) {
            const PSync::PSyncFile kept = f.row(from);
            QCOMPARE(kept.remotePath, remoteFrom);
            QCOMPARE(kept.state, int(PSync::UploadingFileState));
            QCOMPARE(kept.newPath, f.path(to));
            QVERIFY(!f.row(to).isValid());
            return;
        }
        const PSync::PSyncFile record = f.row(to);
        QVERIFY(record.isValid());
        QCOMPARE(record.localPath, f.path(to));
        QCOMPARE(record.remotePath, f.remote(to));
        QCOMPARE(record.relativePath, QLatin1Char('/') + to);
        QCOMPARE(record.state, int(PSync::UpdatedFileState));
        QCOMPARE(record.newPath, QString());
        if (from.compare(to, Qt::CaseInsensitive) != 0)
            QVERIFY(!f.row(from).isValid());
        QCOMPARE(f.uploader->rows().size(), 0);
    }

    // A rename that cannot go as a move of a known file: an unknown source that went is the
    // target's upload; a target with a row of its own stops the move, unless the source went
    // and its row was not up to date (the source row goes, the target is uploaded). Nothing
    // is sent to the request client in any of these.
    void renamesThatCannotGoAsAMove_data()
    {
        QTest::addColumn<int>("sourceRow");
        QTest::addColumn<bool>("targetRow");
        QTest::addColumn<bool>("sourceOnDisk");
        QTest::addColumn<bool>("uploaded");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("logged");
        const int none = PSync::InvalidFileState;
        const int updated = PSync::UpdatedFileState;
        const int uploading = PSync::UploadingFileState;
        QTest::newRow("unknown source, gone") << none << false << false << true << true << "Invalid rename. U. Do upload";
        QTest::newRow("unknown source, still there") << none << false << true << false << false << "No such file for rename";
        QTest::newRow("target known, source there") << updated << true << true << false << false << "dest exists for move";
        QTest::newRow("target known, source gone, up to date") << updated << true << false << false << false
                                                               << "dest exists for move";
        QTest::newRow("target known, source gone, not up to date") << uploading << true << false << true << true
                                                                   << "Invalid rename. D. Do upload";
    }
    void renamesThatCannotGoAsAMove()
    {
        QFETCH(int, sourceRow);
        QFETCH(bool, targetRow);
        QFETCH(bool, sourceOnDisk);
        QFETCH(bool, uploaded);
        QFETCH(bool, succeeds);
        QFETCH(QString, logged);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        QVERIFY(f.write(QStringLiteral("old.txt"), "source"));
        QVERIFY(f.write(QStringLiteral("new.txt"), "target content"));
        if (sourceRow != PSync::InvalidFileState) {
            QVERIFY(f.addUpdatedRow(QStringLiteral("old.txt")));
            PSync::PSyncFile record = f.row(QStringLiteral("old.txt"));
            record.state = sourceRow;
            QVERIFY(f.db.updateFile(record));
        }
        if (targetRow)
            QVERIFY(f.addUpdatedRow(QStringLiteral("new.txt")));
        if (!sourceOnDisk)
            QVERIFY(QFile::remove(f.path(QStringLiteral("old.txt"))));
        if (targetRow)
            QVERIFY(f.write(QStringLiteral("new.txt"), "target content, changed"));

        auto *event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("old.txt")), f.path(QStringLiteral("new.txt")), false);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->succeeded(), succeeds);
        QCOMPARE(f.requests->calls.lines(), QStringList());
        QCOMPARE(f.ignore.busyMoveCount(), 0);
        QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
        if (logged.startsWith(QLatin1String("dest exists")))
            QVERIFY(log.contains(QStringLiteral("dest exists for move %1 >> %2")
                                     .arg(f.path(QStringLiteral("old.txt")), f.path(QStringLiteral("new.txt")))));
        QCOMPARE(f.uploader->rows().size(), uploaded ? 1 : 0);
        if (uploaded) {
            QCOMPARE(f.uploader->rows().first().absolutePath(), f.path(QStringLiteral("new.txt")));
            QCOMPARE(f.row(QStringLiteral("new.txt")).state, int(PSync::UpdatedFileState));
            QCOMPARE(f.row(QStringLiteral("new.txt")).checksum,
                     QString::fromLatin1(eventtest::md5Of(f.path(QStringLiteral("new.txt")))));
            QVERIFY(!f.row(QStringLiteral("old.txt")).isValid());
            QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::UploadedFiles), qint64(1));
        }
        QVERIFY(!event->uploadEvent());
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
    }

    // A known folder's move goes as one folder request; the answer renames it in the folder
    // cache (its rows below included), counts one moved folder, and shared folders below it,
    // or the folder itself when it is shared, follow to the new place. A folder the cache
    // does not know is not moved on the service.
    void folderMovesTakeCacheAndSharesAlong()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("Docs/Team/plan.txt")));
        QVERIFY(f.cache()->getOrCreateFolderId(f.path(QStringLiteral("Docs/Team"))) > 0);
        QVERIFY(f.shares.addShare(PSync::SharedFolder(QStringLiteral("s1"), f.path(QStringLiteral("Docs/Team")),
                                                      f.remote(QStringLiteral("Docs/Team")), QStringLiteral("bob"),
                                                      {QStringLiteral("anna")})));
        QVERIFY(renameOnDisk(f, QStringLiteral("Docs"), QStringLiteral("Papers")));

        auto *event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("Docs")), f.path(QStringLiteral("Papers")), true);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(f.requests->calls.lines(),
                 QStringList{QStringLiteral("mvDir %1 %2").arg(f.remote(QStringLiteral("Docs")), f.remote(QStringLiteral("Papers")))});
        QVERIFY(f.cache()->hasFolder(f.path(QStringLiteral("Papers"))));
        QVERIFY(f.cache()->hasFolder(f.path(QStringLiteral("Papers/Team"))));
        QVERIFY(!f.cache()->hasFolder(f.path(QStringLiteral("Docs"))));
        QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::MovedFolders), qint64(1));
        QVERIFY(f.shares.isSharedPath(f.path(QStringLiteral("Papers/Team"))));
        QVERIFY(!f.shares.isSharedPath(f.path(QStringLiteral("Docs/Team"))));

        // The shared folder itself, renamed.
        QVERIFY(renameOnDisk(f, QStringLiteral("Papers/Team"), QStringLiteral("Crew")));
        event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("Papers/Team")), f.path(QStringLiteral("Crew")), true);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(f.shares.isSharedPath(f.path(QStringLiteral("Crew"))));
        QCOMPARE(f.shares.shareForPath(f.path(QStringLiteral("Crew"))).remotePath, f.remote(QStringLiteral("Crew")));

        // Unknown to the cache.
        QVERIFY(QDir().mkpath(f.path(QStringLiteral("Stray"))));
        event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("Stray")), f.path(QStringLiteral("Gone")), true);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->succeeded());
        QCOMPARE(f.requests->calls.lines().size(), 2);
    }

    // The request client answers every move it was sent: the event takes only its own
    // request's answer, and notes an inner move the service made first. Without a request
    // client nothing is sent and the event fails.
    void onlyItsOwnAnswerCounts()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("a.txt")));
        QVERIFY(f.addUpdatedRow(QStringLiteral("a.txt")));
        QVERIFY(renameOnDisk(f, QStringLiteral("a.txt"), QStringLiteral("b.txt")));
        PSync::PSyncMoveRequest inner;
        inner.remoteFrom = f.remote(QStringLiteral("b.txt"));
        inner.remoteTo = f.remote(QStringLiteral("b (1).txt"));
        f.requests->innerMoveFirst(f.remote(QStringLiteral("a.txt")), inner);
        f.requests->hold(f.remote(QStringLiteral("a.txt")));
        auto *event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("a.txt")), f.path(QStringLiteral("b.txt")), false);
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.requests->calls.lines().size(), 1);
        QTRY_VERIFY(event->hadInnerMove());
        QCOMPARE(f.ignore.busyMoveCount(), 2);

        PSync::PSyncMoveRequest other;
        other.localFrom = f.path(QStringLiteral("c.txt"));
        other.localTo = f.path(QStringLiteral("b.txt"));
        other.remoteFrom = f.remote(QStringLiteral("c.txt"));
        other.remoteTo = f.remote(QStringLiteral("b.txt"));
        f.requests->sendMoved(other, false);
        QVERIFY(!completed.wait(300));
        f.requests->release(f.remote(QStringLiteral("a.txt")), true);
        QVERIFY(completed.wait(2000));
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(f.row(QStringLiteral("b.txt")).state, int(PSync::UpdatedFileState));

        PSync::eventContext()->requests = nullptr;
        QVERIFY(f.write(QStringLiteral("c.txt")));
        QVERIFY(f.addUpdatedRow(QStringLiteral("c.txt")));
        QVERIFY(renameOnDisk(f, QStringLiteral("c.txt"), QStringLiteral("d.txt")));
        event = new PSync::PLocalMoveEvent(f.path(QStringLiteral("c.txt")), f.path(QStringLiteral("d.txt")), false);
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(!event->succeeded());
        QCOMPARE(f.requests->calls.lines().size(), 1);
    }

    // The cover questions on the local paths, as the controller, the download event and
    // the confirm event ask them; a move back to its own path has nothing to send.
    void coverQuestions()
    {
        const QString root = QStringLiteral("/s");
        PSync::PLocalMoveEvent event(root + QStringLiteral("/A"), root + QStringLiteral("/B"), true);
        QVERIFY(event.coversPath(QStringLiteral("/s/b")));
        QVERIFY(event.coversPath(QStringLiteral("/s/B/x.txt")));
        QVERIFY(!event.coversPath(QStringLiteral("/s/Bx")));
        QVERIFY(!event.coversPath(QStringLiteral("/s/A/x.txt")));
        QVERIFY(event.coversMove(QStringLiteral("/s/A/x"), QStringLiteral("/s/B/x")));
        QVERIFY(!event.coversMove(QStringLiteral("/s/A"), QStringLiteral("/s/B")));
        QVERIFY(event.isCoveredByMove(QStringLiteral("/s"), QStringLiteral("/S")));
        QVERIFY(!event.isCoveredByMove(QStringLiteral("/s"), QStringLiteral("/t")));
        QVERIFY(event.isUnderSource({QStringLiteral("/s/A"), QString()}));
        QVERIFY(event.isUnderSource({QStringLiteral("/s/a/x"), QString()}));
        QVERIFY(!event.isUnderSource({QStringLiteral("/s/a"), QString()}));
        QCOMPARE(event.localPaths(), qMakePair(root + QStringLiteral("/A"), root + QStringLiteral("/B")));
        QVERIFY(event.isReady());
        QVERIFY(!PSync::PLocalMoveEvent(root + QStringLiteral("/A"), root + QStringLiteral("/A"), false).isReady());
        QVERIFY(PSync::PLocalMoveEvent(root + QStringLiteral("/a"), root + QStringLiteral("/A"), false).isReady());
    }
};

QTEST_GUILESS_MAIN(LocalMoveEventTest)
#include "localmoveevent.moc"
