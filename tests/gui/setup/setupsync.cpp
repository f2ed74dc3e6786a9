// The sync folder's set-up action: the local folder's form, the location check of the
// folder choosers over a real db/main.db and a mount table of the test's (network, USB and
// card-reader drives, a second internal disk), the confirmation of a sync controller on a
// thread of its own followed by the stored location, the side-bar bookmark and the folder
// icon in that order, the time-out of a controller that stays silent, and the GTK bookmarks
// file the Linux platform writes.
#include "setupsyncaction.h"

#include "deployment.h"
#include "pndao.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "clientenv.h"
#include "dbfixture.h"
#include "syncdrives.h"
#include "testtmp.h"

#include "plog.h"
#include "settings/settingsbackend.h"
#include "syncfs/fakesyncfolderplatform.h"
#include "sysinfo/fakesystemsource.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

namespace {

const QString kRemote = QStringLiteral("/anna/Pelto/Sync");

QString product()
{
    return wl_tovena::instance()->productName();
}

// A sync controller as the action meets it: it lives on a thread of its own, takes the
// request by a queued call and, unless silent, confirms at once from that thread.
class FakeController : public QObject
{
    Q_OBJECT

public:
    bool silent = false;
    QStringList requests;
    QThread *requestThread = nullptr;

public slots:
    void setupSyncRequested(const QString &local, const QString &remote)
    {
        requests << local + QLatin1Char(' ') + remote;
        requestThread = QThread::currentThread();
        if (!silent)
            emit setupCompleted();
    }

signals:
    void setupCompleted();
};

// The sync folder platform of the tests, with the favourite and the icon written into one
// list of what happened, beside the stored location.
class OrderedPlatform : public Platform::FakeSyncFolderPlatform
{
public:
    using FakeSyncFolderPlatform::FakeSyncFolderPlatform;
    bool addFavouriteLink(const QString &folder, const QString &name) override
    {
        events << QStringLiteral("favourite %1 %2").arg(folder, name);
        return FakeSyncFolderPlatform::addFavouriteLink(folder, name);
    }
    bool setFolderIcon(const QString &folder, const QString &iconFile) override
    {
        events << QStringLiteral("icon %1 %2").arg(folder, iconFile);
        return FakeSyncFolderPlatform::setFolderIcon(folder, iconFile);
    }
    QStringList events;
};

}

class SetupSyncTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void localFolderTakesTheDiskForm_data();
    void localFolderTakesTheDiskForm();
    void locationCheck_data();
    void locationCheck();
    void confirmationStoresThenDecorates_data();
    void confirmationStoresThenDecorates();
    void silentControllerTimesOut();
    void missingControllerFailsAfterStart();
    void bookmarkLineIsWrittenOnce();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<dbtest::Fixture> m_db;
    std::unique_ptr<OrderedPlatform> m_platform;
    std::unique_ptr<OrderedPlatform::Installer> m_installedPlatform;
    Platform::FakeSystemSource m_system;
    std::unique_ptr<Platform::FakeSystemSource::Installer> m_installedSystem;
    std::unique_ptr<plog::Capture> m_log;
};

void SetupSyncTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
}

void SetupSyncTest::init()
{
    ClientEnv::freshStore();
    m_dir = std::make_unique<QTemporaryDir>(testTempRoot() + QStringLiteral("/sync setup XXXXXX"));
    m_db = std::make_unique<dbtest::Fixture>();
    QVERIFY(PNDAO::init());
    m_platform = std::make_unique<OrderedPlatform>(m_dir->path() + QStringLiteral("/trash"));
    m_installedPlatform = std::make_unique<OrderedPlatform::Installer>(m_platform.get());

    // The system disk, a second internal one, two network mounts, a USB stick and a card.
    const QString sys = m_dir->path() + QStringLiteral("/sys");
    QVERIFY(QDir().mkpath(sys + QStringLiteral("/class/block")));
    const auto device = [&](const QString &partition, const QString &folder, const QByteArray &removable) {
        const QString disk = sys + QStringLiteral("/devices/") + folder;
        QVERIFY(QDir().mkpath(disk + QLatin1Char('/') + partition));
        QFile flag(disk + QStringLiteral("/removable"));
        QVERIFY(flag.open(QIODevice::WriteOnly) && flag.write(removable + "\n") > 0);
        QVERIFY(QFile::link(disk + QLatin1Char('/') + partition, sys + QStringLiteral("/class/block/") + partition));
    };
    device(QStringLiteral("nvme0n1p1"), QStringLiteral("pci0000:00/nvme/block/nvme0n1"), "0");
    device(QStringLiteral("nvme1n1p1"), QStringLiteral("pci0000:00/nvme1/block/nvme1n1"), "0");
    device(QStringLiteral("sdb1"), QStringLiteral("pci0000:00/usb2/2-1/host6/block/sdb"), "0");
    device(QStringLiteral("mmcblk0p1"), QStringLiteral("platform/mmc0/block/mmcblk0"), "1");
    m_system.sysRoot = sys;
    m_system.mountInfoText = (mountLine(1, QStringLiteral("/"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme0n1p1"))
                              + mountLine(2, QStringLiteral("/data"), QStringLiteral("ext4"), QStringLiteral("/dev/nvme1n1p1"))
                              + mountLine(3, QStringLiteral("/net/home"), QStringLiteral("nfs4"), QStringLiteral("srv:/home"))
                              + mountLine(4, QStringLiteral("/mnt/share"), QStringLiteral("cifs"), QStringLiteral("//srv/share"))
                              + mountLine(5, QStringLiteral("/media/anna/STICK"), QStringLiteral("vfat"),
                                          QStringLiteral("/dev/sdb1"))
                              + mountLine(6, QStringLiteral("/media/anna/CARD"), QStringLiteral("exfat"),
                                          QStringLiteral("/dev/mmcblk0p1")))
                                 .toUtf8();
    m_installedSystem = std::make_unique<Platform::FakeSystemSource::Installer>(&m_system);
    m_log = std::make_unique<plog::Capture>();
}

void SetupSyncTest::cleanup()
{
    m_installedSystem.reset();
    m_installedPlatform.reset();
    m_platform.reset();
    m_db.reset();
    m_log.reset();
}

void SetupSyncTest::localFolderTakesTheDiskForm_data()
{
    QTest::addColumn<QString>("given");
    QTest::addColumn<QString>("onDisk");   // the platform's spelling of `given`, when it has one
    QTest::addColumn<QString>("expected");
    QTest::newRow("trailing slash") << "/home/anna/Sync/" << QString() << "/home/anna/Sync";
    QTest::newRow("as on disk") << "/home/anna/Sync" << QString() << "/home/anna/Sync";
    QTest::newRow("the root stays the root") << "/" << QString() << "/";
    // A file system that ignores letter case keeps its own spelling.
    QTest::newRow("other spelling on disk") << "/media/anna/CARD/sync/" << "/media/anna/CARD/Sync/"
                                            << "/media/anna/CARD/Sync";
}

// Would catch a folder whose trailing "/" or spelling makes the sync controller record
// another root than the one the sync folder watcher reports changes in.
void SetupSyncTest::localFolderTakesTheDiskForm()
{
    QFETCH(QString, given);
    QFETCH(QString, onDisk);
    QFETCH(QString, expected);
    if (!onDisk.isEmpty())
        m_platform->setSpelling(given, onDisk);
    SetupSyncAction action(given, kRemote);
    QCOMPARE(action.localPath(), expected);
    QCOMPARE(action.remotePath(), kRemote);
    QCOMPARE(m_log->contains(QStringLiteral("Correcting case of path %1  >> %2").arg(given, onDisk)), !onDisk.isEmpty());
}

void SetupSyncTest::locationCheck_data()
{
    QTest::addColumn<QString>("path"); // "@" stands for the test's folder
    QTest::addColumn<bool>("external"); // the hidden setting that allows other drives
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("logged");

    const QString notInternal = QStringLiteral("Location is not on internal drive");
    const QString conflict = QStringLiteral("Location is in conflict with a mountpoint");
    const QString root = QStringLiteral("Location is the root");
    QTest::newRow("a backup folder") << "@/Backup" << false << false << conflict;
    QTest::newRow("a backup folder, with a trailing slash") << "@/Backup/" << false << false << conflict;
    QTest::newRow("above a backup folder") << "@" << false << false << conflict;
    QTest::newRow("below a backup folder") << "@/Backup/Sync" << false << true << QString();
    QTest::newRow("beside a backup folder") << "@/Backup2" << false << true << QString();
    // "/" holds the backup folder too, which the check names first.
    QTest::newRow("the root") << "/" << false << false << conflict;
    QTest::newRow("a second internal disk") << "/data/Sync" << false << true << QString();
    QTest::newRow("the root of that disk") << "/data" << false << false << root;
    QTest::newRow("nfs") << "/net/home/Sync" << false << false << notInternal;
    QTest::newRow("cifs") << "/mnt/share/Sync" << false << false << notInternal;
    QTest::newRow("usb stick") << "/media/anna/STICK/Sync" << false << false << notInternal;
    QTest::newRow("card") << "/media/anna/CARD/Sync" << false << false << notInternal;
    QTest::newRow("nfs, other drives allowed") << "/net/home/Sync" << true << true << QString();
    QTest::newRow("usb stick, other drives allowed") << "/media/anna/STICK/Sync" << true << true << QString();
    QTest::newRow("usb stick's root, other drives allowed") << "/media/anna/STICK" << true << false << root;
    // Not made yet: judged by the folder that will hold it.
    QTest::newRow("product folder to be made on nfs") << "/net/home/" + product() << false << false << notInternal;
    QTest::newRow("product folder to be made on a disk") << "/data/" + product() << false << true << QString();
}

// Would catch a sync folder accepted where the backup already keeps its files (both would
// upload them) or above them, on a drive that may go away or not report its changes, or
// at a drive's root.
void SetupSyncTest::locationCheck()
{
    QFETCH(QString, path);
    QFETCH(bool, external);
    QFETCH(bool, valid);
    QFETCH(QString, logged);
    // The test's folder holds a backup folder; with no database rows the check could not tell.
    const QString folder = m_dir->path();
    PNMPL backup(QStringLiteral("Backup"), folder + QStringLiteral("/Backup"), QStringLiteral("pc"));
    QVERIFY(PNDAO::insertMountpoint(backup));
    path.replace(QLatin1Char('@'), folder);
    QVERIFY(allowExternalDrives(external));
    QCOMPARE(SetupSyncAction::isValidLocation(path), valid);
    if (!logged.isEmpty())
        QVERIFY2(m_log->contains(logged), qPrintable(m_log->lines().join('\n')));
    if (external)
        QVERIFY(m_log->contains(QStringLiteral("Defering internal drive requirement")));
    QVERIFY(allowExternalDrives(false));
}

void SetupSyncTest::confirmationStoresThenDecorates_data()
{
    QTest::addColumn<bool>("favouriteFails");
    QTest::newRow("all done") << false;
    QTest::newRow("favourite cannot be written") << true;
}

// Would catch a request sent before the confirmation is listened for (a controller that
// answers at once would leave the wizard waiting), a location stored before the controller
// has the folder, or a side bar that fails the whole set-up.
void SetupSyncTest::confirmationStoresThenDecorates()
{
    QFETCH(bool, favouriteFails);
    m_platform->refuseFavourites(favouriteFails);
    QThread thread;
    FakeController controller;
    controller.moveToThread(&thread);
    thread.start();
    const QString folder = m_dir->path() + QStringLiteral("/My Sync");
    QStringList events;
    connect(PNSettings::instance(), &PNSettings::syncFolderLocationChanged, this,
            [&](const QString &path) { events << QStringLiteral("location %1").arg(path); });

    SetupSyncAction action(folder + QLatin1Char('/'), kRemote);
    action.setSyncController(&controller);
    QSignalSpy completed(&action, &SetupSyncAction::completed);
    connect(&action, &SetupSyncAction::completed, this, [&](bool ok) {
        events += m_platform->events;
        events << QStringLiteral("completed %1").arg(ok);
    });
    QVERIFY(QMetaObject::invokeMethod(&action, "start", Qt::QueuedConnection));
    QVERIFY(completed.wait(5000));
    thread.quit();
    QVERIFY(thread.wait(5000));

    QCOMPARE(controller.requests, QStringList{folder + QLatin1Char(' ') + kRemote});
    QCOMPARE(controller.requestThread, &thread);
    const QString icon = m_platform->programFolder() + QStringLiteral("/icon.ico");
    QCOMPARE(events, (QStringList{"location " + folder, "favourite " + folder + " " + wl_tovena::instance()->syncFolderName(),
                                  "icon " + folder + " " + icon, "completed 1"}));
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), folder);
    QCOMPARE(m_log->contains(QStringLiteral("Could not create favourite folder")), favouriteFails);
    QVERIFY(m_log->contains(QStringLiteral("Set custom icon! ") + icon));
    QCOMPARE(SetupSyncAction::lastStartedLocalPath(), folder);
    QCOMPARE(completed.size(), 1);
}

// Would catch a wizard left waiting for ever on a controller that does not confirm, or a
// late confirmation that still stores a location the wizard no longer waits for.
void SetupSyncTest::silentControllerTimesOut()
{
    FakeController controller;
    controller.silent = true;
    const QString stored = PNSettings::instance()->syncFolderLocation();
    SetupSyncAction action(m_dir->path() + QStringLiteral("/Sync"), kRemote);
    action.setSyncController(&controller);
    action.setConfirmTimeout(50);
    QSignalSpy completed(&action, &SetupSyncAction::completed);
    action.start();
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.first().first().toBool(), false);
    QCOMPARE(controller.requests.size(), 1);

    emit controller.setupCompleted();
    QCoreApplication::processEvents();
    QCOMPARE(completed.size(), 1);
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), stored);
    QVERIFY(m_platform->events.isEmpty());
}

// Would catch a start without a sync controller that never reports, or reports from inside
// start() (before the caller's connection to a queued start can matter).
void SetupSyncTest::missingControllerFailsAfterStart()
{
    SetupSyncAction action(m_dir->path() + QStringLiteral("/Sync"), kRemote);
    action.setSyncController(nullptr);
    QSignalSpy completed(&action, &SetupSyncAction::completed);
    action.start();
    QCOMPARE(completed.size(), 0);
    QVERIFY(completed.wait(5000));
    QCOMPARE(completed.first().first().toBool(), false);
}

// Would catch a bookmark whose blanks end the address, one added again on every relink, or
// a last line of the user's run into ours.
void SetupSyncTest::bookmarkLineIsWrittenOnce()
{
    m_installedPlatform.reset();
    const QString config = m_dir->path() + QStringLiteral("/config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    Platform::SyncFolderPlatform &system = Platform::SyncFolderPlatform::current();
    const QString file = config + QStringLiteral("/gtk-3.0/bookmarks");
    QCOMPARE(system.bookmarksFile(), file);

    const QString folder = m_dir->path() + QStringLiteral("/Personal Sync");
    QVERIFY(system.addFavouriteLink(folder, QStringLiteral("Personal Sync")));
    QVERIFY(system.addFavouriteLink(folder, QStringLiteral("Personal Sync")));
    const auto read = [&] {
        QFile bookmarks(file);
        return bookmarks.open(QIODevice::ReadOnly) ? bookmarks.readAll() : QByteArray("unreadable");
    };
    const QByteArray line = QUrl::fromLocalFile(folder).toEncoded() + " Personal Sync\n";
    QVERIFY(line.contains("Personal%20Sync Personal Sync"));
    QCOMPARE(read(), line);

    QFile bookmarks(file);
    QVERIFY(bookmarks.open(QIODevice::WriteOnly) && bookmarks.write("file:///srv/music Music") > 0);
    bookmarks.close();
    QVERIFY(system.addFavouriteLink(folder, QStringLiteral("Personal Sync")));
    QCOMPARE(read(), "file:///srv/music Music\n" + line);
    qunsetenv("XDG_CONFIG_HOME");
}

QTEST_MAIN(SetupSyncTest)
#include "setupsync.moc"
