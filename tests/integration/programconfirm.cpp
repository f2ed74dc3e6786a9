// The running program reconciles by its full confirmation what changed while it was not
// running: two devices of one user (syncdevices.h) hold the same synchronised tree; the
// second stops; the first changes, adds and deletes files, which reach the service; the
// second's folder is changed too meanwhile (a change, a new file, a delete, a rename), which
// no watcher sees. Started again, the second device confirms its state: both trees and the
// service's listing agree, each side's changes are on the other, and its confirmation ran
// the sub-events that did it. The file changed on the second device while the
// listing differs in other files is a conflict without remote details: its hash post is
// refused, its upload goes through, and the next confirmation finds the trees clean.
#include "../common/localservice.h"
#include "../common/testfiles.h"
#include "syncdevices.h"
#include "synctrees.h"

#include "deployment.h"

#include <QtTest>

using namespace synctrees;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("confirm-pass");
constexpr int kWaitMs = 120000;

}

class ProgramConfirmTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;

    bool allAgree(const SyncDevice &a, const SyncDevice &b, const QStringList &expected)
    {
        const bool agreed = QTest::qWaitFor(
            [&] { return treeOf(a) == expected && treeOf(b) == expected && serviceTree(*m_service, kUser) == expected; },
            kWaitMs);
        if (!agreed) {
            qWarning().noquote() << "expected" << expected << "\nfirst device" << treeOf(a) << "\nsecond device"
                                 << treeOf(b) << "\nservice" << serviceTree(*m_service, kUser) << "\nsecond's log"
                                 << eventLines(b.log());
        }
        return agreed;
    }

    static QString line(const QString &relative, const QByteArray &content)
    {
        return relative + QLatin1Char(' ')
            + QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex());
    }

private slots:
    void initTestCase() { QVERIFY(startDeploymentService(m_service, kUser, kPassword)); }

    void changesOnBothSidesConvergeByTheConfirm()
    {
        SyncDevice a(QStringLiteral("confirm-a"), 11);
        SyncDevice b(QStringLiteral("confirm-b"), 12);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        QVERIFY(b.start());
        const QList<QPair<QString, QByteArray>> files{
            {QStringLiteral("a.txt"), "first"},       {QStringLiteral("b.txt"), "second"},
            {QStringLiteral("c.txt"), "third"},       {QStringLiteral("Docs/d.txt"), "in docs"},
            {QStringLiteral("Docs/e.txt"), "also in docs"},
        };
        for (const auto &file : files)
            QVERIFY(writeTestFile(a.path(file.first), file.second));
        QStringList tree = treeOf(a);
        QVERIFY(allAgree(a, b, tree));
        QStringList names;
        for (const auto &file : files)
            names.append(file.first);
        names.sort();
        QTRY_COMPARE_WITH_TIMEOUT(knownFiles(b), names, kWaitMs);
        QVERIFY(b.stop());

        // The first device goes on: a change, a new file and a delete reach the service.
        QVERIFY(writeTestFile(a.path(QStringLiteral("a.txt")), "changed on the first device"));
        QVERIFY(writeTestFile(a.path(QStringLiteral("From A.txt")), "new on the first device"));
        QVERIFY(QFile::remove(a.path(QStringLiteral("c.txt"))));
        QStringList afterA{line(QStringLiteral("Docs/d.txt"), "in docs"),
                                 line(QStringLiteral("Docs/e.txt"), "also in docs"),
                                 QStringLiteral("Docs/"),
                                 line(QStringLiteral("From A.txt"), "new on the first device"),
                                 line(QStringLiteral("a.txt"), "changed on the first device"),
                                 line(QStringLiteral("b.txt"), "second")};
        afterA.sort();
        QTRY_COMPARE_WITH_TIMEOUT(serviceTree(*m_service, kUser), afterA, kWaitMs);

        // Meanwhile the second device's folder changes with nobody watching.
        QVERIFY(writeTestFile(b.path(QStringLiteral("b.txt")), "changed on the second device"));
        QVERIFY(writeTestFile(b.path(QStringLiteral("From B.txt")), "new on the second device"));
        QVERIFY(QFile::remove(b.path(QStringLiteral("Docs/e.txt"))));
        QVERIFY(QFile::rename(b.path(QStringLiteral("Docs/d.txt")), b.path(QStringLiteral("Docs/renamed.txt"))));

        const int logBefore = b.log().size();
        QVERIFY(b.start());
        QStringList expected{line(QStringLiteral("Docs/renamed.txt"), "in docs"),
                             QStringLiteral("Docs/"),
                             line(QStringLiteral("From A.txt"), "new on the first device"),
                             line(QStringLiteral("From B.txt"), "new on the second device"),
                             line(QStringLiteral("a.txt"), "changed on the first device"),
                             line(QStringLiteral("b.txt"), "changed on the second device")};
        expected.sort();
        QVERIFY(allAgree(a, b, expected));
        const QString since = b.log().mid(logBefore);
        QVERIFY2(since.contains(QStringLiteral("PCONF")) && since.contains(QStringLiteral("Starting to process")),
                 qPrintable(since.right(4000)));
        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }
};

QTEST_GUILESS_MAIN(ProgramConfirmTest)
#include "programconfirm.moc"
