/*
 * Sends deletes for vanished paths to the service, paced by a timer and limited to one open
 * request. An event waits in m_deleteQueue, with its key in m_queued, until a tick takes it out;
 * shouldDelete() then checks it against the disk as it is at that moment, and sendDelete() posts
 * it and sets m_busy. Ticks do nothing until _deleteRequestFinished() clears that flag. The
 * folders come from the broker's signals, and an event whose folder is not in m_mountpoints is
 * dropped.
 */
#include "pftpdeletequeue.h"

#include "excludelist.h"
#include "mountpointpresence.h"
#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"
#include "serviceurls.h"

#include "pndao.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "sizetotext.h"

#include "plog.h"

#include <QDateTime>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUrlQuery>

namespace {

auto *pftpLog = plog::logger("PFTP");

const QString kCsidRefusal = QStringLiteral("Invalid CSID");

pftpExec *makeDeleteQueue()
{
    return new PftpDeleteQueue;
}

}

PftpDeleteQueue::PftpDeleteQueue(int tickMs)
    : m_excluder(new excludeList(QStringLiteral("pftp"), this))
{
    m_tick.setInterval(tickMs);
    // The default coarse timer may be off by up to 5 percent; the precise one holds the pace to
    // about a millisecond.
    m_tick.setTimerType(Qt::PreciseTimer);
    connect(&m_tick, &QTimer::timeout, this, &PftpDeleteQueue::processDeleteQueue);
    PManagedMountpointBroker *broker = PManagedMountpointBroker::instance();
    connect(broker, &PManagedMountpointBroker::MountpointAdded, this, &PftpDeleteQueue::MountpointAdded);
    connect(broker, &PManagedMountpointBroker::MountpointDeleted, this, &PftpDeleteQueue::MountpointRemoved);
}

PftpDeleteQueue::~PftpDeleteQueue()
{
    if (m_reply) {
        // Disconnected first, because abort() emits finished() and would call back into this
        // object while it is being destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool PftpDeleteQueue::installFactory()
{
    return pftpExec::setFactory(&makeDeleteQueue);
}

QString PftpDeleteQueue::queueKey(const scanDeleteEvent &event)
{
    // Folder 7, a directory and the path key ab12 give "7 d ab12", so a file and a directory with
    // the same path key stay apart. The path key goes in last, so no later arg() can act on its
    // text.
    return QStringLiteral("%1 %2 %3").arg(event.mountpointId()).arg(event.isDir() ? 'd' : 'f').arg(event.pathKey());
}

void PftpDeleteQueue::addToDeleteQueue(scanDeleteEvent event)
{
    // Scans report a gone path again until its delete has gone through: one request is
    // enough, whether it is still waiting or on its way.
    const QString key = queueKey(event);
    // m_current keeps its value after its request has ended, so it counts only while m_busy is
    // set; without that test a finished path could not be queued again.
    if (m_queued.contains(key) || (m_busy && queueKey(m_current) == key))
        return;
    // Starting only on an empty queue matters: start() on a running timer begins the interval
    // anew, so a steady flow of events would keep pushing the next tick away.
    if (m_deleteQueue.isEmpty())
        m_tick.start();
    m_deleteQueue.append(event);
    m_queued.insert(key);
}

void PftpDeleteQueue::processDeleteQueue()
{
    if (m_deleteQueue.isEmpty() || m_busy)
        return;
    scanDeleteEvent event = m_deleteQueue.takeFirst();
    // The key goes with the entry, whatever the check decides, so that a dropped path can be
    // queued again by a later scan.
    m_queued.remove(queueKey(event));
    if (shouldDelete(event))
        sendDelete(event);
}

// True when the remote path may go. The folder lookup comes first, since sendDelete() uses the
// same pointer without a test of its own.
bool PftpDeleteQueue::shouldDelete(scanDeleteEvent &event)
{
    PManagedMountpoint *mountpoint = m_mountpoints.value(event.mountpointId());
    if (!mountpoint) {
        pftpLog->info(QStringLiteral("No backup folder %1 for %2, so skipping delete"), event.mountpointId(),
                      event.absoluteFilePath());
        return false;
    }
    // Its drive may have been unplugged while the program was stopped: the folder must still
    // lie on the file system it was on, and not be an empty mount directory.
    if (!MountpointPresence::isPresent(event.mountpointId())) {
        pftpLog->info(QStringLiteral("Mountpoint %1 is not active, so skipping delete of %2"), mountpoint->name(),
                      event.absoluteFilePath());
        return false;
    }
    QFileInfo file = event.fileInfo();
    // QFileInfo caches what it has read, and the event may have waited a while; the decision needs
    // the present state of the disk.
    file.refresh();
    // A path that still exists gets past this block only if it is excluded, or hidden while
    // includeHidden() is off. On Linux an existing .cache with that setting off is therefore
    // deleted remotely without asking the excluder.
    if (file.exists() && (!file.isHidden() || PNSettings::instance()->includeHidden())) {
        if (event.isDir()) {
            if (!m_excluder->isExcluded(file.absoluteFilePath())) {
                pftpLog->info(QStringLiteral("Path exists and is not excluded so won't delete %1"),
                              file.absoluteFilePath());
                return false;
            }
        } else if (!m_excluder->isExcludedFile(PNFL(file))) {
            pftpLog->info(QStringLiteral("Fiule exists and is not excluded so won't delete %1"),
                          file.absoluteFilePath());
            return false;
        }
    }
    return true;
}

void PftpDeleteQueue::sendDelete(const scanDeleteEvent &event)
{
    PManagedMountpoint *mountpoint = m_mountpoints.value(event.mountpointId());
    QNetworkAccessManager *manager = networkAccessManager();
    const QString address = pathUrl(mountpoint->toMPL(), event.fileInfo());
    // A path outside its backup folder has no address there; sending anything would delete
    // some other remote path.
    if (address.isEmpty()) {
        pftpLog->error(QStringLiteral("No service address for %1 in %2, so skipping delete"),
                       event.absoluteFilePath(), mountpoint->path());
        return;
    }
    if (!manager) {
        pftpLog->error(QStringLiteral("No network access, so skipping delete of %1"), event.absoluteFilePath());
        return;
    }
    const RequestIdentity identity = RequestIdentity::current();
    // The address is percent-encoded already; fromEncoded() takes it as such instead of encoding
    // it a second time.
    QUrl url = QUrl::fromEncoded(address.toLatin1());
    QUrlQuery query;
    query.addQueryItem(event.isDir() ? QStringLiteral("dlDir") : QStringLiteral("dl"), QStringLiteral("true"));
    url.setQuery(query);
    pftpLog->info(QStringLiteral("Delete going... %1"), url.toString());

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    identity.addHeaders(request);
    request.setTransferTimeout(m_transferTimeoutMs);
    // The body is empty: the path is in the URL and the command in the query. The transfer timeout
    // set above ends a silent request with finished(), which is what frees the queue again.
    m_reply = manager->post(request, QByteArray());
    connect(m_reply, &QNetworkReply::finished, this, &PftpDeleteQueue::_deleteRequestFinished);
    m_busy = true;
    m_current = event;
}

void PftpDeleteQueue::_deleteRequestFinished()
{
    // sender() is set only during a signal's call, so calling this slot directly ends in the error
    // branch and changes nothing.
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply || reply != m_reply) {
        pftpLog->error(QStringLiteral("_deleteRequestFinished from wrong reply.. should not happen"));
        return;
    }
    reply->disconnect(this);
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->readAll();
    // Qt reports a 404 as an error too, hence the separate status test. A 500 keeps the rows, and
    // so does a timeout without any response, where the missing attribute reads as status 0.
    if (reply->error() != QNetworkReply::NoError && status != 404) {
        if (reply->errorString().endsWith(kCsidRefusal))
            pftpLog->trace(QStringLiteral("CSID ERROR.. resetting"));
        else
            pftpLog->error(QStringLiteral("Could not delete path %1 ... HTTP:%2 - %3"), m_current.absoluteFilePath(),
                           status, reply->errorString());
    } else {
        removeRows(m_current);
    }
    m_busy = false;
    reply->deleteLater();
    m_reply = nullptr;
}

void PftpDeleteQueue::removeRows(const scanDeleteEvent &event)
{
    if (event.isDir()) {
        const PNDFolder folder = PNDAO::selectFolderByHash(event.pathKey());
        if (!folder.isValid()) {
            pftpLog->error(QStringLiteral("Could not find deleted folder on 'successful delete return' ... Thats fine "
                                          "though"));
            return;
        }
        const QDateTime started = QDateTime::currentDateTime();
        qint64 files = 0;
        qint64 bytes = 0;
        PNDAO::removeFolderRecursive(folder, files, bytes, event.mountpointId(), true);
        pftpLog->trace(QStringLiteral("Deleted folder %1 > %2 "), started.toString(QStringLiteral("hh:mm:ss")),
                       QDateTime::currentDateTime().toString());
        pftpLog->trace(QStringLiteral("After dir delete %1 %2"), files, sizeToText(bytes));
        return;
    }
    const PNFL row = PNDAO::selectFileByHash(event.pathKey());
    if (!row.isValid())
        return;
    // Size and folder are taken from the stored row, not from the event, so that what is removed
    // matches what was recorded.
    PNDAO::removeFileByHash(event.pathKey(), row.size(), row.mountpointId());
    pftpLog->info(QStringLiteral("Delete successful(%2) %1"), event.absoluteFilePath(), row.id());
}

void PftpDeleteQueue::MountpointAdded(qint64 MountpointId, const QString &MountpointName, const QString &MountpointPath)
{
    // A second insert() would replace the pointer and leave the earlier object alive, as a child,
    // until the queue itself is destroyed.
    if (m_mountpoints.contains(MountpointId))
        return;
    m_mountpoints.insert(MountpointId, new PManagedMountpoint(MountpointId, MountpointName, MountpointPath, this));
    // Notes the drive that holds the folder now, so that its unplugging is seen later.
    MountpointPresence::isPresent(MountpointId);
    Q_UNUSED(MountpointPath)
}

void PftpDeleteQueue::MountpointRemoved(qint64 MountpointId)
{
    // Events of this folder that still wait are not searched for; shouldDelete() drops each one
    // when its turn comes.
    PManagedMountpoint *mountpoint = m_mountpoints.take(MountpointId);
    if (mountpoint)
        mountpoint->deleteLater();
}
