// The end of the start-up run: the sync folder's drive and folder boxes, the sync start or
// relink, and what opens afterwards (sync upgrade wizard, paused notice, first-run setup);
// the backup-folder list's maintenance state and its wiring to the backup components.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"

#include "../../backup/scan/pbackupscheduler.h"
#include "../../backup/scan/pscanmanager.h"
#include "../../gui/main/pnmountpointitem.h"
#include "../../gui/main/pnmountpointmodel.h"
#include "../../gui/setup/peltosetup.h"
#include "../../gui/setup/psyncupgradewizard.h"
#include "../../gui/setup/setupsyncaction.h"
#include "../../gui/tray/pnsystemtray.h"
#include "../../sync/engine/psyncmanager.h"
#include "applicationstate.h"
#include "pftptask.h"
#include "pnsettings.h"
#include "settingsfixture.h"
#include "traymessage.h"
#include "wl_tovena.h"

#include "pndao.h"
#include "plog.h"
#include "quitrequest.h"
#include "sysinfo/fakesystemsource.h"

#include <QApplication>
#include <QSet>
#include <QStackedWidget>
#include <QtTest>

#include <functional>

// Named, not anonymous: the test class below holds these as members.
namespace startupendtest {

// A start-up task that succeeds and notes whether the folder list was in maintenance
// while it ran.
class ProbeTask : public PFTP::PftpTask
{
public:
    explicit ProbeTask(QList<bool> *seen)
        : PFTP::PftpTask(QString(), nullptr), m_seen(seen)
    {
    }

    bool start() override
    {
        beginRun();
        m_seen->append(pnMountPointModel::instance()->isMaintenance());
        succeed();
        completeLater();
        return true;
    }
    QString name() const override { return QStringLiteral("Probe"); }

private:
    QList<bool> *m_seen;
};

// Answers the boxes from the script; before the n-th answer it runs the hook with n, and it
// notes whether the first-run setup wizard was already open when each box came.
class ScriptedDialogs : public FakeDialogs
{
public:
    int ask(const Pelto::MessageBoxRequest &request) override
    {
        setupOpenAtBox.append(isSetupRunning());
        if (beforeAnswer)
            beforeAnswer(requests.size() + 1);
        return FakeDialogs::ask(request);
    }

    std::function<void(int)> beforeAnswer;
    QList<bool> setupOpenAtBox;
};

WhiteLabel *profile() { return wl_tovena::instance(); }

// The box the controller must show, built from the texts as the user reads them.
Pelto::MessageBoxRequest expectedBox(const QString &kind, const QString &driveRoot)
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = profile()->productTitle();
    if (kind == QLatin1String("drive")) {
        box.text = QStringLiteral("The synchronization folder hard drive is not connected");
        box.informativeText = QStringLiteral("%1 cannot continue unless the hard drive '%2' is reconnected")
                                  .arg(profile()->productTitle(), driveRoot);
        box.buttons = QStringList{QStringLiteral("Retry"), QStringLiteral("Close %1").arg(profile()->productName())};
    } else {
        box.text = QStringLiteral("The synchronization folder has been deleted");
        box.informativeText =
            QStringLiteral("%1 needs to relink the folder to continue").arg(profile()->productTitle());
        box.buttons = QStringList{QStringLiteral("Relink"), QStringLiteral("Close %1").arg(profile()->productName())};
    }
    box.defaultButton = 0;
    return box;
}

QList<PSyncUpgradeWizard *> upgradeWizards()
{
    QList<PSyncUpgradeWizard *> found;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *wizard = qobject_cast<PSyncUpgradeWizard *>(widget))
            found.append(wizard);
    }
    return found;
}

// Everything queued to the sync controller so far has reached it once this returns.
void flushSyncThread()
{
    QMetaObject::invokeMethod(syncManagerInstance(), [] {}, Qt::BlockingQueuedConnection);
}

const QString kDriveRoot = QStringLiteral("/media/tester/PELTODISK/");

}
using namespace startupendtest;

class StartupEndTest : public QObject
{
    Q_OBJECT

private:
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::unique_ptr<PNController> controller;
    QString home;
    // Filled by the one full start of this process.
    std::unique_ptr<PNController> started;
    Pelto::InitError startResult;
    QList<bool> maintenanceWhileTaskRan;
    QList<bool> maintenanceAnnounced;
    int finalQuits = 0;

    void freshSettings()
    {
        SettingsFixture::freshStore();
        PNSettings::instance()->setAppDirLocationHint(AppDataRoaming);
    }

    static pnMountPointItem *rowNamed(const QString &name)
    {
        pnMountPointModel *model = pnMountPointModel::instance();
        for (int row = 0; row < model->folderCount(); ++row) {
            if (model->itemAt(row)->name() == name)
                return model->itemAt(row);
        }
        return nullptr;
    }

    // A controller whose start-up list is empty, so the run ends as soon as it is pushed.
    void freshController()
    {
        freshSettings();
        dialogs = std::make_shared<ScriptedDialogs>();
        controller = std::make_unique<PNController>();
        controller->setDialogs(dialogs);
        controller->setQuitFunction([] {});
        controller->setStartupTaskFactory([] { return QList<PFTP::PftpTask *>{}; });
    }

private slots:
    void initTestCase()
    {
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
        home = SettingsFixture::setUpEnvironment();
        freshSettings();
        qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");

        // One real start: the components exist once per process, and every later case
        // ends the run of a controller of its own on top of them.
        started = std::make_unique<PNController>();
        started->setDialogs(std::make_shared<FakeDialogs>());
        started->setQuitFunction([] {});
        started->setSystemProxyQuery([](const QNetworkProxyQuery &) {
            return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
        });
        started->setStartupTaskFactory([this] {
            return QList<PFTP::PftpTask *>{new ProbeTask(&maintenanceWhileTaskRan)};
        });
        const Pelto::InitError initialized = started->init();
        QVERIFY2(!initialized.failed, qPrintable(initialized.message));
        // Made after the application state, as the program's start makes it.
        QObject::connect(pnMountPointModel::instance(), &pnMountPointModel::maintainanceChanged,
                         [this](bool on) { maintenanceAnnounced.append(on); });
        plog::setLevel(plog::Level::Trace);
        startResult = started->start();
        QVERIFY2(!startResult.failed, qPrintable(startResult.message));
        QTRY_VERIFY(started->isStartupCompleted());
        // Set-up was not completed, so that start opened the first-run wizard.
        QVERIFY(stopSetupComponent());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void cleanup()
    {
        controller.reset();
        Pelto::setSyncPathPresenceTest({});
        if (isSetupRunning())
            stopSetupComponent();
        qDeleteAll(upgradeWizards());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void folderListIsInMaintenanceWhileTasksRun()
    {
        QCOMPARE(maintenanceWhileTaskRan, QList<bool>{true});
        QVERIFY(!maintenanceAnnounced.isEmpty());
        QCOMPARE(maintenanceAnnounced.first(), true);
        QCOMPARE(maintenanceAnnounced.last(), false);
        QVERIFY(!pnMountPointModel::instance()->isMaintenance());
    }

    // Would catch a folder list left unwired to the scheduler or the scan manager: its rows
    // would never show the schedule, waiting or scanning states.
    void startWiresTheFolderListToTheBackupSide()
    {
        PBackupScheduler *scheduler = backupSchedulerInstance();
        PScanManager *scanManager = scanManagerInstance();
        QVERIFY(scheduler && scanManager);

        // A folder row written to the database reaches the list through the upload queue
        // manager's master and the broker.
        QVERIFY(QDir().mkpath(home + QStringLiteral("/Wired")));
        PNMPL wired(QStringLiteral("Wired"), home + QStringLiteral("/Wired"), QStringLiteral("pc"));
        QVERIFY(PNDAO::insertMountpoint(wired));
        pnMountPointItem *row = nullptr;
        QTRY_VERIFY((row = rowNamed(QStringLiteral("Wired"))) != nullptr);
        QCOMPARE(row->mountpointId(), wired.id());

        const QDateTime next = QDateTime::fromSecsSinceEpoch(1600086400);
        emit scheduler->scheduleUpdated(next, QDateTime::fromSecsSinceEpoch(1600000000), QDateTime(), false);
        QCOMPARE(row->nextBackup(), next);
        emit scheduler->scheduleUpdated(next, QDateTime(), next, false);
        QCOMPARE(row->statusMark(), int(pnMountPointItem::Incomplete));

        emit scheduler->mountPointIsWaitingForSchedule(QStringLiteral("Wired"));
        QCOMPARE(row->statusMark(), int(pnMountPointItem::WaitingForFirstScan));

        // The folder states the user sees.
        pnMountPointModel *model = pnMountPointModel::instance();
        const QString photos = QStringLiteral("Wired");
        QCOMPARE(model->stateText(photos), QString());
        emit scheduler->mountPointIsCheckedByScheduleOnly(photos);
        QVERIFY(model->isCheckedByScheduleOnly(photos));
        QVERIFY2(model->stateText(photos).startsWith(QStringLiteral("Checked by schedule only")),
                 qPrintable(model->stateText(photos)));
        emit scheduler->mountPointIsNotPresent(photos);
        QVERIFY(model->isAbsent(photos));
        QVERIFY2(model->stateText(photos).startsWith(QStringLiteral("Absent")), qPrintable(model->stateText(photos)));
        QVERIFY(!row->isPresent());
        emit scheduler->mountPointIsNowPresent(photos);
        emit scheduler->mountPointIsWatched(photos);
        QVERIFY(!model->isAbsent(photos));
        QVERIFY(!model->isCheckedByScheduleOnly(photos));
        QCOMPARE(model->stateText(photos), QString());

        // The scan manager lives on the engine thread; its signals reach the list queued.
        const QString name = QStringLiteral("Wired");
        QMetaObject::invokeMethod(scanManager, [scanManager, name] { emit scanManager->scanStarted(name); });
        QTRY_VERIFY(row->isScanning());
        QMetaObject::invokeMethod(scanManager, [scanManager, name] { emit scanManager->scanMpDone(name); });
        QTRY_VERIFY(!row->isScanning());
        QMetaObject::invokeMethod(scanManager, [scanManager, name] { emit scanManager->scanStarted(name); });
        QTRY_VERIFY(row->isScanning());
        QMetaObject::invokeMethod(scanManager, [scanManager, name] { emit scanManager->scanMpAborted(name); });
        QTRY_VERIFY(!row->isScanning());

    }

    void endOfRun_data()
    {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<bool>("syncDone");
        QTest::addColumn<QString>("folder"); // present, deleted, removable (drive unplugged), none
        QTest::addColumn<int>("plugInAtBox"); // the drive comes back before this box is answered; 0 never
        QTest::addColumn<bool>("paused");
        QTest::addColumn<bool>("notify");
        QTest::addColumn<QList<int>>("answers");
        QTest::addColumn<QStringList>("boxes");
        QTest::addColumn<bool>("quits");
        QTest::addColumn<QString>("syncStart"); // start, relink, none
        QTest::addColumn<QString>("window");    // none, upgrade, setup
        QTest::addColumn<QStringList>("logs");

        const QList<int> none;
        const QStringList noBox;
        QTest::newRow("sync folder present") << true << true << "present" << 0 << false << true << none << noBox
                                             << false << "start" << "none" << QStringList{"Completed Startup"};
        QTest::newRow("drive plugged in before the second retry")
            << true << true << "removable" << 2 << false << true << QList<int>{0, 0}
            << QStringList{"drive", "drive"} << false << "start" << "none" << QStringList{};
        QTest::newRow("drive missing, close") << true << true << "removable" << 0 << false << true << QList<int>{1}
                                              << QStringList{"drive"} << true << "none" << "none"
                                              << QStringList{"Starting shutdown"};
        QTest::newRow("drive box dismissed") << true << true << "removable" << 0 << false << true << none
                                             << QStringList{"drive"} << true << "none" << "none" << QStringList{};
        QTest::newRow("folder deleted, relink") << true << true << "deleted" << 0 << false << true << QList<int>{0}
                                                << QStringList{"folder"} << false << "relink" << "none"
                                                << QStringList{"Starting sync relink"};
        QTest::newRow("folder deleted, close") << true << true << "deleted" << 0 << false << true << QList<int>{1}
                                               << QStringList{"folder"} << true << "none" << "none"
                                               << QStringList{"Quitting. Not relinking"};
        QTest::newRow("drive back, folder gone") << true << true << "removable-empty" << 1 << false << true
                                                 << QList<int>{0, 0} << QStringList{"drive", "folder"} << false
                                                 << "relink" << "none" << QStringList{"Starting sync relink"};
        QTest::newRow("sync never set up: upgrade") << true << false << "none" << 0 << false << true << none
                                                    << noBox << false << "start" << "upgrade"
                                                    << QStringList{"Starting upgrade"};
        QTest::newRow("paused, notifications on") << true << true << "present" << 0 << true << true << none << noBox
                                                  << false << "start" << "none" << QStringList{"Starting paused"};
        QTest::newRow("paused, notifications off") << true << true << "present" << 0 << true << false << none
                                                   << noBox << false << "start" << "none"
                                                   << QStringList{"Starting paused"};
        QTest::newRow("first run") << false << false << "none" << 0 << false << true << none << noBox << false
                                   << "start" << "setup" << QStringList{};
        QTest::newRow("first run with a sync folder that is gone")
            << false << true << "deleted" << 0 << false << true << QList<int>{0} << QStringList{"folder"} << false
            << "relink" << "setup" << QStringList{"Starting sync relink"};
    }

    void endOfRun()
    {
        QFETCH(bool, setupDone);
        QFETCH(bool, syncDone);
        QFETCH(QString, folder);
        QFETCH(int, plugInAtBox);
        QFETCH(bool, paused);
        QFETCH(bool, notify);
        QFETCH(QList<int>, answers);
        QFETCH(QStringList, boxes);
        QFETCH(bool, quits);
        QFETCH(QString, syncStart);
        QFETCH(QString, window);
        QFETCH(QStringList, logs);

        freshController();
        PNSettings *settings = PNSettings::instance();
        QString location;
        QString root = QStringLiteral("/");
        if (folder == QLatin1String("present")) {
            location = home + QStringLiteral("/Sync");
            QVERIFY(QDir().mkpath(location));
        } else if (folder == QLatin1String("deleted")) {
            location = home + QStringLiteral("/Gone");
            QDir(location).removeRecursively();
        } else if (folder.startsWith(QLatin1String("removable"))) {
            root = kDriveRoot;
            location = kDriveRoot + QStringLiteral("Sync");
            const bool folderComesBack = folder == QLatin1String("removable");
            auto mounted = std::make_shared<QSet<QString>>();
            Pelto::setSyncPathPresenceTest([mounted](const QString &path) { return mounted->contains(path); });
            dialogs->beforeAnswer = [=](int box) {
                if (box == plugInAtBox) {
                    mounted->insert(kDriveRoot);
                    if (folderComesBack)
                        mounted->insert(kDriveRoot + QStringLiteral("Sync"));
                }
            };
        }
        if (setupDone)
            settings->setupCompleted();
        if (!location.isEmpty())
            settings->setSyncFolderLocation(location);
        settings->setSyncSetupCompleted(syncDone);
        settings->setPaused(paused);
        settings->setNotifyOnCompletedTransfer(notify);
        dialogs->answers = answers;

        QSignalSpy trayMessages(Pelto::ApplicationState::instance(), &Pelto::ApplicationState::NewTrayMessage);
        plog::Capture capture;
        controller->pushTasks();
        QVERIFY(controller->isStartupCompleted());
        QVERIFY(!pnMountPointModel::instance()->isMaintenance());

        QCOMPARE(dialogs->requests.size(), boxes.size());
        for (int i = 0; i < boxes.size(); ++i) {
            const Pelto::MessageBoxRequest want = expectedBox(boxes.at(i), root);
            const Pelto::MessageBoxRequest &got = dialogs->requests.at(i);
            QCOMPARE(got.icon, want.icon);
            QCOMPARE(got.title, want.title);
            QCOMPARE(got.text, want.text);
            QCOMPARE(got.informativeText, want.informativeText);
            QCOMPARE(got.buttons, want.buttons);
            QCOMPARE(got.defaultButton, want.defaultButton);
            QVERIFY(got.parent.isNull());
            QVERIFY(!got.windowModal);
        }
        // The boxes come before the first-run wizard.
        QVERIFY(!dialogs->setupOpenAtBox.contains(true));

        QCOMPARE(controller->isQuitting(), quits);
        for (const QString &line : logs)
            QVERIFY2(capture.contains(line), qPrintable(line));
        if (!logs.contains(QStringLiteral("Quitting. Not relinking")))
            QVERIFY(!capture.contains(QStringLiteral("Quitting. Not relinking")));

        QCOMPARE(settings->shouldRelinkSync(), syncStart == QLatin1String("relink"));
        if (syncStart == QLatin1String("relink")) {
            // The controller sets the folder up again, then starts.
            QTRY_VERIFY(capture.contains(QStringLiteral("RELINK COMPLETED ")));
            QCOMPARE(SetupSyncAction::lastStartedLocalPath(), location);
            QVERIFY(!settings->shouldRelinkSync());
        }
        flushSyncThread();
        QCOMPARE(capture.contains(QStringLiteral("Sync start requested")), syncStart != QLatin1String("none"));
        if (syncStart != QLatin1String("relink"))
            QVERIFY(!capture.contains(QStringLiteral("RELINK")));

        const QList<PSyncUpgradeWizard *> upgrades = upgradeWizards();
        QCOMPARE(upgrades.size(), window == QLatin1String("upgrade") ? 1 : 0);
        if (!upgrades.isEmpty())
            QVERIFY(upgrades.first()->isVisible());
        QCOMPARE(isSetupRunning(), window == QLatin1String("setup"));
        if (PeltoSetup *setup = setupInstance()) {
            QVERIFY(setup->isVisible());
            // A new wizard asks the user to log in.
            QCOMPARE(setup->step(), int(PeltoSetup::LoginStep));
            QCOMPARE(setup->findChild<QStackedWidget *>(QStringLiteral("Pages"))->currentWidget()->objectName(),
                     QStringLiteral("pageLogin"));
        }
        QCOMPARE(capture.contains(QStringLiteral("Starting upgrade")), window == QLatin1String("upgrade"));

        const bool pausedNotice = paused && setupDone && syncDone && !quits;
        QCOMPARE(capture.contains(QStringLiteral("Starting paused")), pausedNotice);
        QCOMPARE(trayMessages.size(), pausedNotice && notify ? 1 : 0);
        if (!trayMessages.isEmpty()) {
            const auto message = trayMessages.first().first().value<Pelto::TrayMessage>();
            QCOMPARE(message.title(), QStringLiteral("%1 starting as paused").arg(profile()->productName()));
            QCOMPARE(message.text(), QStringLiteral("Synchronization will not continue until you resume %1")
                                         .arg(profile()->productName()));
        }
    }

    void unmountedDriveIsDecidedFromTheMountTable_data()
    {
        QTest::addColumn<QByteArray>("fstab");
        QTest::addColumn<bool>("mounted");
        QTest::addColumn<int>("boxes"); // drive boxes before the answer Close
        QTest::newRow("fstab entry not mounted")
            << QByteArray("UUID=1234 /srv/peltodrive ext4 defaults,nofail 0 2\n") << false << 1;
        QTest::newRow("fstab entry mounted")
            << QByteArray("UUID=1234 /srv/peltodrive ext4 defaults,nofail 0 2\n") << true << 0;
    }

    // Would catch a drive check that asks whether the folder exists: the empty folder an
    // unplugged drive leaves behind exists, and the sync engine would then take the empty
    // folder for a sync folder whose files were all deleted.
    void unmountedDriveIsDecidedFromTheMountTable()
    {
        QFETCH(QByteArray, fstab);
        QFETCH(bool, mounted);
        QFETCH(int, boxes);
        freshController();
        // The mount point and the sync folder's own folder stay behind as plain folders.
        const QString point = home + QStringLiteral("/srv/peltodrive");
        const QString location = point + QStringLiteral("/Sync");
        QVERIFY(QDir().mkpath(location));
        // Both tables write a blank in a path as \040, as the kernel and mount do.
        const QByteArray field = QFile::encodeName(point).replace(' ', "\\040");
        Platform::FakeSystemSource system;
        system.fstabText = QByteArray(fstab).replace("/srv/peltodrive", field);
        system.mountInfoText = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        if (mounted)
            system.mountInfoText += "40 22 8:17 / " + field + " rw shared:2 - ext4 /dev/sdb1 rw\n";
        Platform::FakeSystemSource::Installer installed(&system);

        PNSettings *settings = PNSettings::instance();
        settings->setupCompleted();
        settings->setSyncFolderLocation(location);
        settings->setSyncSetupCompleted(true);
        dialogs->answers = {1};
        controller->pushTasks();
        QCOMPARE(dialogs->requests.size(), boxes);
        QCOMPARE(controller->isQuitting(), boxes > 0);
        if (boxes) {
            const Pelto::MessageBoxRequest want = expectedBox(QStringLiteral("drive"), point + QLatin1Char('/'));
            QCOMPARE(dialogs->requests.first().text, want.text);
            QCOMPARE(dialogs->requests.first().informativeText, want.informativeText);
        }
    }

    void setupFinishedClosesTheWizardAndScansTheFolders()
    {
        freshController();
        // Only this test's rule, as the exclusion dialog would write it (confirmed by the
        // database): the built-in ones name system folders such as /tmp, which may hold the
        // test's home.
        const QString archive = home + QStringLiteral("/Archive");
        QVERIFY(QMetaObject::invokeMethod(PNDAO::instance(), "updateExcludesSlot", Qt::QueuedConnection,
                                          Q_ARG(QStringList, QStringList{archive}), Q_ARG(QStringList, QStringList())));
        // Three folders; the rule keeps the one below it out of the scan.
        PNMPL docs(QStringLiteral("Docs"), home + QStringLiteral("/Docs"), QStringLiteral("pc"));
        PNMPL music(QStringLiteral("Music"), home + QStringLiteral("/Music"), QStringLiteral("pc"));
        PNMPL old(QStringLiteral("Old"), home + QStringLiteral("/Archive/Old"), QStringLiteral("pc"));
        QVERIFY(PNDAO::insertMountpoint(docs));
        QVERIFY(PNDAO::insertMountpoint(music));
        QVERIFY(PNDAO::insertMountpoint(old));
        QTRY_VERIFY(rowNamed(QStringLiteral("Docs")) && rowNamed(QStringLiteral("Music")) && rowNamed(QStringLiteral("Old")));
        QTRY_VERIFY(rowNamed(QStringLiteral("Old"))->isExcluded() && !rowNamed(QStringLiteral("Docs"))->isExcluded()
                    && !rowNamed(QStringLiteral("Music"))->isExcluded());
        Pelto::AccountInfo account;
        account.setUserName(QStringLiteral("demo"));
        account.setCapacity(5000000);
        account.setUsage(1234);
        QVERIFY(Pelto::ApplicationState::setAccountInfo(account));
        QTRY_COMPARE(pnMountPointModel::instance()->accountInfo().usage(), qint64(1234));

        controller->pushTasks();
        QPointer<PeltoSetup> setup = setupInstance();
        QVERIFY(setup && setup->isVisible());

        QSignalSpy scans(pnMountPointModel::instance(), &pnMountPointModel::startScan);
        plog::Capture capture;
        emit setup->completedSetup(1);
        QVERIFY(capture.contains(QStringLiteral("Setup completed... Starting")));
        QVERIFY(!isSetupRunning());
        QVERIFY(setup->isHidden());
        QTRY_VERIFY(setup.isNull());

        // Rows of the earlier cases are the list's too; these three are this case's.
        const QSet<qint64> mine{docs.id(), music.id(), old.id()};
        QList<QList<qint64>> asked;
        for (const QList<QVariant> &scan : scans) {
            if (mine.contains(scan.at(0).toLongLong()))
                asked.append({scan.at(0).toLongLong(), scan.at(1).toLongLong(), scan.at(2).toLongLong()});
        }
        const QList<QList<qint64>> expected{{docs.id(), 5000000, 1234}, {music.id(), 5000000, 1234}};
        QCOMPARE(asked, expected);
    }

    // Last: it stops the components of this process. Would catch a shutdown out of its
    // order (the database unloaded while uploads still run), a second run of it waiting on
    // stopped components, and a self-update that ends the client without stopping them.
    void updaterEndsTheClientThroughTheShutdownOrderOnce()
    {
        started->setQuitFunction([this] { ++finalQuits; });
        plog::setLevel(plog::Level::Debug);
        plog::Capture capture;
        Pelto::requestQuit();
        QTRY_COMPARE(finalQuits, 1);
        QVERIFY(started->isQuitting());
        QVERIFY(!trayInstance()->isVisible());
        // The presence watcher's thread ended with the rest.
        QVERIFY(!pnMountPointModel::instance()->isPresenceWatcherRunning());

        QStringList order;
        for (const QString &line : capture.lines()) {
            for (const char *step : {"Controller - Starting shutdown", "Backup - Stopping scans", "Backup - Stopped scans",
                                     "Upload - Stopping queue", "Upload - Stopped queue", "Upload - Stopping",
                                     "Upload - Stopped", "Sync - Stopping", "Sync - Stopped", "Download - Stopping queue",
                                     "Download - Stopped queue", "Download - Stopping", "Download - Stopped",
                                     "Controller - Completed shutdown. Bye"}) {
                if (line == QLatin1String(step))
                    order << line;
            }
        }
        QCOMPARE(order, (QStringList{"Controller - Starting shutdown", "Backup - Stopping scans", "Backup - Stopped scans",
                                     "Upload - Stopping queue", "Upload - Stopped queue", "Upload - Stopping",
                                     "Upload - Stopped", "Sync - Stopping", "Sync - Stopped",
                                     "Download - Stopping queue", "Download - Stopped queue", "Download - Stopping",
                                     "Download - Stopped", "Controller - Completed shutdown. Bye"}));

        // Asked again, by the tray or by name from a timer: nothing runs twice.
        capture.clear();
        started->aboutToQuitApplication();
        QMetaObject::invokeMethod(started.get(), "doQuit", Qt::DirectConnection);
        QCoreApplication::processEvents();
        QTest::qWait(50);
        QCOMPARE(finalQuits, 1);
        QVERIFY(!capture.contains(QStringLiteral("Stopping")));
        QVERIFY(!capture.contains(QStringLiteral("Completed shutdown")));
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    StartupEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "startupend.moc"
