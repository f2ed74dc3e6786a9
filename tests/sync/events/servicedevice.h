// One device of the sync folder against the local service over TLS, in the test's process:
// the sync controller (tests/sync/engine/synccontrollerfixture.h) with the program's events
// and its real parts (the notification manager on the service's listener, the request
// client, the folder watcher on the sync root), and the real uploader on a thread of its own
// (one for the process), the settings and request identity pointing at the service. The controller runs on the
// test thread.
//
//   servicetest::Device device(service);
//   QVERIFY(device.setUp());                    // started, subscribed, idle and watching
//   ... change the sync folder (device.f.path(...)) ...
//   QVERIFY(device.waitSettled());              // nothing runs, waits or uploads
//   device.serviceFiles()                       // "relative md5" per file the service holds
//
// The blocked index runs on a clock the test moves on (skipRetrySpacing) so that a retry
// comes at the next tick (retryBlocksNow).
#pragma once

#include "synccontrollerfixture.h"

#include "blockindex.h"
#include "peventmaker.h"
#include "psyncpftp.h"
#include "ptokenstore.h"

#include "puploader.h"
#include "uploadcontext.h"

#include "checksumgenerator.h"
#include "clientenv.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "requestidentity.h"
#include "servicefixture.h"
#include "sqlitecli.h"
#include "syncfolderfiles.h"

#include "log/plog.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QThread>

namespace servicetest {

using ctltest::kUser;
const QString kPassword = QStringLiteral("secret");
constexpr int kServiceWaitMs = 60000;

// Once per binary, before the service starts.
inline bool setUpProcess()
{
    if (!ServiceFixture::setUpProcess())
        return false;
    testApplicationState();
    qRegisterMetaType<PToken>("PToken");
    return QDir().mkpath(QString::fromLocal8Bit(qgetenv("XDG_DATA_HOME")));
}

// An event the queue handed over, as it was then.
struct Finished
{
    int type = 0;
    QString description;
    bool succeeded = false;
};

class Device
{
public:
    explicit Device(LocalService &service) : m_service(service) {}

    ~Device()
    {
        f.controller.reset();
        m_tokens.reset();
        delete m_network;
    }

    ctltest::Fixture f;
    PUploader *uploader = nullptr;
    // Every event the queue handed over, in order.
    QList<Finished> finished;

    PSync::PSyncManager *controller() const { return f.controller.get(); }
    PSync::PSyncEventQueue *queue() const { return f.queue(); }

    // A fresh settings store pointing at the service, the uploader on its thread, the
    // controller started; true once it is subscribed, idle and watching the sync root.
    bool setUp()
    {
        if (!ServiceFixture::freshSignedInSession(m_service, kUser, kPassword))
            return false;
        PNSettings *settings = PNSettings::instance();
        settings->setUname(kUser);
        settings->setPasswd(kPassword);
        settings->setProtocol(QStringLiteral("https"));
        settings->setPort(m_service.apiPort());
        settings->setCtxp(QStringLiteral("/pfs"));
        settings->setMaxUploads(2);
        settings->setNotifyOnCompletedTransfer(true);
        RequestIdentity::initialize(m_service.baseUrl());
        RequestIdentity::setCredentials(kUser, kPassword);
        RequestIdentity::setDeviceIds(QStringLiteral("0123456789abcdef-cid"), QStringLiteral("sid-1"),
                                      QStringLiteral("Pelto"));
        Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthNormal);
        Account::NotificationCenter::instance()->setNewCredentialsDelay(200);
        PUpload::UploadTimings timings;
        timings.watchdogMs = 100;
        timings.stallLimitMs = 5000;
        timings.errorDelayMs = 200;
        timings.zeroSizeWaitMs = 100;
        timings.restartMs = 400;
        PUpload::setUploadTimings(timings);
        checksumGenerator::setReportDelays(100, 10);

        m_network = new QNetworkAccessManager;
        m_tokens = std::make_unique<PSync::PTokenStore>(m_network, m_service.hostAndPort());

        uploader = processUploader();

        f.baseUrl = m_service.baseUrl();
        f.seams.noteHost = PNote::HostInfo(QStringLiteral("127.0.0.1"), m_service.notifyPort(), true);
        f.seams.makeNotifications = [](const PNote::HostInfo &host, const PNote::Credentials &credentials, int options) {
            return PSync::makeNoteManagerLink(host, credentials, options, ctltest::quickIntervals());
        };
        const QString hostAndPort = m_service.hostAndPort();
        f.seams.makeRequests = [hostAndPort](const QString &url) -> QObject * {
            auto *client = new PSync::PSyncPftp(url);
            client->setHosts(PSync::PSyncPftp::Hosts{hostAndPort, hostAndPort, QString()});
            return client;
        };
        f.seams.makeWatcher = {};
        f.seams.events = PSync::defaultEventMaker();
        f.seams.blockHooks = PSync::BlockIndex::defaultHooks();
        m_clock.start();
        f.seams.blockHooks.elapsedMs = [this] { return m_clock.elapsed() + m_clockOffset; };

        log = std::make_unique<plog::Capture>();
        if (!f.prepare())
            return false;
        f.controller = std::make_unique<PSync::PSyncManager>(f.baseUrl, f.data(), f.seams);
        f.controller->setUploader(uploader);
        Pelto::InitError error;
        f.controller->initialize(&error);
        if (error.failed) {
            qWarning() << "initialize:" << error.message;
            return false;
        }
        QObject::connect(queue(), &PSync::PSyncEventQueue::eventFinished, queue(), [this](PSync::PAbstractEvent *event) {
            finished.append(Finished{event->type(), event->description(), event->succeeded()});
        });
        controller()->AccountInfoChanged(ctltest::account(false));
        controller()->startRunning();
        if (!QTest::qWaitFor([this] { return controller()->isSubscriptionConfirmed(); }, kServiceWaitMs)) {
            qWarning("not subscribed");
            return false;
        }
        if (!waitSettled())
            return false;
        // The watcher watches the root from the subscription on.
        const QString watching = QStringLiteral("Watching ") + f.root();
        if (!QTest::qWaitFor([&] { return log->contains(watching); }, kServiceWaitMs)) {
            qWarning("the folder watcher does not watch the sync root");
            return false;
        }
        if (!keepLog)
            log.reset();
        return true;
    }

    // Nothing runs or waits in the queue and the uploader holds no file, for a moment.
    bool waitSettled(int timeoutMs = kServiceWaitMs)
    {
        int quiet = 0;
        const bool settled = QTest::qWaitFor(
            [&] {
                const bool idle = !queue()->isRunning() && !queue()->hasQueuedEvents() && uploader->liveCount() == 0;
                quiet = idle ? quiet + 1 : 0;
                return quiet >= 10;
            },
            timeoutMs);
        if (!settled)
            qWarning() << "not settled:" << f.events() << "uploads" << uploader->liveCount();
        return settled;
    }

    // The lines logged from setUp on (null once dropped: keepLog false).
    std::unique_ptr<plog::Capture> log;
    bool keepLog = true;

    // The next tick of the blocked index may retry what it holds.
    void skipRetrySpacing() { m_clockOffset += 2 * PSync::BlockIndex::kRetrySpacingMs; }
    void retryBlocksNow()
    {
        skipRetrySpacing();
        PSync::BlockIndex::instance()->tick();
    }

    // The files of the user's sync folder on the service, "relative/path md5", sorted.
    QStringList serviceFiles() const { return serviceSyncFiles(m_service, kUser); }

    // "relative md5" of local files, by md5sum.
    QString localLine(const QString &relative) const { return relative + QLatin1Char(' ') + md5sumOf(f.path(relative)); }

    // The sync database rows that still hold a pending new path.
    int pendingNewPaths() const
    {
        return sqliteCli(f.data() + QStringLiteral("/db/dlsq.db"),
                         QStringLiteral("SELECT COUNT(*) FROM pnt_files WHERE pnc_newpath IS NOT NULL AND pnc_newpath != '';"))
            .toInt();
    }

    // The finished events of that type since the index.
    QList<Finished> finishedOfType(int type, int since = 0) const
    {
        QList<Finished> list;
        for (int i = since; i < finished.size(); ++i) {
            if (finished.at(i).type == type)
                list.append(finished.at(i));
        }
        return list;
    }

private:
    // The uploader keeps process-wide parts on the thread it was first made on: one
    // uploader on one thread serves every device of the process, as in the program.
    static PUploader *processUploader()
    {
        static QThread *thread = nullptr;
        static PUploader *uploader = nullptr;
        if (!uploader) {
            thread = new QThread;
            thread->setObjectName(QStringLiteral("upload"));
            uploader = new PUploader;
            uploader->moveToThread(thread);
            thread->start();
            QMetaObject::invokeMethod(uploader, "init", Qt::QueuedConnection);
        }
        return uploader;
    }

    LocalService &m_service;
    QNetworkAccessManager *m_network = nullptr;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QElapsedTimer m_clock;
    qint64 m_clockOffset = 0;
};

}
