// The checksum event: the MD5 of a local file read in 64 KiB steps with the event loop run
// between them, compared with an expected digest and size; digests checked against md5sum.
#include "pchecksumevent.h"

#include "testtmp.h"

#include "log/plog.h"

#include <QCryptographicHash>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTimer>
#include <QTemporaryDir>
#include <QtTest>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// md5sum's digest of the file, or the empty text without md5sum.
QString md5sumOf(const QString &path)
{
    if (QStandardPaths::findExecutable(QStringLiteral("md5sum")).isEmpty())
        return QString();
    QProcess process;
    process.start(QStringLiteral("md5sum"), {path});
    if (!process.waitForFinished(30000))
        return QString();
    return QString::fromLatin1(process.readAllStandardOutput()).section(QLatin1Char(' '), 0, 0);
}

QByteArray patternBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + i / 7) & 0xff);
    return bytes;
}

}

class ChecksumEventTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // The digest is md5sum's, for the empty file and files around the read step too; an
    // expected digest in upper case matches; a wrong digest or a size other than the file
    // information's fails. The event completes once, a turn after start.
    void digestsAndSizes_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("expected"); // "right", "upper", "wrong"
        QTest::addColumn<qint64>("sizeChange"); // bytes added after the file information
        QTest::addColumn<bool>("matches");
        QTest::newRow("empty") << 0 << "right" << qint64(0) << true;
        QTest::newRow("one step") << 65536 << "right" << qint64(0) << true;
        QTest::newRow("a step and a byte") << 65537 << "right" << qint64(0) << true;
        QTest::newRow("upper case") << 200000 << "upper" << qint64(0) << true;
        QTest::newRow("wrong digest") << 1000 << "wrong" << qint64(0) << false;
        QTest::newRow("size changed") << 1000 << "right" << qint64(5) << false;
    }
    void digestsAndSizes()
    {
        QFETCH(int, size);
        QFETCH(QString, expected);
        QFETCH(qint64, sizeChange);
        QFETCH(bool, matches);
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/checksum XXXXXX"));
        const QString path = dir.path() + QStringLiteral("/a file.bin");
        const QByteArray bytes = patternBytes(size);
        QVERIFY(writeBytes(path, bytes));
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        const QString md5sum = md5sumOf(path);
        if (!md5sum.isEmpty())
            QCOMPARE(digest, md5sum);
        const QFileInfo info(path);
        // The file information taken before the file changed.
        QCOMPARE(info.size(), qint64(size));
        const QByteArray expectedBytes = bytes + QByteArray(int(sizeChange), 'x');
        const QString expectedDigest =
            QString::fromLatin1(QCryptographicHash::hash(expectedBytes, QCryptographicHash::Md5).toHex());
        if (sizeChange)
            QVERIFY(writeBytes(path, expectedBytes));
        QString given = expected == QLatin1String("wrong") ? QString(32, QLatin1Char('0')) : expectedDigest;
        if (expected == QLatin1String("upper"))
            given = given.toUpper();

        PSync::PChecksumEvent event(info, given);
        QVERIFY(event.isReady());
        QCOMPARE(event.type(), 14);
        QVERIFY(event.coversPath(path));
        QVERIFY(!event.coversPath(path.toUpper()));
        QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(event.start());
        QVERIFY(!event.start());
        QCOMPARE(completed.count(), 0);
        QVERIFY(completed.wait(10000));
        QTest::qWait(0);
        QCOMPARE(completed.count(), 1);
        QCOMPARE(event.succeeded(), matches);
        QCOMPARE(event.description(),
                 QStringLiteral("Checksum %1 '%2'")
                     .arg(path, QString::fromLatin1(QCryptographicHash::hash(expectedBytes, QCryptographicHash::Md5).toHex())));
    }

    // A missing file is not ready; started all the same, it completes once, failed.
    void aMissingFileFails()
    {
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/checksum XXXXXX"));
        const QFileInfo info(dir.path() + QStringLiteral("/gone.bin"));
        PSync::PChecksumEvent event(info, QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        QVERIFY(!event.isReady());
        QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(event.start());
        QVERIFY(completed.wait(5000));
        QTest::qWait(0);
        QCOMPARE(completed.count(), 1);
        QVERIFY(!event.succeeded());
    }

    // An abort that arrives while the file is read (the event loop runs after every step)
    // ends the event once, failed, before the whole file was read; the event is not deleted
    // from inside, so whoever holds it reads the outcome and frees it.
    void anAbortInsideTheReadLoopEndsItOnce()
    {
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/checksum XXXXXX"));
        const QString path = dir.path() + QStringLiteral("/large.bin");
        const QByteArray bytes = patternBytes(64 * 65536);
        QVERIFY(writeBytes(path, bytes));
        const QString digest = QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
        QPointer<PSync::PChecksumEvent> event = new PSync::PChecksumEvent(QFileInfo(path), digest);
        QSignalSpy completed(event.data(), &PSync::PAbstractEvent::eventCompleted);
        // Due at once: the first turn of the event loop inside the read loop runs it.
        QTimer::singleShot(0, event.data(), [event] { event->abort(); });
        QVERIFY(event->start());
        QVERIFY(completed.wait(10000));
        QTest::qWait(0);
        QCOMPARE(completed.count(), 1);
        QVERIFY(event);
        QVERIFY(event->isAborted());
        QVERIFY(!event->succeeded());
        QCOMPARE(event->description(), QStringLiteral("Checksum %1 ''").arg(path));
        delete event.data();
    }
};

QTEST_GUILESS_MAIN(ChecksumEventTest)
#include "checksumevent.moc"
