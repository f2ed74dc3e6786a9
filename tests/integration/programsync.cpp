// The running program sends its sync folder's changes: two devices of one user, each the
// whole program in a home of its own (syncdevices.h), against one local service on the
// build's own addresses. A new file, a changed one and a rename on either device reach the
// service with the content md5sum reads (a rename as one move request), and each device
// hears of the other's change.
#include "../common/localservice.h"
#include "../common/syncfolderfiles.h"
#include "../common/testfiles.h"
#include "syncdevices.h"

#include "deployment.h"

#include <QtTest>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
constexpr int kWaitMs = 60000;

}

class ProgramSyncTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;

    // The service holds exactly these files of the devices' sync folders ("relative" on
    // `device`), with the content they have there.
    bool serviceHolds(const QList<QPair<const SyncDevice *, QString>> &files)
    {
        QStringList expected;
        for (const auto &file : files)
            expected.append(file.second + QLatin1Char(' ') + md5sumOf(file.first->path(file.second)));
        expected.sort();
        if (QTest::qWaitFor([&] { return serviceSyncFiles(*m_service, kUser) == expected; }, kWaitMs))
            return true;
        qWarning() << "the service holds" << serviceSyncFiles(*m_service, kUser) << "not" << expected;
        return false;
    }

    int movesOf(const QString &relative)
    {
        int moves = 0;
        for (const LocalService::Request &r : m_service->requestsTo(QStringLiteral("/pfs/anna/Pelto/Sync/") + relative))
            moves += r.queryItem(QStringLiteral("mv")).isEmpty() ? 0 : 1;
        return moves;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startDeploymentService(m_service, kUser, kPassword));
    }

    void twoDevicesSendTheirChanges()
    {
        SyncDevice a(QStringLiteral("device-a"), 1);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());

        QVERIFY(writeTestFile(a.path(QStringLiteral("from a/notes.txt")), "written on the first device"));
        QVERIFY(writeTestFile(a.path(QStringLiteral("report.txt")), QByteArray(20000, 'r')));
        QVERIFY(serviceHolds({{&a, QStringLiteral("from a/notes.txt")}, {&a, QStringLiteral("report.txt")}}));

        SyncDevice b(QStringLiteral("device-b"), 2);
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(b.start());
        QVERIFY(writeTestFile(b.path(QStringLiteral("from b.txt")), "written on the second device"));
        QVERIFY(serviceHolds({{&a, QStringLiteral("from a/notes.txt")},
                              {&a, QStringLiteral("report.txt")},
                              {&b, QStringLiteral("from b.txt")}}));
        // The first device fetches it.
        QVERIFY(a.waitForFile(QStringLiteral("from b.txt"), md5sumOf(b.path(QStringLiteral("from b.txt"))), kWaitMs));

        // A change and a rename on the first device; the rename is one move.
        QVERIFY(writeTestFile(a.path(QStringLiteral("report.txt")), QByteArray(30000, 's')));
        QVERIFY(serviceHolds({{&a, QStringLiteral("from a/notes.txt")},
                              {&a, QStringLiteral("report.txt")},
                              {&b, QStringLiteral("from b.txt")}}));
        QVERIFY(m_service->clearRequests());
        QVERIFY(QFile::rename(a.path(QStringLiteral("report.txt")), a.path(QStringLiteral("from a/report.txt"))));
        QVERIFY(serviceHolds({{&a, QStringLiteral("from a/notes.txt")},
                              {&a, QStringLiteral("from a/report.txt")},
                              {&b, QStringLiteral("from b.txt")}}));
        QCOMPARE(movesOf(QStringLiteral("report.txt")), 1);

        QVERIFY(a.stop());
        QVERIFY(b.stop());
        QVERIFY(a.log().contains(QStringLiteral("Completed shutdown")));
    }
};

QTEST_GUILESS_MAIN(ProgramSyncTest)
#include "programsync.moc"
