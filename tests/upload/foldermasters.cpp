// The upload queue manager's masters of the backup folders, against a real backup database:
// one master per pnt_mpl row (loaded, or built when a row is inserted), announced to a holder
// of copies on the GUI thread, following file deletions and gone with the row.
#include "thequeue.h"

#include "../backup/db/dbfixture.h"

#include "peltomanagedobject.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointmapper.h"

#include <QSignalSpy>
#include <QThread>
#include <QtTest>

class FolderMastersTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void oneMasterPerRowFollowsTheDatabase();

private:
    // Runs `work` on the engine thread and waits for it; everything posted there before has run.
    void onEngine(const std::function<void()> &work)
    {
        QMetaObject::invokeMethod(&m_context, work, Qt::BlockingQueuedConnection);
    }
    qint64 insertFolder(const QString &name, qint64 files, qint64 bytes);

    QThread m_engine;
    QObject m_context;
    TheQueue *m_queue = nullptr;
    std::unique_ptr<dbtest::Fixture> m_db;
};

void FolderMastersTest::initTestCase()
{
    qRegisterMetaType<PNMPL>("PNMPL");
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_engine.setObjectName(QStringLiteral("engine"));
    m_engine.start();
    m_context.moveToThread(&m_engine);
    m_queue = new TheQueue;
    m_queue->moveToThread(&m_engine);
}

void FolderMastersTest::cleanupTestCase()
{
    onEngine([this] { delete m_queue; });
    m_engine.quit();
    m_engine.wait();
    m_db.reset();
}

qint64 FolderMastersTest::insertFolder(const QString &name, qint64 files, qint64 bytes)
{
    PNMPL mpl(name, m_db->dataFolder() + QLatin1Char('/') + name, QStringLiteral("My PC"));
    mpl.setFiles(files);
    mpl.setSize(bytes);
    return PNDAO::insertMountpoint(mpl) ? mpl.id() : -1;
}

// Fault caught: a second master for a folder on a repeated load, a master missing for a row
// inserted at run time, a file deletion (announced under the database lock) not reaching the
// folder's counters, or a removed folder that stays live.
void FolderMastersTest::oneMasterPerRowFollowsTheDatabase()
{
    const qint64 photos = insertFolder(QStringLiteral("Photos"), 2, 30);
    const qint64 music = insertFolder(QStringLiteral("Music"), 1, 5);
    QVERIFY(photos > 0 && music > 0);
    QVERIFY(PNDAO::insertFile(dbtest::fileRow(m_db->dataFolder() + QStringLiteral("/Photos"), QStringLiteral("a.jpg"),
                                              10, photos, {{"folderid", 1}})));
    // The row announcements of these inserts went out before the queue listened.
    QCoreApplication::sendPostedEvents();
    QVERIFY(QMetaObject::invokeMethod(m_queue, "init", Qt::BlockingQueuedConnection));

    PeltoManagedObject holder;
    QSignalSpy added(&holder, &PeltoManagedObject::mpadded);
    QSignalSpy deleted(&holder, &PeltoManagedObject::mpdeleted);
    // As the start-up check of the backup folders asks for it: queued, and twice.
    QVERIFY(QMetaObject::invokeMethod(m_queue, "loadMountpoints", Qt::QueuedConnection));
    QVERIFY(QMetaObject::invokeMethod(m_queue, "loadMountpoints", Qt::QueuedConnection));
    onEngine([] {});
    QTRY_COMPARE(added.count(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(added.count(), 2);
    QTRY_COMPARE(holder.mountpoint(photos)->files(), qint64(2));
    PManagedMountpoint *photosCopy = holder.mountpoint(photos);
    QCOMPARE(photosCopy->bytes(), qint64(30));
    QCOMPARE(photosCopy->state(), Pn::MountpointReady);
    QTRY_COMPARE(holder.mountpoint(music)->files(), qint64(1));
    QCOMPARE(PManagedMountpointMapper::instance()->instancesFor(photos).size(), 2);
    bool photosHasMaster = false;
    onEngine([&] { photosHasMaster = m_queue->master(photos) && m_queue->master(photos)->isRegisteredMaster(); });
    QVERIFY(photosHasMaster);

    // A folder added while running gets its master from the row's announcement.
    const qint64 docs = insertFolder(QStringLiteral("Docs"), 0, 0);
    QTRY_VERIFY(holder.hasMountpoint(docs));
    QCOMPARE(holder.mountpoint(docs)->path(), m_db->dataFolder() + QStringLiteral("/Docs"));

    QSignalSpy photoFiles(photosCopy, &PManagedMountpoint::filesChanged);
    const PNFL file = dbtest::fileRow(m_db->dataFolder() + QStringLiteral("/Photos"), QStringLiteral("a.jpg"), 10, photos);
    QVERIFY(PNDAO::removeFileByHash(file.hash(), 10, photos));
    QVERIFY(photoFiles.wait());
    QCOMPARE(photoFiles.at(0), (QList<QVariant>{qint64(1), qint64(20)}));

    PNMPL musicRow;
    musicRow.setId(music);
    QVERIFY(PNDAO::removeMountpoint(musicRow));
    QVERIFY(deleted.wait());
    QCOMPARE(deleted.at(0).at(0).toLongLong(), music);
    QVERIFY(!holder.hasMountpoint(music));
    bool musicHasMaster = true;
    onEngine([&] { musicHasMaster = m_queue->master(music) != nullptr; });
    QVERIFY(!musicHasMaster);
    QVERIFY(!PManagedMountpointMapper::instance()->hasMaster(music));
    QVERIFY(PManagedMountpointMapper::instance()->hasMaster(photos));
}

QTEST_GUILESS_MAIN(FolderMastersTest)
#include "foldermasters.moc"
