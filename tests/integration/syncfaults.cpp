// The faults two devices of one user meet and come out of: each the whole program in a home
// of its own with its boxes recorded, against one local service on the build's own addresses
// that refuses, as one shared with Windows clients does, the names Windows cannot store.
// Each case works in a folder of its own; after it both trees and the service's listing agree
// below that folder, no version written is lost (live, in a trash or among the service's
// revisions), and after each case (each table as one) the next confirmation on both devices
// has nothing to do. Cases: uploads and downloads cut mid-way; 503, 401 and no answer on each
// kind of request; a client killed mid-transfer and started again; a file changed while it
// uploads; a storm of renames on both devices; renames of the letter case only, and a.txt
// beside A.txt (one syncs, neither is lost or overwritten); names the service refuses, kept
// on disk with a warning; 1,000 files in 50 folders deleted on one device, all in the other's
// trash without a question; a sync folder whose drive is unmounted, which deletes nothing on
// the service and is clean once the drive is back.
#include "twodevices.h"

#include "deployment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

using namespace TwoDevices;

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("sync-pass");
const QString kRemote = QStringLiteral("/pfs/anna/Pelto/Sync/");
constexpr int kSettleMs = 120000;

QByteArray randomBytes(int size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

// Lines of the log at the warning level that name `text`.
int warningsAbout(const QString &log, const QString &text)
{
    int count = 0;
    for (const QString &line : log.split(QLatin1Char('\n'))) {
        if ((line.contains(QLatin1String(" WARN ")) || line.contains(QLatin1String(" warning ")))
            && line.contains(text))
            ++count;
    }
    return count;
}

// The queries that make a POST on a path something other than an upload.
QJsonObject noPathRequest()
{
    QJsonObject query;
    for (const char *name : {"mkDir", "rsDir", "mv", "mvDir", "cphash", "dl", "dlDir"})
        query.insert(QLatin1String(name), QJsonValue::Null);
    return query;
}

}

class SyncFaultsTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<SyncDevice> m_a;
    std::unique_ptr<SyncDevice> m_b;
    // Every content written in the cases, which must be kept somewhere.
    QSet<QString> m_written;

    bool write(const SyncDevice &device, const QString &relative, const QByteArray &bytes)
    {
        m_written.insert(md5OfBytes(bytes));
        return writeTestFile(device.path(relative), bytes);
    }

    bool agree(const QString &prefix, const std::function<bool(const QString &)> &skip = {})
    {
        return settle({m_a.get(), m_b.get()}, *m_service, kUser, prefix, kSettleMs, 3000, skip);
    }

    bool nothingLost()
    {
        const QStringList lost = lostVersions(m_written, {m_a.get(), m_b.get()}, *m_service, kUser);
        if (lost.isEmpty())
            return true;
        qWarning() << "versions kept nowhere:" << lost;
        return false;
    }

    // Whether the fault was met: the service forgets a fault once its times are used up.
    bool faultUsed(int id)
    {
        QJsonDocument reply;
        if (m_service->admin("GET", QStringLiteral("/admin/faults"), {}, &reply) != 200)
            return false;
        for (const QJsonValue &fault : reply.object().value(QStringLiteral("faults")).toArray()) {
            if (fault.toObject().value(QStringLiteral("id")).toInt() == id)
                return false;
        }
        return true;
    }

    // A file both devices hold, and a row for it on both.
    bool heldByBoth(const QString &relative, const QByteArray &bytes)
    {
        const QString folder = relative.section(QLatin1Char('/'), 0, -2) + QLatin1Char('/');
        return write(*m_a, relative, bytes) && agree(folder) && allKnown({m_a.get(), m_b.get()}, kSettleMs, folder);
    }

private slots:
    void initTestCase()
    {
        m_service = std::make_unique<LocalService>(QStringList{QStringLiteral("--api-port"),
                                                               QString::number(Deployment::kApiPort),
                                                               QStringLiteral("--notify-port"),
                                                               QString::number(Deployment::kNotifyPort),
                                                               QStringLiteral("--windows-names")});
        QVERIFY2(m_service->start(), qPrintable(m_service->errorString()));
        QVERIFY(m_service->createAccount(kUser, kPassword));
        QVERIFY(startPair(*m_service, kUser, kPassword, QStringLiteral("faults"), m_a, m_b));
        QVERIFY(agree(QString()));
    }

    void cleanupTestCase()
    {
        QVERIFY(stopPair(m_a, m_b));
    }

    void cleanup() { m_service->clearFaults(); }

    // After a case, or the rows of a table: nothing is lost and the next confirmation on
    // both devices has nothing to do.
    bool caseEnds()
    {
        const QStringList boxes = m_a->boxes() + m_b->boxes();
        if (!boxes.isEmpty())
            qWarning() << "the devices asked so far:" << boxes;
        return nothingLost() && nextConfirmQueuesNothing(*m_service, kUser, {m_a.get(), m_b.get()});
    }

    void transfersCutMidway_data()
    {
        QTest::addColumn<QString>("direction");
        QTest::newRow("upload") << QStringLiteral("upload");
        QTest::newRow("download") << QStringLiteral("download");
    }

    // Would catch a partial upload taken for the file, a partial download put in place,
    // and a transfer that is never tried again.
    void transfersCutMidway()
    {
        QFETCH(QString, direction);
        const QString file = QStringLiteral("f/cut-%1/big.bin").arg(direction);
        QJsonObject fault{{"path", kRemote + file}, {"after_bytes", 96 * 1024}, {"times", 1}};
        if (direction == QLatin1String("upload")) {
            fault.insert(QStringLiteral("kind"), QStringLiteral("cut-request"));
            fault.insert(QStringLiteral("method"), QStringLiteral("POST"));
        } else {
            fault.insert(QStringLiteral("kind"), QStringLiteral("cut"));
            fault.insert(QStringLiteral("method"), QStringLiteral("GET"));
        }
        const int id = m_service->setFault(fault);
        QVERIFY(id >= 0);
        // A content of its own: one the service holds already is copied by its digest.
        QVERIFY(write(*m_a, file, randomBytes(640 * 1024, direction == QLatin1String("upload") ? 7 : 8)));
        QVERIFY(agree(QStringLiteral("f/cut-%1/").arg(direction)));
        QVERIFY2(faultUsed(id), "the transfer was not cut");
    }

    void transfersCutMidwayLeaveNothingToConfirm() { QVERIFY(caseEnds()); }

    void requestFaults_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("fault");
        for (const char *kind : {"upload", "download", "listing", "move", "delete", "mkdir", "copy"}) {
            for (const char *fault : {"503", "401", "stall"})
                QTest::addRow("%s-%s", kind, fault) << QString::fromLatin1(kind) << QString::fromLatin1(fault);
        }
    }

    // One fault on the first request of a kind: the devices try again and end agreed.
    // Would catch a change dropped after one refusal, a client that waits without end on a
    // request that is never answered, and a listing failure taken for an empty folder.
    void requestFaults()
    {
        QFETCH(QString, kind);
        QFETCH(QString, fault);
        const QString folder = QStringLiteral("f/rq-%1-%2/").arg(kind, fault);
        const QByteArray oldContent = "old file of " + folder.toUtf8();
        if (kind == QLatin1String("move") || kind == QLatin1String("delete") || kind == QLatin1String("copy"))
            QVERIFY(heldByBoth(folder + QStringLiteral("old.txt"), oldContent));

        QJsonObject desc;
        if (fault == QLatin1String("503"))
            desc = {{"kind", "status"}, {"status", 503}};
        else if (fault == QLatin1String("401"))
            desc = {{"kind", "status"}, {"status", 401}};
        else
            desc = {{"kind", "stall"}, {"seconds", 20}};
        desc.insert(QStringLiteral("times"), 1);
        if (kind == QLatin1String("upload")) {
            desc.insert(QStringLiteral("path"), kRemote + folder + QStringLiteral("new.txt"));
            desc.insert(QStringLiteral("method"), QStringLiteral("POST"));
            desc.insert(QStringLiteral("query"), noPathRequest());
        } else if (kind == QLatin1String("download")) {
            desc.insert(QStringLiteral("path"), kRemote + folder + QStringLiteral("new.txt"));
            desc.insert(QStringLiteral("method"), QStringLiteral("GET"));
        } else if (kind == QLatin1String("listing")) {
            desc.insert(QStringLiteral("path"), kRemote.chopped(1));
            desc.insert(QStringLiteral("method"), QStringLiteral("GET"));
            desc.insert(QStringLiteral("query"), QJsonObject{{"mode", "list"}});
        } else if (kind == QLatin1String("move") || kind == QLatin1String("delete")) {
            desc.insert(QStringLiteral("path"), kRemote + folder + QStringLiteral("old.txt"));
            desc.insert(QStringLiteral("method"), QStringLiteral("POST"));
        } else if (kind == QLatin1String("mkdir")) {
            desc.insert(QStringLiteral("path"), kRemote + folder + QStringLiteral("New folder"));
            desc.insert(QStringLiteral("method"), QStringLiteral("POST"));
        } else {
            desc.insert(QStringLiteral("path"), kRemote + folder + QStringLiteral("copy.txt"));
            desc.insert(QStringLiteral("method"), QStringLiteral("POST"));
        }

        if (kind == QLatin1String("listing")) {
            // Listings are asked by confirmations: the second device confirms when it starts
            // after a change it has not seen.
            QVERIFY(m_b->stop());
            QVERIFY(write(*m_a, folder + QStringLiteral("new.txt"), "listed after a fault"));
            QVERIFY(settle({m_a.get()}, *m_service, kUser, folder, kSettleMs));
            const int id = m_service->setFault(desc);
            QVERIFY(id >= 0);
            QVERIFY(m_b->start());
            QVERIFY(agree(folder));
            QVERIFY2(faultUsed(id), "no listing was asked for");
            return;
        }
        const int id = m_service->setFault(desc);
        QVERIFY(id >= 0);
        if (kind == QLatin1String("upload") || kind == QLatin1String("download"))
            QVERIFY(write(*m_a, folder + QStringLiteral("new.txt"), "new after a fault: " + folder.toUtf8()));
        else if (kind == QLatin1String("move"))
            QVERIFY(QFile::rename(m_a->path(folder + QStringLiteral("old.txt")), m_a->path(folder + QStringLiteral("moved.txt"))));
        else if (kind == QLatin1String("delete"))
            QVERIFY(QFile::remove(m_a->path(folder + QStringLiteral("old.txt"))));
        else if (kind == QLatin1String("mkdir"))
            QVERIFY(QDir().mkpath(m_a->path(folder + QStringLiteral("New folder"))));
        else
            QVERIFY(write(*m_a, folder + QStringLiteral("copy.txt"), oldContent));
        QVERIFY(agree(folder));
        QVERIFY2(faultUsed(id), "the request was not made");
        // And the change itself arrived: agreeing on a folder the fault made vanish is no pass.
        QStringList names;
        for (const QString &line : serviceTree(*m_service, kUser, folder))
            names.append((line.endsWith(QLatin1Char('/')) ? line : line.section(QLatin1Char(' '), 0, -2)).mid(folder.size()));
        const QMap<QString, QStringList> expected{{QStringLiteral("upload"), {QString(), QStringLiteral("new.txt")}},
                                                  {QStringLiteral("download"), {QString(), QStringLiteral("new.txt")}},
                                                  {QStringLiteral("move"), {QString(), QStringLiteral("moved.txt")}},
                                                  {QStringLiteral("delete"), {QString()}},
                                                  {QStringLiteral("mkdir"), {QString(), QStringLiteral("New folder/")}},
                                                  {QStringLiteral("copy"), {QString(), QStringLiteral("copy.txt"), QStringLiteral("old.txt")}}};
        QCOMPARE(names, expected.value(kind));
    }

    void requestFaultsLeaveNothingToConfirm() { QVERIFY(caseEnds()); }

    void clientKilledMidTransfer_data()
    {
        QTest::addColumn<bool>("uploader");
        QTest::newRow("uploading device") << true;
        QTest::newRow("downloading device") << false;
    }

    // Would catch a partial file or a row left "uploading" or "downloading" for good by a
    // crash, and a transfer that the next start never takes up.
    void clientKilledMidTransfer()
    {
        QFETCH(bool, uploader);
        const QString folder = QStringLiteral("f/kill-%1/").arg(uploader ? QStringLiteral("up") : QStringLiteral("down"));
        const QString file = folder + QStringLiteral("slow.bin");
        SyncDevice &killed = uploader ? *m_a : *m_b;
        const int id = m_service->setFault(uploader ? QJsonObject{{"kind", "slow-request"}, {"path", kRemote + file},
                                                                  {"method", "POST"}, {"rate", 128 * 1024}, {"times", 1}}
                                                    : QJsonObject{{"kind", "slow"}, {"path", kRemote + file},
                                                                  {"method", "GET"}, {"rate", 128 * 1024}, {"times", 1}});
        QVERIFY(id >= 0);
        QVERIFY(write(*m_a, file, randomBytes(2 * 1024 * 1024, uploader ? 11 : 12)));
        // Mid-way: the slow transfer has begun and runs for seconds more.
        QVERIFY(QTest::qWaitFor([&] { return faultUsed(id); }, kSettleMs));
        QTest::qWait(3000);
        QVERIFY(killed.kill());
        QVERIFY(killed.start());
        QVERIFY(agree(folder));
    }

    void killedClientsLeaveNothingToConfirm() { QVERIFY(caseEnds()); }

    // Would catch the first content uploaded under the file while the disk holds the second,
    // and a device that fetches a half-written file.
    void fileChangedDuringUpload()
    {
        const QString file = QStringLiteral("f/changing/file.bin");
        const int id = m_service->setFault({{"kind", "slow-request"}, {"path", kRemote + file}, {"method", "POST"},
                                            {"rate", 256 * 1024}, {"times", 1}});
        QVERIFY(id >= 0);
        QVERIFY(writeTestFile(m_a->path(file), randomBytes(2 * 1024 * 1024, 21)));
        QVERIFY(QTest::qWaitFor([&] { return faultUsed(id); }, kSettleMs));
        QTest::qWait(1500);
        QVERIFY(write(*m_a, file, randomBytes(1536 * 1024, 22)));
        QVERIFY(agree(QStringLiteral("f/changing/")));
        QCOMPARE(treeOf(*m_b, file), QStringList{file + QLatin1Char(' ') + md5OfBytes(randomBytes(1536 * 1024, 22))});
        QVERIFY(caseEnds());
    }

    // Both devices rename at once in one folder: a folder renamed ten times and its files
    // renamed on one, files renamed and moved to another folder on the other. Would catch a
    // rename lost in a race with the other device's, and a file deleted as the old name.
    void renameStormOnBoth()
    {
        const QString storm = QStringLiteral("f/storm/");
        for (int i = 0; i < 20; ++i) {
            QVERIFY(write(*m_a, storm + QStringLiteral("Spin/a%1.txt").arg(i), "spun " + QByteArray::number(i)));
            QVERIFY(write(*m_a, storm + QStringLiteral("Pile/b%1.txt").arg(i), "piled " + QByteArray::number(i)));
        }
        QVERIFY(agree(storm));
        QVERIFY(allKnown({m_a.get(), m_b.get()}, kSettleMs, storm));
        QString spin = storm + QStringLiteral("Spin");
        for (int round = 1; round <= 10; ++round) {
            const QString next = storm + QStringLiteral("Spin %1").arg(round);
            QVERIFY(QDir().rename(m_a->path(spin), m_a->path(next)));
            spin = next;
            QVERIFY(QFile::rename(m_a->path(spin + QStringLiteral("/a%1.txt").arg(round)),
                                  m_a->path(spin + QStringLiteral("/renamed a%1.txt").arg(round))));
            QVERIFY(QDir().mkpath(m_b->path(storm + QStringLiteral("Moved"))));
            QVERIFY(QFile::rename(m_b->path(storm + QStringLiteral("Pile/b%1.txt").arg(round)),
                                  m_b->path(storm + QStringLiteral("Moved/b%1 moved.txt").arg(round))));
            QTest::qWait(QRandomGenerator::global()->bounded(200));
        }
        QVERIFY(agree(storm));
        // Every file is there once, under whatever name it ended.
        QStringList contents;
        for (const QString &line : treeOf(*m_a, storm)) {
            if (!line.endsWith(QLatin1Char('/')))
                contents.append(line.section(QLatin1Char(' '), -1));
        }
        QCOMPARE(contents.size(), 40);
        QCOMPARE(QSet<QString>(contents.cbegin(), contents.cend()).size(), 40);
        QVERIFY(caseEnds());
    }

    // Would catch a rename in letter case only taken for a delete and an add (the content
    // fetched again or trashed), or refused by a service that ignores case.
    void caseOnlyRenames()
    {
        const QString folder = QStringLiteral("f/case/");
        QVERIFY(write(*m_a, folder + QStringLiteral("Report.txt"), "the report"));
        QVERIFY(write(*m_a, folder + QStringLiteral("Letters/note.txt"), "a note"));
        QVERIFY(agree(folder));
        QVERIFY(allKnown({m_a.get(), m_b.get()}, kSettleMs, folder));
        m_service->clearRequests();
        QVERIFY(QFile::rename(m_a->path(folder + QStringLiteral("Report.txt")), m_a->path(folder + QStringLiteral("report.txt"))));
        QVERIFY(QDir().rename(m_a->path(folder + QStringLiteral("Letters")), m_a->path(folder + QStringLiteral("LETTERS"))));
        QVERIFY(agree(folder));
        QCOMPARE(treeOf(*m_b, folder),
                 (QStringList{folder, folder + QStringLiteral("LETTERS/"), folder + QStringLiteral("LETTERS/note.txt ") + md5OfBytes("a note"),
                              folder + QStringLiteral("report.txt ") + md5OfBytes("the report")}));
        // Moved, not sent again.
        for (const QString &request : transferRequests(*m_service, kUser))
            QVERIFY2(request.contains(QLatin1String("mv")), qPrintable(request));
        QVERIFY(caseEnds());
    }

    // a.txt beside A.txt: the service and the second device hold one of them, the first
    // device keeps both as they were, with a warning for the one left out.
    void namesDifferingInCaseOnly()
    {
        const QString folder = QStringLiteral("f/twins/");
        QVERIFY(write(*m_a, folder + QStringLiteral("a.txt"), "the lower one"));
        QVERIFY(write(*m_a, folder + QStringLiteral("A.txt"), "the UPPER one, longer"));
        const auto twin = [&](const QString &relative) {
            return relative == folder + QStringLiteral("a.txt") || relative == folder + QStringLiteral("A.txt");
        };
        QVERIFY(QTest::qWaitFor([&] { return serviceTree(*m_service, kUser, folder).size() == 2; }, kSettleMs));
        QVERIFY(settle({m_b.get()}, *m_service, kUser, folder, kSettleMs));
        const QStringList held = serviceTree(*m_service, kUser, folder);
        QVERIFY2(held.size() == 2 && twin(held.at(1).section(QLatin1Char(' '), 0, -2)), qPrintable(held.join(QLatin1Char(','))));
        QCOMPARE(treeOf(*m_a, folder),
                 (QStringList{folder, folder + QStringLiteral("A.txt ") + md5OfBytes("the UPPER one, longer"),
                              folder + QStringLiteral("a.txt ") + md5OfBytes("the lower one")}));
        const QString left = held.at(1).startsWith(folder + QStringLiteral("a.txt")) ? QStringLiteral("A.txt") : QStringLiteral("a.txt");
        QVERIFY(warningsAbout(m_a->log(), left) >= 1);
        QVERIFY(settle({m_b.get()}, *m_service, kUser, folder, 5000));
        QVERIFY(caseEnds());
    }

    // Names the service refuses (and a name that is not UTF-8) stay on the disk as they are,
    // each with one warning, and are never sent; the folder's other file syncs.
    void namesTheServiceRefuses()
    {
        const QString folder = QStringLiteral("f/names/");
        const QStringList refused{QStringLiteral("a:b"), QStringLiteral("x\\y"), QStringLiteral("CON.txt"),
                                  QStringLiteral("tab\there")};
        for (const QString &name : refused)
            QVERIFY(write(*m_a, folder + name, "kept: " + name.toUtf8()));
        const QByteArray notUtf8 = QFile::encodeName(m_a->path(folder)) + "bad\xff name.txt";
        const int fd = ::open(notUtf8.constData(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, "not utf-8", 9), ssize_t(9));
        ::close(fd);
        QVERIFY(write(*m_a, folder + QStringLiteral("fine.txt"), "synced"));

        // The first device's own names, which only it holds.
        QVERIFY(agree(folder, [&](const QString &relative) {
            return relative.startsWith(folder) && relative != folder + QStringLiteral("fine.txt");
        }));
        QCOMPARE(serviceTree(*m_service, kUser, folder),
                 (QStringList{folder, folder + QStringLiteral("fine.txt ") + md5OfBytes("synced")}));
        for (const QString &name : refused) {
            QVERIFY2(QFileInfo::exists(m_a->path(folder + name)), qPrintable(name));
            QCOMPARE(readTestFile(m_a->path(folder + name)), "kept: " + name.toUtf8());
            QVERIFY2(warningsAbout(m_a->log(), name) == 1,
                     qPrintable(QStringLiteral("%1 warnings about %2").arg(warningsAbout(m_a->log(), name)).arg(name)));
        }
        // Decoding would name another file: its bytes are asked.
        QVERIFY(::access(notUtf8.constData(), F_OK) == 0);
        for (const LocalService::Request &r : m_service->requests())
            QVERIFY2(r.status != 400 || !r.path.startsWith(kRemote + folder), qPrintable(r.path));
        QVERIFY(caseEnds());
    }

    // Would catch a mass delete stopped by a question, or deleted for good rather than
    // moved to the trash.
    void thousandFilesDeletedWithoutAQuestion()
    {
        const QString folder = QStringLiteral("f/mass/");
        for (int f = 0; f < 50; ++f) {
            for (int i = 0; i < 20; ++i)
                QVERIFY(write(*m_a, folder + QStringLiteral("d%1/file %2.txt").arg(f).arg(i),
                              QByteArray::number(f * 100 + i) + " of the mass"));
        }
        QVERIFY(settle({m_a.get(), m_b.get()}, *m_service, kUser, folder, 2 * kSettleMs));
        QVERIFY(allKnown({m_a.get(), m_b.get()}, kSettleMs, folder));
        const int trashed = trashedFileCount(*m_b);
        const int asked = m_b->boxes().size();
        for (int f = 0; f < 50; ++f)
            QVERIFY(QDir(m_a->path(folder + QStringLiteral("d%1").arg(f))).removeRecursively());
        QVERIFY(agree(folder));
        QCOMPARE(serviceTree(*m_service, kUser, folder), QStringList{folder});
        QCOMPARE(trashedFileCount(*m_b) - trashed, 1000);
        QCOMPARE(m_b->boxes().mid(asked), QStringList());
        QVERIFY(caseEnds());
    }

    // The second device of this case keeps its sync folder on a drive of its own, which is
    // unmounted while the other device changes files: nothing is deleted on the service,
    // and once the drive is back the device takes in the changes.
    void syncFolderUnmounted()
    {
        if (!SyncDevice::canMountPrivately())
            QSKIP("this machine lets no user make a mount namespace of its own (unshare --user --mount)");
        const QString folder = QStringLiteral("f/drive/");
        for (int i = 0; i < 10; ++i)
            QVERIFY(write(*m_a, folder + QStringLiteral("kept %1.txt").arg(i), "on the drive " + QByteArray::number(i)));
        QVERIFY(agree(folder));

        SyncDevice c(QStringLiteral("faults-c"), 3);
        c.recordBoxes(kPassword);
        c.onDrive();
        // A new device of the user: its folder is filled by the initial download.
        QVERIFY(c.prepare(kUser, kPassword, m_service->apiPort(), true));
        QVERIFY(c.makeDrive());
        QVERIFY(c.start());
        QVERIFY(settle({m_a.get(), &c}, *m_service, kUser, folder, kSettleMs));
        const QStringList before = serviceTree(*m_service, kUser, folder);

        QVERIFY(c.unmountDrive());
        QVERIFY(write(*m_a, folder + QStringLiteral("new while away.txt"), "made while the drive was away"));
        QVERIFY(write(*m_a, folder + QStringLiteral("kept 0.txt"), "changed while the drive was away"));
        QVERIFY(settle({m_a.get()}, *m_service, kUser, folder, kSettleMs));
        // The device meets the changes with its folder gone; give it time to do harm.
        QTest::qWait(15000);
        const QStringList during = serviceTree(*m_service, kUser, folder);
        for (int i = 1; i < 10; ++i) {
            const QString line = folder + QStringLiteral("kept %1.txt ").arg(i) + md5OfBytes("on the drive " + QByteArray::number(i));
            QVERIFY2(during.contains(line), qPrintable(line));
        }
        QVERIFY(before.size() + 1 == during.size());

        QVERIFY(c.mountDrive());
        QVERIFY(settle({m_a.get(), &c}, *m_service, kUser, folder, kSettleMs));
        QVERIFY(settle({m_a.get(), m_b.get()}, *m_service, kUser, folder, kSettleMs));
        QVERIFY(c.stop());
        QVERIFY(caseEnds());
    }
};

QTEST_GUILESS_MAIN(SyncFaultsTest)
#include "syncfaults.moc"
