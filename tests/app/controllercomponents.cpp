/*
 * Creates, starts and stops the program's components in one process and checks their threads,
 * their order and their failures. The test functions run in the order of their declaration and
 * build on each other: the failing download set-up needs a missing data folder, the creation then
 * makes that folder, and the stop takes down what the creation left running. One engine thread
 * hosts the uploader, both queues and the scan manager, while the upload model and the backup
 * scheduler stay on the main thread. Work on the engine is awaited with retrying checks, and the
 * stop order is read from captured log lines, so the wording of those messages matters here.
 */
#include "controller/components.h"
#include "pftpdeletequeue.h"
#include "stoplatch.h"

#include "../../backup/scan/pbackupscheduler.h"
#include "../../backup/scan/pscanmanager.h"
#include "../../download/pdownloader.h"
#include "../../download/pdownloadqueue.h"
#include "../../upload/puploadmodel.h"
#include "../../sync/engine/psyncmanager.h"
#include "../../upload/puploader.h"
#include "../../upload/thequeue.h"
#include "applicationstate.h"
#include "askforscanquestioner.h"
#include "pnsettings.h"
#include "settingsfixture.h"

#include "pndao.h"
#include "plog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

// A stop receiver whose answer the test decides: at once, later, or never.
class StopReceiver : public QObject
{
    Q_OBJECT

public:
    enum Mode { AnswerAtOnce, KeepLatch, Ignore };
    Mode mode = AnswerAtOnce;
    // Keeps the latch referenced after stop() has returned, so that it can be released once the
    // caller's wait is over.
    Pelto::StopLatchPtr kept;

public slots:
    // With Ignore neither branch is taken: the latch is dropped unreleased and the caller runs
    // into its time-out.
    void stop(Pelto::StopLatchPtr latch)
    {
        if (mode == AnswerAtOnce)
            latch->release();
        else if (mode == KeepLatch)
            kept = latch;
    }
};

class ComponentsTest : public QObject
{
    Q_OBJECT

private:
    QThread engine;

private slots:
    void initTestCase()
    {
        SettingsFixture::setUpEnvironment();
        SettingsFixture::freshStore();
        PNSettings::instance()->setAppDirLocationHint(AppDataRoaming);
        new Pelto::ApplicationState;
        engine.start(QThread::IdlePriority);
    }

    void cleanupTestCase()
    {
        engine.quit();
        // The thread is a member, and destroying a QThread that still runs aborts the program, so
        // its end is awaited here.
        engine.wait();
    }

    // The latch has to remember a release that precedes the wait. If the release were lost, the
    // wait would last its full 20000 ms; the limit of 1000 ms tells the two apart.
    void latchAnsweredBeforeWaitCostsNothing()
    {
        Pelto::StopLatchPtr latch = Pelto::makeStopLatch();
        latch->release();
        QElapsedTimer timer;
        timer.start();
        QVERIFY(latch->wait(20000));
        QVERIFY(timer.elapsed() < 1000);
    }

    // The second column is the expected result and also picks the time-out: 20000 ms where an
    // answer is due, 50 ms where the wait must run out. The late answer counts as unanswered
    // because the release follows the return of the request.
    void stopProtocol_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("answered");
        QTest::newRow("answers at once") << int(StopReceiver::AnswerAtOnce) << true;
        QTest::newRow("never answers") << int(StopReceiver::Ignore) << false;
        QTest::newRow("answers after the wait") << int(StopReceiver::KeepLatch) << false;
    }

    void stopProtocol()
    {
        QFETCH(int, mode);
        QFETCH(bool, answered);
        QThread thread;
        thread.start();
        auto *receiver = new StopReceiver;
        receiver->mode = StopReceiver::Mode(mode);
        // Only an object without a parent can change threads, so the receiver is created without
        // one.
        receiver->moveToThread(&thread);
        // A receiver on its own thread answers at once, before the caller waits more often
        // than not; either way it must not cost the time-out.
        QElapsedTimer timer;
        timer.start();
        QCOMPARE(Pelto::requestComponentStop(receiver, answered ? 20000 : 50), answered);
        QVERIFY(timer.elapsed() < 5000);
        // A late answer reaches a latch that still exists.
        QMetaObject::invokeMethod(receiver, [receiver] {
            // Runs on the receiver's thread, where stop() sets the field, and blocks the test
            // until done. The thread's event loop must still be running, or this call would never
            // return.
            if (receiver->kept)
                receiver->kept->release();
        }, Qt::BlockingQueuedConnection);
        // Posted before quit(), so the receiver is deleted on its own thread, at the latest while
        // that thread finishes.
        receiver->deleteLater();
        thread.quit();
        thread.wait();
    }

    void downloadFailureSetsUpNothingElse()
    {
        QVERIFY(!QDir(dataFolderPath()).exists());
        const Pelto::InitError failed = initDownloadComponent(&engine);
        QVERIFY(failed.failed);
        QCOMPARE(failed.message, QStringLiteral("Unable to initialize the download queue - Invalid download cache"));
        // The queue exists even after the failure, but the model does not. createInOrder() calls
        // the same function again with this queue in place and expects success.
        QVERIFY(downloadQueueInstance());
        QVERIFY(!downloadGuiModelInstance());
        QCoreApplication::processEvents();
        QCOMPARE(PDownload::PDownloader::initCount(), 0);
    }

    void createInOrder()
    {
        QVERIFY(QDir().mkpath(dataFolderPath() + QStringLiteral("/db")));
        QVERIFY(initTrayComponent());
        QVERIFY(!initUploadComponent(&engine).failed);
        QVERIFY(uploaderInstance() && uploadQueueInstance() && uploadModelInstance());
        QCOMPARE(uploaderInstance()->thread(), &engine);
        QCOMPARE(uploadQueueInstance()->thread(), &engine);
        QCOMPARE(uploadModelInstance()->thread(), QThread::currentThread());
        // The count may rise only after the set-up call has returned, since the uploader lives on
        // the engine thread; a plain compare could come too early.
        QTRY_COMPARE(PUploader::initCount(), 1);
        QTRY_COMPARE(TheQueue::initCount(), 1);
        const Pelto::InitError again = initUploadComponent(&engine);
        QVERIFY(again.failed);
        QCOMPARE(again.message, QStringLiteral("Already initialized"));

        const Pelto::InitError download = initDownloadComponent(&engine);
        QVERIFY2(!download.failed, qPrintable(download.message));
        QVERIFY(downloadGuiModelInstance());
        QCOMPARE(downloadQueueInstance()->thread(), &engine);
        QTRY_COMPARE(PDownload::PDownloader::initCount(), 1);

        // As the controller does before the HTTP configuration: vanished paths need the queue.
        QVERIFY(PftpDeleteQueue::installFactory());
        QVERIFY(!initBackupComponents(&engine).failed);
        // The cast succeeds only if the factory was installed before the instance was created.
        QVERIFY(qobject_cast<PftpDeleteQueue *>(pftpExec::instance()));
        QCOMPARE(scanManagerInstance()->thread(), &engine);
        QCOMPARE(backupSchedulerInstance()->thread(), QThread::currentThread());
        QVERIFY(qobject_cast<AskForScanQuestioner *>(PScanQuestioner::installed()));
        QVERIFY(initBackupComponents(&engine).failed);

        // Set-up not completed: a successful sync creation asks for a reset of the sync state.
        plog::setLevel(plog::Level::Debug);
        // Opened before the sync creation, because the message awaited below may be logged during
        // that call.
        plog::Capture log;
        const Pelto::InitError sync = initSyncComponent();
        QVERIFY2(!sync.failed, qPrintable(sync.message));
        PSync::PSyncManager *controller = PSync::PSyncManager::instance();
        QVERIFY(controller && controller->isInitialized());
        QTRY_VERIFY(log.contains(QStringLiteral("Resetting state")));
        QCOMPARE(initSyncComponent().message, QStringLiteral("Already initialized"));

        // Without a sync state the start only opens the Explorer link.
        QVERIFY(!startSyncComponent().failed);
        QTRY_VERIFY(log.contains(QStringLiteral("Connecting to SHELL")));
        QVERIFY(!controller->isStarted());
        QVERIFY(hideTray());
    }

    // Starting twice and stopping while idle are both refused with false. The last stop leaves no
    // set-up running for the tests that follow.
    void setupComponent()
    {
        QVERIFY(!isSetupRunning());
        QVERIFY(!stopSetupComponent());
        QVERIFY(startSetupComponent());
        QVERIFY(!startSetupComponent());
        QVERIFY(isSetupRunning());
        QVERIFY(stopSetupComponent());
        QVERIFY(!isSetupRunning());
    }

    void stopInOrder()
    {
        // Declared first and so destroyed last: the folder outlives the databases opened in it,
        // which are unloaded further down.
        QTemporaryDir data;
        QVERIFY(QDir(data.path()).mkpath(QStringLiteral("db")));
        PNDAO::setDataFolder(data.path());
        QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
        QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
        plog::setLevel(plog::Level::Trace);
        plog::Capture capture;
        QElapsedTimer timer;
        timer.start();
        stopBackupComponents();
        // Would catch main.db closed with the scans: an upload that ends while the upload
        // queue manager and the uploader stop could not be booked ("Database not open").
        QVERIFY(!capture.contains(QStringLiteral("Unloaded ")));
        stopUploadComponent();
        QVERIFY(!capture.contains(QStringLiteral("Unloaded ")));
        stopSyncComponent();
        stopDownloadComponent();
        unloadDatabases();
        QVERIFY(timer.elapsed() < 5000);
        QVERIFY(!capture.contains(QStringLiteral("Database not open")));
        QVERIFY(!capture.contains(QStringLiteral("Component timeout for shutdown request")));
        const QStringList lines = capture.lines();
        // Gives the first matching line at or after the start index, or -1. Feeding each result
        // into the next search proves the order, and each is checked first because a start of -1
        // would read outside the list.
        auto indexOf = [&lines](const QString &text, int from) {
            for (int i = from; i < lines.size(); ++i) {
                if (lines.at(i).contains(text))
                    return i;
            }
            return -1;
        };
        int at = indexOf(QStringLiteral("Stopping queue"), 0);
        QVERIFY(at >= 0);
        at = indexOf(QStringLiteral("Stopped queue"), at);
        QVERIFY(at >= 0);
        at = indexOf(QStringLiteral("Stopped"), at + 1);
        QVERIFY(at >= 0);
        QVERIFY(indexOf(QStringLiteral("Unloaded ") + PNDAO::databaseFilePath(), at + 1) >= 0);

        // A second stop of the uploader is ignored by it: the wait runs out and says so.
        Pelto::setComponentStopTimeout(50);
        // Drops the lines of the first stop, so the time-out message found below can only come
        // from the second.
        capture.clear();
        stopUploadComponent();
        QVERIFY(capture.contains(QStringLiteral("Component timeout for shutdown request")));
        // The time-out set above outlasts this function, so the default is put back.
        Pelto::setComponentStopTimeout(Pelto::kComponentStopTimeoutMs);
    }
};

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    ComponentsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controllercomponents.moc"
