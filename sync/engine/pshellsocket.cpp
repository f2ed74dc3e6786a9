/*
 * Carries the Explorer link's framed messages over a single local socket connection. The listener
 * must first prove to run as the same user; until then nothing is parsed or sent. Path queries are
 * then held as pending and passed on by signal until pathRequestComplete() answers them, while
 * user commands simply become signals. A refused listener, a broken stream or a peer that stops
 * reading sets m_refused, which ends all traffic, and the owner learns of the end through
 * disconnectedFromShell().
 */
#include "pshellsocket.h"

#include "log/plog.h"

#include <QTimer>

namespace PShellAPI {

namespace {

plog::Logger *shellLog()
{
    static plog::Logger *log = plog::logger("PSHELLS");
    return log;
}

}

PShellSocket::PShellSocket(const ShellLinkContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    registerIdentifierType();
    if (!m_context.credentials)
        m_context.credentials = PShell::peerUid;
    if (!m_context.refresh)
        m_context.refresh = traceItemUpdated;

    m_pingTimer = new QTimer(this);
    m_pingTimer->setInterval(m_context.pingIntervalMs);
    connect(m_pingTimer, &QTimer::timeout, this, &PShellSocket::pingTimeout);
}

PShellSocket::~PShellSocket()
{
    // The connection's close would report its state to a half-destroyed object.
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
        delete m_socket;
    }
}

void PShellSocket::connectToShell(int port, bool announce)
{
    // Nothing here resets m_socket, so one object serves one attempt; after a disconnect the owner
    // has to make a new one.
    if (m_socket)
        return;
    // With no file manager plugin listening the owner tries every second: a day of that
    // would be a line a second.
    if (announce)
        shellLog()->info("Connecting to SHELL");
    else
        shellLog()->trace("Connecting to SHELL");
    const QString folder = m_context.linkFolder.isEmpty() ? PShell::linkFolder() : m_context.linkFolder;
    m_address = PShell::linkAddress(port, folder);
    m_socket = new QLocalSocket(this);
    // Connected before connectToServer(), which can already change the state while it runs.
    connect(m_socket, &QLocalSocket::stateChanged, this, &PShellSocket::socketStateChanged);
    connect(m_socket, &QLocalSocket::readyRead, this, &PShellSocket::readyRead);
    // A folder that others could enter could hold anybody's listener.
    if (!PShell::prepareLinkFolder(folder)) {
        const QString text = QStringLiteral("The Explorer link folder %1 is not private to this user; not connecting");
        if (announce)
            shellLog()->error(text, folder);
        else
            shellLog()->trace(text, folder);
        // Reported like a lost connection, so the owner's usual retry applies. It is queued
        // because the owner is still inside its call of this method and drops this object on the
        // signal.
        QMetaObject::invokeMethod(this, &PShellSocket::disconnectedFromShell, Qt::QueuedConnection);
        return;
    }
    m_socket->connectToServer(m_address, QIODevice::ReadWrite);
}

bool PShellSocket::close()
{
    // Lets bytes already written go out before the connection ends; the end itself is reported
    // later through socketStateChanged().
    if (m_socket)
        m_socket->disconnectFromServer();
    return true;
}

bool PShellSocket::isConnected() const
{
    // An open connection does not count until its listener has passed the check, and no longer
    // counts once refused, even if the socket has yet to close.
    return m_socket && m_state == QLocalSocket::ConnectedState && m_checked && !m_refused;
}

void PShellSocket::socketStateChanged(QLocalSocket::LocalSocketState state)
{
    m_state = state;
    if (state == QLocalSocket::ConnectedState) {
        // The socket reports the state from inside its own connect, before it has its
        // descriptor and is open: the listener is checked once that has returned.
        QMetaObject::invokeMethod(this, &PShellSocket::checkListener, Qt::QueuedConnection);
    } else if (state == QLocalSocket::UnconnectedState) {
        if (m_pingTimer->isActive())
            m_pingTimer->stop();
        // After the current event, so that the owner may delete this object then.
        QMetaObject::invokeMethod(this, &PShellSocket::disconnectedFromShell, Qt::QueuedConnection);
    }
}

void PShellSocket::checkListener()
{
    // The call was queued, so the connection may have ended or been refused since, or an earlier
    // call may have done the check.
    if (!m_socket || m_state != QLocalSocket::ConnectedState || m_checked || m_refused)
        return;
    uid_t uid = uid_t(-1);
    if (!PShell::isSameUserPeer(m_socket->socketDescriptor(), &uid, m_context.credentials)) {
        m_refused = true;
        // If the uid is still at its starting value, the casts make the log show -1 instead of
        // 4294967295.
        shellLog()->error("Refused the Explorer link at %1: its listener runs as uid %2, not as this user",
                          m_address, qint64(qint32(uid)));
        // Closing brings the unconnected state, which sends the owner the same notice as any other
        // lost connection.
        m_socket->abort();
        return;
    }
    m_checked = true;
    // Pings start only now, so an unchecked listener is sent nothing.
    if (!m_pingTimer->isActive())
        m_pingTimer->start();
    emit connectedToShell();
    // Bytes that came before the check wait in the socket.
    if (m_socket && m_socket->bytesAvailable() > 0)
        readyRead();
}

void PShellSocket::shouldLogChanged(bool on)
{
    m_context.verbose = on;
}

void PShellSocket::languageChanged(QString language)
{
    m_context.language = language;
    // The language travels in the same frame as the roots, so a change means sending the last
    // known roots again.
    registerPaths(m_roots);
}

// --- Receiving --------------------------------------------------------------------------

void PShellSocket::readyRead()
{
    if (!m_socket)
        return;
    if (m_refused) {
        // Read and thrown away, so that input from a refused peer does not pile up in the socket's
        // buffer.
        m_socket->readAll();
        return;
    }
    // Before the check the bytes are left in the socket; checkListener() calls this again once it
    // has passed.
    if (!m_checked || m_socket->bytesAvailable() <= 0)
        return;
    // A read may end in the middle of a frame; the reader keeps the part until the rest arrives.
    m_reader.append(m_socket->readAll());
    parseData();
}

void PShellSocket::parseData()
{
    // One read can hold several frames, so this runs until the reader needs more bytes or rejects
    // the stream. A handler can drop the connection through writeFrame(), which also clears the
    // reader, so frames received behind it are not handled.
    for (;;) {
        PShell::ShellFrame frame;
        switch (m_reader.next(&frame)) {
        case PShell::ShellFrameReader::Status::NeedHeader:
            shellLog()->trace("Missing %1 bytes of frame data", m_reader.missing());
            return;
        case PShell::ShellFrameReader::Status::NeedPayload:
            shellLog()->trace("Missing %1 bytes of payload data", m_reader.missing());
            return;
        case PShell::ShellFrameReader::Status::BadConstant:
        case PShell::ShellFrameReader::Status::BadLength:
        case PShell::ShellFrameReader::Status::ZeroSequence:
            dropInvalidStream();
            return;
        case PShell::ShellFrameReader::Status::Frame:
            break;
        }
        switch (frame.header.messagetype) {
        case PShell::Pong:
            // Pongs are only counted; a missing one does not end the link.
            ++m_pongs;
            break;
        case PShell::IconQuery:
            handlePathQuery(frame.payload);
            break;
        case PShell::UserCommandMessage:
            handleUserCommand(frame.payload);
            break;
        default:
            // Its type and length only: the payload is the peer's and may be anything. Once
            // per connection, so that a peer sending them in a loop does not fill the log.
            if (!m_unknownLogged) {
                m_unknownLogged = true;
                shellLog()->info("Invalid message %1; later ones on this connection are not logged",
                                 PShell::headerText(frame.header, PShell::NumberForm::Unsigned));
            }
            break;
        }
    }
}

void PShellSocket::dropInvalidStream()
{
    // A stream that lost its framing cannot be resynchronised; the controller connects anew.
    shellLog()->trace("Received invalid frame. Disconnecting from shell");
    m_reader.clear();
    // Set before the disconnect, because that may take a while to finish. It also makes
    // isConnected() false, so answers arriving meanwhile are not sent.
    m_refused = true; // nothing more is read from this connection
    m_socket->disconnectFromServer();
}

void PShellSocket::handlePathQuery(const QByteArray &payload)
{
    const PShell::Request request = PShell::decodeRequest(payload);
    // A sequence number of 0 marks a request that cannot be answered, so it is logged as hex and
    // dropped.
    if (request.seq == 0) {
        shellLog()->error("Invalid request %1 - '%2'", PShell::requestText(request),
                          QString::fromLatin1(payload.toHex()));
        return;
    }
    // A query for a path already pending is folded into it: one answer for both.
    if (m_pending.contains(request.path)) {
        emit pathRequest(request.path);
        return;
    }
    if (m_pending.size() >= kMaxPendingQueries) {
        // The oldest is answered with no state now; the watcher's later answer for it finds
        // no query and asks for a redraw, which asks again.
        const auto oldest = m_arrivals.begin();
        // Arrival numbers only grow, so the first entry of m_arrivals is the oldest query. Its
        // path is looked up before the entry is erased, since the erase invalidates the iterator.
        const auto it = m_pending.find(oldest->second);
        m_arrivals.erase(oldest);
        if (it != m_pending.end()) {
            // Copied because the erase destroys the stored query, which the answer still needs.
            const ShellPathQuery dropped = it.value();
            m_pending.erase(it);
            sendAnswer(dropped, Invalid);
        }
        if (!m_socket || m_refused)
            return; // the peer did not read its answers and was dropped
    }
    ShellPathQuery query;
    query.seq = request.seq;
    query.arrival = m_nextArrival++;
    query.path = request.path;
    query.clock.start();
    // m_pending finds a query by path and m_arrivals by age. Both must be changed together, or the
    // limit above would pick a query that has already been answered.
    m_pending.insert(request.path, query);
    m_arrivals.emplace(query.arrival, request.path);
    // Sent after the query is stored, so that even an answer given from inside the signal finds
    // it.
    emit pathRequest(request.path);
}

void PShellSocket::handleUserCommand(const QByteArray &payload)
{
    const PShell::UserCommand command = PShell::decodeUserCommand(payload);
    // A command without paths has nothing to act on, so it is rejected before its code is looked
    // at.
    if (command.paths.isEmpty()) {
        shellLog()->info("Got invalid user command %1 - '%2'", PShell::userCommandText(command),
                         QString::fromLatin1(payload.toHex()));
        return;
    }
    switch (command.code) {
    case PShell::ShareCommand:
        shellLog()->info("Got share command for %1 paths", command.paths.size());
        emit GotShareCommand(command.paths);
        break;
    case PShell::ExcludeCommand:
        shellLog()->info("Got Exclude command for %1 paths", command.paths.size());
        emit GotExcludeCommand(command.paths);
        break;
    case PShell::ViewCommand:
        shellLog()->info("Got ViewOnline command for %1 paths", command.paths.size());
        emit GotViewOnlineCommand(command.paths);
        break;
    default:
        shellLog()->info("Got invalid command from shell %1 - '%2'", PShell::userCommandText(command),
                         QString::fromLatin1(payload.toHex()));
        break;
    }
}

// --- Sending ----------------------------------------------------------------------------

bool PShellSocket::writeFrame(qint64 seq, qint64 messageType, const QByteArray &payload, qint64 *written)
{
    *written = 0;
    if (!m_socket || m_refused)
        return false;
    const QByteArray frame = PShell::buildFrame(seq, messageType, payload);
    // Stops a peer that does not read from making the send buffer grow without end. With a limit
    // of 1000 and 900 bytes waiting, a frame of 100 is still accepted, while one of 150 drops the
    // connection.
    if (m_socket->bytesToWrite() + frame.size() > m_context.maxUnsentBytes) {
        shellLog()->error("The Explorer link at %1 takes nothing of what is sent to it; disconnecting", m_address);
        m_refused = true; // nothing more is read or sent
        m_reader.clear();
        // Unlike disconnectFromServer(), this does not wait for the unsent bytes, which this peer
        // is not taking.
        m_socket->abort();
        return false;
    }
    *written = m_socket->write(frame);
    // Hands the socket what it can take now instead of waiting for the event loop.
    m_socket->flush();
    return *written == frame.size();
}

void PShellSocket::pathRequestComplete(QString path, PShellAPI::Identifier identifier)
{
    auto it = m_pending.find(path);
    if (it == m_pending.end()) {
        // The answer to a query folded into an earlier one: the extension asks again once
        // the item is redrawn.
        m_context.refresh(path);
        return;
    }
    // Copied before both erases: the arrival number is needed for the second one and the rest for
    // the answer.
    const ShellPathQuery query = it.value();
    m_pending.erase(it);
    m_arrivals.erase(query.arrival);
    sendAnswer(query, identifier);
}

void PShellSocket::sendAnswer(const ShellPathQuery &query, Identifier identifier)
{
    const QString &path = query.path;
    // The callers have already removed the query from the pending ones, so an answer that cannot
    // be sent is lost rather than kept for later.
    if (!isConnected()) {
        shellLog()->debug("Not connected. Cannot send response %1", path);
        return;
    }
    PShell::Response response;
    // The query's number goes into the payload as well as the frame header, which ties the answer
    // to its query.
    response.seq = query.seq;
    response.which = identifier;
    const QByteArray payload = PShell::encodeResponse(response);
    qint64 written = 0;
    if (!writeFrame(query.seq, PShell::IconQuery, payload, &written)) {
        shellLog()->error("SR - Wrote invalid number of bytes - %1 != %2", PShell::headerSize() + payload.size(),
                          written);
        shellLog()->error("Could not send response for request %1 %2", path, identifierName(identifier));
        return;
    }
    if (m_context.verbose)
        shellLog()->trace("Shell request(%2) == %4 in %3 ms - %1 ", path, query.seq, query.clock.elapsed(),
                          identifierName(identifier));
}

void PShellSocket::registerPaths(QStringList paths)
{
    // Stored even when unconnected, since languageChanged() sends these roots again.
    m_roots = paths;
    if (!isConnected()) {
        shellLog()->error("Unable to register paths when unconnected");
        return;
    }
    PShell::RootPathList list;
    list.language = m_context.language;
    list.roots = paths;
    const QByteArray payload = PShell::encodeRootPaths(list);
    qint64 written = 0;
    // This frame answers no query, so it carries a fixed number instead of one taken from a
    // request.
    if (!writeFrame(1, PShell::RootPaths, payload, &written))
        shellLog()->error("RP - Wrote invalid number of bytes - %1 != %2", PShell::headerSize() + payload.size(),
                          written);
}

void PShellSocket::sendSharedFolders(const SharedFolderList &folders)
{
    // Unlike the roots, the folders are not stored here, so the caller has to send them again
    // after a new connection.
    if (!isConnected()) {
        shellLog()->error("Unable to send shared folder list when unconnected");
        return;
    }
    const QByteArray payload = PShell::encodeSharedFolders(folders);
    qint64 written = 0;
    if (!writeFrame(1, PShell::SharedFolderUpdate, payload, &written))
        shellLog()->error("RP - Wrote invalid number of bytes for sharedfolder update - %1 != %2",
                          PShell::headerSize() + payload.size(), written);
}

void PShellSocket::pingTimeout()
{
    if (!m_socket || !m_socket->isOpen() || !isConnected())
        return;
    // Each ping takes the next number as its sequence. Pings also add to the unsent bytes, so on
    // an otherwise idle link a peer that has stopped reading eventually reaches the limit in
    // writeFrame().
    ++m_pingCounter;
    qint64 written = 0;
    if (!writeFrame(m_pingCounter, PShell::Ping, QByteArray(), &written))
        shellLog()->error("RP - Wrote invalid number of bytes for PING - %1 != %2", PShell::headerSize(), written);
}

// Stands in for the refresh function when the context has none: it logs the path and redraws
// nothing.
void traceItemUpdated(const QString &path)
{
    shellLog()->trace("Item updated %1", path);
}

}
