/*
 * Sets up one shared network access manager with extra root certificates, then answers requests
 * for credentials and for capacity figures. Both services follow one pattern: a slot checks
 * whether a request may run now, starts at most one task, and the task's completion slot passes
 * the outcome on. Failed credential checks come back through a retry timer with a growing delay,
 * while capacity requests that are not yet due wait in CapacityUpdateManager. initialize() has to
 * succeed before either service is used, because it creates the manager that their tasks receive.
 */
#include "phttpconfig.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "capacityupdatemanager.h"
#include "notificationcenter.h"
#include "pftpexec.h"
#include "ptokenstore.h"
#include "requestidentity.h"
#include "resolveauthproblemtask.h"
#include "taskconfig.h"
#include "updateusageinformationtask.h"

#include "plog.h"

#include <QAuthenticator>
#include <QDebug>
#include <QFile>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUrl>

// The deployment's resources live in a static library; register them before the first use.
static void initDeploymentResources()
{
    // Qt does not allow this macro inside a namespace, so the function has to stay at file scope.
    Q_INIT_RESOURCE(deployment);
}

namespace Pelto {

namespace {

auto *httpLog = plog::logger("PHTTPC");
auto *capacityLog = plog::logger("PHTTPCAP");

const QString kRootBundle = QStringLiteral(":/certs/ca-bundle.pem");

// Guards the pointer only; the object behind it is used without the lock once instance() has
// returned.
QMutex s_initMutex;
PHttpConfig *s_instance = nullptr;

}

PHttpConfig::PHttpConfig() : m_capacity(new CapacityUpdateManager(this))
{
    // A queued connection copies its arguments by registered type, so BlockStateChanged can be
    // reached that way.
    qRegisterMetaType<PSync::BlockState>("PSync::BlockState");
    m_recoveryRetry.setSingleShot(true);
    connect(&m_recoveryRetry, &QTimer::timeout, this, [this] {
        if (!m_recovery)
            startRecovery();
    });
}

void PHttpConfig::setRecoveryTiming(const RecoveryTiming &timing)
{
    m_timing = timing;
    // The next delay starts over, but a retry that is already counting down keeps its old
    // interval.
    m_nextRetryMs = timing.firstRetryMs;
}

PHttpConfig::~PHttpConfig()
{
    // The token store was built on the manager, so it goes first.
    delete m_tokenStore;
    delete m_manager;
}

InitError PHttpConfig::initialize()
{
    // Held until return, and QMutex is not recursive: nothing called from here may call instance()
    // on this thread, or it deadlocks.
    QMutexLocker lock(&s_initMutex);
    if (s_instance)
        return InitError::failure(QStringLiteral("Already initialized http"));
    auto *config = new PHttpConfig;
    s_instance = config;
    connect(config->m_capacity, &CapacityUpdateManager::checkCapacity, config, &PHttpConfig::CapacityUpdateRequested);

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    if (tls.isNull())
        return InitError::failure(QStringLiteral("No system ssl profile. Contact support"));
    initDeploymentResources();
    QFile bundle(kRootBundle);
    if (!bundle.open(QIODevice::ReadOnly))
        return InitError::failure(QStringLiteral("Unable to open root certificate bundle. Contact support"));
    const QList<QSslCertificate> roots = QSslCertificate::fromData(bundle.readAll(), QSsl::Pem);
    bundle.close();
    if (roots.isEmpty())
        return InitError::failure(QStringLiteral("Invalid root certificate bundle. Contact support"));
    httpLog->trace("Bundle %1", roots.size());
    QList<QSslCertificate> cas = tls.caCertificates();
    // The bundle is added to the system's authorities, so certificates from either set are
    // accepted.
    cas.append(roots);
    tls.setCaCertificates(cas);
    // Applies to the whole process: requests that carry no TLS configuration of their own use this
    // one.
    QSslConfiguration::setDefaultConfiguration(tls);

    config->m_manager = new QNetworkAccessManager;
    connect(config->m_manager, &QNetworkAccessManager::authenticationRequired, config,
            &PHttpConfig::authenticationRequired);
    connect(config->m_manager, &QNetworkAccessManager::sslErrors, config, &PHttpConfig::sslErr);
    pftpExec::instance()->setNetworkAccessManager(config->m_manager);

    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    connect(hub, &Account::NotificationCenter::NewCredentialsRequested, config, &PHttpConfig::NewCredentialsRequested);
    connect(hub, &Account::NotificationCenter::CapacityUpdateRequested, config, &PHttpConfig::CapacityUpdateRequested);

    config->m_tokenStore = new PSync::PTokenStore(config->m_manager);
    return InitError();
}

PHttpConfig *PHttpConfig::instance()
{
    QMutexLocker lock(&s_initMutex);
    return s_instance;
}

QNetworkAccessManager *PHttpConfig::networkAccessManager()
{
    PHttpConfig *config = instance();
    if (!config || !config->m_manager) {
        qDebug() << "NO NAM TO RETURN";
        return nullptr;
    }
    return config->m_manager;
}

void PHttpConfig::resetForTesting()
{
    QMutexLocker lock(&s_initMutex);
    if (!s_instance)
        return;
    // pftpExec holds the same manager, so it lets go of it before the destructor deletes it.
    pftpExec::instance()->setNetworkAccessManager(nullptr);
    delete s_instance;
    s_instance = nullptr;
}

PFTP::ResolveAuthProblemTask *PHttpConfig::recoveryTask() const
{
    return m_recovery;
}

void PHttpConfig::authenticationRequired(QNetworkReply *, QAuthenticator *)
{
    // Nothing is offered, to any host: the reply ends refused and its sender asks for new
    // credentials. The recovery's own request ends so too, and its task asks the user once
    // the reply is over; a prompt opened here would outlive the reply's transfer time-out.
}

void PHttpConfig::sslErr(QNetworkReply *, const QList<QSslError> &errors)
{
    // Never ignored, whatever network/ignoreSSL says: the reply fails with them.
    for (const QSslError &error : errors)
        httpLog->error("SSLERROR: %1", error.errorString());
}

void PHttpConfig::NewCredentialsRequested()
{
    // One check serves everyone: requests made while it runs are answered by its outcome through
    // the hub.
    if (m_recovery)
        return;
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    const QString server = PFTP::taskConfig().server;
    if (QUrl(server).scheme() != QLatin1String("https")) {
        // The password goes over https only, so nothing can be recovered here; the user is
        // told once, and every requester gives up instead of asking again and again.
        const QString error =
            QStringLiteral("The service address %1 is not https: the password is not sent over it").arg(server);
        if (!m_insecureReported) {
            m_insecureReported = true;
            httpLog->error(error);
            emit insecureServerRefused(server);
        }
        hub->failNewCredentials(error);
        return;
    }
    // A check failed a moment ago and waits to be tried again: requesters hear that now
    // rather than wait for it.
    if (m_recoveryRetry.isActive()) {
        hub->failNewCredentials(m_lastRecoveryError);
        return;
    }
    startRecovery();
}

// Reached from a new request or from the retry timer, and both make sure first that no check is
// running.
void PHttpConfig::startRecovery()
{
    // A child: a task whose prompt is still open when the configuration goes is gone too.
    auto *task = new PFTP::ResolveAuthProblemTask(m_prompt, m_manager, this);
    task->setTransferTimeout(m_timing.requestTimeoutMs);
    if (!task->start()) {
        httpLog->error("Unable to start authorization resolve shizzle");
        const QString error = task->errorString();
        // Deleted directly because completed is not connected yet. No retry is scheduled on this
        // path; the next request tries afresh.
        delete task;
        Account::NotificationCenter::instance()->failNewCredentials(error);
        return;
    }
    m_recovery = task;
    connect(task, &PFTP::PftpTask::completed, this, &PHttpConfig::problemSolved);
    httpLog->trace("Checking crendentials");
}

void PHttpConfig::problemSolved()
{
    auto *task = qobject_cast<PFTP::ResolveAuthProblemTask *>(sender());
    // A task other than the current one must not change the credentials or the retry state.
    if (!task || task != m_recovery)
        return;
    if (task->isSuccess()) {
        m_recoveryRetry.stop();
        m_nextRetryMs = m_timing.firstRetryMs;
        // Stored before the requesters are told, so one that sends again at once finds the new
        // credentials in place.
        RequestIdentity::setCredentials(task->user(), task->password());
        Account::NotificationCenter::instance()->provideNewCredentials(task->user(), task->password());
    } else {
        httpLog->error("Failed to solve auth problem %1", task->errorString());
        if (task->isAbandoned()) {
            // Has to come before recoveryFailed(), which reads this state to decide against
            // another retry.
            Account::NotificationCenter::instance()->setAuthState(Account::NotificationCenter::AuthAbandoned);
            emit ClientExitRequested();
        }
        recoveryFailed(task->errorString());
    }
    // This slot runs inside the task's own signal, so deletion waits for the event loop.
    task->deleteLater();
    m_recovery = nullptr;
}

void PHttpConfig::recoveryFailed(const QString &error)
{
    Account::NotificationCenter *hub = Account::NotificationCenter::instance();
    hub->failNewCredentials(error);
    // A user who gave no password is on the way out; anything else is tried again later,
    // so that parked work resumes once the service answers.
    if (hub->authState() == Account::NotificationCenter::AuthAbandoned)
        return;
    m_lastRecoveryError = error;
    httpLog->info("Checking the credentials again in %1 ms", m_nextRetryMs);
    m_recoveryRetry.start(m_nextRetryMs);
    // With the default timing the delays run 5000, 10000, 20000, 40000, 80000, 160000 and then
    // 300000, since 320000 is over the limit. The doubling is done in 64 bits so that a large
    // delay cannot overflow int.
    m_nextRetryMs = int(qMin<qint64>(qint64(m_nextRetryMs) * 2, m_timing.longestRetryMs));
}

void PHttpConfig::CapacityUpdateRequested()
{
    // The request is dropped, not remembered: someone has to ask again after the account is
    // unlocked or the pause ends.
    if (ApplicationState::isAccountLocked() || ApplicationState::isPaused())
        return;
    if (!m_capacity->isDue()) {
        // The manager's checkCapacity signal leads back to this slot, so the same checks are made
        // again then.
        m_capacity->startWaiting();
        return;
    }
    if (m_capacity->runningTask())
        return;
    auto *task = new PFTP::UpdateUsageInformationTask(m_manager);
    // Registered before the start so that a request arriving meanwhile sees it; a failed start
    // takes it back.
    m_capacity->setRunningTask(task);
    if (!task->start()) {
        capacityLog->error("Unable to start capacity update %1", task->errorString());
        m_capacity->setRunningTask(nullptr);
        delete task;
        return;
    }
    connect(task, &PFTP::PftpTask::completed, this, &PHttpConfig::CapacityUpdateCompleted);
}

void PHttpConfig::CapacityUpdateCompleted()
{
    PFTP::PftpTask *task = m_capacity->runningTask();
    if (!task || task != sender())
        return;
    // Marked after a failure too, so a failed attempt counts as an update just as a good one does.
    m_capacity->markUpdated();
    // Read now because the task is given up before the result is used.
    const bool succeeded = task->isSuccess();
    if (!succeeded)
        capacityLog->error("Error updating capacity information %1", task->errorString());
    task->deleteLater();
    m_capacity->setRunningTask(nullptr);
    m_capacity->stopWaiting();
    if (!succeeded)
        return;
    const qint64 remaining = ApplicationState::accountInfo().remainingCapacity();
    // With 2 blocked uploads and 0 remaining, capacity is asked for again and no update is
    // announced; with 500 remaining, or the special value -1, the update goes out. The call is
    // queued so that it runs after this slot has returned.
    if (m_blockState.capacityUploads > 0 && remaining <= 0 && remaining != -1)
        QMetaObject::invokeMethod(this, "CapacityUpdateRequested", Qt::QueuedConnection);
    else
        Account::NotificationCenter::instance()->provideCapacityUpdate();
}

void PHttpConfig::BlockStateChanged(PSync::BlockState state)
{
    // Repeated reports of the same state cause no further capacity requests.
    if (state == m_blockState)
        return;
    m_blockState = state;
    if (state.capacityUploads > 0)
        CapacityUpdateRequested();
}

}
