// The rate monitor of the transfer tables and the upload table model, both on a fake clock.
#include "pratemonitor.h"
#include "puploadmodel.h"

#include "../client/appstatefixture.h"
#include "../client/fakeclock.h"
#include "pnfl.h"
#include "sizetotext.h"

#include <QFileInfo>
#include <QSignalSpy>
#include <QtTest>

using PUpload::PUploadModel;

namespace {

// A row of `size` bytes named after its key: a sync row, or a backup row of the same path.
PNFLq tableRow(const QString &key, qint64 size, qint64 progress = 0, bool sync = false)
{
    const QFileInfo file(QStringLiteral("/home/u/") + key);
    PNFLq row = sync ? PNFLq(file) : PNFLq(QStringLiteral("ADD"), PNFL(file));
    row.setSize(size);
    row.setProgress(progress);
    return row;
}

QStringList namesOf(const PUploadModel &model)
{
    QStringList names;
    for (int i = 0; i < model.rowCount(); ++i)
        names << model.index(i, PUploadModel::FilenameColumn).data().toString();
    return names;
}

}

class UploadTableTest : public QObject
{
    Q_OBJECT

private slots:
    void rateMonitorMeasuresOverItsWindow_data();
    void rateMonitorMeasuresOverItsWindow();
    void firstRowSetsUploadingAndLastClearsIt();
    void waitingRowsMoveToTheBottom_data();
    void waitingRowsMoveToTheBottom();
    void cellsByAction_data();
    void cellsByAction();
    void figuresLeaveChecksumBytesOutAndRestWhilePaused();
};

// Steps: "add K", "remove K", "bytes K N", "wait MS", "rate K R", "total R", "samples K N",
// "totalsamples N".
void UploadTableTest::rateMonitorMeasuresOverItsWindow_data()
{
    QTest::addColumn<QStringList>("steps");
    // Fault caught: a transfer that just began measured over the whole window (a fifth of
    // its speed).
    QTest::newRow("young item is measured over its own time")
        << QStringList{"add a", "bytes a 250000", "wait 1000", "bytes a 250000", "rate a 500000", "total 100000"};
    // Faults caught: a division by zero, or no rate at all, in the first millisecond.
    QTest::newRow("first millisecond spans 10 ms") << QStringList{"add a", "bytes a 1000", "rate a 100000"};
    QTest::newRow("item without samples reads 0") << QStringList{"add a", "wait 7000", "rate a 0", "total 0"};
    // Fault caught: expired samples still counted, or kept for ever.
    QTest::newRow("samples of 5000 ms or older are gone after the question")
        << QStringList{"add a",      "bytes a 100", "wait 6000",   "bytes a 5000", "wait 4999",
                       "samples a 2", "rate a 1000", "samples a 1", "wait 1",       "rate a 0",
                       "samples a 0"};
    QTest::newRow("unknown key answers 0") << QStringList{"rate nobody 0"};
    // Fault caught: removing an item taking its samples out of the total at once.
    QTest::newRow("removed item's samples expire from the total with the window")
        << QStringList{"add a",   "add b",      "wait 10000", "bytes a 5000", "bytes b 5000", "remove a",
                       "total 2000", "totalsamples 2", "wait 5000",  "total 0",     "totalsamples 0"};
    // Fault caught: a duplicate add resetting the item's samples or clock.
    QTest::newRow("duplicate add changes nothing")
        << QStringList{"add a", "bytes a 1000", "wait 1000", "add a", "samples a 1", "rate a 1000"};
    QTest::newRow("bytes for a missing item are dropped")
        << QStringList{"bytes nobody 1000", "totalsamples 0", "total 0"};
}

void UploadTableTest::rateMonitorMeasuresOverItsWindow()
{
    QFETCH(QStringList, steps);
    FakeClock clock;
    PRateMonitor monitor(&clock);
    for (const QString &step : steps) {
        const QStringList p = step.split(QLatin1Char(' '));
        const QString &verb = p.at(0);
        if (verb == QLatin1String("add"))
            monitor.addItem(p.at(1));
        else if (verb == QLatin1String("remove"))
            monitor.removeItem(p.at(1));
        else if (verb == QLatin1String("bytes"))
            monitor.addBytes(p.at(1), p.at(2).toLongLong());
        else if (verb == QLatin1String("wait"))
            clock.advance(p.at(1).toLongLong());
        else if (verb == QLatin1String("rate"))
            QCOMPARE(monitor.rateFor(p.at(1)), p.at(2).toLongLong());
        else if (verb == QLatin1String("total"))
            QCOMPARE(monitor.totalRate(), p.at(1).toLongLong());
        else if (verb == QLatin1String("samples"))
            QCOMPARE(monitor.sampleCount(p.at(1)), p.at(2).toInt());
        else if (verb == QLatin1String("totalsamples"))
            QCOMPARE(monitor.totalSampleCount(), p.at(1).toInt());
        else
            QFAIL(qPrintable(step));
    }
}

// Faults caught: the machine kept awake after the last upload, or never told uploads run; a
// second add of a shown hash adding a row.
void UploadTableTest::firstRowSetsUploadingAndLastClearsIt()
{
    Pelto::ApplicationState *state = testApplicationState();
    QSignalSpy started(state, &Pelto::ApplicationState::StartedUploading);
    QSignalSpy stopped(state, &Pelto::ApplicationState::StoppedUploading);
    PUploadModel model;
    QSignalSpy figures(&model, &PUploadModel::bytesUpdated);
    model.addDownload(tableRow(QStringLiteral("a"), 10, 0, true));
    QTRY_COMPARE(started.count(), 1);
    model.addDownload(tableRow(QStringLiteral("a"), 10, 0, true));
    model.addDownload(tableRow(QStringLiteral("b"), 20, 0, true));
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(started.count(), 1);
    model.removeDownload(tableRow(QStringLiteral("a"), 10));
    QCOMPARE(stopped.count(), 0);
    model.removeDownload(tableRow(QStringLiteral("b"), 20));
    QTRY_COMPARE(stopped.count(), 1);
    QVERIFY(!figures.isEmpty());
    // The last figures say nothing is left.
    const QList<QVariant> last = figures.last();
    QCOMPARE(last.at(0).toLongLong() - last.at(2).toLongLong(), 0);
    QCOMPARE(last.at(1).toLongLong() - last.at(3).toLongLong(), 0);
}

void UploadTableTest::waitingRowsMoveToTheBottom_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QStringList>("order");
    // Fault caught: waiting rows staying on top of the ones that move, or moving rows that work.
    const QStringList moved{"b", "c", "a"};
    const QStringList kept{"a", "b", "c"};
    QTest::newRow("waiting for other") << int(PUpload::WaitingForOther) << moved;
    QTest::newRow("file open") << int(PUpload::FileOpenDelayed) << moved;
    QTest::newRow("file changing") << int(PUpload::FileChangingDelayed) << moved;
    QTest::newRow("upload retry") << int(PUpload::UploadRetryDelayed) << moved;
    QTest::newRow("posting stays") << int(PUpload::Posting) << kept;
    QTest::newRow("uploading stays") << int(PUpload::Uploading) << kept;
}

void UploadTableTest::waitingRowsMoveToTheBottom()
{
    QFETCH(int, action);
    QFETCH(QStringList, order);
    PUploadModel model;
    for (const char *key : {"a", "b", "c"})
        model.addDownload(tableRow(QString::fromLatin1(key), 100));
    model.updatedUpload(tableRow(QStringLiteral("a"), 100, 10), PUpload::UploadFileAction(action));
    QCOMPARE(namesOf(model), order);
}

void UploadTableTest::cellsByAction_data()
{
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("progress");
    QTest::addColumn<bool>("speedAndCompleted");
    // Faults caught: Progress shown for rows that do not transfer, Speed and Completed shown
    // for any action but Uploading, the empty State text of PostRetryDelayed filled in.
    QTest::newRow("checksumming") << int(PUpload::Checksumming) << "Checksumming" << true << false;
    QTest::newRow("uploading") << int(PUpload::Uploading) << "Uploading..." << true << true;
    QTest::newRow("posting") << int(PUpload::Posting) << "Posting..." << false << false;
    QTest::newRow("post retry") << int(PUpload::PostRetryDelayed) << "" << false << false;
    QTest::newRow("parked") << int(PUpload::AuthError) << "AuthError..." << false << false;
}

void UploadTableTest::cellsByAction()
{
    QFETCH(int, action);
    QFETCH(QString, state);
    QFETCH(bool, progress);
    QFETCH(bool, speedAndCompleted);
    PUploadModel model;
    model.addDownload(tableRow(QStringLiteral("f.bin"), 4000));
    model.updatedUpload(tableRow(QStringLiteral("f.bin"), 4000, 1000), PUpload::UploadFileAction(action));
    auto cell = [&](int column) { return model.index(0, column).data(); };
    QCOMPARE(cell(PUploadModel::StateColumn).toString(), state);
    QCOMPARE(cell(PUploadModel::ProgressColumn).isValid(), progress);
    if (progress)
        QCOMPARE(cell(PUploadModel::ProgressColumn).toDouble(), 0.25);
    QCOMPARE(cell(PUploadModel::SpeedColumn).isValid(), speedAndCompleted);
    QCOMPARE(cell(PUploadModel::CompletedColumn).isValid(), speedAndCompleted);
    if (speedAndCompleted)
        QCOMPARE(cell(PUploadModel::CompletedColumn).toString(), sizeToText(1000));
    QCOMPARE(cell(PUploadModel::SizeColumn).toString(), sizeToText(4000));
    QCOMPARE(model.headerData(PUploadModel::SpeedColumn, Qt::Horizontal, Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignRight));
    QCOMPARE(model.index(0, PUploadModel::FilenameColumn).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignLeft));
    QVERIFY(!model.index(1, 0).isValid());
    QCOMPARE(model.progressAt(5), 0.0);
}

// Faults caught: hashed bytes counted as sent, figures recomputed (and the application told)
// while paused, a young upload's speed measured over the whole window.
void UploadTableTest::figuresLeaveChecksumBytesOutAndRestWhilePaused()
{
    testApplicationState();
    FakeClock clock;
    PUploadModel model(nullptr, &clock);
    QSignalSpy figures(&model, &PUploadModel::bytesUpdated);
    model.addDownload(tableRow(QStringLiteral("hashing"), 1000000, 0, true));
    model.addDownload(tableRow(QStringLiteral("sending"), 1000000, 0, true));
    model.updatedUpload(tableRow(QStringLiteral("hashing"), 1000000, 700000), PUpload::Checksumming);
    model.updatedUpload(tableRow(QStringLiteral("sending"), 1000000, 0), PUpload::Uploading);
    clock.advance(1000);
    model.updatedUpload(tableRow(QStringLiteral("sending"), 1000000, 500000), PUpload::Uploading);
    QVERIFY(model.progressTimer()->isActive());
    model.QueueState(3, 10, 300, 5000);
    QCOMPARE(figures.count(), 1);
    const QList<QVariant> f = figures.last();
    // files done, bytes done, files in total, bytes in total, bytes per second
    QCOMPARE(f.at(0).toLongLong(), 3);
    QCOMPARE(f.at(1).toLongLong(), 300 + 500000);
    QCOMPARE(f.at(2).toLongLong(), 10 + 2);
    QCOMPARE(f.at(3).toLongLong(), 5000 + 2000000);
    QCOMPARE(f.at(4).toLongLong(), 100000); // the total's span is the whole window
    QVERIFY(model.index(1, PUploadModel::SpeedColumn).data().toString().contains(QLatin1Char('/')));

    model.ApplicationPaused();
    QCOMPARE(model.rowCount(), 0);
    const int afterPause = figures.count();
    QCOMPARE(figures.last().at(3).toLongLong(), 0);
    model.QueueState(4, 10, 400, 5000);
    model.updateProgressTimeout();
    QCOMPARE(figures.count(), afterPause);
    model.ApplicationResumed();
    model.QueueState(4, 10, 400, 5000);
    QCOMPARE(figures.count(), afterPause + 1);
}

QTEST_GUILESS_MAIN(UploadTableTest)
#include "uploadtable.moc"
