// The download record as the queue, its databases and the downloader read and write it.
#include "downloadtypes.h"
#include "pdlq.h"
#include "sqlrow.h"
#include "testtmp.h"

#include <QDateTime>
#include <QFile>
#include <QProcess>
#include <QSqlField>
#include <QSqlRecord>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <utime.h>

namespace {

// The independent digest: md5sum over the bytes a shell's printf writes.
QString md5sumOf(const QByteArray &bytes)
{
    // Reads stdin, since no file argument is given. An md5sum that is missing or takes over ten
    // seconds gives an empty string, which the caller's check for 32 characters turns into a
    // failure.
    QProcess md5sum;
    md5sum.start(QStringLiteral("md5sum"), QStringList());
    md5sum.write(bytes);
    // md5sum prints its digest only at end of input, so without this close the wait below would
    // run into its limit.
    md5sum.closeWriteChannel();
    if (!md5sum.waitForFinished(10000))
        return QString();
    // The output is the digest, two blanks and a dash for stdin. The first 32 characters are the
    // hexadecimal digest alone.
    return QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
}

// Goes through setRevision because a record built by this constructor has no key until its
// revision is set. The tests compare the resulting keys.
PDLq remoteFile(const QString &remotePath, int revision)
{
    PDLq record(PDownload::SyncDownload, remotePath, QString(), QString(), QString(), 0, 0, 0, 0);
    record.setRevision(revision);
    return record;
}

QSqlRecord row(const QList<QPair<QString, QVariant>> &columns)
{
    return sqlRow(columns);
}

// Sets the access and modified times to whole seconds. The file must exist, otherwise utime fails
// and the result is false.
bool setModifiedTime(const QString &path, qint64 secs)
{
    struct utimbuf times;
    times.actime = time_t(secs);
    times.modtime = time_t(secs);
    return ::utime(QFile::encodeName(path).constData(), &times) == 0;
}

}

// QtTest pairs a slot with the table of the same name plus "_data", so renaming one without the
// other cuts the test off from its rows. The tests share no state, and just the last one needs a
// file on disk.
class DownloadRecordTest : public QObject
{
    Q_OBJECT

private slots:
    void nameIsTheLastNonEmptySection_data();
    void nameIsTheLastNonEmptySection();
    void modifiedTimeKeepsOnlyStorableValues_data();
    void modifiedTimeKeepsOnlyStorableValues();
    void keyIsTheDigestOfPathNameAndRevision_data();
    void keyIsTheDigestOfPathNameAndRevision();
    void keyNamesPathAndRevisionOnly();
    void namesAndTextsReadBackExactly();
    void rowAppliesOnlyTheColumnsItHas();
    void pathPrefixRewritesOnlyAtOrBelowTheOldFolder_data();
    void pathPrefixRewritesOnlyAtOrBelowTheOldFolder();
    void localChangeIsToldOnlyForACapturedFileThatStillExists();
};

void DownloadRecordTest::nameIsTheLastNonEmptySection_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("name");
    QTest::newRow("file") << "/u/PC/Docs/a.txt" << "a.txt";
    // A split at the slashes leaves an empty last section here, so the name has to come from the
    // section before it.
    QTest::newRow("trailing slash") << "/u/PC/Docs/" << "Docs";
    QTest::newRow("no slash") << "a.txt" << "a.txt";
    QTest::newRow("empty") << "" << "";
}

void DownloadRecordTest::nameIsTheLastNonEmptySection()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, name);
    QCOMPARE(remoteFile(remotePath, 1).name(), name);
    // A record read from a database row must derive the same name as one built in code, even when
    // the path is the only column present.
    QCOMPARE(PDLq(row({{QStringLiteral("pnc_remotepath"), remotePath}})).name(), name);
}

void DownloadRecordTest::modifiedTimeKeepsOnlyStorableValues_data()
{
    QTest::addColumn<qint64>("secs");
    QTest::addColumn<qint64>("stored");
    // The first three rows expect 77, the value stored beforehand, because a refused time leaves
    // the old one in place. 4294967295 is 2^32 - 1, and the last row shows that one less is
    // accepted.
    QTest::newRow("zero") << qint64(0) << qint64(77);
    QTest::newRow("negative") << qint64(-5) << qint64(77);
    QTest::newRow("unreadable") << qint64(4294967295LL) << qint64(77);
    QTest::newRow("one") << qint64(1) << qint64(1);
    QTest::newRow("last storable") << qint64(4294967294LL) << qint64(4294967294LL);
}

void DownloadRecordTest::modifiedTimeKeepsOnlyStorableValues()
{
    QFETCH(qint64, secs);
    QFETCH(qint64, stored);
    PDLq record(PDownload::UserDownload, QStringLiteral("a"), QStringLiteral("q"), 0);
    // Starts from a value other than zero, so that a refused time can be told from one that was
    // stored as 0 or reset.
    record.setModified(77);
    record.setModified(secs);
    QCOMPARE(record.modified(), stored);
}

void DownloadRecordTest::keyIsTheDigestOfPathNameAndRevision_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<int>("revision");
    QTest::addColumn<QByteArray>("hashed");
    // The hashed text is the path, a slash, the name and the decimal revision with nothing before
    // it: "/u/PC/Docs/a.txt" + "/" + "a.txt" + "3". The name therefore appears twice.
    QTest::newRow("plain") << "/u/PC/Docs/a.txt" << 3 << QByteArray("/u/PC/Docs/a.txt/a.txt3");
    QTest::newRow("current revision") << "/u/PC/Docs/a.txt" << -1 << QByteArray("/u/PC/Docs/a.txt/a.txt-1");
    // Latin-1 bytes, as a Windows-1252 shell would write them.
    QTest::newRow("latin-1") << QStringLiteral("/u/PC/r\u00e9sum\u00e9.txt") << 0
                             << QByteArray("/u/PC/r\xe9sum\xe9.txt/r\xe9sum\xe9.txt0");
    // Beyond Latin-1 the UTF-8 bytes, so that two such names of one length never collide.
    QTest::newRow("cyrillic") << QStringLiteral("/u/PC/\u0444.txt") << 2
                              << QByteArray("/u/PC/\xd1\x84.txt/\xd1\x84.txt2");
}

void DownloadRecordTest::keyIsTheDigestOfPathNameAndRevision()
{
    QFETCH(QString, remotePath);
    QFETCH(int, revision);
    QFETCH(QByteArray, hashed);
    const QString expected = md5sumOf(hashed);
    // Stops here when md5sum could not be run, so that its empty result is never compared with the
    // key.
    QCOMPARE(expected.size(), 32);
    QCOMPARE(remoteFile(remotePath, revision).key(), expected);
}

void DownloadRecordTest::keyNamesPathAndRevisionOnly()
{
    const PDLq three = remoteFile(QStringLiteral("/u/PC/a.txt"), 3);
    QVERIFY(three.key() != remoteFile(QStringLiteral("/u/PC/a.txt"), 4).key());
    // Differs from the first record in type, local path, checksum, times and size. Once the
    // revision matches, the two keys must be equal all the same.
    PDLq other(PDownload::UserDownload, QStringLiteral("/u/PC/a.txt"), QStringLiteral("/home/x/a.txt"),
               QStringLiteral("a.txt"), QStringLiteral("00ff"), 0, 10, 20, 30);
    // The revision 0 handed to the constructor makes no key. Code that needs one has to call
    // setRevision first.
    QVERIFY(other.key().isEmpty());
    other.setRevision(3);
    QCOMPARE(other.key(), three.key());
    // Both letters lie outside Latin-1, where a plain conversion would turn each into the same
    // question mark and give the two files one key.
    QVERIFY(remoteFile(QStringLiteral("/u/PC/\u0444.txt"), 1).key()
            != remoteFile(QStringLiteral("/u/PC/\u0436.txt"), 1).key());
}

void DownloadRecordTest::namesAndTextsReadBackExactly()
{
    using namespace PDownload;
    // The spelling with one "m" is the text kept in the database files. Changing it on one side
    // would make stored rows read back as status 0.
    QCOMPARE(downloadStatusToString(StatusComitted), QStringLiteral("Comitted"));
    QCOMPARE(downloadStatusToString(StatusDownloadError), QStringLiteral("DownloadError"));
    QCOMPARE(downloadStatusToString(9), QStringLiteral("Invalid Status"));
    QCOMPARE(downloadStatusFromString(QStringLiteral("Comitted")), int(StatusComitted));
    QCOMPARE(downloadStatusFromString(QStringLiteral("Verified")), int(StatusVerified));
    // This status is written by name but does not read back: its text gives 0, just as unknown
    // text and text in another case do.
    QCOMPARE(downloadStatusFromString(QStringLiteral("DownloadError")), 0);
    QCOMPARE(downloadStatusFromString(QStringLiteral("Invalid")), 0);
    QCOMPARE(downloadStatusFromString(QStringLiteral("committed")), 0);
    QCOMPARE(downloadTypeFromString(QStringLiteral("UserDownload")), int(UserDownload));
    QCOMPARE(downloadTypeFromString(QStringLiteral("syncdownload")), 0);
    QCOMPARE(downloadTypeToString(0), QStringLiteral("InvalidDownloadType"));
    QCOMPARE(downloadErrorToString(0), QStringLiteral("No Error"));
    QCOMPARE(downloadErrorToString(12), QStringLiteral("File not found on server"));
    // Codes without a text of their own share this one, so the text cannot be turned back into a
    // code.
    QCOMPARE(downloadErrorToString(22), QStringLiteral("NoDownloadError"));
    QCOMPARE(downloadErrorToString(99), QStringLiteral("NoDownloadError"));
    QCOMPARE(downloadErrorToString(24), QStringLiteral("FileHasMovedAfterDownloadError"));
    // Two separate codes mean that the server lacks the file, so a caller should ask this function
    // and not compare with 12 alone.
    QVERIFY(isFileMissingOnServer(12) && isFileMissingOnServer(15) && !isFileMissingOnServer(14));
    QCOMPARE(downloadTempPath(QStringLiteral("/x/a.txt")), QStringLiteral("/x/a.txt.peltoskydownload"));
    PDLq record(PDownload::UserDownload, QStringLiteral("/u/PC/a.txt"), QStringLiteral("/home/x/a.txt"),
                QStringLiteral("a.txt"), QString(), 0, 0, 0, 1234);
    QCOMPARE(record.toString(), QStringLiteral("DownloadQueueFile /home/x/a.txt - 1234 bytes"));
    QCOMPARE(record.localFolder(), QStringLiteral("/home/x"));
}

void DownloadRecordTest::rowAppliesOnlyTheColumnsItHas()
{
    // Mixes ordinary values with edge cases: a status whose text reads back as 0, a modified time
    // that setModified would refuse, and a previous time of zero.
    const PDLq full(row({{QStringLiteral("pnc_id"), qint64(9)},
                         {QStringLiteral("pnc_type"), QStringLiteral("SyncDownload")},
                         {QStringLiteral("pnc_remotepath"), QStringLiteral("/u/PC/a.txt")},
                         {QStringLiteral("pnc_status"), QStringLiteral("DownloadError")},
                         {QStringLiteral("pnc_revision"), 4},
                         {QStringLiteral("pnc_modified"), qint64(4294967295LL)},
                         {QStringLiteral("pnc_prevts"), qint64(0)}}));
    QCOMPARE(full.id(), qint64(9));
    QCOMPARE(full.type(), int(PDownload::SyncDownload));
    QCOMPARE(full.status(), 0);
    // The row carries a path and a revision, which is enough for the key, so no separate
    // setRevision call is needed here.
    QCOMPARE(full.key(), remoteFile(QStringLiteral("/u/PC/a.txt"), 4).key());
    // The row's time is taken as it is. The filter that makes setModified keep the old value for
    // 4294967295 does not apply when reading.
    QCOMPARE(full.modified(), qint64(4294967295LL));
    // Zero in the column means that no previous time was captured, so it does not count as a
    // timestamp.
    QVERIFY(!full.hasPreviousTimestamp());
    QVERIFY(full.owner().isEmpty());

    // A row without a type column keeps the type it was read with.
    const PDLq typed(PDownload::UserDownload, row({{QStringLiteral("pnc_prevts"), qint64(55)},
                                                   {QStringLiteral("pnc_owner"), QVariant(QString())}}));
    QCOMPARE(typed.type(), int(PDownload::UserDownload));
    QVERIFY(typed.isValid());
    QVERIFY(typed.hasPreviousTimestamp());
    QCOMPARE(typed.previousTimestamp(), qint64(55));
    // With neither a type column nor a type from the caller the record stays invalid, which is how
    // callers recognise that nothing was read.
    QVERIFY(!PDLq(row({})).isValid());
}

void DownloadRecordTest::pathPrefixRewritesOnlyAtOrBelowTheOldFolder_data()
{
    QTest::addColumn<QString>("remotePath");
    QTest::addColumn<QString>("oldPrefix");
    QTest::addColumn<bool>("rewritten");
    QTest::addColumn<QString>("newRemote");
    QTest::addColumn<QString>("newLocal");
    const QString oldFolder = QStringLiteral("/u/Pelto/Sync/A");
    QTest::newRow("below") << "/u/Pelto/Sync/A/b/c.txt" << oldFolder << true << "/u/Pelto/Sync/Z/b/c.txt"
                           << "/home/u/Sync/Z/b/c.txt";
    QTest::newRow("equal") << "/u/Pelto/Sync/A" << oldFolder << true << "/u/Pelto/Sync/Z" << "/home/u/Sync/Z";
    QTest::newRow("prefix ending in slash") << "/u/Pelto/Sync/A/c.txt" << "/u/Pelto/Sync/A/" << true
                                            << "/u/Pelto/Sync/Z/c.txt" << "/home/u/Sync/Z/c.txt";
    // "/u/Pelto/Sync/AB" starts with the text of the old folder but is a different folder. A match
    // must end at a slash or at the end of the path.
    QTest::newRow("sibling") << "/u/Pelto/Sync/AB/c.txt" << oldFolder << false << "/u/Pelto/Sync/AB/c.txt"
                             << "/home/u/Sync/AB/c.txt";
    QTest::newRow("other case") << "/u/Pelto/Sync/a/c.txt" << oldFolder << false << "/u/Pelto/Sync/a/c.txt"
                                << "/home/u/Sync/a/c.txt";
}

void DownloadRecordTest::pathPrefixRewritesOnlyAtOrBelowTheOldFolder()
{
    QFETCH(QString, remotePath);
    QFETCH(QString, oldPrefix);
    QFETCH(bool, rewritten);
    QFETCH(QString, newRemote);
    QFETCH(QString, newLocal);
    const QString remoteBase = QStringLiteral("/u/Pelto/Sync");
    const QString localBase = QStringLiteral("/home/u/Sync");
    // The local path mirrors the remote one below the two bases: cutting the 13 characters of the
    // remote base from "/u/Pelto/Sync/A/b/c.txt" leaves "/A/b/c.txt", which is appended to the
    // local base.
    PDLq record(PDownload::SyncDownload, remotePath, localBase + remotePath.mid(remoteBase.size()), QString(),
                QString(), 0, 0, 0, 0);
    record.setRevision(2);
    const QString name = record.name();
    const QString key = record.key();
    // The new prefix ends in a slash exactly when the old one does. A mismatch would double the
    // slash or lose it, giving "/Zc.txt" in place of "/Z/c.txt".
    const QString newPrefix = oldPrefix.endsWith(QLatin1Char('/')) ? QStringLiteral("/u/Pelto/Sync/Z/")
                                                                    : QStringLiteral("/u/Pelto/Sync/Z");
    QCOMPARE(record.replacePathPrefix(oldPrefix, newPrefix, localBase, remoteBase), rewritten);
    QCOMPARE(record.remotePath(), newRemote);
    QCOMPARE(record.localPath(), newLocal);
    // Name and key survive the move, also where the path itself is the renamed folder: it then
    // ends in "Z" while the name stays "A". The key is still the digest of the old path.
    QCOMPARE(record.name(), name);
    QCOMPARE(record.key(), key);
}

void DownloadRecordTest::localChangeIsToldOnlyForACapturedFileThatStillExists()
{
    QTemporaryDir dir(testTempRoot() + QStringLiteral("/capture-XXXXXX"));
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("a b.txt"));
    PDLq record(PDownload::SyncDownload, QStringLiteral("/u/PC/a b.txt"), path, QString(), QString(), 0, 0, 0, 0);
    // The file does not exist yet, so the capture has nothing to record and must leave the record
    // without a previous time.
    record.capturePreviousTimestamp();
    QVERIFY(!record.hasPreviousTimestamp());
    QCOMPARE(record.previousTimestamp(), qint64(0));

    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(setModifiedTime(path, 1600000000));
    // The file exists now but no time has been captured, so there is nothing to compare with and
    // no change is reported.
    QVERIFY(!record.localChangedSinceCapture());
    record.capturePreviousTimestamp();
    QVERIFY(record.hasPreviousTimestamp());
    QCOMPARE(record.previousTimestamp(), qint64(1600000000));
    QVERIFY(!record.localChangedSinceCapture());
    // Moves the time by 100 seconds explicitly, so the test needs no waiting and does not depend
    // on how finely the file system keeps times.
    QVERIFY(setModifiedTime(path, 1600000100));
    QVERIFY(record.localChangedSinceCapture());
    QVERIFY(QFile::remove(path));
    // A captured file that has been deleted does not count as changed, so a caller that cares
    // about deletion has to test for it separately.
    QVERIFY(!record.localChangedSinceCapture());
}

QTEST_GUILESS_MAIN(DownloadRecordTest)
#include "downloadrecord.moc"
