// The verified local copy on real files, checked by the coreutils (md5sum, stat): content
// and digest over several 64 KiB blocks and of an empty file, the partial-download name, the
// modified time, a target that exists already, a source that went, and copies whose bytes
// are not the expected ones; and the copy event that runs it on the global pool.
#include "pcopyevent.h"
#include "pfilecopy.h"

#include "pdlq.h"

#include "log/plog.h"

#include "testtmp.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString toolOutput(const QString &program, const QStringList &arguments)
{
    QProcess tool;
    tool.start(program, arguments);
    if (!tool.waitForFinished(30000))
        return QString();
    return QString::fromLocal8Bit(tool.readAllStandardOutput()).trimmed();
}

QString md5sumOf(const QString &path)
{
    return toolOutput(QStringLiteral("md5sum"), {path}).left(32);
}

qint64 statMtime(const QString &path)
{
    return toolOutput(QStringLiteral("stat"), {QStringLiteral("-c"), QStringLiteral("%Y"), path}).toLongLong();
}

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile out(path);
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
}

QByteArray readBytes(const QString &path)
{
    QFile in(path);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray("<none>");
}

QByteArray randomBytes(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(QRandomGenerator::global()->bounded(256));
    return bytes;
}

const qint64 kModified = 1500000000;

}

class FileCopyTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { plog::setLevel(plog::Level::Trace); }

    // What reaches the target is the source's content under the wanted time, by way of the
    // partial-download name; the digest is the one md5sum gives (that of no data for an
    // empty file). A target that exists already is left as it was: the copy fails and the
    // partial file stays.
    void copies_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<bool>("targetExists");
        QTest::newRow("several blocks and a part") << int(3 * Pelto::PFileCopy::kBlockBytes + 123) << false;
        QTest::newRow("exactly one block") << int(Pelto::PFileCopy::kBlockBytes) << false;
        QTest::newRow("empty") << 0 << false;
        QTest::newRow("target exists") << 1000 << true;
    }
    void copies()
    {
        QFETCH(int, size);
        QFETCH(bool, targetExists);
        QCOMPARE(Pelto::PFileCopy::kBlockBytes, qint64(65536));
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/file copy XXXXXX"));
        const QByteArray content = randomBytes(size);
        Pelto::CopyFileInstance instance;
        instance.source = dir.filePath(QStringLiteral("source file"));
        instance.target = dir.filePath(QStringLiteral("target file"));
        instance.temporaryPath = PDownload::downloadTempPath(instance.target);
        instance.modified = kModified;
        instance.size = size;
        QVERIFY(writeBytes(instance.source, content));
        instance.checksum = md5sumOf(instance.source).toUpper();
        if (size == 0)
            QCOMPARE(md5sumOf(instance.source), QStringLiteral("d41d8cd98f00b204e9800998ecf8427e"));
        if (targetExists)
            QVERIFY(writeBytes(instance.target, "the user's own"));
        QCOMPARE(instance.temporaryPath, instance.target + QStringLiteral(".peltoskydownload"));
        QCOMPARE(instance.toString(), QStringLiteral("Copy %1 >> %2").arg(instance.source, instance.target));

        Pelto::PFileCopy copy(&instance);
        const Pelto::CopyResult result = copy.run();
        QCOMPARE(result.succeeded, !targetExists);
        if (targetExists) {
            QCOMPARE(readBytes(instance.target), QByteArray("the user's own"));
            QCOMPARE(readBytes(instance.temporaryPath), content);
            return;
        }
        QCOMPARE(md5sumOf(instance.target), md5sumOf(instance.source));
        QCOMPARE(readBytes(instance.target), content);
        QCOMPARE(statMtime(instance.target), kModified);
        QVERIFY(!QFileInfo::exists(instance.temporaryPath));
        QCOMPARE(readBytes(instance.source), content);
    }

    // Bytes that are not the expected ones never take the target's name: the mismatch is
    // logged and the partial file goes. A source that went fails without a log line.
    void failures_data()
    {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("logged");
        QTest::newRow("source grew") << "size" << "Size fail ( 5000 != 4000 ) after copy";
        QTest::newRow("other content") << "checksum" << "Checksum fail after copy";
        QTest::newRow("source gone") << "gone" << "";
    }
    void failures()
    {
        QFETCH(QString, fault);
        QFETCH(QString, logged);
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/file copy XXXXXX"));
        Pelto::CopyFileInstance instance;
        instance.source = dir.filePath(QStringLiteral("source"));
        instance.target = dir.filePath(QStringLiteral("target"));
        instance.temporaryPath = PDownload::downloadTempPath(instance.target);
        instance.modified = kModified;
        instance.size = 4000;
        const QByteArray content = randomBytes(4000);
        instance.checksum = QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
        if (fault == QLatin1String("size"))
            QVERIFY(writeBytes(instance.source, content + randomBytes(1000)));
        else if (fault == QLatin1String("checksum"))
            QVERIFY(writeBytes(instance.source, randomBytes(4000)));
        plog::Capture log;
        QVERIFY(!Pelto::copyFile(instance).succeeded);
        QVERIFY(!QFileInfo::exists(instance.target));
        QVERIFY(!QFileInfo::exists(instance.temporaryPath));
        if (logged.isEmpty())
            QVERIFY(log.lines().filter(QStringLiteral("FileCopy")).isEmpty());
        else
            QVERIFY(log.contains(logged + QLatin1Char(' ') + instance.toString()));
    }

    // The event copies on the pool and completes once with the result; the item comes back
    // Verified. It answers for its target only, letter case kept.
    void copyEvent()
    {
        QTemporaryDir dir(testTempRoot() + QStringLiteral("/file copy XXXXXX"));
        const QString source = dir.filePath(QStringLiteral("a.txt"));
        const QString target = dir.filePath(QStringLiteral("b.txt"));
        QVERIFY(writeBytes(source, "same content"));
        PDLq item(PDownload::SyncDownload, QStringLiteral("/anna/Pelto/Sync/b.txt"), target, QStringLiteral("/b.txt"),
                  md5sumOf(source), 1, kModified, kModified, 12);
        PSync::PCopyEvent event(item, source, target);
        QCOMPARE(event.type(), 15);
        QVERIFY(event.isValid());
        QVERIFY(event.isLocalOrigin());
        QVERIFY(event.coversPath(target));
        QVERIFY(!event.coversPath(dir.filePath(QStringLiteral("B.txt"))));
        QSignalSpy completed(&event, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(event.start());
        QVERIFY(!event.start());
        QVERIFY(completed.wait(5000));
        QTest::qWait(20);
        QCOMPARE(completed.count(), 1);
        QVERIFY(event.succeeded());
        QCOMPARE(event.item().status(), int(PDownload::StatusVerified));
        QCOMPARE(readBytes(target), QByteArray("same content"));
        QCOMPARE(statMtime(target), kModified);

        QVERIFY(QFile::remove(source));
        PSync::PCopyEvent gone(item, source, dir.filePath(QStringLiteral("c.txt")));
        QVERIFY(!gone.isValid());
        QSignalSpy goneCompleted(&gone, &PSync::PAbstractEvent::eventCompleted);
        QVERIFY(gone.start());
        QVERIFY(goneCompleted.wait(5000));
        QVERIFY(!gone.succeeded());
    }
};

QTEST_GUILESS_MAIN(FileCopyTest)
#include "filecopy.moc"
