// Deletes, moves and new folders both ways between one device with its real parts
// (servicedevice.h) and the local service over TLS: the device's deletes (a file, a folder
// moved out as a file manager deletes it) and new folders (empty, nested) reach the service;
// another device's deletes, moves and new folders (made by the service's admin) reach the
// sync folder, the deleted file in the trash; a remote move onto a name the device holds
// keeps the device's file; and a refused or unanswered delete, move or new folder fails its
// event and deletes nothing here.
#include "servicedevice.h"

#include "psynceventqueue.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"
#include "psyncpftp.h"
#include "syncfilesystem.h"

#include <QJsonObject>

using PSync::PAbstractEvent;
using servicetest::Device;
using servicetest::kServiceWaitMs;

namespace {

QByteArray readBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString servicePath(const QString &relative)
{
    return QStringLiteral("/pfs/anna/Pelto/Sync/") + relative;
}

}

class ChangeServiceTest : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<LocalService> m_service;
    std::unique_ptr<Device> d;
    // Each case works in a folder of its own: the service keeps what earlier cases sent.
    QString m_top;

    QString rel(const QString &name) const { return m_top + QLatin1Char('/') + name; }
    QString local(const QString &name) const { return d->f.path(rel(name)); }

    // The case's items on the service, relative to its folder: the live or the deleted ones.
    QStringList items(bool deleted) const
    {
        QStringList mine;
        const QString prefix = m_top + QLatin1Char('/');
        for (const QString &item : serviceSyncItems(*m_service, servicetest::kUser, deleted)) {
            if (item.startsWith(prefix) && item.size() > prefix.size())
                mine.append(item.mid(prefix.size()));
        }
        return mine;
    }
    bool serviceShows(bool deleted, const QStringList &expected)
    {
        if (QTest::qWaitFor([&] { return items(deleted) == expected; }, kServiceWaitMs))
            return true;
        qWarning() << (deleted ? "deleted" : "live") << "on the service:" << items(deleted) << "not" << expected;
        return false;
    }

    // The admin's change of the sync folder as another device; the status.
    int remoteChange(const QJsonObject &change)
    {
        return m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/sync-change").arg(servicetest::kUser),
                                    change);
    }

    bool writeSynced(const QStringList &names)
    {
        for (const QString &name : names) {
            if (!ctltest::writeFile(local(name), name.toUtf8()))
                return false;
        }
        return QTest::qWaitFor(
                   [&] {
                       const QStringList live = items(false);
                       for (const QString &name : names) {
                           if (!live.contains(name))
                               return false;
                       }
                       return true;
                   },
                   kServiceWaitMs)
            && d->waitSettled();
    }

    PSync::PSyncFile row(const QString &name) const
    {
        return d->controller()->database()->getFileByLocalHash(PSync::syncPathHash(local(name)));
    }

    // The last finished event of the type since `since` (type 0 when none).
    servicetest::Finished lastOfType(int type, int since)
    {
        const QList<servicetest::Finished> list = d->finishedOfType(type, since);
        return list.isEmpty() ? servicetest::Finished() : list.last();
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
            for (int i = qMax(0, lines.size() - 300); i < lines.size(); ++i)
                qInfo().noquote() << lines.at(i);
        }
        d.reset();
        QVERIFY(m_service->clearFaults());
    }

    // A deleted file and a folder moved out of the sync folder are deleted on the service
    // (kept there as deleted items) and leave the database; an empty and a nested new folder
    // are made there, the empty one up to date here at once.
    void localDeletesAndFoldersReachTheService()
    {
        QVERIFY(writeSynced({QStringLiteral("a.txt"), QStringLiteral("Docs/b.txt"), QStringLiteral("Docs/Sub/c.txt")}));
        QVERIFY(row(QStringLiteral("a.txt")).isValid());
        QVERIFY(QFile::remove(local(QStringLiteral("a.txt"))));
        QVERIFY(QDir().rename(local(QStringLiteral("Docs")), d->f.root() + QStringLiteral("/../Docs, deleted")));
        QVERIFY(QDir().mkpath(local(QStringLiteral("Empty"))));
        QVERIFY(QDir().mkpath(local(QStringLiteral("N1/N2/N3"))));
        QVERIFY(serviceShows(false, {QStringLiteral("Empty/"), QStringLiteral("N1/"), QStringLiteral("N1/N2/"),
                                     QStringLiteral("N1/N2/N3/")}));
        QVERIFY(serviceShows(true, {QStringLiteral("Docs/"), QStringLiteral("Docs/Sub/"), QStringLiteral("Docs/Sub/c.txt"),
                                    QStringLiteral("Docs/b.txt"), QStringLiteral("a.txt")}));
        QVERIFY(d->waitSettled());
        QVERIFY(!row(QStringLiteral("a.txt")).isValid());
        QVERIFY(!row(QStringLiteral("Docs/b.txt")).isValid());
        PSync::PSyncFolderCache *cache = d->queue()->folderCache();
        QVERIFY(!cache->hasFolder(local(QStringLiteral("Docs"))));
        QVERIFY(!cache->hasFolder(local(QStringLiteral("Docs/Sub"))));
        QCOMPARE(cache->folderState(local(QStringLiteral("Empty"))), PSync::Updated);
        QCOMPARE(cache->folderState(local(QStringLiteral("N1/N2/N3"))), PSync::Updated);
        for (const servicetest::Finished &event : d->finishedOfType(PAbstractEvent::LocalDelete))
            QVERIFY2(event.succeeded, qPrintable(event.description));
    }

    // Another device's changes: a delete sends the file to the trash here, a folder move and
    // a file move into another folder are made here, a new nested folder is made with its
    // parent. A move onto a name this device holds keeps this device's file.
    void remoteChangesReachTheSyncFolder()
    {
        QVERIFY(writeSynced({QStringLiteral("a.txt"), QStringLiteral("keep.txt"), QStringLiteral("other.txt"),
                             QStringLiteral("Docs/b.txt"), QStringLiteral("Docs/c.txt")}));
        // A file of this device the service does not get (its upload is refused).
        QVERIFY(m_service->failWithStatus(servicePath(rel(QStringLiteral("mine.txt"))) + QLatin1Char('*'), 503) > 0);
        QVERIFY(ctltest::writeFile(local(QStringLiteral("mine.txt")), "this device's own"));
        QVERIFY(d->waitSettled());

        QCOMPARE(remoteChange({{"op", "delete"}, {"path", rel(QStringLiteral("a.txt"))}}), 200);
        QCOMPARE(remoteChange({{"op", "move"}, {"path", rel(QStringLiteral("Docs"))}, {"to", rel(QStringLiteral("Papers"))}}), 200);
        QCOMPARE(remoteChange({{"op", "move"}, {"path", rel(QStringLiteral("keep.txt"))},
                               {"to", rel(QStringLiteral("Papers/keep.txt"))}}), 200);
        QCOMPARE(remoteChange({{"op", "mkdir"}, {"path", rel(QStringLiteral("New/Inner"))}}), 200);
        QCOMPARE(remoteChange({{"op", "move"}, {"path", rel(QStringLiteral("other.txt"))}, {"to", rel(QStringLiteral("mine.txt"))}}),
                 200);
        QTRY_VERIFY_WITH_TIMEOUT(isDir(local(QStringLiteral("New/Inner"))) && !pathExists(local(QStringLiteral("a.txt")))
                                     && pathExists(local(QStringLiteral("Papers/keep.txt"))),
                                 kServiceWaitMs);
        QVERIFY(d->waitSettled());
        const QString trash = QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")) + QStringLiteral("/Trash/info");
        QVERIFY(QTest::qWaitFor(
            [&] {
                for (const QFileInfo &entry : QDir(trash).entryInfoList({QStringLiteral("a.txt*.trashinfo")}, QDir::Files)) {
                    QFile file(entry.absoluteFilePath());
                    const QByteArray info = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
                    // The desktop's form encodes the path; Qt's own trash writes it as it is.
                    if (info.contains("Path=" + QUrl::toPercentEncoding(local("a.txt"), "/") + '\n')
                        || info.contains("Path=" + local(QStringLiteral("a.txt")).toUtf8() + '\n'))
                        return true;
                }
                return false;
            },
            1000));
        QCOMPARE(readBytes(local(QStringLiteral("Papers/b.txt"))), QByteArray("Docs/b.txt"));
        QVERIFY(!pathExists(local(QStringLiteral("Docs"))));
        QVERIFY(d->queue()->folderCache()->hasFolder(local(QStringLiteral("Papers"))));
        QVERIFY(d->queue()->folderCache()->hasFolder(local(QStringLiteral("New/Inner"))));
        QCOMPARE(row(QStringLiteral("Papers/keep.txt")).remotePath,
                 QStringLiteral("/anna/Pelto/Sync/") + rel(QStringLiteral("Papers/keep.txt")));
        // The move onto this device's file failed here: its bytes stay. The confirmation that
        // follows finds the name changed on both sides and keeps the service's version beside
        // it as the conflicted copy; the old name went with the service's move.
        QCOMPARE(readBytes(local(QStringLiteral("mine.txt"))), QByteArray("this device's own"));
        QTRY_VERIFY_WITH_TIMEOUT(items(false).contains(QStringLiteral("mine(Conflicted).txt")), kServiceWaitMs);
        bool failedMove = false;
        for (const servicetest::Finished &event : d->finishedOfType(PAbstractEvent::Move))
            failedMove = failedMove || (!event.succeeded && event.description.contains(QStringLiteral("mine.txt")));
        QVERIFY(failedMove);
    }

    // A refused (503) or unanswered delete, move or new folder fails its event and deletes
    // nothing else; once the service answers again the confirmation that the failure asked
    // for carries the change through: the delete reaches the service, the new folder is made
    // there, the renamed file keeps its new name.
    void faultsAreCarriedThroughByTheConfirm_data()
    {
        QTest::addColumn<QString>("request");
        QTest::addColumn<bool>("answered");
        QTest::newRow("dl refused") << "dl" << true;
        QTest::newRow("dl unanswered") << "dl" << false;
        QTest::newRow("mv refused") << "mv" << true;
        QTest::newRow("mv unanswered") << "mv" << false;
        QTest::newRow("mkDir refused") << "mkDir" << true;
        QTest::newRow("mkDir unanswered") << "mkDir" << false;
    }
    void faultsAreCarriedThroughByTheConfirm()
    {
        QFETCH(QString, request);
        QFETCH(bool, answered);
        QVERIFY(writeSynced({QStringLiteral("f.txt"), QStringLiteral("other.txt")}));
        if (!answered) {
            auto *client = qobject_cast<PSync::PSyncPftp *>(d->controller()->requestClient());
            QVERIFY(client);
            QMetaObject::invokeMethod(client, [client] { client->setRequestTimeout(1500); }, Qt::BlockingQueuedConnection);
        }
        const QString target = request == QLatin1String("mkDir") ? QStringLiteral("New") : QStringLiteral("f.txt");
        const QString glob = servicePath(rel(target)) + QLatin1Char('*');
        QVERIFY((answered ? m_service->failWithStatus(glob, 503) : m_service->stall(glob, 20)) > 0);
        const int since = d->finished.size();
        int type = PAbstractEvent::LocalDelete;
        if (request == QLatin1String("dl")) {
            QVERIFY(QFile::remove(local(QStringLiteral("f.txt"))));
        } else if (request == QLatin1String("mv")) {
            type = PAbstractEvent::Move;
            QVERIFY(QFile::rename(local(QStringLiteral("f.txt")), local(QStringLiteral("g.txt"))));
        } else {
            type = PAbstractEvent::LocalFolderAdded;
            QVERIFY(QDir().mkpath(local(QStringLiteral("New"))));
        }
        QTRY_VERIFY_WITH_TIMEOUT(lastOfType(type, since).type == type, kServiceWaitMs);
        QVERIFY2(!lastOfType(type, since).succeeded, qPrintable(lastOfType(type, since).description));
        QVERIFY(m_service->clearFaults());
        d->waitSettled();

        // Nothing else went: the other file stays, on disk and on the service.
        QCOMPARE(readBytes(local(QStringLiteral("other.txt"))), QByteArray("other.txt"));
        QVERIFY(items(false).contains(QStringLiteral("other.txt")));
        if (request == QLatin1String("dl")) {
            QTRY_VERIFY_WITH_TIMEOUT(!items(false).contains(QStringLiteral("f.txt")), kServiceWaitMs);
            QVERIFY(d->waitSettled());
            QVERIFY(!row(QStringLiteral("f.txt")).isValid());
        } else if (request == QLatin1String("mv")) {
            QCOMPARE(readBytes(local(QStringLiteral("g.txt"))), QByteArray("f.txt"));
        } else {
            QVERIFY(isDir(local(QStringLiteral("New"))));
            QTRY_VERIFY_WITH_TIMEOUT(items(false).contains(QStringLiteral("New/")), kServiceWaitMs);
            QVERIFY(d->waitSettled());
            QVERIFY(d->queue()->folderCache()->hasFolder(local(QStringLiteral("New"))));
        }
    }
};

QTEST_GUILESS_MAIN(ChangeServiceTest)
#include "changeservice.moc"
