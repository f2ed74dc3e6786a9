/*
 * Builds the list of tasks for program start and implements them: the update check, the account
 * check and the refresh of local mount points. The account check is a composite whose children
 * fetch the server key, the partner links and, after setup, the user record; its handleChild()
 * moves their results into RequestIdentity and ApplicationState. A task reports its outcome with
 * succeed() or fail() and announces completion separately, so a run can have an outcome and still
 * be open.
 */
#include "startuptasks.h"

#include "accountinfo.h"
#include "applicationstate.h"
#include "clientupdater.h"
#include "devicetasks.h"
#include "pnsettings.h"
#include "pnuser.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "systemutils.h"
#include "taskconfig.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

namespace {

auto *startupTaskLog = plog::logger("PFTPT");
auto *checkLog = plog::logger("PFTPTSCAT");
auto *mountLog = plog::logger("PFTPTLM");
auto *userLog = plog::logger("PFTPTGU");

// Holds a borrowed pointer, null until setLocalMountpoints() is called; the object must outlive
// any LoadMountpointInfo run that uses it.
LocalMountpoints *&mountpointStore()
{
    static LocalMountpoints *mountpoints = nullptr;
    return mountpoints;
}

}

void setLocalMountpoints(LocalMountpoints *mountpoints)
{
    mountpointStore() = mountpoints;
}

// The tasks are made without a parent, so they are the caller's to own. Before setup there are
// two, with setup completed but paused three, otherwise four. The configuration is read once, so a
// later change does not alter the list.
QList<PftpTask *> startupTasks(QNetworkAccessManager *manager)
{
    const TaskConfig config = startupConfig();
    QList<PftpTask *> tasks;
    tasks << new UpdateTask(config.updatesEnabled, manager);
    tasks << new StartupCheckAccountTask(manager);
    if (config.setupCompleted)
        tasks << new LoadMountpointInfo(manager);
    if (config.setupCompleted && !config.paused)
        tasks << new ReUploadTask(manager);
    return tasks;
}

UpdateTask::UpdateTask(bool updatesEnabled, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_updatesEnabled(updatesEnabled), m_updater(new Pelto::ClientUpdater(manager, this))
{
    connect(m_updater, &Pelto::ClientUpdater::updateCheckCompleted, this, &UpdateTask::updateCheckCompleted);
    connect(m_updater, &Pelto::ClientUpdater::updateFailed, this, &UpdateTask::updateFailed);
}

bool UpdateTask::start()
{
    // Returns before beginRun(), so nothing is started and no completion is announced by this
    // task.
    if (m_updater->hasValidCheckTime())
        return false;
    beginRun();
    if (m_updatesEnabled) {
        // Set at each start rather than in the constructor, so the check carries the identity
        // current at that moment.
        m_updater->setUserAgent(RequestIdentity::current().userAgent());
        m_updater->checkUpdate();
        return true;
    }
    succeed(true);
    // No reply will arrive to end this run, so completion is scheduled here instead of being
    // announced while start() is still executing.
    completeLater();
    return true;
}

// With a new version the method returns without announcing completion, so the task stays open
// while the update proceeds; an updateFailed signal after that replaces the success with a failure
// and ends the run.
void UpdateTask::updateCheckCompleted(Pelto::UpdateState state)
{
    succeed(true);
    if (state.isNewVersion()) {
        startupTaskLog->trace("[OK] Starting update : %1", state.toString());
        m_updater->startUpdate(state);
        return;
    }
    startupTaskLog->info("[OK] Client is up to date : %1", state.toString());
    announceCompleted();
}

void UpdateTask::updateFailed(const QString &reason)
{
    fail(reason);
    announceCompleted();
}

GetKeyTask::GetKeyTask(QNetworkAccessManager *manager, QObject *parent) : PftpTask(manager, parent) {}

bool GetKeyTask::start()
{
    if (!beginSaneRun())
        return false;
    QNetworkRequest request(QUrl(PNSettings::instance()->baseUrl() + QStringLiteral("/PublicKey?encoding=pem")));
    const RequestIdentity identity = RequestIdentity::current();
    identity.addHeaders(request);
    request.setRawHeader("User-Agent", identity.userAgent());
    sendGet(request, &GetKeyTask::finishedNetwork);
    return true;
}

// The body is passed on unparsed; StartupCheckAccountTask::handleChild() installs it as the server
// key.
void GetKeyTask::finishedNetwork()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) { succeedWithBody(reply); });
}

GetUserTask::GetUserTask(QNetworkAccessManager *manager, QObject *parent) : PftpTask(manager, parent) {}

bool GetUserTask::start()
{
    beginRun();
    // Cleared for each run, since a restart with new credentials must not inherit the lock or
    // status of the previous answer.
    m_locked = false;
    m_failedStatus = 0;
    QNetworkReply *reply = getUserRecord();
    if (!reply)
        return fail(QStringLiteral("Insane"));
    connect(reply, &QNetworkReply::finished, this, &GetUserTask::finishedNetwork);
    return true;
}

void GetUserTask::restartWithNewCredentials()
{
    restartLoggingTo(userLog);
}

void GetUserTask::finishedNetwork()
{
    QNetworkReply *reply = senderReply();
    if (!reply)
        return;
    // Recorded before finishReply() ends the task, because the parent reads both values when it
    // handles the ended child. A 423 sets the lock; a connection that fails without an HTTP answer
    // leaves status 0. A 401 is not recorded, as it is a refused password that waits for new
    // credentials.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError && status != 401) {
        m_locked = status == 423;
        m_failedStatus = status;
    }
    finishReply(reply, [this](QNetworkReply *answer) { succeedWithBody(answer); },
                PasswordRefusal::AwaitsNewCredentials);
}

StartupCheckAccountTask::StartupCheckAccountTask(QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent)
{
    qRegisterMetaType<PeltoLinks>("PeltoLinks");
}

bool StartupCheckAccountTask::start()
{
    m_locked = false;
    if (!beginSaneRun())
        return false;
    // A second run (after an unlock) gets fresh children.
    qDeleteAll(findChildren<PftpTask *>(QString(), Qt::FindDirectChildrenOnly));
    // The key comes first, so that handleChild() can install it before the user record is
    // requested. Without completed setup there is no user to ask for, and the links task is last.
    QList<PftpTask *> children;
    children << new GetKeyTask(networkAccessManager(), this);
    children << new GetCustomerGroupInfoTask(wl_tovena::instance()->partnerCode(), wl_tovena::instance()->apiKey(),
                                             networkAccessManager(), this);
    if (taskConfig().setupCompleted)
        children << new GetUserTask(networkAccessManager(), this);
    return startChildren(children);
}

bool StartupCheckAccountTask::handleChild(PftpTask *child)
{
    if (qobject_cast<GetKeyTask *>(child)) {
        // A failed key download sets no outcome here; the children after it decide. A key that
        // arrives but cannot be installed does fail the check.
        if (!child->isSuccess())
            return true;
        if (!RequestIdentity::setServerKey(child->result().toByteArray())) {
            fail(QStringLiteral("Unable to set key"));
            return true;
        }
        PNSettings *settings = PNSettings::instance();
        RequestIdentity::setDeviceIds(settings->clientId(), settings->sid(), settings->devName());
        checkLog->trace("Key set successfully");
        return true;
    }
    if (auto *links = qobject_cast<GetCustomerGroupInfoTask *>(child)) {
        if (!links->isSuccess()) {
            fail(links->errorString());
            return false;
        }
        emit linksReceived(links->links());
        // With a user task still to come, success is left for it to report; otherwise the links
        // are the last step.
        if (!links->next())
            succeed(true);
        return true;
    }
    if (auto *user = qobject_cast<GetUserTask *>(child)) {
        if (user->isSuccess()) {
            succeed(true);
            RequestIdentity::setCredentialsVerified(true);
            QXmlStreamReader reader(user->result().toByteArray());
            const PNUser record(&reader);
            // The current account info is read, updated from the record and written back, so
            // whatever readUser() does not touch is kept.
            Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
            info.readUser(record);
            Pelto::ApplicationState::setAccountInfo(info);
            return true;
        }
        // Tested before the status text is chosen, so a locked account gets its own error and the
        // m_locked mark.
        if (user->isLocked()) {
            m_locked = true;
            fail(QStringLiteral("Locked"));
            return true;
        }
        const int status = user->failedStatus();
        // The error text is the bare number for the listed codes, so 500 gives "500", while 404 or
        // a missing answer (status 0) gives "WAT".
        fail(status == 401 || status == 423 || status == 500 ? QString::number(status) : QStringLiteral("WAT"));
        return false;
    }
    return true;
}

LoadMountpointInfo::LoadMountpointInfo(QNetworkAccessManager *manager, QObject *parent) : PftpTask(manager, parent)
{
}

// Works on local data only, so it runs without the sanity check the network tasks make. Without a
// mount point store it succeeds at once, and problems with single rows are logged without failing
// the task.
bool LoadMountpointInfo::start()
{
    beginRun();
    LocalMountpoints *mountpoints = mountpointStore();
    if (mountpoints) {
        // Each row is a copy; its new type and address reach the store only through update(). A
        // row whose path is absent is not updated, so an unplugged network drive keeps its last
        // known address.
        for (MountpointRow row : mountpoints->all()) {
            if (QFileInfo::exists(row.path)) {
                if (isNetworkPath(row.path)) {
                    const QString host = networkPathHost(row.path);
                    mountLog->trace("Network Drive %1 %2", row.path, host);
                    row.type = QStringLiteral("network");
                    row.ip = host;
                } else {
                    row.type = QStringLiteral("normal");
                    row.ip = QStringLiteral("127.0.0.1");
                    mountLog->trace("Normal Drive %1", row.path);
                }
                if (!mountpoints->update(row)) {
                    mountLog->error("Failed update of mountpoint during initial check");
                    continue;
                }
                mountLog->trace("Checked mountpoint %1 for ip %2", row.name, row.ip);
            } else if (row.type == QLatin1String("network")) {
                mountLog->warn("Network mountpoint %1 not present. Unable to validate ip '%2'", row.path, row.ip);
            } else {
                mountLog->warn("Local mountpoint %1 not present.", row.path);
            }
        }
        // Comes after the loop so that the queue is loaded from the refreshed rows; a failed
        // update of one row does not prevent it.
        mountpoints->loadIntoUploadQueue();
    }
    succeed(true);
    completeLater();
    return true;
}

}
