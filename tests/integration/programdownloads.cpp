// The running program brings the service's files to disk: devices of one user, each the
// whole program in a home of its own (syncdevices.h), against one local service over TLS on
// the build's own addresses. A device set up anew gets what another put on the service by
// the initial download (content as md5sum reads it, modified times equal); later new and
// changed files arrive through notifications, content it holds elsewhere is copied rather
// than fetched. And the faults: a download cut mid-body, a failing listing, a file changed
// while its download runs, a folder renamed while its files download.
#include "../common/localservice.h"
#include "../common/syncfolderfiles.h"
#include "../common/testfiles.h"
#include "syncdevices.h"

#include "deployment.h"

#include <QDirIterator>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
const QString kRemote = QStringLiteral("/pfs/anna/Pelto/Sync/");
constexpr int kWaitMs = 90000;

qint64 mtimeOf(const QString &path)
{
    return QFileInfo(path).lastModified().toSecsSinceEpoch();
}

}

class ProgramDownloadsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;

    // The service holds these files (relative path, md5) among others.
    bool serviceHas(const QStringList &lines)
    {
        const auto holds = [&] {
            const QStringList files = serviceSyncFiles(*m_service, kUser);
            for (const QString &line : lines) {
                if (!files.contains(line))
                    return false;
            }
            return true;
        };
        if (QTest::qWaitFor(holds, kWaitMs))
            return true;
        qWarning() << "the service holds" << serviceSyncFiles(*m_service, kUser) << "not all of" << lines;
        return false;
    }
    bool serviceHasFileOf(const SyncDevice &device, const QString &relative)
    {
        return serviceHas({relative + QLatin1Char(' ') + md5sumOf(device.path(relative))});
    }

    // A fault on the content requests (GET) of the paths only, not on their uploads.
    int onFetches(const QString &kind, const QString &pathGlob, const QString &key, double value, int times)
    {
        QJsonObject fault{{QStringLiteral("kind"), kind}, {QStringLiteral("path"), pathGlob},
                          {QStringLiteral("method"), QStringLiteral("GET")}, {key, value}};
        if (times > 0)
            fault.insert(QStringLiteral("times"), times);
        return m_service->setFault(fault);
    }

    // The content requests of the file (GET of its path on the service).
    int fetchesOf(const QString &relative)
    {
        int fetches = 0;
        for (const LocalService::Request &r : m_service->requestsTo(kRemote + relative))
            fetches += r.method == QLatin1String("GET") ? 1 : 0;
        return fetches;
    }

    // The files below the device's sync folder, relative, sorted (the guide aside).
    static QStringList filesOf(const SyncDevice &device)
    {
        QStringList files;
        QDirIterator it(device.syncRoot(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            files << it.next().mid(device.syncRoot().size() + 1);
        files.sort();
        return files;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startDeploymentService(m_service, kUser, kPassword));
    }
    void cleanup() { QVERIFY(m_service->clearFaults()); }

    void newDeviceGetsTheFilesAndTheirChanges()
    {
        SyncDevice a(QStringLiteral("device-a"), 1);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        const QStringList names{QStringLiteral("notes.txt"), QStringLiteral("deep/er/report.bin"), QStringLiteral("empty.txt")};
        QVERIFY(writeTestFile(a.path(names.at(0)), "written on the first device"));
        QVERIFY(writeTestFile(a.path(names.at(1)), QByteArray(300000, 'r')));
        QVERIFY(writeTestFile(a.path(names.at(2)), QByteArray()));
        for (const QString &name : names)
            QVERIFY(serviceHasFileOf(a, name));

        // A device set up on the same sync folder gets them by the initial download.
        SyncDevice b(QStringLiteral("device-b"), 2);
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort(), true));
        QVERIFY(b.start());
        for (const QString &name : names) {
            QVERIFY(b.waitForFile(name, md5sumOf(a.path(name)), kWaitMs));
            QCOMPARE(mtimeOf(b.path(name)), mtimeOf(a.path(name)));
        }
        QVERIFY(b.waitForLog(QStringLiteral("Completed IDE "), kWaitMs));

        // New and changed files reach it through notifications.
        QVERIFY(writeTestFile(a.path(QStringLiteral("later/new.txt")), "a later file"));
        QVERIFY(writeTestFile(a.path(names.at(0)), "changed on the first device"));
        QVERIFY(b.waitForFile(QStringLiteral("later/new.txt"), md5sumOf(a.path(QStringLiteral("later/new.txt"))), kWaitMs));
        QVERIFY(b.waitForFile(names.at(0), md5sumOf(a.path(names.at(0))), kWaitMs));

        // Content it holds already is copied from its own file, not fetched.
        QVERIFY(m_service->clearRequests());
        QVERIFY(writeTestFile(a.path(QStringLiteral("copy of report.bin")), QByteArray(300000, 'r')));
        QVERIFY(b.waitForFile(QStringLiteral("copy of report.bin"), md5sumOf(a.path(names.at(1))), kWaitMs));
        QCOMPARE(fetchesOf(QStringLiteral("copy of report.bin")), 0);
        QVERIFY(b.waitForLog(QStringLiteral("Copied %1").arg(b.path(QStringLiteral("copy of report.bin"))), kWaitMs));

        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    // A failing listing fails the initial download with nothing written; the download cut
    // mid-body never replaces the old file, its item is blocked and the blocked index's
    // retry fetches it.
    void failedListingAndCutDownload()
    {
        SyncDevice a(QStringLiteral("device-a"), 1);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        QVERIFY(writeTestFile(a.path(QStringLiteral("cut.bin")), QByteArray(200000, 'o')));
        QVERIFY(serviceHasFileOf(a, QStringLiteral("cut.bin")));

        QVERIFY(m_service->failWithStatus(QStringLiteral("/pfs/anna/Pelto/Sync"), 503, 0, QStringLiteral("GET")) > 0);
        SyncDevice c(QStringLiteral("device-c"), 3);
        QVERIFY(c.prepare(kUser, kPassword, m_service->apiPort(), true));
        QVERIFY(c.start());
        QVERIFY(c.waitForLog(QStringLiteral("Failed to get file listing. Returning failure"), kWaitMs));
        QCOMPARE(filesOf(c), QStringList());
        QVERIFY(c.stop());
        QVERIFY(m_service->clearFaults());

        SyncDevice b(QStringLiteral("device-b"), 2);
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort(), true));
        QVERIFY(b.start());
        const QString old = md5sumOf(a.path(QStringLiteral("cut.bin")));
        QVERIFY(b.waitForFile(QStringLiteral("cut.bin"), old, kWaitMs));

        // The download is cut: the item is blocked (kind 6, "Download file") with the old
        // file in place, and the blocked index's retry fetches it.
        QVERIFY(onFetches(QStringLiteral("cut"), kRemote + QStringLiteral("cut.bin"), QStringLiteral("after_bytes"), 50000, 1) > 0);
        QVERIFY(writeTestFile(a.path(QStringLiteral("cut.bin")), QByteArray(200000, 'n')));
        QVERIFY(b.waitForLog(QStringLiteral("Completed download but error %1").arg(b.path(QStringLiteral("cut.bin"))), kWaitMs));
        QVERIFY(b.log().contains(QStringLiteral("Added block Download file /anna/Pelto/Sync/cut.bin")));
        QCOMPARE(md5sumOf(b.path(QStringLiteral("cut.bin"))), old);
        QVERIFY(b.waitForFile(QStringLiteral("cut.bin"), md5sumOf(a.path(QStringLiteral("cut.bin"))), kWaitMs));
        // The result is reported after the file is in place.
        QVERIFY(b.waitForLog(QStringLiteral("Reporting download Download file /anna/Pelto/Sync/cut.bin"), kWaitMs));

        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }

    // A file changed on the device while its download runs keeps the device's version, the
    // other arrives beside it as "name(Conflicted).ext". A folder renamed while its files
    // download ends with each file under the new name, once.
    void changesDuringTheDownload()
    {
        SyncDevice a(QStringLiteral("device-a"), 1);
        QVERIFY(a.prepare(kUser, kPassword, m_service->apiPort()));
        QVERIFY(a.start());
        SyncDevice b(QStringLiteral("device-b"), 2);
        QVERIFY(b.prepare(kUser, kPassword, m_service->apiPort(), true));
        QVERIFY(b.start());
        // The initial download ended, with files or without.
        QVERIFY(QTest::qWaitFor([&] { return b.log().contains(QStringLiteral("Completed IDE "))
                                             || b.log().contains(QStringLiteral("no guide to get")); }, kWaitMs));

        // Slow downloads: the change comes while the file is fetched.
        QVERIFY(onFetches(QStringLiteral("slow"), kRemote + QStringLiteral("c.txt"), QStringLiteral("rate"), 20000, 1) > 0);
        QVERIFY(writeTestFile(a.path(QStringLiteral("c.txt")), QByteArray(200000, 'a')));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo::exists(b.path(QStringLiteral("c.txt.peltoskydownload"))); }, kWaitMs));
        QVERIFY(writeTestFile(b.path(QStringLiteral("c.txt")), "the second device's own version"));
        const QString own = md5sumOf(b.path(QStringLiteral("c.txt")));
        const bool conflicted = b.waitForFile(QStringLiteral("c(Conflicted).txt"), md5sumOf(a.path(QStringLiteral("c.txt"))), kWaitMs);
        if (!conflicted) {
            for (const QString &line : b.log().split(QLatin1Char('\n')))
                if (line.contains(QLatin1String("c.txt")) || line.contains(QLatin1String("onflict")))
                    qWarning().noquote() << line.left(300);
        }
        QVERIFY(conflicted);
        QCOMPARE(md5sumOf(b.path(QStringLiteral("c.txt"))), own);

        QVERIFY(onFetches(QStringLiteral("slow"), kRemote + QStringLiteral("dir/*"), QStringLiteral("rate"), 20000, 0) > 0);
        // The sums are taken now: the rename made on B reaches A as well, and moves its files.
        QStringList sums;
        for (int i = 1; i <= 3; ++i) {
            QVERIFY(writeTestFile(a.path(QStringLiteral("dir/f%1.bin").arg(i)), QByteArray(100000, char('0' + i))));
            sums.append(md5sumOf(a.path(QStringLiteral("dir/f%1.bin").arg(i))));
        }
        for (int i = 1; i <= 3; ++i)
            QVERIFY(serviceHasFileOf(a, QStringLiteral("dir/f%1.bin").arg(i)));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(b.path(QStringLiteral("dir"))).isDir(); }, kWaitMs));
        QVERIFY(QDir().rename(b.path(QStringLiteral("dir")), b.path(QStringLiteral("renamed"))));
        for (int i = 1; i <= 3; ++i) {
            const bool there = b.waitForFile(QStringLiteral("renamed/f%1.bin").arg(i), sums.at(i - 1), kWaitMs);
            if (!there) {
                for (const QString &line : b.log().split(QLatin1Char('\n')))
                    if (line.contains(QLatin1String("/dir")) || line.contains(QLatin1String("renamed")))
                        qWarning().noquote() << line.left(300);
            }
            QVERIFY(there);
        }
        QTest::qWait(3000);
        QStringList below = filesOf(b).filter(QRegularExpression(QStringLiteral("^(dir|renamed)/")));
        QCOMPARE(below, (QStringList{QStringLiteral("renamed/f1.bin"), QStringLiteral("renamed/f2.bin"),
                                     QStringLiteral("renamed/f3.bin")}));

        QVERIFY(a.stop());
        QVERIFY(b.stop());
    }
};

QTEST_GUILESS_MAIN(ProgramDownloadsTest)
#include "programdownloads.moc"
