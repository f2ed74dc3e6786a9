// The download table model: where rows land and move, what its cells show, and the figures
// of the progress display with the application state's downloading flag; time is a fake clock.
#include "appstatefixture.h"
#include "fakeclock.h"

#include "applicationstate.h"
#include "pdownloadguimodel.h"
#include "sizetotext.h"

#include <QSignalSpy>
#include <QTest>

using namespace PDownload;

namespace {

PDLq row(const QString &name, const QString &queueId = QStringLiteral("q1"), qint64 size = 4000)
{
    PDLq record(UserDownload, QStringLiteral("/demo/PC/Docs/") + name, QStringLiteral("/restore/") + name,
                QLatin1Char('/') + name, QStringLiteral("00112233445566778899aabbccddeeff"), 1, 1600000000, 0, size);
    record.setRevision(1);
    record.setQueueId(queueId);
    return record;
}

PDLq withBytes(PDLq record, qint64 bytes)
{
    record.setLocalSize(bytes);
    return record;
}

// "name:state" per row, in display order.
QString shown(const PDownloadGuiModel &model)
{
    QStringList rows;
    for (int r = 0; r < model.rowCount(); ++r) {
        rows << model.index(r, PDownloadGuiModel::FilenameColumn).data().toString() + QLatin1Char(':')
                    + model.index(r, PDownloadGuiModel::StateColumn).data().toString();
    }
    return rows.join(' ');
}

}

class DownloadModelTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rowsLandAndMove_data();
    void rowsLandAndMove();
    void cellsOfADownloadingRow();
    void confirmingBytesCountTowardBytesDoneNotSpeed();
    void precommittedTotalsShowAtOnce();
    void finishedTotalsShowThenClear();
    void downloadingFlagFollowsTheTotal();
};

void DownloadModelTest::initTestCase()
{
    testApplicationState();
    setDisplayLocale(QLocale(QLocale::English));
}

// Steps: "+X" the downloader announces X, "X=n" it reports action n, "-X" removes X, "~q" clears
// queue q; the rows must end as listed. A fault would mix failed rows in among live ones, add
// a second row for a re-added file, or act on an update for a file not shown.
void DownloadModelTest::rowsLandAndMove_data()
{
    QTest::addColumn<QString>("steps");
    QTest::addColumn<QString>("rows");
    QTest::newRow("a new row lands between downloading A and failed B")
        << "+A +B A=1 B=5 +C" << "A:Downloading... C:Queued... B:Error...";
    QTest::newRow("every row failed: a new one goes on top") << "+A A=5 +B" << "B:Queued... A:Error...";
    QTest::newRow("confirming moves to the top") << "+A +B +C C=0" << "C:Confirming A:Queued... B:Queued...";
    QTest::newRow("failed moves to the bottom") << "+A +B +C A=5" << "B:Queued... C:Queued... A:Error...";
    QTest::newRow("a re-added key reads Queued..., no new row") << "+A A=1 +A" << "A:Queued...";
    QTest::newRow("parked for credentials") << "+A A=2" << "A:AuthError";
    QTest::newRow("an update for a key not shown changes nothing") << "+A Z=1" << "A:Queued...";
    QTest::newRow("removed rows go; an unknown key changes nothing") << "+A +B -A -Z" << "B:Queued...";
    QTest::newRow("clearing a queue drops only its rows") << "+A +other +B ~q1" << "other:Queued...";
}

void DownloadModelTest::rowsLandAndMove()
{
    QFETCH(QString, steps);
    QFETCH(QString, rows);
    PDownloadGuiModel model;
    int layouts = 0;
    connect(&model, &QAbstractItemModel::layoutChanged, this, [&layouts] { ++layouts; });
    for (const QString &step : steps.split(' ')) {
        const QString name = step.mid(1);
        const PDLq record = row(step.contains('=') ? step.section('=', 0, 0) : name,
                                name == QLatin1String("other") ? QStringLiteral("q2") : QStringLiteral("q1"));
        if (step.startsWith('+'))
            model.addDownload(record);
        else if (step.startsWith('-'))
            model.removeDownload(record);
        else if (step.startsWith('~'))
            model.removeDownloadsForQueue(name);
        else
            model.updateDownload(record, DownloadFileAction(step.section('=', 1).toInt()));
    }
    QCOMPARE(shown(model), rows);
    QVERIFY(layouts > 0);
}

void DownloadModelTest::cellsOfADownloadingRow()
{
    FakeClock clock;
    PDownloadGuiModel model(nullptr, &clock);
    const PDLq a = row(QStringLiteral("report.pdf"), QStringLiteral("q1"), 2 * 1048576);
    model.addDownload(a);
    model.updateDownload(withBytes(a, 0), DownloadDownloading);
    clock.advance(1);
    model.updateDownload(withBytes(a, 1048576), DownloadDownloading);
    clock.advance(1000);
    QCOMPARE(model.columnCount(), 6);
    QCOMPARE(model.index(0, PDownloadGuiModel::ProgressColumn).data().toDouble(), 0.5);
    QCOMPARE(model.index(0, PDownloadGuiModel::CompletedColumn).data().toString(), QStringLiteral("1.00 MB"));
    QCOMPARE(model.index(0, PDownloadGuiModel::SizeColumn).data().toString(), QStringLiteral("2.00 MB"));
    QVERIFY(model.index(0, PDownloadGuiModel::SpeedColumn).data().toString().startsWith(QStringLiteral("rate.")));
    QVERIFY(model.statusAt(0));
    QCOMPARE(model.progressAt(0), 0.5);
    QVERIFY(!model.statusAt(1));
    QCOMPARE(model.progressAt(1), 0.0);
    QVERIFY(!model.index(1, 0).isValid());
    QCOMPARE(model.headerData(0, Qt::Horizontal).toString(), QStringLiteral("Filename"));
    QCOMPARE(model.headerData(PDownloadGuiModel::SizeColumn, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight));
    QCOMPARE(model.index(0, 0).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));

    // A failed row keeps its size but shows no progress, speed or completed bytes.
    model.updateDownload(withBytes(a, 1048576), DownloadFailed);
    QCOMPARE(model.index(0, PDownloadGuiModel::ProgressColumn).data(), QVariant());
    QCOMPARE(model.index(0, PDownloadGuiModel::SpeedColumn).data(), QVariant());
    QCOMPARE(model.index(0, PDownloadGuiModel::CompletedColumn).data(), QVariant());
    QCOMPARE(model.index(0, PDownloadGuiModel::SizeColumn).data().toString(), QStringLiteral("2.00 MB"));
}

// A check hashes the local file (confirming): its bytes are the file's, already there, so they
// count toward what is done but would inflate the speed.
void DownloadModelTest::confirmingBytesCountTowardBytesDoneNotSpeed()
{
    FakeClock clock;
    PDownloadGuiModel model(nullptr, &clock);
    QSignalSpy figures(&model, &PDownloadGuiModel::bytesUpdated);
    const PDLq a = row(QStringLiteral("a"));
    model.addDownload(a);
    model.updateDownload(withBytes(a, 500), DownloadConfirming);
    model.updateDownload(withBytes(a, 1000), DownloadConfirming);
    model.updateDownload(withBytes(a, 1000), DownloadDownloading);
    clock.advance(1000);
    model.updateProgressTimeout();
    QCOMPARE(figures.last().at(1).toLongLong(), qint64(1000));
    QCOMPARE(figures.last().at(4).toLongLong(), qint64(0));

    model.updateDownload(withBytes(a, 3500), DownloadDownloading);
    clock.advance(1000);
    model.updateProgressTimeout();
    QCOMPARE(figures.last().at(1).toLongLong(), qint64(3500));
    // 2500 bytes in the last window of 5000 ms.
    QCOMPARE(figures.last().at(4).toLongLong(), qint64(500));
    QVERIFY(model.isProgressTimerActive());
    model.removeDownload(a);
    model.updateProgressTimeout();
    QVERIFY(!model.isProgressTimerActive());
}

void DownloadModelTest::precommittedTotalsShowAtOnce()
{
    PDownloadGuiModel model;
    QSignalSpy figures(&model, &PDownloadGuiModel::bytesUpdated);
    model.queueChanged(1, 100, 3, 300);
    model.addDownload(withBytes(row(QStringLiteral("a")), 0));
    model.updateDownload(withBytes(row(QStringLiteral("a")), 40), DownloadDownloading);
    model.queueComitted(2, 200);
    QCOMPARE(figures.count(), 2);
    const QList<QVariant> last = figures.last();
    QCOMPARE((QList<qint64>{last.at(0).toLongLong(), last.at(1).toLongLong(), last.at(2).toLongLong(),
                            last.at(3).toLongLong()}),
             (QList<qint64>{1, 140, 5, 500}));
    // The queue's next report replaces the precommitted totals.
    model.queueChanged(1, 100, 4, 400);
    QCOMPARE(figures.last().at(2).toLongLong(), qint64(4));
}

// A finished download stays shown as all done for a moment, not downloading, then clears;
// a report of nothing (a pause, a clear) clears at once.
void DownloadModelTest::finishedTotalsShowThenClear()
{
    Pelto::ApplicationState *state = testApplicationState();
    PDownloadGuiModel model;
    model.setFinishedShownInterval(50);
    QSignalSpy figures(&model, &PDownloadGuiModel::bytesUpdated);
    const auto last = [&] {
        const QList<QVariant> args = figures.last();
        return QList<qint64>{args.at(0).toLongLong(), args.at(1).toLongLong(), args.at(2).toLongLong(),
                             args.at(3).toLongLong()};
    };
    model.queueChanged(0, 0, 0, 0);
    QTest::qWait(20);
    QSignalSpy started(state, &Pelto::ApplicationState::StartedDownloading);
    QSignalSpy stopped(state, &Pelto::ApplicationState::StoppedDownloading);
    model.queueChanged(2, 200, 3, 300);
    QTRY_COMPARE(started.count(), 1);
    // The completed row is still listed: its bytes are not counted twice.
    const PDLq c = withBytes(row(QStringLiteral("c")), 100);
    model.addDownload(c);
    model.queueChanged(3, 300, 3, 300);
    QCOMPARE(last(), (QList<qint64>{3, 300, 3, 300}));
    model.removeDownload(c);
    QCOMPARE(last(), (QList<qint64>{3, 300, 3, 300}));
    QTRY_COMPARE(stopped.count(), 1);
    QTRY_COMPARE(last(), (QList<qint64>{0, 0, 0, 0}));

    model.queueChanged(3, 300, 3, 300);
    model.queueChanged(0, 0, 0, 0);
    const int count = figures.count();
    QCOMPARE(last(), (QList<qint64>{0, 0, 0, 0}));
    QTest::qWait(120);
    QCOMPARE(figures.count(), count);
}

void DownloadModelTest::downloadingFlagFollowsTheTotal()
{
    Pelto::ApplicationState *state = testApplicationState();
    PDownloadGuiModel model;
    model.queueChanged(0, 0, 0, 0);
    QTest::qWait(20);
    QSignalSpy started(state, &Pelto::ApplicationState::StartedDownloading);
    QSignalSpy stopped(state, &Pelto::ApplicationState::StoppedDownloading);
    model.queueChanged(0, 0, 2, 200);
    QTRY_COMPARE(started.count(), 1);
    model.queueChanged(0, 0, 0, 0);
    QTRY_COMPARE(stopped.count(), 1);
}

QTEST_MAIN(DownloadModelTest)
#include "downloadmodel.moc"
