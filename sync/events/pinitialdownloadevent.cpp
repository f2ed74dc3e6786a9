/*
 * Turns one listing of the remote sync folder into one inner download, or into a fetch of the
 * guide when no file was listed. start connects the listing signals and queues the request;
 * addFolder and addFile then take the results one by one while m_listing is true.
 * fileListingCompleted closes that phase and picks the way on. The end is reported by finish, by
 * the inner event's completion or by the guide's answer, each of which stores m_succeeded before
 * the event completes. m_listing, m_fetchingGuide and m_finished tell which signals still count.
 */
#include "pinitialdownloadevent.h"

#include "pdownloadevent.h"
#include "peventmaker.h"

#include "pathnamechecks.h"

#include "psyncfoldercache.h"

#include "wl_tovena.h"

#include "log/plog.h"

#include <optional>

namespace PSync {

namespace {

plog::Logger *initialLog()
{
    static plog::Logger *log = plog::logger("PSIDE");
    return log;
}

// An unset value leaves the name to the profile, while a set but empty one means that there is no
// guide. A plain string could not tell the two apart.
std::optional<QString> &guideNameOverride()
{
    static std::optional<QString> name;
    return name;
}

}

PInitialDownloadEvent::PInitialDownloadEvent(const QString &subscriptionUuid)
    : m_uuid(subscriptionUuid)
{
}

// The inner event may already be gone through deleteLater. The QPointer is null by then, so it is
// not deleted twice.
PInitialDownloadEvent::~PInitialDownloadEvent()
{
    delete m_download.data();
}

void PInitialDownloadEvent::setGuideFileName(const QString &name)
{
    guideNameOverride() = name;
}

QString PInitialDownloadEvent::guideFileName()
{
    const std::optional<QString> &name = guideNameOverride();
    return name ? *name : wl_tovena::instance()->guideFileName();
}

QString PInitialDownloadEvent::description() const
{
    const SyncRootPaths &roots = context().roots;
    if (m_download)
        return QStringLiteral("IDE %2 > %1 :: %3").arg(roots.localRoot, roots.remoteRoot, m_download->description());
    return QStringLiteral("IDE %2 > %1").arg(roots.localRoot, roots.remoteRoot);
}

bool PInitialDownloadEvent::coversPath(const QString &path) const
{
    return m_download && m_download->coversPath(path);
}

// False means that the event did not start. Once markStarted has accepted it, a failure is
// reported through finish instead and start still returns true, so the caller has one completion
// to wait for.
bool PInitialDownloadEvent::start()
{
    if (!isReady()) {
        initialLog()->error("Not ready to start...");
        return false;
    }
    if (!markStarted())
        return false;
    QObject *requests = context().requests;
    if (!requests) {
        initialLog()->error("No request client for %1", description());
        finish(false);
        return true;
    }
    // Queued calls copy their arguments by type name, so the types must be registered before the
    // first one. The static makes this run once for the whole program.
    static const bool registered =
        (qRegisterMetaType<PDLq>("PDLq"), qRegisterMetaType<PSyncListRequest>("PSync::PSyncListRequest"), true);
    Q_UNUSED(registered)
    m_listingConnections << connect(requests, SIGNAL(gotFile(PDLq)), this, SLOT(addFile(PDLq)))
                         << connect(requests, SIGNAL(gotFolder(QString)), this, SLOT(addFolder(QString)))
                         << connect(requests, SIGNAL(fileListingCompletedR(PSync::PSyncListRequest,bool)), this,
                                    SLOT(fileListingCompleted(PSync::PSyncListRequest,bool)));
    initialLog()->trace("Started %1", description());
    const SyncRootPaths &roots = context().roots;
    m_request.localPath = roots.localRoot;
    m_request.remotePath = roots.remoteRoot;
    m_request.identifier = roots.identifier;
    // Set before the listing is asked for, because the slots drop whatever arrives while it is
    // false.
    m_listing = true;
    if (!QMetaObject::invokeMethod(requests, "getFileListing", Qt::QueuedConnection,
                                   Q_ARG(PSync::PSyncListRequest, m_request))) {
        initialLog()->error("Could not ask for the listing of %1", roots.remoteRoot);
        endListing();
        finish(false);
    }
    return true;
}

// Lowering the flag matters as much as disconnecting: a signal already posted through a queued
// connection can still be delivered afterwards, and the slots then ignore it.
void PInitialDownloadEvent::endListing()
{
    m_listing = false;
    for (const QMetaObject::Connection &connection : qAsConst(m_listingConnections))
        disconnect(connection);
    m_listingConnections.clear();
}

// Works through the side effect of folderIdForPath, whose id is not used. The listing names remote
// paths and the cache is asked by local path, hence mapPath.
void PInitialDownloadEvent::addFolder(QString remotePath)
{
    if (!m_listing)
        return;
    if (!isSyncRemotePath(remotePath)) {
        initialLog()->warn("Refused folder outside the sync folder %1", remotePath);
        return;
    }
    if (PSyncFolderCache *cache = context().folderCache)
        cache->folderIdForPath(mapPath(remotePath));
}

void PInitialDownloadEvent::addFile(PDLq item)
{
    if (!m_listing)
        return;
    if (!m_download) {
        // Made for the first file whatever its state: a listing of incomplete files only
        // still ends in a (empty) download rather than the guide.
        m_download = maker().download(false);
        // The inner event works with this event's context and uuid, and has both before the first
        // item is added.
        m_download->loadContext(context());
        m_download->setUuid(m_uuid);
    }
    if (item.remoteState() == QLatin1String("COMPLETED"))
        m_download->addListedItem(item);
    else
        initialLog()->trace("Skipping non-completed file  %1 %2", item.remoteState(), item.remotePath());
}

// All three fields must match the request kept by start, so the end of a listing asked for by
// someone else is passed over. The order of the tests counts: failure and abort are handled before
// anything further is fetched.
void PInitialDownloadEvent::fileListingCompleted(PSync::PSyncListRequest request, bool succeeded)
{
    if (!m_listing || request.localPath != m_request.localPath || request.remotePath != m_request.remotePath
        || request.identifier != m_request.identifier)
        return;
    endListing();
    if (!succeeded) {
        initialLog()->trace("Failed to get file listing. Returning failure");
        finish(false);
        return;
    }
    if (isAborted()) {
        // Paused or shutting down: nothing more is fetched.
        initialLog()->trace("Aborted before the download of %1", description());
        finish(false);
        return;
    }
    if (m_download) {
        initialLog()->trace("Got info for all files... %1", m_download->description());
        // Connected before start, so that a completion sent from inside start would still arrive.
        connect(m_download, &PAbstractEvent::eventCompleted, this, &PInitialDownloadEvent::downloadEventCompleted);
        m_download->start();
        return;
    }
    const QString name = guideFileName();
    if (name.isEmpty()) {
        initialLog()->trace("No files for initial download event, and no guide to get");
        finish(true);
        return;
    }
    // The name becomes part of a local path, so it is tested before it is joined to the root. A
    // refused name counts as nothing to fetch, and the event still succeeds.
    if (!isSafeName(name)) {
        initialLog()->error("Refused guide name %1", name);
        finish(true);
        return;
    }
    const QString path = context().roots.localRoot + QLatin1Char('/') + name;
    // The signal is looked up by its text at run time, so its spelling has to stay exactly as the
    // request client declares it.
    m_guideAnswer = connect(context().requests, SIGNAL(pdfDownloadded(bool)), this, SLOT(pdfDownloaded(bool)));
    m_fetchingGuide = true;
    if (!QMetaObject::invokeMethod(context().requests, "downloadPeltoskyPDF", Qt::QueuedConnection,
                                   Q_ARG(QString, path))) {
        initialLog()->error("Could not ask for the guide %1", path);
        m_fetchingGuide = false;
        disconnect(m_guideAnswer);
        finish(false);
        return;
    }
    initialLog()->trace("No files for initial download event. Getting pdf %1", path);
}

// Accepts the call only as a signal of the inner event. Result and activity entries are taken over
// before that event is given up.
void PInitialDownloadEvent::downloadEventCompleted()
{
    if (!m_download || sender() != m_download) {
        initialLog()->trace("WTF...");
        return;
    }
    initialLog()->trace("Completed %1", description());
    m_succeeded = m_download->succeeded();
    mergeActivityEntries(m_download->activityEntries());
    // The inner event is still in the middle of emitting its signal here, so deleting it at once
    // would pull the object from under its own call.
    m_download->deleteLater();
    m_finished = true;
    emit eventCompleted();
}

// The answer carries no path or request to compare; m_fetchingGuide alone tells that it is wanted,
// and lowering it lets one answer through.
void PInitialDownloadEvent::pdfDownloaded(bool succeeded)
{
    if (!m_fetchingGuide)
        return;
    m_fetchingGuide = false;
    disconnect(m_guideAnswer);
    initialLog()->trace("PDF Download completed ");
    m_succeeded = succeeded;
    m_finished = true;
    emit eventCompleted();
}

// The first call decides: a later one neither changes the result nor completes the event again. It
// can run inside start, before the caller has got start's return value.
void PInitialDownloadEvent::finish(bool succeeded)
{
    if (m_finished)
        return;
    m_finished = true;
    m_succeeded = succeeded;
    completeLater();
}

// During the listing only the flag is set, and fileListingCompleted looks at it before going on. A
// running inner download is told directly, and its own completion then ends this event.
bool PInitialDownloadEvent::abort()
{
    initialLog()->trace("Event aborting");
    setAborted();
    if (m_download && m_download->isStarted())
        m_download->abort();
    return true;
}

}
