// The download event on a real sync folder and database with a fake download queue on its
// own thread: how each item is decided against its row (in place, re-fetched, copied,
// downloaded), which reports it takes, what each download error leaves behind, targets that
// moved while they were fetched (inner moves, the rename hint, the follow-up event), and the
// items it refuses because they would lead out of the sync folder.
#include "eventfixture.h"

#include "pdownloadevent.h"
#include "plocalmoveevent.h"

#include "pnotification.h"

#include "log/plog.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QSemaphore>

namespace {

const QByteArray kRemoteContent = "remote content";

QString md5Text(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// A notification of a new or changed file on the service, at a uuid of the given time.
PNote::PNotification uploaded(const QString &remotePath, quint64 time = 1000, const QByteArray &content = kRemoteContent,
                              qint64 modified = 1600000000, const QString &actor = eventtest::kUser)
{
    const PeltoCommon::PUuid uuid(eventtest::uuidAt(time).toString(QUuid::WithoutBraces));
    PNote::PNotification notification(PNote::PathEvent, PNote::Uploaded, uuid, eventtest::kUser, actor, remotePath,
                                      QString());
    notification.setChecksum(md5Text(content));
    notification.setSize(content.size());
    notification.setModified(modified);
    notification.setCreated(modified);
    notification.setRevision(2);
    return notification;
}

QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
}

qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

// Keeps every thread of the global pool busy until released: copies wait their turn.
class PoolHold
{
public:
    PoolHold()
    {
        m_threads = QThreadPool::globalInstance()->maxThreadCount();
        for (int i = 0; i < m_threads; ++i)
            m_running << QtConcurrent::run([this] {
                m_started.release();
                m_gate.acquire();
            });
        m_started.acquire(m_threads);
    }
    ~PoolHold() { release(); }
    void release()
    {
        m_gate.release(m_threads - m_released);
        m_released = m_threads;
        for (QFuture<void> &running : m_running)
            running.waitForFinished();
    }

private:
    int m_threads = 0;
    int m_released = 0;
    QSemaphore m_started;
    QSemaphore m_gate;
    QList<QFuture<void>> m_running;
};

}

class DownloadEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // Each item against its row. In place (row Updated, same checksum, size and time): not
    // counted and not fetched. Another time only: counted done, not fetched, the row takes
    // the file's time. A row otherwise: re-fetched with the old content's path busy (kind 1).
    // No row and the content up to date elsewhere: copied (row Copying meanwhile). No row:
    // downloaded (row Downloading meanwhile). The download queue hears one commit for the
    // fetched cases and nothing for the others.
    void decisions_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("done");
        QTest::addColumn<bool>("fetched");
        QTest::addColumn<int>("stateMeanwhile");
        QTest::newRow("in place") << "in place" << 0 << 0 << false << -1;
        QTest::newRow("other time only") << "other time" << 1 << 1 << false << -1;
        QTest::newRow("re-fetch") << "changed" << 1 << 1 << true << int(PSync::UpdatedFileState);
        QTest::newRow("copy") << "copy" << 1 << 1 << false << int(PSync::CopyingFileState);
        QTest::newRow("new download") << "new" << 1 << 1 << true << int(PSync::DownloadingFileState);
    }
    void decisions()
    {
        QFETCH(QString, kind);
        QFETCH(int, total);
        QFETCH(int, done);
        QFETCH(bool, fetched);
        QFETCH(int, stateMeanwhile);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString name = QStringLiteral("docs/f.txt");
        qint64 modified = 1600000000;
        if (kind == QLatin1String("in place") || kind == QLatin1String("other time")) {
            QVERIFY(f.write(name, kRemoteContent));
            QVERIFY(f.addUpdatedRow(name));
            modified = f.row(name).modified + (kind == QLatin1String("other time") ? 3600 : 0);
        } else if (kind == QLatin1String("changed")) {
            QVERIFY(f.write(name, "old content"));
            QVERIFY(f.addUpdatedRow(name));
        } else if (kind == QLatin1String("copy")) {
            QVERIFY(f.write(QStringLiteral("elsewhere/same.txt"), kRemoteContent));
            QVERIFY(f.addUpdatedRow(QStringLiteral("elsewhere/same.txt")));
        }
        std::unique_ptr<PoolHold> pool;
        if (kind == QLatin1String("copy"))
            pool = std::make_unique<PoolHold>();
        if (fetched)
            f.downloads->hold(f.remote(name));

        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(name), 1000, kRemoteContent, modified));
        QCOMPARE(event->itemCount(), 1);
        f.queue->addEvent(event);
        if (stateMeanwhile >= 0) {
            QTRY_COMPARE(f.row(name).state, stateMeanwhile);
            if (kind == QLatin1String("changed"))
                QTRY_VERIFY(f.ignore.hasBusyPath(f.path(name), PSync::BusyLocalDelete));
            if (fetched)
                QTRY_COMPARE(f.downloads->calls.lines().size(), 2);
            pool.reset();
            f.downloads->release(f.remote(name));
        }
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(event->total(), total);
        QCOMPARE(event->doneCount(), done);
        QCOMPARE(f.downloads->calls.lines(), fetched ? (QStringList{QStringLiteral("add ") + f.remote(name),
                                                                    QStringLiteral("commit ") + f.root()})
                                                     : QStringList());
        QCOMPARE(contentOf(f.path(name)), kRemoteContent);
        const PSync::PSyncFile row = f.row(name);
        QCOMPARE(row.state, int(PSync::UpdatedFileState));
        QCOMPARE(row.checksum, md5Text(kRemoteContent));
        QCOMPARE(row.modified, mtimeOf(f.path(name)));
        QVERIFY(!QFileInfo::exists(PDownload::downloadTempPath(f.path(name))));
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
    }

    // Only a row Updated whose file exists makes another modified time "in place": a row a
    // fetch left behind (Downloading) is fetched again.
    void rowOfAnUnfinishedFetchIsFetchedAgain()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("f.txt"), kRemoteContent));
        QVERIFY(f.addUpdatedRow(QStringLiteral("f.txt")));
        PSync::PSyncFile row = f.row(QStringLiteral("f.txt"));
        row.state = PSync::DownloadingFileState;
        QVERIFY(f.db.updateFile(row));
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(QStringLiteral("f.txt")), 1000, kRemoteContent, row.modified + 60));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(f.downloads->calls.lines().size(), 2);
    }

    // An event without items ends at once without asking the download queue anything; two
    // notifications for one (remote, local) pair make one item, and the second one's uuid
    // is not taken, newer as it is; a new pair's newer uuid is.
    void itemsAndUuids()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        auto *empty = new PSync::PDownloadEvent();
        f.queue->addEvent(empty);
        QVERIFY(f.waitFinished() == empty);
        QVERIFY(empty->succeeded());
        QVERIFY(f.downloads->calls.lines().isEmpty());

        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(QStringLiteral("a.txt")), 2000));
        event->addNotification(uploaded(f.remote(QStringLiteral("a.txt")), 3000));
        QCOMPARE(event->itemCount(), 1);
        QCOMPARE(event->uuid(), eventtest::uuidAt(2000));
        event->addNotification(uploaded(f.remote(QStringLiteral("b.txt")), 4000));
        event->addNotification(uploaded(f.remote(QStringLiteral("c.txt")), 1000));
        QCOMPARE(event->itemCount(), 3);
        QCOMPARE(event->uuid(), eventtest::uuidAt(4000));
        QCOMPARE(event->description(), QStringLiteral("Download - 0 / 3 files downloaded"));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->doneCount(), 3);
        QCOMPARE(f.downloads->calls.lines().filter(QStringLiteral("commit")).size(), 1);
    }

    // The queue announces every item it completes or fails: only this event's queue id and
    // sync downloads count. A user's restore of the same file, or another event's item,
    // leave it waiting.
    void onlyItsOwnReportsCount()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString remote = f.remote(QStringLiteral("f.txt"));
        f.downloads->hold(remote);
        auto *event = new PSync::PDownloadEvent(uploaded(remote));
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.downloads->staged().size(), 1);
        PDLq user = f.downloads->staged().first();
        user.setType(PDownload::UserDownload);
        user.setStatus(PDownload::StatusVerified);
        PDLq other = f.downloads->staged().first();
        other.setQueueId(QUuid::createUuid().toString());
        other.setStatus(PDownload::StatusVerified);
        f.downloads->report(user);
        f.downloads->report(other);
        f.downloads->report(other, PDownload::TimeoutError);
        QTest::qWait(50);
        QCOMPARE(completed.count(), 0);
        QCOMPARE(event->doneCount(), 0);
        QVERIFY(f.blocks().isEmpty());
        f.downloads->release(remote);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(event->doneCount(), 1);
        QCOMPARE(completed.count(), 1);
    }

    // A failed item never fails the event. Error 19 (the engine kept the user's version
    // beside the new one) counts done; 23 blocks the local path (kind 7); a file missing on
    // the service (12, 15) blocks the remote path as kind 5, any other error as kind 6; the
    // blocked path is busy for a local write and its row Blocked. An item below a shared folder
    // left meanwhile only leaves the count.
    void downloadErrors_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("dropped");
        QTest::addColumn<int>("done");
        QTest::addColumn<QString>("block");
        QTest::addColumn<int>("state");
        const int downloading = PSync::DownloadingFileState;
        const int blocked = PSync::BlockedFileState;
        QTest::newRow("19 local version changed") << 19 << false << 1 << "" << -1;
        QTest::newRow("23 root disappeared") << 23 << false << 0 << "7 local" << blocked;
        QTest::newRow("12 not on the server") << 12 << false << 0 << "5 remote" << blocked;
        QTest::newRow("15 no physical file") << 15 << false << 0 << "5 remote" << blocked;
        QTest::newRow("6 time-out") << 6 << false << 0 << "6 remote" << blocked;
        QTest::newRow("below a left share") << 6 << true << 0 << "" << downloading;
    }
    void downloadErrors()
    {
        QFETCH(int, error);
        QFETCH(bool, dropped);
        QFETCH(int, done);
        QFETCH(QString, block);
        QFETCH(int, state);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString name = QStringLiteral("Team/f.txt");
        f.downloads->fail(f.remote(name), PDownload::DownloadError(error));
        f.downloads->hold(f.remote(name));
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(name)));
        f.queue->addEvent(event);
        QTRY_COMPARE(f.downloads->staged().size(), 1);
        if (dropped)
            QVERIFY(event->dropItemsBelow(f.path(QStringLiteral("Team"))));
        f.downloads->release(f.remote(name));
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(event->doneCount(), done);
        QCOMPARE(event->total(), done);
        QStringList blocks;
        if (!block.isEmpty())
            blocks << block.section(QLatin1Char(' '), 0, 0) + QLatin1Char(' ')
                    + (block.endsWith(QLatin1String("local")) ? f.path(name) : f.remote(name));
        QCOMPARE(f.blocks(), blocks);
        if (state >= 0)
            QCOMPARE(f.row(name).state, state);
        QCOMPARE(f.ignore.hasBusyPath(f.path(name), PSync::BusyLocalWrite), !block.isEmpty());
        QCOMPARE(eventtest::busyCountSum(f.cache()), 0);
    }

    // A folder above the targets was renamed while they were fetched (error 24 with the new
    // place): the move root becomes one inner move, a second report under it adds none, and
    // the controller's rename hint for the same rename is a duplicate that is dropped. The
    // move carries the rows over, and a follow-up event fetches the items under the new
    // paths, each once.
    void targetsMovedDuringTheirDownload()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        const QStringList names{QStringLiteral("d/sub/a.txt"), QStringLiteral("d/sub/b.txt")};
        for (const QString &name : names) {
            f.downloads->fail(f.remote(name), PDownload::FileHasMovedAfterDownloadError,
                              f.path(QStringLiteral("e") + name.mid(1)));
            f.downloads->hold(f.remote(name));
        }
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(names.at(0))));
        event->addNotification(uploaded(f.remote(names.at(1)), 2000));
        f.queue->addEvent(event);
        QTRY_COMPARE(f.downloads->staged().size(), 2);
        QVERIFY(QDir().rename(f.path(QStringLiteral("d")), f.path(QStringLiteral("e"))));
        f.downloads->release(f.remote(names.at(0)));
        QTRY_COMPARE(event->innerMoves().size(), 1);
        QCOMPARE(event->innerMoves().first()->localPaths(), qMakePair(f.path(QStringLiteral("d")), f.path(QStringLiteral("e"))));
        QVERIFY(log.contains(QStringLiteral("Found move root %1 >> %2").arg(f.path("d"), f.path("e"))));
        // Not a hint: the target is missing, or the source is still there.
        QVERIFY(!event->takeRenameHint(f.path(QStringLiteral("d")), f.path(QStringLiteral("x"))));
        QVERIFY(!event->takeRenameHint(f.path(QStringLiteral("e")), f.path(QStringLiteral("e"))));
        QVERIFY(event->takeRenameHint(f.path(QStringLiteral("d")), f.path(QStringLiteral("e"))));
        QCOMPARE(event->innerMoves().size(), 2);
        f.downloads->release(f.remote(names.at(1)));

        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QVERIFY(log.contains(QStringLiteral("Duplicate inner move From: %1 To: %2").arg(f.path("d"), f.path("e"))));
        QCOMPARE(f.requests->calls.lines(), QStringList{QStringLiteral("mvDir %1 %2").arg(f.remote("d"), f.remote("e"))});
        QStringList fetched;
        for (const PDLq &item : f.downloads->staged())
            fetched << item.localPath();
        QCOMPARE(fetched, (QStringList{f.path(names.at(0)), f.path(names.at(1)), f.path(QStringLiteral("e/sub/a.txt")),
                                       f.path(QStringLiteral("e/sub/b.txt"))}));
        for (const QString &name : names) {
            const QString moved = QStringLiteral("e") + name.mid(1);
            QCOMPARE(contentOf(f.path(moved)), kRemoteContent);
            QCOMPARE(f.row(moved).state, int(PSync::UpdatedFileState));
            QCOMPARE(f.row(moved).remotePath, f.remote(moved));
            QVERIFY(!f.row(name).isValid());
        }
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("d"))));
        QVERIFY(f.blocks().isEmpty());
    }

    // A target whose folder went (error 22) waits for the rename hint that explains it: a
    // hint in time fetches it at its new place; without one the wait ends and the event
    // completes with the item left out.
    void renameHintWait_data()
    {
        QTest::addColumn<bool>("hinted");
        QTest::newRow("hint in time") << true;
        QTest::newRow("wait expires") << false;
    }
    void renameHintWait()
    {
        QFETCH(bool, hinted);
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        const QString name = QStringLiteral("d/f.txt");
        f.downloads->fail(f.remote(name), PDownload::LocalFolderGoneError);
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(name)));
        QCOMPARE(PSync::PDownloadEvent::kRenameHintMs, 5000);
        event->setRenameHintInterval(hinted ? 60000 : 30);
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(QDir().rename(f.path(QStringLiteral("d")), f.path(QStringLiteral("moved"))));
        f.queue->addEvent(event);
        QTRY_VERIFY(event->isWaitingForRenameHint() || completed.count() == 1);
        if (hinted) {
            QVERIFY(event->takeRenameHint(f.path(QStringLiteral("d")), f.path(QStringLiteral("moved"))));
            QVERIFY(!event->isWaitingForRenameHint());
        }
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(contentOf(f.path(QStringLiteral("moved/f.txt"))),
                 hinted ? kRemoteContent : QByteArray("<none>"));
        QCOMPARE(f.downloads->staged().size(), hinted ? 2 : 1);
    }

    // A copy whose source no longer holds the recorded content fails its verification: the
    // half-made copy goes, and the item is downloaded instead.
    void copyThatFailsVerificationIsDownloaded()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("same.txt"), kRemoteContent));
        QVERIFY(f.addUpdatedRow(QStringLiteral("same.txt")));
        QVERIFY(f.write(QStringLiteral("same.txt"), "REMOTE CONTENT"));
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(QStringLiteral("new.txt"))));
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QVERIFY(event->succeeded());
        QCOMPARE(event->doneCount(), 1);
        QCOMPARE(f.downloads->calls.lines(),
                 (QStringList{QStringLiteral("add ") + f.remote(QStringLiteral("new.txt")), QStringLiteral("commit ") + f.root()}));
        QCOMPARE(contentOf(f.path(QStringLiteral("new.txt"))), kRemoteContent);
        QVERIFY(!QFileInfo::exists(PDownload::downloadTempPath(f.path(QStringLiteral("new.txt")))));
    }

    // Aborted while a copy runs: the copy still ends, and then the event completes without
    // success; nothing more is fetched.
    void abortWaitsForTheRunningCopy()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        QVERIFY(f.write(QStringLiteral("same.txt"), kRemoteContent));
        QVERIFY(f.addUpdatedRow(QStringLiteral("same.txt")));
        auto pool = std::make_unique<PoolHold>();
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(QStringLiteral("copy.txt"))));
        event->addNotification(uploaded(f.remote(QStringLiteral("other.txt")), 2000, "other"));
        QSignalSpy completed(event, &PSync::PAbstractEvent::eventCompleted);
        f.queue->addEvent(event);
        QTRY_COMPARE(f.row(QStringLiteral("copy.txt")).state, int(PSync::CopyingFileState));
        QVERIFY(event->abort());
        QTest::qWait(30);
        QCOMPARE(completed.count(), 0);
        pool.reset();
        QTRY_COMPARE(completed.count(), 1);
        QVERIFY(!event->succeeded());
        // The waiting download was staged, never committed; the drop is queued to the queue.
        QTRY_COMPARE(f.downloads->calls.lines(),
                     (QStringList{QStringLiteral("add ") + f.remote(QStringLiteral("other.txt")), QStringLiteral("drop")}));
    }

    // Items whose remote paths would lead out of the sync folder write nothing anywhere: one
    // log line each, the others proceed.
    void itemsOutsideTheSyncFolderAreRefused()
    {
        eventtest::Fixture f;
        QVERIFY(f.setUp());
        plog::Capture log;
        const QStringList refused{QStringLiteral("/anna/Pelto/Sync/../../.bashrc"), QStringLiteral("/anna/Pelto/Syncx/a"),
                                  QStringLiteral("/anna/Pelto/Sync/a\\b"), QStringLiteral("/anna/Pelto/Sync/a//b")};
        auto *event = new PSync::PDownloadEvent(uploaded(f.remote(QStringLiteral("good.txt"))));
        for (const QString &remote : refused)
            event->addNotification(uploaded(remote, 2000));
        QCOMPARE(event->itemCount(), 1);
        QCOMPARE(log.lines().filter(QStringLiteral("Refused download outside the sync folder")).size(), refused.size());
        f.queue->addEvent(event);
        QVERIFY(f.waitFinished() == event);
        QCOMPARE(contentOf(f.path(QStringLiteral("good.txt"))), kRemoteContent);
        QCOMPARE(f.downloads->staged().size(), 1);
        QVERIFY(!QFileInfo::exists(f.dir.path() + QStringLiteral("/.bashrc")));
        QVERIFY(!QFileInfo::exists(f.dir.path() + QStringLiteral("/Sync Rootx")));
        QVERIFY(!QFileInfo::exists(f.path(QStringLiteral("a"))));
    }
};

QTEST_GUILESS_MAIN(DownloadEventTest)
#include "downloadevent.moc"
