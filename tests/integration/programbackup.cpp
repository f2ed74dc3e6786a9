// The whole program backs up a seeded home: one backup folder of a few hundred files in
// nested folders, the program headless against the local service and its notification
// server. Every file reaches the service with its MD5 within a time bound; then a changed, a
// deleted and a new file follow while the program runs.
#include "programbackupfixture.h"

#include <QRandomGenerator>
#include <QtTest>

using namespace programtest;

namespace {

constexpr int kFiles = 300;
// A first backup of the whole folder; then each change.
constexpr int kBackupBoundMs = 180000;
constexpr int kChangeBoundMs = 90000;

QByteArray randomContent(QRandomGenerator &random, int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &byte : bytes)
        byte = char(random.bounded(256));
    return bytes;
}

}

class ProgramBackupTest : public QObject
{
    Q_OBJECT

private slots:
    // Faults caught: a backup that never starts (no notification link, no scan at start),
    // files missing, doubled or with other content on the service, a change the watcher does
    // not follow, a deleted file the service keeps, a new file in a new folder not backed up.
    void backsUpTheFolderAndFollowsItsChanges()
    {
        const QString differ = buildAddressesDiffer();
        if (!differ.isEmpty())
            QSKIP(qPrintable(differ));
        QString error;
        const std::unique_ptr<LocalService> service = startService(&error);
        QVERIFY2(service, qPrintable(error));
        ProgramHome home;
        QString folder;
        QVERIFY(prepareHome(home, QStringLiteral("backup"), &folder));

        // Nested folders, names with blanks, sizes from empty to some hundred kilobytes.
        QRandomGenerator random(41);
        for (int i = 0; i < kFiles; ++i) {
            const QString path = QStringLiteral("%1/year %2/month %3/file %4.dat")
                                     .arg(folder)
                                     .arg(2020 + i % 4)
                                     .arg(i % 12)
                                     .arg(i);
            const int size = i % 50 == 0 ? 0 : i % 97 == 0 ? 300000 : int(random.bounded(20000));
            QVERIFY(writeBytes(path, randomContent(random, size)));
        }
        QVERIFY(writeBytes(folder + QStringLiteral("/top level.txt"), "at the root of the folder"));
        QMap<QString, QString> expected = localFiles(folder);
        QCOMPARE(expected.size(), kFiles + 1);

        const std::unique_ptr<QProcess> program = startProgram(home);
        QVERIFY(program->waitForStarted());
        QTRY_VERIFY2_WITH_TIMEOUT(serviceFiles(*service) == expected,
                                  qPrintable(listingDifference(expected, serviceFiles(*service)) + "\n"
                                             + home.logText().right(3000)),
                                  kBackupBoundMs);
        QCOMPARE(program->state(), QProcess::Running);

        // One changed, one deleted, one new file in a new folder.
        const QString changed = QStringLiteral("/year 2021/month 1/file 1.dat");
        const QString deleted = QStringLiteral("/year 2022/month 2/file 2.dat");
        const QString added = QStringLiteral("/new folder/added.txt");
        QVERIFY(writeBytes(folder + changed, randomContent(random, 12345)));
        QVERIFY(QFile::remove(folder + deleted));
        QVERIFY(writeBytes(folder + added, "a file made while the program ran"));
        expected = localFiles(folder);
        QTRY_VERIFY2_WITH_TIMEOUT(serviceFiles(*service) == expected,
                                  qPrintable(listingDifference(expected, serviceFiles(*service)) + "\n"
                                             + home.logText().right(3000)),
                                  kChangeBoundMs);
        QVERIFY(stopProgram(*program));
        QVERIFY(home.logText().contains(QStringLiteral("Completed shutdown")));
    }
};

QTEST_GUILESS_MAIN(ProgramBackupTest)
#include "programbackup.moc"
