/*
 * Brings a remote folder back to disk in two stages, a listing and then a download. start()
 * subscribes to the request client and asks for the listing; while m_listing is set, gotFolder()
 * and gotFile() turn the answers into folder rows and items of an inner download.
 * fileListingCompleted() then starts that download or, without one, finishes at once, and
 * downloadCompleted() takes over its result. The constructors map the paths first, because the
 * request and the filters depend on the local path.
 */
#include "prestoreevent.h"

#include "pdownloadevent.h"
#include "peventmaker.h"

#include "psyncfoldercache.h"

#include "pnotification.h"

#include "log/plog.h"

namespace PSync {

namespace {

plog::Logger *restoreLog()
{
    static plog::Logger *log = plog::logger("PRSE");
    return log;
}

}

PRestoreEvent::PRestoreEvent(const PNote::PNotification &notification)
    : m_remotePath(notification.remotePath())
    , m_uuid(notification.uuid().toQUuid())
    , m_owner(notification.owner())
{
    computePaths();
}

PRestoreEvent::PRestoreEvent(const QUuid &uuid, const QString &remotePath)
    : m_remotePath(remotePath)
    , m_uuid(uuid)
{
    computePaths();
}

PRestoreEvent::~PRestoreEvent()
{
    // The QPointer turns null once the deleteLater() from downloadCompleted() has run, so the
    // inner event is not deleted twice, and deleting null does nothing.
    delete m_download.data();
}

void PRestoreEvent::computePaths()
{
    // isUnderRestorePath() expects a slash right after this path, so a trailing one has to go:
    // with /S/ kept, /S/x would have x at index 3 and be refused.
    m_localPath = mapPath(m_remotePath);
    // A restore of the whole sync folder maps to the root with a slash behind it.
    if (m_localPath.size() > 1 && m_localPath.endsWith(QLatin1Char('/')))
        m_localPath.chop(1);
    m_remoteRelativeFolder = remoteRelativeFolder(m_remotePath);
}

QString PRestoreEvent::description() const
{
    return QStringLiteral("Restore : %1 >> %2 >> %3").arg(m_remotePath, m_localPath, m_remoteRelativeFolder);
}

bool PRestoreEvent::coversPath(const QString &path) const
{
    return m_download && m_download->coversPath(path);
}

bool PRestoreEvent::coversPathsBelow(const QString &folder) const
{
    return m_download && m_download->coversPathsBelow(folder);
}

bool PRestoreEvent::takeRenameHint(const QString &from, const QString &to)
{
    return m_download && m_download->takeRenameHint(from, to);
}

// The length test comes first so that at() stays within the string, and it refuses the folder
// itself with a bare slash. For /S/a (4 characters) /S/a/x passes, /S/a/ is too short at 5, and
// /S/ab/x fails because index 4 holds b.
bool PRestoreEvent::isUnderRestorePath(const QString &localPath) const
{
    return localPath.size() > m_localPath.size() + 1 && localPath.at(m_localPath.size()) == QLatin1Char('/')
        && localPath.startsWith(m_localPath, Qt::CaseInsensitive);
}

bool PRestoreEvent::downloadsCover(const QString &folder)
{
    return m_download && m_download->dropItemsBelow(folder);
}

bool PRestoreEvent::start()
{
    if (!isReady()) {
        restoreLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    QObject *requests = context().requests;
    // m_succeeded is still false here, so a refused restore ends as a failure although start()
    // returns true.
    if (!isSyncRemotePath(m_remotePath) || !requests) {
        // Nothing below a path outside the sync folder is written.
        restoreLog()->error("Refused restore %1", description());
        completeLater();
        return true;
    }
    // The comma expression registers both types once, on the first start. Queued delivery needs
    // the names exactly as the signal signatures spell them.
    static const bool registered =
        (qRegisterMetaType<PDLq>("PDLq"), qRegisterMetaType<PSyncListRequest>("PSync::PSyncListRequest"), true);
    Q_UNUSED(registered)
    m_listingConnections
        << connect(requests, SIGNAL(fileListingCompletedR(PSync::PSyncListRequest,bool)), this,
                   SLOT(fileListingCompleted(PSync::PSyncListRequest,bool)))
        << connect(requests, SIGNAL(gotFile(PDLq)), this, SLOT(gotFile(PDLq)))
        << connect(requests, SIGNAL(gotFolder(QString)), this, SLOT(gotFolder(QString)));
    m_request.localPath = m_localPath;
    m_request.remotePath = m_remotePath;
    m_request.identifier = context().roots.identifier;
    m_listing = true;
    if (!QMetaObject::invokeMethod(requests, "getFileListing", Qt::QueuedConnection,
                                   Q_ARG(PSync::PSyncListRequest, m_request))) {
        restoreLog()->error("Could not ask for the listing of %1", m_remotePath);
        endListing();
        completeLater();
    }
    return true;
}

// The flag is cleared as well as the connections because a queued signal already posted can still
// arrive after a disconnect; the slots then return on m_listing.
void PRestoreEvent::endListing()
{
    m_listing = false;
    for (const QMetaObject::Connection &connection : qAsConst(m_listingConnections))
        disconnect(connection);
    m_listingConnections.clear();
}

void PRestoreEvent::gotFile(PDLq item)
{
    if (!m_listing || !isUnderRestorePath(item.localPath()))
        return;
    // Created only for the first accepted file, so a null m_download at the end of the listing
    // means there is nothing to fetch.
    if (!m_download) {
        m_download = maker().download(false);
        m_download->loadContext(context());
        m_download->setUuid(m_uuid);
    }
    // The listing's relative path is below the restored folder: it is put below the
    // restored folder's place in the sync folder (/x/f of a/b becomes /a/b/x/f).
    QString restored = m_localPath.mid(context().roots.localRoot.size());
    if (restored.startsWith(QLatin1Char('/')))
        restored.remove(0, 1);
    if (restored.endsWith(QLatin1Char('/')))
        restored.chop(1);
    // Splitting /x/f gives an empty section, x and f; without the last one the join is /x, and the
    // prefix becomes /a/b/x/. When the sync root is restored, restored is empty and the prefix is
    // just /x/.
    QStringList sections = item.relativePath().split(QLatin1Char('/'));
    sections.removeLast();
    QString prefix = restored.isEmpty() ? QString() : QLatin1Char('/') + restored;
    prefix += sections.join(QLatin1Char('/')) + QLatin1Char('/');
    item.setRelativeBase(prefix);
    item.setOwner(m_owner);
    m_download->addListedItem(item);
}

void PRestoreEvent::gotFolder(QString remotePath)
{
    if (!m_listing)
        return;
    const QString local = mapPath(remotePath);
    if (!isUnderRestorePath(local))
        return;
    if (!isSyncRemotePath(remotePath)) {
        restoreLog()->warn("Refused folder outside the sync folder %1", remotePath);
        return;
    }
    PSyncFolderCache *cache = context().folderCache;
    if (cache && !cache->hasFolder(local))
        cache->folderIdForPath(local);
}

void PRestoreEvent::fileListingCompleted(PSync::PSyncListRequest request, bool succeeded)
{
    // The client answers every listing: another one's end is not this event's.
    if (!m_listing || request.localPath != m_request.localPath || request.remotePath != m_request.remotePath
        || request.identifier != m_request.identifier)
        return;
    endListing();
    // An abort during the listing takes effect here, since abort() only sets the flag while the
    // inner download has not started.
    if (!succeeded || isAborted()) {
        restoreLog()->trace("Failed to get file listing. Returning failure");
        m_succeeded = false;
        completeLater();
        return;
    }
    if (m_download) {
        restoreLog()->trace("Got %1 files... starting", m_download->itemCount());
        connect(m_download, &PAbstractEvent::eventCompleted, this, &PRestoreEvent::downloadCompleted);
        m_download->start();
        return;
    }
    // An empty folder: its row (and directory) all the same.
    PSyncFolderCache *cache = context().folderCache;
    if (cache && !cache->hasFolder(m_localPath))
        cache->folderIdForPath(m_localPath);
    m_succeeded = true;
    emit eventCompleted();
}

void PRestoreEvent::downloadCompleted()
{
    if (!m_download || sender() != m_download) {
        restoreLog()->trace("invalid event returned");
        return;
    }
    // Result and activity entries are taken over before the inner event is released. deleteLater()
    // is used because this slot runs inside that event's own signal.
    m_succeeded = m_download->succeeded();
    mergeActivityEntries(m_download->activityEntries());
    m_download->deleteLater();
    emit eventCompleted();
}

bool PRestoreEvent::abort()
{
    setAborted();
    if (m_download && m_download->isStarted())
        m_download->abort();
    return true;
}

}
