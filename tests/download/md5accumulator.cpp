// The MD5 accumulator of a download: pieces handed to the pool thread are hashed in the order
// given, mixed with bytes hashed at once, whatever their sizes; a reset drops what is queued.
#include "contentpattern.h"
#include "md5accumulator.h"

#include <QTest>

using PDownload::Md5Accumulator;
using dlnet::md5Of;
using dlnet::pattern;

class Md5AccumulatorTest : public QObject
{
    Q_OBJECT

private slots:
    void digestOfThePiecesInOrder_data();
    void digestOfThePiecesInOrder();
    void resetDropsQueuedPieces();
    void pieceChangedByItsOwnerAfterwardsIsHashedAsGiven();
};

// Each step is "p<size>" (addPiece) or "d<size>" (addData); the digest must be that of all the
// bytes in the order given.
void Md5AccumulatorTest::digestOfThePiecesInOrder_data()
{
    QTest::addColumn<QString>("steps");
    const int big = Md5Accumulator::kInlinePiece;
    QTest::newRow("small pieces only: hashed at once") << QStringLiteral("p1 p100 p4096 p%1").arg(big - 1);
    QTest::newRow("large pieces: on the pool thread") << QStringLiteral("p%1 p%2 p%3").arg(big).arg(1 << 20).arg(big * 3);
    QTest::newRow("a small piece behind queued large ones")
        << QStringLiteral("p%1 p7 p%1 p1 p%2").arg(1 << 20).arg(big - 1);
    // A resumed download: the partial file's bytes at once, then the received pieces.
    QTest::newRow("bytes at once, then pieces, then bytes at once")
        << QStringLiteral("d262144 d5 p%1 p%2 d3 p9").arg(1 << 20).arg(big);
    // More than may wait: the caller waits for the pool thread instead of queueing it all.
    QTest::newRow("more than the queue holds")
        << QStringLiteral("p%1 ").arg(1 << 20).repeated(int(Md5Accumulator::kMaxQueued >> 20) * 3).trimmed();
    QTest::newRow("nothing") << QString();
}

void Md5AccumulatorTest::digestOfThePiecesInOrder()
{
    QFETCH(QString, steps);
    Md5Accumulator md5;
    QByteArray all;
    int seed = 0;
    for (const QString &step : steps.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QByteArray data = pattern(step.mid(1).toInt(), ++seed);
        all += data;
        if (step.startsWith(QLatin1Char('p')))
            md5.addPiece(data);
        else
            md5.addData(data);
    }
    QCOMPARE(md5.hexResult(), md5Of(all));
    // The result resets: the same accumulator serves the next file.
    md5.addPiece(pattern(1 << 20, 99));
    QCOMPARE(md5.hexResult(), md5Of(pattern(1 << 20, 99)));
}

// A download aborted with pieces still queued starts its next content from nothing.
void Md5AccumulatorTest::resetDropsQueuedPieces()
{
    Md5Accumulator md5;
    for (int i = 0; i < 6; ++i)
        md5.addPiece(pattern(1 << 20, i));
    md5.reset();
    md5.addData("abc", 3);
    QCOMPARE(md5.hexResult(), md5Of("abc"));
}

// The download reuses a buffer once the hash no longer shares it; writing into one the hash
// still holds must not change what is hashed.
void Md5AccumulatorTest::pieceChangedByItsOwnerAfterwardsIsHashedAsGiven()
{
    Md5Accumulator md5;
    QByteArray buffer = pattern(1 << 20, 5);
    const QByteArray original = buffer;
    md5.addPiece(buffer);
    buffer.fill('x');
    md5.addPiece(buffer);
    QCOMPARE(md5.hexResult(), md5Of(original + QByteArray(1 << 20, 'x')));
}

QTEST_MAIN(Md5AccumulatorTest)
#include "md5accumulator.moc"
