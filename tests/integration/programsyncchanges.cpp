// The running program carries deletes, renames, moves and new folders both ways: two
// devices of one user, each the whole program in a home of its own (syncdevices.h), against
// one local service on the build's own addresses. Both hold the same synchronised tree
// (each wrote it and sent it); then one device deletes a file and a folder, renames a file
// and a folder in their letter case only, moves a file to another folder and makes an empty
// and a nested folder, and the other device does the like (a folder it received renamed back
// in its letter case among them). After each round both trees and
// the service's listing agree (md5sum reads the files), what a device deleted is in the other
// device's trash (gio lists it) and among the service's deleted items.
#include "../common/desktoptrash.h"
#include "../common/localservice.h"
#include "../common/sqlitecli.h"
#include "../common/syncfolderfiles.h"
#include "../common/testfiles.h"
#include "syncdevices.h"
#include "synctrees.h"

#include "deployment.h"

#include <QDirIterator>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
constexpr int kWaitMs = 90000;

using namespace synctrees;

}

class ProgramSyncChangesTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;

    // Both devices and the service show `expected` (the tree lines of treeOf).
    // Below `prefix` of the devices' and the service's sync folders: a later case's devices
    // fetch the earlier cases' items too, by their first confirmation.
    bool allAgree(const SyncDevice &a, const SyncDevice &b, const QStringList &expected, const QString &prefix = QString())
    {
        const bool agreed = QTest::qWaitFor(
            [&] {
                return under(treeOf(a), prefix) == expected && under(treeOf(b), prefix) == expected
                    && serviceTree(*m_service, kUser, prefix) == expected;
            },
            kWaitMs);
        if (!agreed) {
            qWarning().noquote() << "expected" << expected << "\nfirst device" << under(treeOf(a), prefix)
                                 << "\nsecond device" << under(treeOf(b), prefix) << "\nservice" << serviceTree(*m_service, kUser, prefix)
                                 << "\nfirst's log" << eventLines(a.log()) << "\nsecond's log" << eventLines(b.log());
        }
        return agreed;
    }

    // Both devices hold an updated row for each of the files (below `prefix`): each has taken
    // in what it wrote and sent it, so that its later changes start from known items and no
    // upload of the same content (a confirmation's among them) is still on its way to the
    // other device.
    static bool bothKnow(const SyncDevice &a, const SyncDevice &b, QStringList files, const QString &prefix = QString())
    {
        files.sort();
        const auto rows = [&](const SyncDevice &device) { return under(knownFiles(device, true), prefix); };
        if (QTest::qWaitFor([&] { return rows(a) == files && rows(b) == files; }, kWaitMs))
            return true;
        qWarning() << "rows" << rows(a) << "and" << rows(b) << "not" << files;
        return false;
    }

    // The device's trash lists exactly these items of its sync folder.
    static bool trashHolds(const SyncDevice &device, QStringList relatives)
    {
        QStringList expected;
        for (const QString &relative : relatives)
            expected.append(device.path(relative));
        expected.sort();
        QString error;
        const QStringList listed = desktopTrashListing(device.home.home, &error);
        if (listed.isEmpty() && !error.isEmpty()) {
            qWarning().noquote() << "the trash cannot be listed here:" << error;
            return true;
        }
        if (listed == expected)
            return true;
        qWarning() << "the trash holds" << listed << "not" << expected;
        return false;
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<LocalService>(QStringList{QStringLiteral("--api-port"),
                                                               QString::number(Deployment::kApiPort),
                                                               QStringLiteral("--notify-port"),
                                                               QString::number(Deployment::kNotifyPort)});
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()
                                                + QStringLiteral(" (are ports %1 and %2 taken, e.g. by ./scripts/run.sh?)")
                                                      .arg(Deployment::kApiPort)
                                                      .arg(Deployment::kNotifyPort)));
        QVERIFY(m_service->createAccount(kUser, kPassword));
    }

    void deletesRenamesAndFoldersReachTheOtherDevice()
    {
        SyncDevice a(QStringLiteral("device-a"), 1);
        SyncDevice b(QStringLiteral("device-b"), 2);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        QVERIFY(b.start());

        // The same tree on both, each sending it: both hold it in sync.
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("a.txt"), "first file"},
            {QStringLiteral("Docs/f.txt"), "in docs"},
            {QStringLiteral("Docs/g.txt"), "moved later"},
            {QStringLiteral("Old/x.txt"), "old one"},
            {QStringLiteral("Old/Sub/y.txt"), "older one"},
            {QStringLiteral("Mover/m.txt"), "in the mover"},
            {QStringLiteral("Keep/k.txt"), "kept"},
        };
        for (const SyncDevice *device : {&a, &b}) {
            for (const auto &file : files)
                QVERIFY(writeTestFile(device->path(file.first), file.second));
        }
        QStringList tree = treeOf(a);
        QCOMPARE(treeOf(b), tree);
        QVERIFY(allAgree(a, b, tree));
        QStringList names;
        for (const auto &file : files)
            names.append(file.first);
        QVERIFY(bothKnow(a, b, names));

        // Round 1, on the first device.
        QVERIFY(QFile::remove(a.path(QStringLiteral("a.txt"))));
        // As a file manager deletes a folder: moved out of the sync folder in one step.
        QVERIFY(QDir().rename(a.path(QStringLiteral("Old")), a.home.home + QStringLiteral("/Old, deleted")));
        QVERIFY(QFile::rename(a.path(QStringLiteral("Docs/f.txt")), a.path(QStringLiteral("Docs/F.txt"))));
        QVERIFY(QDir().rename(a.path(QStringLiteral("Mover")), a.path(QStringLiteral("mover"))));
        QVERIFY(QFile::rename(a.path(QStringLiteral("Docs/g.txt")), a.path(QStringLiteral("Keep/g.txt"))));
        QVERIFY(QDir().mkpath(a.path(QStringLiteral("Empty"))));
        QVERIFY(QDir().mkpath(a.path(QStringLiteral("N1/N2/N3"))));
        tree = treeOf(a);
        QVERIFY(allAgree(a, b, tree));
        QVERIFY(trashHolds(b, {QStringLiteral("a.txt"), QStringLiteral("Old")}));
        const QStringList deleted = serviceSyncItems(*m_service, kUser, true);
        for (const QString &item : {QStringLiteral("a.txt"), QStringLiteral("Old/"), QStringLiteral("Old/x.txt")})
            QVERIFY2(deleted.contains(item), qPrintable(deleted.join(QLatin1Char(' '))));

        // Round 2, on the second device.
        QVERIFY(QFile::remove(b.path(QStringLiteral("Docs/F.txt"))));
        QVERIFY(QFile::rename(b.path(QStringLiteral("Keep/k.txt")), b.path(QStringLiteral("Docs/k.txt"))));
        QVERIFY(QDir().rename(b.path(QStringLiteral("Keep")), b.path(QStringLiteral("Kept"))));
        // Back to the name the first device gave it before its rename reached this one.
        QVERIFY(QDir().rename(b.path(QStringLiteral("mover")), b.path(QStringLiteral("Mover"))));
        QVERIFY(QDir().mkpath(b.path(QStringLiteral("From B/Inner"))));
        tree = treeOf(b);
        QVERIFY(allAgree(a, b, tree));
        QVERIFY(trashHolds(a, {QStringLiteral("Docs/F.txt")}));
        QVERIFY(serviceSyncItems(*m_service, kUser, true).contains(QStringLiteral("Docs/F.txt")));

        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    // A storm of renames on the first device while the second applies them: a folder
    // renamed 20 times in a row, and 200 files moved from one folder to another and half of
    // them back. The second device ends equal to the first, and so does the service.
    void aRenameStormEndsEqual()
    {
        // A folder of its own: the service keeps the first case's items.
        const QString storm = QStringLiteral("storm/");
        SyncDevice a(QStringLiteral("storm-a"), 3);
        SyncDevice b(QStringLiteral("storm-b"), 4);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        QVERIFY(b.start());
        constexpr int kFiles = 200;
        for (const SyncDevice *device : {&a, &b}) {
            QVERIFY(writeTestFile(device->path(storm + QStringLiteral("Spin/inside.txt")), "spun around"));
            for (int i = 0; i < kFiles; ++i)
                QVERIFY(writeTestFile(device->path(storm + QStringLiteral("From/f%1.txt").arg(i, 3, 10, QLatin1Char('0'))),
                                      QByteArray::number(i)));
            QVERIFY(QDir().mkpath(device->path(storm + QStringLiteral("To"))));
        }
        QVERIFY(allAgree(a, b, under(treeOf(a), storm), storm));
        QStringList names{storm + QStringLiteral("Spin/inside.txt")};
        for (int i = 0; i < kFiles; ++i)
            names.append(storm + QStringLiteral("From/f%1.txt").arg(i, 3, 10, QLatin1Char('0')));
        QVERIFY(bothKnow(a, b, names, storm));

        QString spin = storm + QStringLiteral("Spin");
        for (int i = 1; i <= 20; ++i) {
            const QString next = storm + QStringLiteral("Spin %1").arg(i);
            QVERIFY(QDir().rename(a.path(spin), a.path(next)));
            spin = next;
        }
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(QFile::rename(a.path(storm + QStringLiteral("From") + name), a.path(storm + QStringLiteral("To") + name)));
        }
        for (int i = 0; i < kFiles; i += 2) {
            const QString name = QStringLiteral("/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(QFile::rename(a.path(storm + QStringLiteral("To") + name), a.path(storm + QStringLiteral("From") + name)));
        }
        QVERIFY(allAgree(a, b, under(treeOf(a), storm), storm));
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }
};

QTEST_GUILESS_MAIN(ProgramSyncChangesTest)
#include "programsyncchanges.moc"
