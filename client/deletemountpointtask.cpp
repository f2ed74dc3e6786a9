/*
 * Runs the deletion as three child tasks, which DeleteMountpointTask creates and judges in
 * handleChild(). The first counts the confirmations of the engine components, the second posts the
 * deletion and repeats it while the reply does not show the folder as deleted, and the third
 * clears the local data. They share the store and the timing, both process-wide statics read at
 * the moment a step runs. Without a store the first and third steps succeed with nothing to do.
 * Outcomes reached after start() has returned are reported through announceCompleted().
 */
#include "deletemountpointtask.h"

#include "pnmountpoint.h"
#include "requestidentity.h"
#include "systemutils.h"
#include "taskconfig.h"

#include "plog.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace PFTP {

namespace {

auto *deleteTaskLog = plog::logger("PFTPT");

// Returns a reference to the pointer so that the setter can replace it. The store is borrowed:
// nothing here deletes it, so it must stay alive while deletion tasks can run.
MountpointDeletionStore *&storeSlot()
{
    static MountpointDeletionStore *store = nullptr;
    return store;
}

DeleteMountpointTiming &timingSlot()
{
    static DeleteMountpointTiming timing;
    return timing;
}

}

void setMountpointDeletionStore(MountpointDeletionStore *store)
{
    storeSlot() = store;
}

void setDeleteMountpointTiming(const DeleteMountpointTiming &timing)
{
    timingSlot() = timing;
}

DeleteMountpointPrepareComponentsTask::DeleteMountpointPrepareComponentsTask(const QString &folderName,
                                                                             QObject *parent)
    : PftpTask(nullptr, parent), m_folderName(folderName)
{
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, &DeleteMountpointPrepareComponentsTask::timedOut);
}

bool DeleteMountpointPrepareComponentsTask::start()
{
    beginRun();
    MountpointDeletionStore *store = storeSlot();
    m_components = store ? store->components() : QList<QObject *>();
    m_awaited = m_components.size();
    // No store, or a store without components, leaves nobody to wait for: the step succeeds and
    // the timeout is never started.
    if (m_awaited == 0) {
        succeed(true);
        completeLater();
        return true;
    }
    for (QObject *component : qAsConst(m_components)) {
        // The components are known only as QObject, hence the connection by signature: a changed
        // signature shows up at run time, not when compiling. Connecting comes before the request
        // so that no confirmation is missed, and the unique connection keeps a second start() from
        // counting one confirmation twice.
        connect(component, SIGNAL(deleteMountPointConfirm(QString, bool)), this,
                SLOT(deleteMountPointConfirm(QString, bool)), Qt::UniqueConnection);
        // Queued, so the slot runs from the event loop of the component's own thread and not
        // inside this loop.
        QMetaObject::invokeMethod(component, "deleteMountpointRequest", Qt::QueuedConnection,
                                  Q_ARG(QString, m_folderName));
    }
    m_timeout.start(timingSlot().confirmTimeoutMs);
    return true;
}

void DeleteMountpointPrepareComponentsTask::deleteMountPointConfirm(const QString &name, bool)
{
    // A component's signal can name another folder, so a confirmation counts only if the name
    // matches and the step is still waiting.
    if (name != m_folderName || m_awaited <= 0)
        return;
    // sender() identifies the component only while this slot runs because of a signal; a direct
    // call yields null and ends in the warning below.
    QObject *from = sender();
    if (!m_components.contains(from)) {
        deleteTaskLog->warn("Wat? You shouldn't be here? '%1'", from ? from->objectName() : QString());
        return;
    }
    // Each component counts once.
    disconnect(from, SIGNAL(deleteMountPointConfirm(QString, bool)), this,
               SLOT(deleteMountPointConfirm(QString, bool)));
    // With three components the count goes 3, 2, 1, 0, and the third confirmation stops the timer
    // and completes the step.
    if (--m_awaited == 0) {
        m_timeout.stop();
        succeed(true);
        announceCompleted();
    }
}

void DeleteMountpointPrepareComponentsTask::timedOut()
{
    // The last confirmation may already have completed the step; a timeout handled after that must
    // not turn success into failure.
    if (m_awaited <= 0)
        return;
    fail(QStringLiteral("Timed out waiting for components to release %1").arg(m_folderName));
    announceCompleted();
}

DeleteMountpointRemoteTask::DeleteMountpointRemoteTask(const QString &deviceName, const QString &folderName,
                                                       QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(manager, parent), m_deviceName(deviceName), m_folderName(folderName)
{
}

bool DeleteMountpointRemoteTask::start()
{
    if (!beginSaneRun())
        return false;
    // Retries come through here too, so by default a new attempt is posted 2000 + 1200 = 3200 ms
    // after the reply that caused it.
    QTimer::singleShot(timingSlot().startDelayMs, this, &DeleteMountpointRemoteTask::_delayed_start);
    return true;
}

void DeleteMountpointRemoteTask::_delayed_start()
{
    const QUrl url = taskUrl({taskConfig().user, m_deviceName, m_folderName}, {{QStringLiteral("dl"), QStringLiteral("true")}});
    QNetworkRequest request(url);
    // start() has already returned true, so a failure from here on can reach the parent only
    // through announceCompleted().
    if (!url.isValid() || !addTaskHeaders(request)) {
        fail(QStringLiteral("Unable to prepare http request"));
        announceCompleted();
        return;
    }
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    // The body is empty: the folder is named by the path and the deletion is asked for by the
    // query item.
    sendPost(request, QByteArray(), &DeleteMountpointRemoteTask::_finished);
}

void DeleteMountpointRemoteTask::_finished()
{
    QNetworkReply *reply = senderReply();
    if (!reply)
        return;
    logReply(reply);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        if (status == 423) {
            fail(QStringLiteral("Account has been locked"));
        } else if (status == 404 || reply->error() == QNetworkReply::ContentNotFoundError) {
            succeed(true);
        } else if (status == 401 || reply->error() == QNetworkReply::AuthenticationRequiredError) {
            // The task is not over yet, so it returns without announcing completion.
            waitForNewCredentials(reply);
            return;
        } else {
            failFromReply(reply);
        }
    } else {
        QXmlStreamReader reader(reply->readAll());
        const PNMountPoint mountpoint(&reader);
        // A reply without an error is not enough; its body must show the folder as deleted.
        // Otherwise, with kAttempts at 4, the first three such replies each schedule a retry and
        // the fourth fails the task. The counter is not reset by start(), so it also spans
        // restarts.
        if (mountpoint.isDeleted()) {
            succeed(true);
        } else if (++m_attempts < kAttempts) {
            QTimer::singleShot(timingSlot().retryDelayMs, this, &DeleteMountpointRemoteTask::retry);
            reply->deleteLater();
            return;
        } else {
            fail(QStringLiteral("Unable to delete folder remotely"));
        }
    }
    reply->deleteLater();
    announceCompleted();
}

void DeleteMountpointRemoteTask::retry()
{
    // A timer calls this, so a false from start() has no caller to go to and must become an
    // announced failure.
    if (start())
        return;
    deleteTaskLog->error("Unable to restart task %1", name());
    fail(QStringLiteral("Unable to restart task. attempt %1").arg(m_attempts));
    announceCompleted();
}

DeleteMountpointFinishTask::DeleteMountpointFinishTask(const QString &folderName, QObject *parent)
    : PftpTask(nullptr, parent), m_folderName(folderName)
{
}

bool DeleteMountpointFinishTask::start()
{
    beginRun();
    // Queued so that start() returns before the work begins and completion is announced.
    QMetaObject::invokeMethod(this, &DeleteMountpointFinishTask::perform, Qt::QueuedConnection);
    return true;
}

void DeleteMountpointFinishTask::perform()
{
    MountpointDeletionStore *store = storeSlot();
    if (store) {
        // The row is looked up once and its id and path are used throughout, since the last
        // removal deletes the row itself. An invalid row means there is nothing local to clear,
        // and the step still succeeds.
        const MountpointDeletionStore::Row row = store->mountpointByName(m_folderName);
        if (row.valid) {
            // The removal steps do not depend on each other's result: a failure is logged and the
            // next one still runs. NoTree is not logged as an error.
            if (store->removeFolderTree(row.path) == MountpointDeletionStore::TreeFailed)
                deleteTaskLog->error("DeleteMountPoint.removefoldererror");
            if (!store->removeQueuedFiles(row.id))
                deleteTaskLog->warn("Unable to clear queued files");
            if (!store->removeFiles(row.id))
                deleteTaskLog->warn("Unable to clear files");
            if (!store->removeMountpoint(row.id))
                deleteTaskLog->warn("Unable to remove mountpoint %1", row.path);
            deleteTaskLog->trace("DeleteMountPoint.Success : %1 ", row.name);

            const QStringList systemPaths = systemFolderPaths();
            bool removed = false;
            for (const QString &rule : store->pathExclusions()) {
                if (!isAtOrBelowPath(row.path, rule))
                    continue;
                QString backslashed = rule;
                backslashed.replace(QLatin1Char('/'), QLatin1Char('\\'));
                // System folder rules stay even when they match. Both spellings are compared, so
                // "C:/Windows" is also recognised in a list that holds "C:\Windows".
                if (systemPaths.contains(backslashed) || systemPaths.contains(rule))
                    continue;
                deleteTaskLog->info("Removed exclusionrule( %1 ) since its mountpoint( %2 ) was deleted", rule, row.path);
                store->removePendingExclusion(rule);
                removed = true;
            }
            // Removals are gathered as pending and committed once after the loop, and not at all
            // when no rule was dropped.
            if (removed)
                store->commitExclusions();
        }
    }
    succeed(true);
    announceCompleted();
}

DeleteMountpointTask::DeleteMountpointTask(const QString &deviceName, const QString &folderName,
                                           const QString &folderPath, QNetworkAccessManager *manager,
                                           QObject *parent)
    : PftpTask(manager, parent), m_deviceName(deviceName), m_folderName(folderName), m_folderPath(folderPath)
{
}

bool DeleteMountpointTask::start()
{
    beginRun();
    if (!isSane())
        return fail(QStringLiteral("insane"));
    // Children of an earlier run are deleted first, so a restart does not mix their state with the
    // new ones.
    qDeleteAll(findChildren<PftpTask *>(QString(), Qt::FindDirectChildrenOnly));
    // The order matters: components let go before the service deletes, and local data goes last.
    return startChildren({new DeleteMountpointPrepareComponentsTask(m_folderName, this),
                          new DeleteMountpointRemoteTask(m_deviceName, m_folderName, networkAccessManager(), this),
                          new DeleteMountpointFinishTask(m_folderName, this)});
}

bool DeleteMountpointTask::handleChild(PftpTask *child)
{
    const bool known = qobject_cast<DeleteMountpointPrepareComponentsTask *>(child)
                       || qobject_cast<DeleteMountpointRemoteTask *>(child)
                       || qobject_cast<DeleteMountpointFinishTask *>(child);
    if (!known)
        return true;
    // The failed step's error text becomes that of the whole deletion, and false is returned so
    // that later steps do not follow.
    if (!child->isSuccess()) {
        fail(child->errorString());
        return false;
    }
    // Only the last step makes the whole task successful. Success is set before the store is told,
    // so code reacting to that call already sees the final state.
    if (qobject_cast<DeleteMountpointFinishTask *>(child)) {
        succeed(true);
        if (MountpointDeletionStore *store = storeSlot())
            store->mountpointDeleted(m_folderName, m_folderPath);
    }
    return true;
}

}
