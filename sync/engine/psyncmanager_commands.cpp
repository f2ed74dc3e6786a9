// The Explorer link's and the tray's commands: share a folder, open an item's or a share's
// page, list the shares, exclude; the link's connection and its retry every second.
#include "psyncmanager.h"

#include "pshelllinkkeeper.h"

#include "psyncfile.h"
#include "syncfilesystem.h"

#include "desktop/desktop.h"
#include "plog.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include <QDir>
#include <QUrl>

#include <algorithm>

namespace PSync {

namespace {

auto *s_commandLog = plog::logger("PSyncManager");

// Compared with the end of the reply's error text in shareCompleted, so whatever the server puts
// in front of it does not matter.
const QString kNoSuchPath = QStringLiteral("no.pelto.backup.errors.NoSuchPathException");

}

PShellAPI::ShellShareList shellShares(const SharedFolderSet &shares)
{
    PShellAPI::ShellShareList list;
    list.reserve(shares.size());
    for (const SharedFolder &share : shares)
        list.append(PShellAPI::ShellShare{share.localPath, share.owner, share.members()});
    // Sorting makes the result independent of the order in which the set yields its shares. The
    // comparison goes by character code, so "C:/S/B" comes before "C:/S/a".
    std::sort(list.begin(), list.end(),
              [](const PShellAPI::ShellShare &a, const PShellAPI::ShellShare &b) { return a.localPath < b.localPath; });
    return list;
}

QString PSyncManager::commandPath(const QStringList &paths, const char *command) const
{
    // An empty list ends the command quietly. Of several paths only the first is used, and a
    // refused path comes back as an empty string, which callers must test before going on.
    if (paths.isEmpty())
        return QString();
    const QString path = paths.first();
    // An empty root refuses every path. A path must also equal its cleaned form: C:/S/a/../b
    // cleans to C:/S/b and is refused, and so is C:/S/a/ with its trailing separator.
    const QString root = localRoot();
    // The extension and the tray name items of the sync folder; anything else (the root
    // itself, a sibling sharing its letters, a "." or ".." section, a "\" that would become
    // a separator) is refused.
    if (root.isEmpty() || path.contains(QLatin1Char('\\')) || QDir::cleanPath(path) != path || !isSubPath(root, path)) {
        s_commandLog->error("%1 refused for a path outside the sync folder %2", QString::fromLatin1(command), path);
        return QString();
    }
    return path;
}

QString PSyncManager::toRemote(const QString &localPath) const
{
    // Both roots come from the same state record, so they belong together. Without a state there
    // is nothing to map and the result is empty.
    const PSyncState *state = currentState();
    return state ? rebasePath(localPath, state->localPath(), state->remotePath()) : QString();
}

void PSyncManager::SharePathsRequest(const QStringList &paths)
{
    const QString path = commandPath(paths, "Share");
    if (path.isEmpty())
        return;
    const QString remote = toRemote(path);
    QString related;
    // Tested before anything is sent: a conflict ends the command here, and the related path
    // filled in by the call goes into the message. The text's only marker is %2, which arg() fills
    // because it is the lowest one present.
    if (m_shares->relatedShare(path, related)) {
        s_commandLog->trace("Conflicted shit %1 %2", path, related);
        emit SyncError(PError::Error(PError::Error::Sharer,
                                     tr("The folder could not be shared. It is in conflict with %2").arg(related)));
        return;
    }
    // A folder that is shared already gets its share page opened instead of a second share
    // request.
    if (m_shares->isSharedPath(path)) {
        GotViewShareCommand(m_shares->shareForPath(remote));
        return;
    }
    s_commandLog->trace("Share initiated for %1", paths.first());
    // Both forms of the path travel with the request, because shareCompleted builds the local
    // share record from the request it is handed and keeps no state in between.
    PSyncShareRequest request;
    request.localPath = path;
    request.remotePath = remote;
    post(m_requests, "startShare", Q_ARG(PSync::PSyncShareRequest, request));
}

void PSyncManager::shareCompleted(PSync::PSyncShareRequest request)
{
    if (!request.succeeded) {
        // The user is told only about a folder the server does not know yet, where trying again
        // later can help. Any other failure goes to the log alone.
        if (request.errorText.endsWith(kNoSuchPath)) {
            emit SyncError(PError::Error(
                PError::Error::Sharer,
                tr("The folder could not be shared. It has not yet been synchronized to the server.\n\nPlease try again later")));
        }
        s_commandLog->error("Unable to complete share request %1", request.errorText);
        return;
    }

    // The reply names a page of the web host; resolved against it, it must stay there.
    const QUrl base(QStringLiteral("https://") + wl_tovena::instance()->webHost() + QLatin1Char('/'));
    // A relative reply such as "share/5" lands on the web host, while an absolute one replaces the
    // base entirely, hence the comparison below. Ports are compared as written: with no port in
    // the base, a page naming :443 is refused too.
    const QUrl page = base.resolved(QUrl(request.webUrl));
    if (page.scheme() != base.scheme() || page.host() != base.host() || page.port() != base.port()) {
        s_commandLog->error("Share page refused %1", loggedUrl(page));
    } else {
        s_commandLog->trace("Opening %1", loggedUrl(page));
        if (!Platform::Desktop::openUrl(page))
            s_commandLog->error("Unable to open %1", loggedUrl(page));
    }

    // Recorded whether or not the page could be opened. This user is the owner, and the member
    // list starts empty.
    const SharedFolder share(request.shareId, request.localPath, request.remotePath, PNSettings::instance()->uname(),
                             QStringList());
    // The notification about the new share may arrive before this reply. The share is then known
    // already and must not be added twice.
    if (!m_shares->isSharedPath(share.remotePath)) {
        if (m_shares->addShare(share))
            s_commandLog->trace("Added share after completed share request! %2 - %1", share.remotePath, share.localPath);
        else
            s_commandLog->error("Unable to add locally shared folder to state etc..");
    } else if (m_verbose) {
        s_commandLog->trace("Add share folder request returned slower the pnote confirm!");
    }
}

void PSyncManager::ViewOnlineRequest(const QStringList &paths)
{
    QString path = commandPath(paths, "View online");
    if (path.isEmpty())
        return;
    // A file is shown through its folder: C:/S/a/f.txt becomes C:/S/a, and C:/S/f.txt becomes the
    // root itself. commandPath accepted only a path below the root, so a separator is there to be
    // found.
    if (isFile(path))
        path = path.left(path.lastIndexOf(QLatin1Char('/')));
    const QString remote = toRemote(path);
    s_commandLog->error("woot. open online %1", remote);
    post(m_requests, "ViewPathOnline", Q_ARG(QString, remote));
}

void PSyncManager::GotViewShareCommand(PSync::SharedFolder share)
{
    // Also reached directly from SharePathsRequest. The call is queued to the request client's
    // thread, so it returns before any page has been fetched.
    post(m_requests, "startViewShare", Q_ARG(PSync::SharedFolder, share));
}

void PSyncManager::GotViewSharesCommand()
{
    post(m_requests, "startViewShares");
}

void PSyncManager::GotExcludeCommand(const QStringList &paths)
{
    // Accepted and not acted on.
    s_commandLog->trace("User wants to exclude the following paths");
    for (const QString &path : paths)
        s_commandLog->trace(" - %1", path);
}

void PSyncManager::shell_connected()
{
    // This slot and the two after it hand over to the keeper, which looks after the link's
    // connection. Until the keeper has been made they do nothing.
    if (m_keeper)
        m_keeper->shell_connected();
}

void PSyncManager::shell_disconnected()
{
    if (m_keeper)
        m_keeper->shell_disconnected();
}

void PSyncManager::connect_shell_extension()
{
    if (m_keeper)
        m_keeper->connect_shell_extension();
}

}
