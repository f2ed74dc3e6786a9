// The sync folder's local changes carried to the local service over TLS by one device with
// its real parts (servicedevice.h): new, changed and renamed files reach the service with
// the content md5sum reads, the service's notices of them come back as empty events, a
// rename is one move request; and the faults: an upload cut or refused, a move refused for
// its credentials, a file written to while it is sent, and a storm of renames.
#include "servicedevice.h"

#include "plocalmoveevent.h"
#include "psynceventqueue.h"
#include "psyncfile.h"

#include <QJsonObject>

using servicetest::Device;
using servicetest::kServiceWaitMs;
using PSync::PAbstractEvent;

namespace {

QString servicePath(const QString &relative)
{
    return QStringLiteral("/pfs/anna/Pelto/Sync/") + relative;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    return ctltest::writeFile(path, bytes);
}

QByteArray bytesOf(int size, char seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(seed + (i * 7) % 61);
    return bytes;
}

}

class SyncServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<Device> d;
    // Each case works in a folder of its own: the service keeps what earlier cases sent.
    QString m_top;

    QString rel(const QString &name) const { return m_top + QLatin1Char('/') + name; }
    QString local(const QString &name) const { return d->f.path(rel(name)); }

    // The requests to the file's path that carried a query item of that name.
    QList<LocalService::Request> requestsWith(const QString &relative, const QString &item)
    {
        QList<LocalService::Request> list;
        for (const LocalService::Request &r : m_service->requestsTo(servicePath(relative))) {
            for (const auto &pair : r.query) {
                if (pair.first == item) {
                    list.append(r);
                    break;
                }
            }
        }
        return list;
    }
    // Uploads of the file's content (not its hash post).
    QList<LocalService::Request> uploadsOf(const QString &relative)
    {
        QList<LocalService::Request> list;
        for (const LocalService::Request &r : m_service->requestsTo(servicePath(relative))) {
            if (r.method == QLatin1String("POST") && r.queryItem(QStringLiteral("cphash")).isEmpty()
                && r.queryItem(QStringLiteral("mv")).isEmpty())
                list.append(r);
        }
        return list;
    }

    // The service holds exactly these local files, with their content.
    bool serviceHolds(const QStringList &relatives, int timeoutMs = kServiceWaitMs)
    {
        QStringList expected;
        for (const QString &relative : relatives)
            expected.append(d->localLine(rel(relative)));
        expected.sort();
        const auto held = [this] {
            QStringList mine;
            for (const QString &line : d->serviceFiles()) {
                if (line.startsWith(m_top + QLatin1Char('/')))
                    mine.append(line);
            }
            return mine;
        };
        if (QTest::qWaitFor([&] { return held() == expected; }, timeoutMs))
            return true;
        const QStringList now = held();
        QStringList extra, missing;
        for (const QString &line : now)
            if (!expected.contains(line))
                extra.append(line);
        for (const QString &line : expected)
            if (!now.contains(line))
                missing.append(line);
        qWarning() << "the service holds" << extra.size() << "files more, e.g." << extra.mid(0, 8) << "and"
                   << missing.size() << "fewer, e.g." << missing.mid(0, 8);
        return false;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(servicetest::setUpProcess());
        QVERIFY(ServiceFixture::startWithAccount(m_service, servicetest::kUser, servicetest::kPassword));
        QVERIFY(m_service->notifyPort() > 0);
    }

    void init()
    {
        m_top = QString::fromLatin1(QTest::currentTestFunction());
        if (QTest::currentDataTag())
            m_top += QLatin1Char('-') + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        d = std::make_unique<Device>(*m_service);
        QVERIFY(d->setUp());
    }

    void cleanup()
    {
        if (QTest::currentTestFailed() && d && d->log) {
            const QStringList lines = d->log->lines();
            for (int i = qMax(0, lines.size() - 400); i < lines.size(); ++i)
                qInfo().noquote() << lines.at(i);
        }
        d.reset();
        QVERIFY(m_service->clearFaults());
    }

    // New and changed files reach the service with their content; the service's notices of
    // them are the client's own and end as empty events; a rename is one move request and
    // nothing is uploaded for it.
    void localChangesReachTheService()
    {
        QVERIFY(writeFile(local(QStringLiteral("notes/new.txt")), "a new note"));
        QVERIFY(writeFile(local(QStringLiteral("top.txt")), bytesOf(70000, 'a')));
        QVERIFY(serviceHolds({QStringLiteral("notes/new.txt"), QStringLiteral("top.txt")}));
        QVERIFY(d->waitSettled());
        QVERIFY(!d->finishedOfType(PAbstractEvent::Upload).isEmpty());
        for (const servicetest::Finished &upload : d->finishedOfType(PAbstractEvent::Upload))
            QVERIFY2(upload.succeeded, qPrintable(upload.description));
        QTRY_VERIFY_WITH_TIMEOUT(!d->finishedOfType(PAbstractEvent::Empty).isEmpty(), kServiceWaitMs);
        QVERIFY(d->finishedOfType(PAbstractEvent::Download).isEmpty());
        const PSync::PSyncFile row =
            d->controller()->database()->getFileByLocalHash(PSync::syncPathHash(local(QStringLiteral("top.txt"))));
        QCOMPARE(row.state, int(PSync::UpdatedFileState));
        QCOMPARE(row.checksum, md5sumOf(local(QStringLiteral("top.txt"))));

        const int before = d->finished.size();
        QVERIFY(writeFile(local(QStringLiteral("top.txt")), bytesOf(50000, 'k')));
        QVERIFY(serviceHolds({QStringLiteral("notes/new.txt"), QStringLiteral("top.txt")}));
        QVERIFY(d->waitSettled());
        QVERIFY(!d->finishedOfType(PAbstractEvent::Upload, before).isEmpty());

        QVERIFY(m_service->clearRequests());
        QVERIFY(QFile::rename(local(QStringLiteral("top.txt")), local(QStringLiteral("notes/renamed.txt"))));
        QVERIFY(serviceHolds({QStringLiteral("notes/new.txt"), QStringLiteral("notes/renamed.txt")}));
        QVERIFY(d->waitSettled());
        QCOMPARE(requestsWith(rel(QStringLiteral("top.txt")), QStringLiteral("mv")).size(), 1);
        QCOMPARE(requestsWith(rel(QStringLiteral("top.txt")), QStringLiteral("mv")).first().status, 200);
        QCOMPARE(m_service->requestsTo(servicePath(rel(QStringLiteral("notes/renamed.txt")))).size(), 0);
        QCOMPARE(d->pendingNewPaths(), 0);
        QVERIFY(d->finishedOfType(PAbstractEvent::Download).isEmpty());
    }

    // An upload cut in the middle of its body, or answered 503, ends as a blocked upload
    // (not as a file the service holds); once the service answers again, the blocked
    // index's retry lands it.
    void failedUploadsAreRetriedByTheBlockedIndex_data()
    {
        QTest::addColumn<QJsonObject>("fault");
        QTest::newRow("cut mid-body") << QJsonObject{{"kind", "cut-request"},
                                                     {"after_bytes", 30000},
                                                     {"query", QJsonObject{{"cphash", QJsonValue()}}}};
        QTest::newRow("503") << QJsonObject{{"kind", "status"}, {"status", 503}, {"method", "POST"}};
    }
    void failedUploadsAreRetriedByTheBlockedIndex()
    {
        QFETCH(QJsonObject, fault);
        fault.insert("path", QStringLiteral("*/") + rel(QStringLiteral("blocked.bin")));
        const int id = m_service->setFault(fault);
        QVERIFY(id >= 0);
        const QString file = local(QStringLiteral("blocked.bin"));
        QVERIFY(writeFile(file, bytesOf(200000, 'b')));
        QTRY_VERIFY_WITH_TIMEOUT(PSync::BlockIndex::isBlocked(file), kServiceWaitMs);
        QCOMPARE(PSync::BlockIndex::instance()->entries().value(file).type, int(PSync::BlockedUploadFile));
        QVERIFY(d->waitSettled());
        QVERIFY(serviceHolds({}));
        QVERIFY(d->controller()->database()->getFileByLocalHash(PSync::syncPathHash(file)).state != PSync::UpdatedFileState);

        QVERIFY(m_service->removeFault(id));
        const int before = d->finished.size();
        d->retryBlocksNow();
        QVERIFY(serviceHolds({QStringLiteral("blocked.bin")}));
        QVERIFY(d->waitSettled());
        QTRY_VERIFY(!PSync::BlockIndex::isBlocked(file));
        QCOMPARE(d->finishedOfType(PAbstractEvent::Upload, before).size(), 1);
        QCOMPARE(d->controller()->database()->getFileByLocalHash(PSync::syncPathHash(file)).state,
                 int(PSync::UpdatedFileState));
    }

    // A move refused for its credentials waits for new ones and goes once with them; the
    // file is then known under its new name and nothing is uploaded for it.
    void refusedMoveGoesOnceWithNewCredentials()
    {
        QVERIFY(writeFile(local(QStringLiteral("old name.txt")), "moved once"));
        QVERIFY(serviceHolds({QStringLiteral("old name.txt")}));
        QVERIFY(d->waitSettled());
        QVERIFY(m_service->clearRequests());
        QVERIFY(m_service->refuseCredentials(servicetest::kUser, 1) >= 0);
        QVERIFY(QFile::rename(local(QStringLiteral("old name.txt")), local(QStringLiteral("new name.txt"))));
        QTRY_COMPARE_WITH_TIMEOUT(requestsWith(rel(QStringLiteral("old name.txt")), QStringLiteral("mv")).size(), 1,
                                  kServiceWaitMs);
        QTest::qWait(500);
        QVERIFY(d->queue()->isRunning());
        QCOMPARE(d->queue()->currentEvent()->type(), int(PAbstractEvent::LocalMove));

        Account::NotificationCenter::instance()->provideNewCredentials(servicetest::kUser, servicetest::kPassword);
        QVERIFY(serviceHolds({QStringLiteral("new name.txt")}));
        QVERIFY(d->waitSettled());
        const QList<LocalService::Request> moves = requestsWith(rel(QStringLiteral("old name.txt")), QStringLiteral("mv"));
        QCOMPARE(moves.size(), 2);
        QCOMPARE(moves.at(0).status, 401);
        QCOMPARE(moves.at(1).status, 200);
        QCOMPARE(uploadsOf(rel(QStringLiteral("new name.txt"))).size(), 0);
        const QList<servicetest::Finished> done = d->finishedOfType(PAbstractEvent::LocalMove);
        QCOMPARE(done.size(), 1);
        QVERIFY(done.first().succeeded);
        QCOMPARE(d->pendingNewPaths(), 0);
    }

    // A file written to while its upload runs (slowly) does not count as sent: it ends
    // blocked, and after the retry the service holds the final content.
    void fileWrittenWhileSentEndsWithItsFinalContent()
    {
        const QString file = local(QStringLiteral("growing.log"));
        const int slow = m_service->setFault({{"kind", "slow-request"},
                                              {"path", QStringLiteral("*/") + rel(QStringLiteral("growing.log"))},
                                              {"rate", 40000},
                                              {"times", 1}});
        QVERIFY(slow >= 0);
        QVERIFY(writeFile(file, bytesOf(120000, 'g')));
        QTRY_VERIFY_WITH_TIMEOUT(!uploadsOf(rel(QStringLiteral("growing.log"))).isEmpty()
                                     || d->uploader->transfersRunning() > 0,
                                 kServiceWaitMs);
        QTest::qWait(300);
        {
            QFile out(file);
            QVERIFY(out.open(QIODevice::Append));
            QVERIFY(out.write(bytesOf(30000, 'h')) == 30000);
        }
        QTRY_VERIFY_WITH_TIMEOUT(PSync::BlockIndex::isBlocked(file), kServiceWaitMs);
        QCOMPARE(PSync::BlockIndex::instance()->entries().value(file).type, int(PSync::BlockedUploadFile));
        // The retry waits for an idle queue.
        QVERIFY(d->waitSettled());
        d->retryBlocksNow();
        QVERIFY(serviceHolds({QStringLiteral("growing.log")}));
        QVERIFY(d->waitSettled());
        QTRY_VERIFY(!PSync::BlockIndex::isBlocked(file));
        QCOMPARE(d->controller()->database()->getFileByLocalHash(PSync::syncPathHash(file)).checksum,
                 md5sumOf(file));
    }

    // A storm of renames: 200 files each renamed twice within a second, and a folder
    // renamed 20 times. The service ends with the final names only, each file once, and no
    // row waits for a new path.
    void renameStormLeavesTheFinalNames()
    {
        QStringList names;
        for (int i = 0; i < 200; ++i) {
            const QString name = QStringLiteral("storm/f%1.txt").arg(i, 3, 10, QLatin1Char('0'));
            QVERIFY(writeFile(local(name), "file " + QByteArray::number(i)));
            names.append(name);
        }
        QVERIFY(writeFile(local(QStringLiteral("dir0/inside.txt")), "inside the folder"));
        names.append(QStringLiteral("dir0/inside.txt"));
        QVERIFY(serviceHolds(names));
        QVERIFY(d->waitSettled());

        QStringList finalNames;
        for (int i = 0; i < 200; ++i) {
            const QString name = names.at(i);
            const QString middle = QString(name).replace(QStringLiteral(".txt"), QStringLiteral(".mid"));
            const QString last = QString(name).replace(QStringLiteral("/f"), QStringLiteral("/g"));
            QVERIFY(QFile::rename(local(name), local(middle)));
            QVERIFY(QFile::rename(local(middle), local(last)));
            finalNames.append(last);
        }
        for (int i = 0; i < 20; ++i)
            QVERIFY(QDir().rename(local(QStringLiteral("dir%1").arg(i)), local(QStringLiteral("dir%1").arg(i + 1))));
        finalNames.append(QStringLiteral("dir20/inside.txt"));

        QVERIFY(serviceHolds(finalNames, 3 * kServiceWaitMs));
        QVERIFY(d->waitSettled());
        QCOMPARE(d->pendingNewPaths(), 0);
        QVERIFY(serviceHolds(finalNames, 1000));
    }
};

QTEST_GUILESS_MAIN(SyncServiceTest)
#include "syncservice.moc"
