// Both devices change the same files while the second one is stopped: two devices of one
// user, each the whole program in a home of its own with its boxes recorded, against one
// local service on the build's own addresses. Every file of the table below is held by both;
// then the second device stops, the first changes its files (uploaded at once) and the
// second's files are changed on its disk: each side leaves a file unchanged, modifies it,
// deletes it or renames it, in every pairing, and one file is changed to the same content on
// both. Once the second device runs again, the two trees and the service's listing agree on
// what each row expects: a change on both sides keeps the second device's version under the
// name and the first's as "name(Conflicted).ext", the tie makes no copy, a delete or rename
// on the second device wins over a change on the first, and no version is destroyed (each
// is live, in a device's trash or among the service's revisions). After that, the next
// confirmation on both devices has nothing to do.
#include "twodevices.h"

#include "deployment.h"

#include <QtTest>

using namespace TwoDevices;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
constexpr int kSettleMs = 150000;

// What one side does to its file: Unchanged, Modified, Deleted or Renamed.
enum Change { U, M, D, R };

struct Row
{
    const char *name;
    Change local;  // on the second device, while it is stopped
    Change remote; // on the first device, which sends it to the service
};

// The four changes of each side in every pairing; "tie" is modified on both to one content.
const Row kRows[] = {
    {"uu", U, U}, {"um", U, M}, {"ud", U, D}, {"ur", U, R}, {"mu", M, U}, {"mm", M, M},
    {"md", M, D}, {"mr", M, R}, {"du", D, U}, {"dm", D, M}, {"dd", D, D}, {"dr", D, R},
    {"ru", R, U}, {"rm", R, M}, {"rd", R, D}, {"rr", R, R}, {"tie", M, M},
};

QString fileOf(const Row &row) { return QStringLiteral("m/%1.txt").arg(QLatin1String(row.name)); }
QString renamedOf(const Row &row, char side) { return QStringLiteral("m/%1-%2.txt").arg(QLatin1String(row.name)).arg(side); }
QByteArray original(const Row &row) { return QByteArray("original of ") + row.name + '\n'; }
QByteArray changed(const Row &row, char side)
{
    if (qstrcmp(row.name, "tie") == 0)
        return "the same new content on both\n";
    return QByteArray("changed on ") + side + " of " + row.name + ", a longer text\n";
}

// What both devices and the service hold of the row in the end: "relative md5" lines. A file
// the second device deleted or renamed while the first changed it is deleted: the local
// delete runs before the download, and the first device's version stays in the service's
// trash.
QStringList expectedOf(const Row &row)
{
    const QString name = fileOf(row);
    const QString orig = md5OfBytes(original(row));
    QStringList lines;
    const auto add = [&](const QString &path, const QString &md5) { lines.append(path + QLatin1Char(' ') + md5); };
    if (qstrcmp(row.name, "tie") == 0) {
        add(name, md5OfBytes(changed(row, 'A')));
        return lines;
    }
    if (row.remote == R)
        add(renamedOf(row, 'A'), orig);
    if (row.local == R)
        add(renamedOf(row, 'B'), orig);
    if (row.local == M) {
        add(name, md5OfBytes(changed(row, 'B')));
        if (row.remote == M)
            add(QStringLiteral("m/%1(Conflicted).txt").arg(QLatin1String(row.name)), md5OfBytes(changed(row, 'A')));
    } else if (row.remote == M && row.local == U) {
        add(name, md5OfBytes(changed(row, 'A')));
    } else if (row.local == U && row.remote == U) {
        add(name, orig);
    }
    lines.sort();
    return lines;
}

bool apply(const SyncDevice &device, const Row &row, Change change, char side)
{
    switch (change) {
    case U: return true;
    case M: return writeTestFile(device.path(fileOf(row)), changed(row, side));
    case D: return QFile::remove(device.path(fileOf(row)));
    case R: return QFile::rename(device.path(fileOf(row)), device.path(renamedOf(row, side)));
    }
    return false;
}

}

class ConflictMatrixTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<SyncDevice> m_a;
    std::unique_ptr<SyncDevice> m_b;
    bool m_settled = false;

private slots:
    void initTestCase()
    {
        QVERIFY(startDeploymentService(m_service, kUser, kPassword));
        QVERIFY(startPair(*m_service, kUser, kPassword, QStringLiteral("matrix"), m_a, m_b));

        // Every file on both, written on the first and fetched by the second.
        for (const Row &row : kRows)
            QVERIFY(writeTestFile(m_a->path(fileOf(row)), original(row)));
        QVERIFY(settle({m_a.get(), m_b.get()}, *m_service, kUser, QString(), kSettleMs));
        QVERIFY(allKnown({m_a.get(), m_b.get()}, kSettleMs));

        // The second stops; both sides change.
        QVERIFY(m_b->stop());
        for (const Row &row : kRows)
            QVERIFY(apply(*m_a, row, row.remote, 'A'));
        QVERIFY(settle({m_a.get()}, *m_service, kUser, QString(), kSettleMs));
        for (const Row &row : kRows)
            QVERIFY(apply(*m_b, row, row.local, 'B'));

        QVERIFY(m_b->start());
        m_settled = settle({m_a.get(), m_b.get()}, *m_service, kUser, QString(), kSettleMs);
    }

    void cleanupTestCase()
    {
        QVERIFY(stopPair(m_a, m_b));
    }

    void rowEndsAgreedAndKept_data()
    {
        QTest::addColumn<int>("index");
        for (int i = 0; i < int(sizeof kRows / sizeof kRows[0]); ++i)
            QTest::newRow(kRows[i].name) << i;
    }

    // Would catch a conflict that overwrites one side, a copy made for a tie, a delete
    // that wins over a change, a rename that loses the other side's change, and a row on
    // which the devices or the service disagree.
    void rowEndsAgreedAndKept()
    {
        QFETCH(int, index);
        const Row &row = kRows[index];
        const QString prefix = QStringLiteral("m/%1").arg(QLatin1String(row.name));
        const QStringList expected = expectedOf(row);
        QStringList files;
        for (const QString &line : serviceTree(*m_service, kUser, prefix))
            files.append(line);
        QCOMPARE(files, expected);
        QCOMPARE(treeOf(*m_a, prefix), expected);
        QCOMPARE(treeOf(*m_b, prefix), expected);

        QSet<QString> written{md5OfBytes(original(row))};
        if (row.remote == M)
            written.insert(md5OfBytes(changed(row, 'A')));
        if (row.local == M)
            written.insert(md5OfBytes(changed(row, 'B')));
        QCOMPARE(lostVersions(written, {m_a.get(), m_b.get()}, *m_service, kUser), QStringList());
    }

    void theWholeTreeAgreesAndNothingWasAsked()
    {
        QVERIFY(m_settled);
        QCOMPARE(m_a->boxes(), QStringList());
        QCOMPARE(m_b->boxes(), QStringList());
    }

    // Last: it restarts both devices.
    void nextConfirmationHasNothingToDo()
    {
        QVERIFY(nextConfirmQueuesNothing(*m_service, kUser, {m_a.get(), m_b.get()}));
    }
};

QTEST_GUILESS_MAIN(ConflictMatrixTest)
#include "conflictmatrix.moc"
