// The upload event on a real sync folder and database with a fake uploader on its own
// thread: which files are sent and how their rows look meanwhile, what a completed upload
// records, how failures become blocks (or drop the row of a file that went), which results
// the event takes, files merged while it runs, a file that changes while it is sent and the
// blocked index's retry of it, and the events that end at once.
#include "eventfixture.h"

#include "psyncpathwatcher.h"
#include "puploadevent.h"

#include "log/plog.h"

namespace {

// An upload whose file's row is gone again when it is handed out (its insert "failed").
class RowLostUploadEvent : public PSync::PUploadEvent
{
    Q_OBJECT
public:
    using PSync::PUploadEvent::PUploadEvent;

protected:
    bool prepareFile(const QFileInfo &file) override
    {
        const bool send = PSync::PUploadEvent::prepareFile(file);
        context().db->removeFileByLocalHash(PSync::syncPathHash(file.absoluteFilePath()));
        return send;
    }
};

enum Before { NoRow, UpdatedRow, UpdatedRowFileGrew, DiscoveredRow, UploadingRow, EmptiedFile, RowLost, NoFile };

}

Q_DECLARE_METATYPE(Before)

class UploadEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // What the row says before the upload decides whether the file is sent; a sent file's
    // row is Uploading while the upload runs (new rows with their remote and relative paths
    // and folder), the row's command tells a known file, the remote path is busy for the
    // service's echo, and an emptied file waits for its content.
    void whatIsSentAndHowItsRowLooks_data()
    {
        QTest::addColumn<Before>("before");
        QTest::addColumn<bool>("forced");
        QTest::addColumn<bool>("sent");
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("waitForZeroSize");
        QTest::newRow("no row") << NoRow << false << true << "MOD" << 0;
        QTest::newRow("row lost before hand-out") << RowLost << false << true << "ADD" << 0;
        QTest::newRow("updated, unchanged") << UpdatedRow << false << false << "" << 0;
        QTest::newRow("updated, unchanged, forced") << UpdatedRow << true << true << "MOD" << 0;
        QTest::newRow("updated, file grew") << UpdatedRowFileGrew << false << true << "MOD" << 0;
        QTest::newRow("discovered, unchanged") << DiscoveredRow << false << true << "MOD" << 0;
        QTest::newRow("uploading, unchanged") << UploadingRow << false << true << "MOD" << 0;
        QTest::newRow("file emptied") << EmptiedFile << false << true << "MOD" << 10;
        QTest::newRow("file gone") << NoFile << false << false << "" << 0;
    }
    void whatIsSentAndHowItsRowLooks()
    {
        QFETCH(Before, before);
        QFETCH(bool, forced);
        QFETCH(bool, sent);
        QFETCH(QString, cmd);
        QFETCH(int, waitForZeroSize);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString name = QStringLiteral("sub/a.txt");
        const QString file = f.path(name);
        QVERIFY(f.write(name, "twelve bytes"));
        if (before != NoRow && before != RowLost && before != NoFile) {
            QVERIFY(f.addUpdatedRow(name));
            PSync::PSyncFile record = f.row(name);
            if (before == DiscoveredRow)
                record.state = PSync::DiscoveredFileState;
            if (before == UploadingRow)
                record.state = PSync::UploadingFileState;
            QVERIFY(f.db.updateFile(record));
        }
        if (before == UpdatedRowFileGrew)
            QVERIFY(f.write(name, "twelve bytes and more"));
        if (before == EmptiedFile)
            QVERIFY(f.write(name, ""));
        PSync::PUploadEvent *event = before == RowLost ? new RowLostUploadEvent(QFileInfo(file))
                                                       : new PSync::PUploadEvent(QFileInfo(file));
        if (before == NoFile)
            QVERIFY(QFile::remove(file));
        event->setForced(forced);
        f.uploader->hold(file);
        f.queue->addEvent(event);

        if (sent) {
            QTRY_COMPARE(f.uploader->rows().size(), 1);
            const PNFLq row = f.uploader->rows().first();
            QCOMPARE(row.absolutePath(), file);
            QCOMPARE(row.cmd(), cmd);
            QCOMPARE(row.waitForZeroSize(), waitForZeroSize);
            QVERIFY(row.sync());
            QVERIFY(event->isWorkingPath(file));
            QVERIFY(f.ignore.hasBusyPath(f.remote(name), PSync::BusyRemoteWrite));
            if (before != RowLost) {
                const PSync::PSyncFile record = f.row(name);
                QCOMPARE(record.state, int(PSync::UploadingFileState));
                QCOMPARE(record.remotePath, f.remote(name));
                QCOMPARE(record.relativePath, QStringLiteral("/sub/a.txt"));
                QCOMPARE(record.folderId, f.cache()->parentFolderIdForFile(file));
                QVERIFY(record.folderId != f.cache()->parentFolderIdForFile(f.path(QStringLiteral("top.txt"))));
            }
            f.uploader->release(file);
        }
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->startedFileCount(), sent ? 1 : 0);
        QCOMPARE(event->completedFileCount(), sent ? 1 : 0);
        QVERIFY(event->succeeded());
        QCOMPARE(event->workingPaths(), QStringList());
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
        if (!sent) {
            QCOMPARE(f.uploader->rows().size(), 0);
            QCOMPARE(event->fileCount(), 0);
            QVERIFY(!f.ignore.hasBusyPath(f.remote(name), PSync::BusyRemoteWrite));
            QCOMPARE(f.row(name).isValid(), before != NoFile);
            if (before != NoFile)
                QCOMPARE(f.row(name).state, int(PSync::UpdatedFileState));
        }
    }

    // A completed upload makes the row Updated with the service's MD5, sizes, revision and
    // time; the file is no longer worked on and counts as uploaded.
    void completedUploadRecordsTheRevision()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("a.txt"), "first content"));
        QVERIFY(f.write(QStringLiteral("b.txt"), "second, longer content"));
        auto *event = new PSync::PUploadEvent(QFileInfo(f.path(QStringLiteral("a.txt"))));
        event->mergeFile(QFileInfo(f.path(QStringLiteral("b.txt"))));
        QCOMPARE(event->description(), QStringLiteral("Upload of 2 files"));
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QCOMPARE(completed.count(), 0);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(event->description(), QStringLiteral("Uploaded 2 / 2 files"));

        for (const QString &name : {QStringLiteral("a.txt"), QStringLiteral("b.txt")}) {
            const PSync::PSyncFile record = f.row(name);
            QCOMPARE(record.state, int(PSync::UpdatedFileState));
            QCOMPARE(record.checksum, QString::fromLatin1(eventtest::md5Of(f.path(name))));
            QCOMPARE(record.localSize, QFileInfo(f.path(name)).size());
            QCOMPARE(record.remoteSize, record.localSize);
            QCOMPARE(record.revision, 7);
            QCOMPARE(record.created, qint64(1600000000));
            QCOMPARE(record.modified, QFileInfo(f.path(name)).lastModified().toSecsSinceEpoch());
            QVERIFY(event->isFileDone(f.path(name)));
        }
        QCOMPARE(event->activityEntries().count(PeltoCommon::Owner(), PSync::UploadedFiles), qint64(2));
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
        QVERIFY(!f.queue->pathWatcher()->isWorking(f.path(QStringLiteral("a.txt"))));
    }

    // A failed upload never fails the event: the file becomes a block of the kind its error
    // names, or, when the file went meanwhile, its row goes. An event of the blocked index
    // reports the failure to the index instead of adding a block.
    void failuresBecomeBlocksOrDropTheRow_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("fileGone");
        QTest::addColumn<bool>("fromBlockIndex");
        QTest::addColumn<QString>("block");
        QTest::addColumn<bool>("rowKept");
        QTest::newRow("invalid") << int(Pn::InvalidError) << false << false << "8" << true;
        QTest::newRow("capacity") << int(Pn::CapacityError) << false << false << "4" << true;
        QTest::newRow("other") << int(Pn::OtherError) << false << false << "3" << true;
        QTest::newRow("refused credentials") << int(Pn::AuthError) << false << false << "3" << true;
        QTest::newRow("other, file gone") << int(Pn::OtherError) << true << false << "" << false;
        QTest::newRow("invalid, file gone") << int(Pn::InvalidError) << true << false << "8" << true;
        QTest::newRow("retry fails again") << int(Pn::OtherError) << false << true << "3" << true;
    }
    void failuresBecomeBlocksOrDropTheRow()
    {
        QFETCH(int, error);
        QFETCH(bool, fileGone);
        QFETCH(bool, fromBlockIndex);
        QFETCH(QString, block);
        QFETCH(bool, rowKept);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString file = f.path(QStringLiteral("a.txt"));
        QVERIFY(f.write(QStringLiteral("a.txt")));
        if (fromBlockIndex)
            PSync::BlockIndex::addBlock(PSync::BlockedEntry(PSync::BlockedUploadFile, file));
        PSync::PUploadEvent *event = fromBlockIndex ? new PSync::PUploadEvent(true) : new PSync::PUploadEvent(QFileInfo(file));
        if (fromBlockIndex)
            event->mergeFile(QFileInfo(file));
        f.uploader->hold(file);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.uploader->rows().size(), 1);
        if (fileGone)
            QVERIFY(QFile::remove(file));
        f.uploader->release(file, Pn::UploadError(error));
        QVERIFY(f.waitFinished() == event);

        QVERIFY(event->succeeded());
        QCOMPARE(event->completedFileCount(), 0);
        QCOMPARE(f.blocks(), block.isEmpty() ? QStringList() : QStringList{block + QLatin1Char(' ') + file});
        QCOMPARE(f.row(QStringLiteral("a.txt")).isValid(), rowKept);
        if (rowKept)
            QVERIFY(f.row(QStringLiteral("a.txt")).state != PSync::UpdatedFileState);
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
    }

    // The event takes one answer per row it handed out: results for files it never sent, a
    // second answer, and the uploader's quitting answer are not taken.
    void onlyItsOwnAnswersCount()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString file = f.path(QStringLiteral("a.txt"));
        QVERIFY(f.write(QStringLiteral("a.txt")));
        QVERIFY(f.write(QStringLiteral("other.txt")));
        auto *event = new PSync::PUploadEvent(QFileInfo(file));
        f.uploader->hold(file);
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.uploader->rows().size(), 1);

        PNFLq foreign(QFileInfo(f.path(QStringLiteral("other.txt"))), f.root());
        f.uploader->sendResult(foreign, Pn::NoError);
        f.uploader->release(file, Pn::Quitting);
        QVERIFY(!completed.wait(300));
        QCOMPARE(event->completedFileCount(), 0);
        QVERIFY(!f.row(QStringLiteral("other.txt")).isValid());

        f.uploader->sendResult(f.uploader->rows().first(), Pn::NoError);
        QVERIFY(completed.wait(2000));
        f.uploader->sendResult(f.uploader->rows().first(), Pn::OtherError);
        QTest::qWait(200);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(event->completedFileCount(), 1);
        QCOMPARE(f.blocks(), QStringList());
        QCOMPARE(f.row(QStringLiteral("a.txt")).state, int(PSync::UpdatedFileState));
    }

    // Files merged into a running event go out at once, each once; a done file that changes
    // again is taken back into the table but not sent a second time by this event. The
    // event ends once every file handed out answered.
    void filesMergedWhileItRuns()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString a = f.path(QStringLiteral("a.txt"));
        const QString b = f.path(QStringLiteral("b.txt"));
        QVERIFY(f.write(QStringLiteral("a.txt")));
        QVERIFY(f.write(QStringLiteral("b.txt")));
        auto *event = new PSync::PUploadEvent(QFileInfo(a));
        f.uploader->hold(b);
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.uploader->hold(a);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.uploader->rows().size(), 1);

        QVERIFY(event->mergeFile(QFileInfo(b)));
        QVERIFY(!event->mergeFile(QFileInfo(b)));
        QTRY_COMPARE(f.uploader->rows().size(), 2);
        f.uploader->release(a);
        QTRY_VERIFY(event->isFileDone(a));
        QVERIFY(!completed.count());

        QVERIFY(f.write(QStringLiteral("a.txt"), "changed after its upload"));
        QVERIFY(!event->mergeFile(QFileInfo(a)));
        QVERIFY(event->isFileDone(a));
        f.uploader->release(b);
        QVERIFY(completed.wait(2000));
        QCOMPARE(event->startedFileCount(), 2);
        QCOMPARE(event->completedFileCount(), 2);
        QStringList sent;
        for (const PNFLq &row : f.uploader->rows())
            sent.append(row.absolutePath());
        QCOMPARE(sent, (QStringList{a, b}));
    }

    // A file written to while it is sent ends blocked, not Updated; the blocked index's
    // retry sends it again and the final content is recorded.
    void fileChangedWhileSentIsRetriedByTheBlockedIndex()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString file = f.path(QStringLiteral("log.txt"));
        QVERIFY(f.write(QStringLiteral("log.txt"), "line 1\n"));
        auto *event = new PSync::PUploadEvent(QFileInfo(file));
        f.uploader->hold(file);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.uploader->rows().size(), 1);
        QVERIFY(f.write(QStringLiteral("log.txt"), "line 1\nline 2\n"));
        f.uploader->release(file);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(f.blocks(), QStringList{QStringLiteral("3 ") + file});
        QCOMPARE(f.row(QStringLiteral("log.txt")).state, int(PSync::UploadingFileState));
        QCOMPARE(event->completedFileCount(), 0);

        QSignalSpy retry(PSync::BlockIndex::instance(), &PSync::BlockIndex::TryBlockedUpload);
        f.elapsedMs += 2 * PSync::BlockIndex::kRetrySpacingMs;
        PSync::BlockIndex::instance()->tick();
        QCOMPARE(retry.count(), 1);
        auto *again = retry.first().first().value<PSync::PUploadEvent *>();
        QVERIFY(again && again->isFromBlockIndex());
        f.queue->addEvent(again);
        QVERIFY(f.waitFinished() == again);
        QCOMPARE(f.uploader->rows().size(), 2);
        QCOMPARE(f.uploader->rows().last().size(), qint64(14));
        const PSync::PSyncFile record = f.row(QStringLiteral("log.txt"));
        QCOMPARE(record.state, int(PSync::UpdatedFileState));
        QCOMPARE(record.checksum, QString::fromLatin1(eventtest::md5Of(file)));
        QCOMPARE(f.blocks(), QStringList());
    }

    // Events that have nothing to send end after their start, never inside it: an empty one,
    // one whose files are all in place, and one without an uploader (which fails). A second
    // start does nothing.
    void eventsWithNothingToSendEndAtOnce_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("succeeds");
        QTest::addColumn<QString>("description");
        QTest::newRow("empty") << "empty" << true << "Upload of 0 files";
        QTest::newRow("all in place") << "in place" << true << "Upload of 0 files";
        QTest::newRow("no uploader") << "no uploader" << false << "Uploaded 0 / 0 files - 1 errors";
    }
    void eventsWithNothingToSendEndAtOnce()
    {
        QFETCH(QString, kind);
        QFETCH(bool, succeeds);
        QFETCH(QString, description);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("a.txt")));
        QVERIFY(f.addUpdatedRow(QStringLiteral("a.txt")));
        if (kind == QLatin1String("no uploader"))
            PSync::eventContext()->uploader = nullptr;
        PSync::PUploadEvent *event = kind == QLatin1String("empty")
            ? new PSync::PUploadEvent(false)
            : new PSync::PUploadEvent(QFileInfo(f.path(QStringLiteral("a.txt"))));
        if (kind == QLatin1String("no uploader"))
            QVERIFY(QFile::remove(f.path(QStringLiteral("a.txt"))));
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(event->start());
        QVERIFY(!event->start());
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(2000));
        QTest::qWait(50);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(event->succeeded(), succeeds);
        QCOMPARE(event->description(), description);
        QCOMPARE(f.uploader->rows().size(), 0);
        delete event;
    }

    // After an abort the event ends at once; the answer that still comes is not recorded.
    void abortEndsTheEvent()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString file = f.path(QStringLiteral("a.txt"));
        QVERIFY(f.write(QStringLiteral("a.txt")));
        auto *event = new PSync::PUploadEvent(QFileInfo(file));
        f.uploader->hold(file);
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.uploader->rows().size(), 1);
        QVERIFY(event->abort());
        QVERIFY(f.waitFinished() == event);
        f.uploader->release(file);
        QTest::qWait(200);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(event->completedFileCount(), 0);
        QCOMPARE(f.row(QStringLiteral("a.txt")).state, int(PSync::UploadingFileState));
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
    }

    // The cover questions: the local one ignores letter case (but not a case twin's own
    // file) and wants the size taken; the remote one keeps the case and takes paths below a
    // folder.
    void coverQuestions()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("Docs/Note.txt"), "1234"));
        PSync::PUploadEvent event(QFileInfo(f.path(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(event.coversPath(f.path(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(event.coversPath(f.path(QStringLiteral("docs/note.TXT"))));
        QVERIFY(!event.coversPath(f.path(QStringLiteral("Docs/Note.txt.bak"))));
        // A case twin is a file of its own on this file system, even of the same size.
        QVERIFY(f.write(QStringLiteral("Docs/note.txt"), "abcd"));
        QVERIFY(!event.coversPath(f.path(QStringLiteral("Docs/note.txt"))));
        QVERIFY(event.coversPath(f.path(QStringLiteral("docs/note.TXT"))));
        QVERIFY(event.coversRemotePath(f.remote(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(event.coversRemotePath(f.remote(QStringLiteral("Docs"))));
        QVERIFY(!event.coversRemotePath(f.remote(QStringLiteral("docs"))));
        QVERIFY(!event.coversRemotePath(f.remote(QStringLiteral("Doc"))));
        QVERIFY(f.write(QStringLiteral("Docs/Note.txt"), "123456"));
        QVERIFY(!event.coversPath(f.path(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(event.removeFile(f.path(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(!event.removeFile(f.path(QStringLiteral("Docs/Note.txt"))));
        QVERIFY(!event.coversRemotePath(f.remote(QStringLiteral("Docs"))));
    }
};

QTEST_GUILESS_MAIN(UploadEventTest)
#include "uploadevent.moc"
