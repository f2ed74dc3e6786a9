/*
 * Connects the program's side of the Explorer link to a PShellSocket that exists only from
 * startSocket() until its disconnect is reported. Socket signals are passed on as the accessor's
 * own, and calls that need a connection are dropped with a log line while there is none. Language,
 * verbosity and user name outlive a socket, so the next one starts with the current values. Icon
 * refreshes do not go through the socket: they are collected in a list and handed to the context's
 * refresh function after a delay.
 */
#include "pshellaccessor.h"

#include "pnsettings.h"

#include "log/plog.h"

#include <QTimer>

namespace PShellAPI {

namespace {

plog::Logger *accessorLog()
{
    static plog::Logger *log = plog::logger("PSHA");
    return log;
}

}

// A queued call copies its arguments by meta-type, so these types must be known before the first
// such call. The constructors of the accessor and of the link keeper both call this, and
// registering a type again does no harm.
void registerShellLinkTypes()
{
    registerIdentifierType();
    qRegisterMetaType<PShellAPI::ShellShare>("PShellAPI::ShellShare");
    qRegisterMetaType<PShellAPI::ShellShareList>("PShellAPI::ShellShareList");
    qRegisterMetaType<PShellAPI::PShellAccessor *>("PShellAPI::PShellAccessor*");
}

SharedFolderList shellSharedFolders(const ShellShareList &shares, const QString &userName)
{
    SharedFolderList folders;
    folders.reserve(shares.size());
    for (const ShellShare &share : shares) {
        ShellSharedFolderEntry entry;
        // Wire paths use "/", as the sync code does; a "\" is part of a Linux name.
        entry.path = share.localPath;
        entry.owner = share.owner;
        entry.mine = share.owner == userName;
        // The count is limited to what 16 signed bits hold: 40000 members give 32767, while the
        // list below still carries every name.
        entry.memberCount = qint16(qMin(share.members.size(), 32767));
        entry.members = share.members;
        folders.append(entry);
    }
    return folders;
}

PShellAccessor::PShellAccessor(const QString &userName, const ShellLinkContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
    , m_userName(userName)
{
    registerShellLinkTypes();
    if (!m_context.refresh)
        m_context.refresh = traceItemUpdated;
    // Read here, on the thread that makes the accessor; its sockets get the values only.
    if (PNSettings *settings = std::exchange(m_context.settings, nullptr)) {
        m_context.language = settings->language();
        m_context.verbose = settings->shouldLog();
        connect(settings, &PNSettings::languageChanged, this, &PShellAccessor::languageChanged);
        connect(settings, &PNSettings::shouldLogChanged, this, &PShellAccessor::shouldLogChanged);
    }
}

void PShellAccessor::languageChanged(QString language)
{
    m_context.language = language;
    if (m_socket)
        m_socket->languageChanged(language);
}

void PShellAccessor::shouldLogChanged(bool on)
{
    m_context.verbose = on;
    if (m_socket)
        m_socket->shouldLogChanged(on);
}

PShellAccessor::~PShellAccessor()
{
    // This only starts the disconnect; the socket is a child of the accessor and is deleted with
    // it.
    if (m_socket && !m_socket->close())
        qDebug() << "Error stopping socket";
}

void PShellAccessor::UsernameChanged(QString userName)
{
    // Used from the next SharesUpdated() on; folders already sent keep the ownership they were
    // sent with.
    m_userName = userName;
}

void PShellAccessor::SharesUpdated(PShellAPI::ShellShareList shares)
{
    if (!m_socket) {
        accessorLog()->warn("Cannot send shares to shell when not connected");
        return;
    }
    m_socket->sendSharedFolders(shellSharedFolders(shares, m_userName));
}

void PShellAccessor::pathChanged(QString path)
{
    // The set answers the duplicate check quickly, the list keeps the order, and both must change
    // together. Three notices for one path within the delay leave one entry and start one timer.
    if (!m_socket || m_changedSet.contains(path))
        return;
    m_changed.append(path);
    m_changedSet.insert(path);
    // The first timer to fire empties the whole list. If A is noted now and B half a delay later,
    // both are refreshed when A's timer fires, and B's own run has nothing left to do.
    QTimer::singleShot(m_context.iconRefreshDelayMs, this, &PShellAccessor::path_changed_delayed_update);
}

void PShellAccessor::path_changed_delayed_update()
{
    // Runs once per appended path; the later runs of a burst find the list empty.
    while (!m_changed.isEmpty()) {
        const QString path = m_changed.takeFirst();
        // Taken out of the set before the refresh, so that a new notice for the same path arriving
        // during it is queued again instead of being lost.
        m_changedSet.remove(path);
        m_context.refresh(path);
    }
}

void PShellAccessor::startSocket(int port)
{
    // The pointer is cleared only in disconnectedFromShell(), so a start while an old connection
    // is still closing does nothing.
    if (m_socket)
        return;
    m_socket = new PShellSocket(m_context, this);
    connect(m_socket, &PShellSocket::connectedToShell, this, &PShellAccessor::connectedToShell);
    connect(m_socket, &PShellSocket::disconnectedFromShell, this, &PShellAccessor::disconnectedFromShell);
    connect(m_socket, &PShellSocket::pathRequest, this, &PShellAccessor::path_request);
    connect(m_socket, &PShellSocket::GotExcludeCommand, this, &PShellAccessor::GotExcludeCommand);
    connect(m_socket, &PShellSocket::GotShareCommand, this, &PShellAccessor::GotShareCommand);
    connect(m_socket, &PShellSocket::GotViewOnlineCommand, this, &PShellAccessor::GotViewOnlineCommand);
    // Only the first attempt since the last change of state is announced. The flag is set before
    // connecting, so the retries that follow a failure stay quiet.
    const bool announce = !m_attemptAnnounced;
    m_attemptAnnounced = true;
    m_socket->connectToShell(port, announce);
}

void PShellAccessor::stopSocket()
{
    // The socket stays in m_socket until its disconnect is reported; this only asks it to close.
    m_attemptAnnounced = false;
    if (m_socket && !m_socket->close())
        qDebug() << "Error stopping socket";
}

void PShellAccessor::init()
{
}

void PShellAccessor::setPaths(QStringList paths)
{
    if (!m_socket) {
        accessorLog()->trace("Cannot set paths when shell service is not enabled ");
        return;
    }
    m_paths = paths;
    m_socket->registerPaths(paths);
}

void PShellAccessor::pathRequestCompleted(QString path, PShellAPI::Identifier identifier)
{
    if (!m_socket) {
        accessorLog()->trace("Cannot complete path request when shell service is not enabled ");
        return;
    }
    m_socket->pathRequestComplete(path, identifier);
}

void PShellAccessor::disconnectedFromShell()
{
    if (!m_socket)
        return;
    accessorLog()->trace("Disconnected");
    PShellSocket *gone = m_socket;
    m_socket = nullptr;
    // Without this, a second notice from the old socket could arrive after a restart and drop its
    // successor.
    disconnect(gone, nullptr, this, nullptr);
    disconnect(this, nullptr, gone, nullptr);
    // Its signal is what brought us here: it goes once that has returned. Its pending
    // queries go with it; answers for them find no socket and are dropped.
    gone->deleteLater();
    // Sent last, when m_socket is already null, so a receiver that calls startSocket() at once
    // gets a new socket.
    emit disconnected_identifier();
}

void PShellAccessor::connectedToShell()
{
    // Losing this connection is a change: the first attempt after it is said again.
    m_attemptAnnounced = false;
    accessorLog()->trace("connnected");
    emit connected_identifier();
}

void PShellAccessor::path_request(QString path)
{
    emit queryPath(path);
}

void PShellAccessor::update_paths_delayed()
{
}

}
