// The queues where the uploader and the downloader park what the service refused until new
// credentials arrive: first in, first out, and nothing parked is left behind.
#include "autherrorqueue.h"
#include "dauthreqqueue.h"
#include "pdlq.h"
#include "uploadinstance.h"

#include "pnflq.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <vector>

using PDownload::DAuthReqQueue;
using PUpload::AuthErrorQueue;
using PUpload::UploadInstance;

namespace {

// A sync row for a file that need not exist.
PNFLq row(const QString &folder, const QString &name)
{
    return PNFLq(QFileInfo(folder + QLatin1Char('/') + name));
}

// Only the arguments passed here vary between records. The local path does not enter the key,
// which is how two downloads to different places can share one.
PDLq download(const QString &remotePath, const QString &name, int revision, const QString &localPath)
{
    PDLq record(PDownload::UserDownload, name, QStringLiteral("queue"), 0);
    record.setRemotePath(remotePath);
    record.setLocalPath(localPath);
    record.setRevision(revision);
    return record;
}

}

// An upload is parked as a pointer to the caller's object and comes back as that same pointer, so
// the tests compare addresses. A download is parked and returned as a PDLq record, so the tests
// tell records with equal keys apart by their local path.
class ParkedRequestsTest : public QObject
{
    Q_OBJECT

private slots:
    void emptyQueues();
    void uploadsLeaveInArrivalOrder();
    void uploadsOfOnePathAreAllDrained();
    void anUploadParkedTwiceKeepsItsPlace();
    void downloadsOfOneKeyAreAllDrained();
    void downloadKey_data();
    void downloadKey();
    void downloadModifiedTime_data();
    void downloadModifiedTime();
};

void ParkedRequestsTest::emptyQueues()
{
    AuthErrorQueue uploads;
    QVERIFY(!uploads.hasPending());
    // Taking from an empty queue is allowed. Uploads answer with a null pointer, downloads with a
    // record that is not valid and has an empty key.
    QCOMPARE(uploads.dequeue(), nullptr);
    DAuthReqQueue downloads;
    QVERIFY(!downloads.hasPending());
    const PDLq empty = downloads.dequeue();
    QVERIFY(!empty.isValid());
    QVERIFY(empty.key().isEmpty());
}

void ParkedRequestsTest::uploadsLeaveInArrivalOrder()
{
    AuthErrorQueue queue;
    UploadInstance a(row(QStringLiteral("/home/u/Docs"), QStringLiteral("a.txt")));
    UploadInstance b(row(QStringLiteral("/home/u/Docs"), QStringLiteral("b.txt")));
    // The spy has to exist before enqueue(), because the progress report is sent during that call.
    QSignalSpy reported(&a, &UploadInstance::updateProgress);

    queue.enqueue(&a, PUpload::AuthError);
    queue.enqueue(&b, PUpload::AccountLocked);
    // Parking tells the upload table what the upload is waiting for.
    QCOMPARE(a.action(), PUpload::AuthError);
    QCOMPARE(b.action(), PUpload::AccountLocked);
    // The spy watches a alone, so parking b adds nothing: one parking gives one report, carrying
    // the row first and the action second.
    QCOMPARE(reported.count(), 1);
    QCOMPARE(reported.at(0).at(1).value<PUpload::UploadFileAction>(), PUpload::AuthError);
    QCOMPARE(reported.at(0).at(0).value<PNFLq>().absolutePath(), QStringLiteral("/home/u/Docs/a.txt"));
    QCOMPARE(queue.parkedFor(QStringLiteral("/home/u/Docs/a.txt")), &a);

    QVERIFY(queue.hasPending());
    QCOMPARE(queue.dequeue(), &a);
    // Leaving the queue also removes the upload from the lookup by path, even while b is still
    // parked.
    QCOMPARE(queue.parkedFor(QStringLiteral("/home/u/Docs/a.txt")), nullptr);
    QCOMPARE(queue.dequeue(), &b);
    QVERIFY(!queue.hasPending());
    QCOMPARE(queue.dequeue(), nullptr);
}

// An index by path alone would say "nothing pending" once the first of two uploads of one
// path left, stranding the second in the list.
void ParkedRequestsTest::uploadsOfOnePathAreAllDrained()
{
    AuthErrorQueue queue;
    // The uploads are held through pointers because a QObject can't be copied or moved into the
    // vector. This also keeps their addresses fixed while the vector grows.
    std::vector<std::unique_ptr<UploadInstance>> uploads;
    for (const char *name : {"same.txt", "other.txt", "same.txt"})
        uploads.push_back(std::make_unique<UploadInstance>(row(QStringLiteral("/data"), QLatin1String(name))));
    for (const auto &upload : uploads)
        queue.enqueue(upload.get(), PUpload::AuthError);
    // Uploads 0 and 2 have the same path; the lookup answers with the one parked last.
    QCOMPARE(queue.parkedFor(QStringLiteral("/data/same.txt")), uploads[2].get());

    QList<UploadInstance *> drained;
    while (queue.hasPending())
        drained << queue.dequeue();
    // The order is checked by address, since the path can't tell the first upload from the third.
    QCOMPARE(drained, (QList<UploadInstance *>{uploads[0].get(), uploads[1].get(), uploads[2].get()}));
    // The lookup by path becomes empty once the last upload of that path has left.
    QCOMPARE(queue.parkedFor(QStringLiteral("/data/same.txt")), nullptr);
    QCOMPARE(queue.count(), 0);
}

void ParkedRequestsTest::anUploadParkedTwiceKeepsItsPlace()
{
    AuthErrorQueue queue;
    UploadInstance a(row(QStringLiteral("/d"), QStringLiteral("a")));
    UploadInstance b(row(QStringLiteral("/d"), QStringLiteral("b")));
    queue.enqueue(&a, PUpload::AuthError);
    queue.enqueue(&b, PUpload::AuthError);
    // Parking an upload that is already waiting replaces its action but adds no second entry: the
    // count stays 2 and a still leaves before b.
    queue.enqueue(&a, PUpload::AccountLocked);
    QCOMPARE(a.action(), PUpload::AccountLocked);
    QCOMPARE(queue.count(), 2);
    QCOMPARE(queue.dequeue(), &a);
    QCOMPARE(queue.dequeue(), &b);
    QVERIFY(!queue.hasPending());
    // Parked again after it left: a new place at the end.
    queue.enqueue(&b, PUpload::AuthError);
    // The earlier membership is forgotten after dequeue(), so b, parked first this time, now comes
    // out ahead of a.
    queue.enqueue(&a, PUpload::AuthError);
    QCOMPARE(queue.dequeue(), &b);
    QCOMPARE(queue.dequeue(), &a);
}

// The same file and revision restored to one place and synced to another share a key; both
// come back.
void ParkedRequestsTest::downloadsOfOneKeyAreAllDrained()
{
    DAuthReqQueue queue;
    const PDLq restore = download(QStringLiteral("/anna/PC/Docs/a.txt"), QStringLiteral("a.txt"), 3,
                                  QStringLiteral("/restore/a.txt"));
    // This record goes between the two that share a key, so a queue that grouped records by key
    // would give them back in the wrong order.
    const PDLq other = download(QStringLiteral("/anna/PC/Docs/b.txt"), QStringLiteral("b.txt"), 1,
                                QStringLiteral("/restore/b.txt"));
    const PDLq sync = download(QStringLiteral("/anna/PC/Docs/a.txt"), QStringLiteral("a.txt"), 3,
                               QStringLiteral("/sync/a.txt"));
    // The rest of the test depends on this: the keys are equal although the local paths differ.
    QCOMPARE(restore.key(), sync.key());
    queue.enqueue(restore);
    queue.enqueue(other);
    queue.enqueue(sync);
    // As with uploads, the lookup returns the later of two entries with one key, here the sync and
    // not the restore.
    QCOMPARE(queue.parkedFor(restore.key()).localPath(), QStringLiteral("/sync/a.txt"));

    QStringList drained;
    while (queue.hasPending())
        drained << queue.dequeue().localPath();
    QCOMPARE(drained, (QStringList{"/restore/a.txt", "/restore/b.txt", "/sync/a.txt"}));
    // A lookup that finds nothing gives a record that is not valid, the same answer as dequeue()
    // on an empty queue.
    QVERIFY(!queue.parkedFor(restore.key()).isValid());
}

void ParkedRequestsTest::downloadKey_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("revision");
    // The name is appended although the remote path already ends in it, so this row hashes
    // "/anna/PC/Docs/a.txt/a.txt3".
    QTest::newRow("plain") << "/anna/PC/Docs/a.txt" << "a.txt" << 3;
    // A revision of -1 goes into the text with its sign, giving "...a.txt-1", and the next
    // revision tried is 0.
    QTest::newRow("current revision") << "/anna/PC/Docs/a.txt" << "a.txt" << -1;
}

void ParkedRequestsTest::downloadKey()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, name);
    QFETCH(int, revision);
    const PDLq record = download(remotePath, name, revision, QString());
    // The expected key is built here from its parts: path, slash, name and the decimal revision in
    // Latin-1, then the MD5 digest in lower-case hex. A change to any of these steps in key()
    // fails the test.
    const QByteArray text = (remotePath + QLatin1Char('/') + name).toLatin1() + QByteArray::number(revision);
    QCOMPARE(record.key(), QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex()));
    QVERIFY(record.isValid());
    // A new record starts in this status without anyone setting it.
    QCOMPARE(record.status(), int(PDownload::StatusParsed));
    PDLq next = record;
    // The revision is part of the key, so going from 3 to 4 must give another one.
    next.setRevision(revision + 1);
    QVERIFY(next.key() != record.key());
}

void ParkedRequestsTest::downloadModifiedTime_data()
{
    QTest::addColumn<qint64>("value");
    QTest::addColumn<qint64>("stored");
    QTest::newRow("ordinary") << qint64(1403031352) << qint64(1403031352);
    // For a value the record refuses, the stored column holds 77, the time set beforehand; a
    // refused value leaves the old one in place.
    QTest::newRow("zero") << qint64(0) << qint64(77);
    QTest::newRow("negative") << qint64(-5) << qint64(77);
    QTest::newRow("unreadable") << qint64(4294967295LL) << qint64(77);
    // 4294967294 is 2^32 - 2, the value just below the refused one. It has to be stored unchanged,
    // so the limit excludes a single value and the type must be wide enough to hold it.
    QTest::newRow("largest") << qint64(4294967294LL) << qint64(4294967294LL);
}

void ParkedRequestsTest::downloadModifiedTime()
{
    QFETCH(qint64, value);
    PDLq record(PDownload::SyncDownload, QStringLiteral("n"), QString(), 0);
    // Setting 77 first makes a refusal visible: the row with -5 must still read 77, which a record
    // that fell back to 0 would not give.
    record.setModified(77);
    record.setModified(value);
    QTEST(record.modified(), "stored");
}

QTEST_GUILESS_MAIN(ParkedRequestsTest)
#include "parkedrequests.moc"
