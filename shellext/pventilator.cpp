/*
 * Answers overlay questions about paths by asking the main program over a local socket. A question
 * arrives through a queue, whose wake posts drainQueues to this object's thread; SendIconQuery
 * joins it to a pending query for the same path, answers it from the cache or writes a frame. The
 * reply travels through readyRead, dispatch and process_response to completeQuery, which answers
 * the waiting requests. The tick gives up queries that stay unanswered, and a lost connection
 * gives up its own. Connections, queries and queues have no lock, so they rely on being used from
 * that one thread.
 */
#include "pventilator.h"

#include "pareamap.h"
#include "pconnectionstate.h"
#include "pshellclock.h"
#include "pventilatorcache.h"

#include <QDebug>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QMutex>
#include <QThread>
#include <QTimer>

#include <utility>

namespace {

// Guards the creation of the worker and the posting of a registration. It is not recursive:
// registerQueue lets instance() release it before postRegistration takes it again.
QMutex s_registrationLock;
PVentilator *s_worker = nullptr;

void registerTypes()
{
    // The queued call of _addQueue copies its argument by type name; without this registration
    // invokeMethod would fail and the queue would never reach the worker.
    qRegisterMetaType<PQueue<PTcpRequest *> *>("PQueue<PTcpRequest *> *");
    qRegisterMetaType<SharedFolder>("SharedFolder");
    qRegisterMetaType<SharedFolderHash>("SharedFolderHash");
}

}

PVentilator::PVentilator(const PVentilatorContext &context, QObject *parent)
    : QObject(parent)
    , m_context(context)
{
    registerTypes();
    // Fields left empty in the context get the process-wide defaults, so a caller can replace just
    // the parts it wants.
    if (!m_context.state)
        m_context.state = PConnectionState::instance();
    if (!m_context.areaMap)
        m_context.areaMap = PAreaMap::instance();
    if (!m_context.clock)
        m_context.clock = PSteadyShellClock::shared();
    if (!m_context.credentials)
        m_context.credentials = PShell::peerUid;
    if (!m_context.refresh)
        m_context.refresh = PShellNotify::changeNotify;

    PConnectionState *state = m_context.state;
    connect(this, &PVentilator::client_connected, state, &PConnectionState::setConnected);
    connect(this, &PVentilator::client_disconnected, state, &PConnectionState::setDisconnected);
    // Queued explicitly, so the command is handled from this object's event loop and never inside
    // the call that issued it.
    connect(state, &PConnectionState::CommandIssued, this, &PVentilator::CommandIssued, Qt::QueuedConnection);
    connect(this, &PVentilator::languageChanged, state, &PConnectionState::languageChanged);
}

PVentilator::~PVentilator()
{
    qDebug() << "VEN" << "Deleting ventilator";
    while (!m_connections.empty()) {
        // Each connection leaves the map before its queries are answered, so nothing run meanwhile
        // can find it there.
        auto it = m_connections.begin();
        std::unique_ptr<Connection> connection = std::move(it->second);
        m_connections.erase(it);
        qDebug() << "VEN" << "Removing socket on close" << connection->key;
        if (!m_pendingByPath.isEmpty())
            resolvePending(false, connection->number);
        qDebug() << "VEN" << "processed socket" << connection->key;
        // Cut off before the abort, which would otherwise call socketStateChanged on an object
        // that is being destroyed.
        disconnect(connection->socket, nullptr, this, nullptr);
        connection->socket->abort();
        connection->socket->deleteLater();
    }
    if (!m_pendingByPath.isEmpty())
        resolvePending(true, 0);
    // Nobody drains the queues any more: whoever still waits gets no overlay.
    for (PQueue<PTcpRequest *> *queue : qAsConst(m_queues)) {
        queue->setWake(nullptr);
        for (PTcpRequest *request : queue->takeAll())
            answerRequest(request, request->path, false);
    }
    // The list may hold a queue twice, as _addQueue does not look for duplicates; going through a
    // set deletes each one once.
    qDeleteAll(QSet<PQueue<PTcpRequest *> *>(m_queues.cbegin(), m_queues.cend()));
    if (m_server)
        m_server->close();
}

PVentilator *PVentilator::instance()
{
    QMutexLocker locker(&s_registrationLock);
    if (!s_worker) {
        // Made without a parent, since Qt refuses to move an object that has one to another
        // thread. The move must come from the thread that created it, which is why it happens
        // here, still under the lock.
        s_worker = new PVentilator();
        auto *thread = new QThread();
        thread->setObjectName(QStringLiteral("PVentilator"));
        thread->start(QThread::InheritPriority);
        s_worker->moveToThread(thread);
    }
    return s_worker;
}

void PVentilator::registerQueue(PQueue<PTcpRequest *> *queue, const QString &name)
{
    instance()->postRegistration(queue, name);
}

void PVentilator::postRegistration(PQueue<PTcpRequest *> *queue, const QString &name)
{
    bool posted = false;
    {
        // Qt delivers posted calls to one object in order, so init runs before _addQueue. That
        // order matters: _addQueue handles waiting questions at once, and they need the cache that
        // init creates.
        QMutexLocker locker(&s_registrationLock);
        posted = QMetaObject::invokeMethod(this, "init", Qt::QueuedConnection, Q_ARG(int, PShell::kLinkPort))
                 && QMetaObject::invokeMethod(this, "_addQueue", Qt::QueuedConnection,
                                              Q_ARG(PQueue<PTcpRequest *> *, queue));
    }
    if (!posted)
        qWarning() << "VEN" << "Could not hand the queue to the worker" << name;
    qDebug() << "VEN" << "Added" << static_cast<void *>(queue) << name;
}

bool PVentilator::isListening() const
{
    return m_server && m_server->isListening();
}

bool PVentilator::isConnected() const
{
    // Reads the state recorded by socketStateChanged, not the socket's own; a connection marked as
    // closing still counts until it is removed.
    for (const auto &entry : m_connections) {
        if (entry.second->state == QLocalSocket::ConnectedState)
            return true;
    }
    return false;
}

// --- Listening and the tick -------------------------------------------------------------

void PVentilator::init(int port)
{
    // Every registration posts this call; only the first one does anything.
    if (m_initialised)
        return;
    m_initialised = true;

    m_server = new QLocalServer(this);
    connect(m_server, &QLocalServer::newConnection, this, &PVentilator::newConnection);
    m_headerSize = PShell::headerSize();
    m_address = PShell::linkAddress(port, m_context.linkFolder);
    // A failed listen does not stop the set-up: the cache and the tick still work, and with no
    // connection a question that misses the cache is answered with StateInvalid instead of
    // waiting.
    if (listenAt(m_address))
        qDebug() << "VEN" << "Listening successfully on" << m_address << ":" << port << m_headerSize;
    else
        qDebug() << "VEN" << "Listen failed on" << m_address << ":" << port;

    m_tickTimer = new QTimer(this);
    m_tickTimer->setTimerType(Qt::PreciseTimer);
    m_tickTimer->setInterval(m_context.intervals.tickMs);
    connect(m_tickTimer, &QTimer::timeout, this, &PVentilator::tick);
    m_tickTimer->start();

    m_cache = new PVentilatorCache(m_context.clock, m_context.intervals, this);
}

bool PVentilator::listenAt(const QString &address)
{
    const QString folder = QFileInfo(address).absolutePath();
    if (!PShell::prepareLinkFolder(folder)) {
        qDebug() << "VEN" << "The link folder is not private to this user" << folder;
        return false;
    }
    // One process listens: the holder of the lock. A crashed holder's lock is stale and its
    // socket is replaced; a live holder keeps both.
    auto lock = std::make_unique<QLockFile>(PShell::linkLockPath(address));
    // Zero turns off ageing, so a lock held for days stays valid as long as its process lives.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        qDebug() << "VEN" << "Another process holds the link" << lock->error();
        return false;
    }
    // Only after the lock is won: removing the socket file earlier could cut off a process that is
    // still listening on it.
    QLocalServer::removeServer(address);
    // Must be set before listen(), which applies it to the socket it creates.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(address)) {
        qDebug() << "VEN" << m_server->errorString();
        return false;
    }
    // Kept only on success; on a failed listen the local lock is destroyed and another process can
    // try.
    m_lock = std::move(lock);
    return true;
}

void PVentilator::drainQueues()
{
    // The queue's mutex is held for one take at a time, so asking threads can add requests
    // meanwhile; those are handled in the same pass.
    for (PQueue<PTcpRequest *> *queue : qAsConst(m_queues)) {
        PTcpRequest *request = nullptr;
        while (queue->takeFirst(&request))
            SendIconQuery(request);
    }
    // Queries out on the link need the tick for their time-out.
    if (m_tickTimer && !m_pendingByPath.isEmpty() && !m_tickTimer->isActive())
        m_tickTimer->start();
}

void PVentilator::tick()
{
    // Questions come first, then the time-outs. With ticks of 50 ms and timeoutCheckTicks of 10,
    // expiry is looked for every 500 ms, so a query can outlive its limit by about that much. The
    // count carries on after the timer has been stopped.
    drainQueues();
    ++m_ticks;
    if (m_ticks % m_context.intervals.timeoutCheckTicks == 0)
        timeout_check();
    // Idle: questions wake the worker themselves, so nothing needs the tick until one is
    // out on the link again.
    if (m_pendingByPath.isEmpty())
        m_tickTimer->stop();
}

void PVentilator::_addQueue(PQueue<PTcpRequest *> *queue)
{
    qDebug() << "VEN" << "Added" << static_cast<void *>(queue);
    m_queues.append(queue);
    // The wake is called by the thread that adds a request, so it only posts the drain to this
    // object. It is set before the drain below: a request added in between causes at worst one
    // extra pass, whereas the other order could leave it waiting with no wake.
    queue->setWake([this] { QMetaObject::invokeMethod(this, &PVentilator::drainQueues, Qt::QueuedConnection); });
    drainQueues();
}

void PVentilator::removeQueue(PQueue<PTcpRequest *> *queue)
{
    // The worker owns registered queues. The wake is cleared before the delete, and the caller's
    // pointer is invalid afterwards.
    if (m_queues.removeAll(queue) > 0) {
        qDebug() << "VEN" << "Cleared" << static_cast<void *>(queue);
        queue->setWake(nullptr);
        delete queue;
    }
    if (m_queues.isEmpty())
        qDebug() << "VEN" << "No more listening components";
}

// --- Questions and answers --------------------------------------------------------------

void PVentilator::SendIconQuery(PTcpRequest *request)
{
    // Requests for a path already being asked about share its query. If three overlays ask about
    // one file while sequence 7 is out, all three get 7, one frame is sent and one reply answers
    // them.
    if (PendingQuery *pending = m_pendingByPath.value(request->path)) {
        pending->waiting.append(request);
        request->seq = pending->seq;
        return;
    }
    auto owned = std::make_unique<PendingQuery>();
    PendingQuery *query = owned.get();
    query->path = request->path;
    query->seq = ++m_seq;
    query->waiting.append(request);
    request->seq = query->seq;
    // The map by sequence owns the query; the map by path only points to it. Both are filled
    // before the cache is tried, so completeQuery can clean up in the same way for every outcome.
    m_pendingByPath.insert(query->path, query);
    m_pendingBySeq.emplace(query->seq, std::move(owned));

    // completeQuery frees the query, so neither of these two early exits may touch `query`
    // afterwards.
    if (m_cache->contains(query->path)) {
        completeQuery(query, m_cache->value(query->path), false);
        return;
    }
    Connection *connection = newestLive();
    if (!connection) {
        completeQuery(query, PShell::StateInvalid, false);
        return;
    }
    // Time and connection are noted before the write. If writeFrame decides to close the
    // connection, the query stays pending and is answered through `via` when the connection is
    // removed.
    query->sentMs = m_context.clock->nowMs();
    query->via = connection->number;
    const PShell::Request wire{query->seq, query->path};
    writeFrame(connection, PShell::buildFrame(query->seq, PShell::IconQuery, PShell::encodeRequest(wire)));
}

void PVentilator::completeQuery(PendingQuery *query, qint64 state, bool timedOut)
{
    // A time-out says nothing about the file, so it changes neither the cache nor the set of paths
    // known to be in transfer.
    if (!timedOut) {
        m_cache->insert(query->path, state);
        if (state == PShell::StateWorking)
            m_workingPaths.insert(query->path);
        else
            m_workingPaths.remove(query->path);
    }
    // A path last reported as working keeps that overlay through a time-out, so a slow reply does
    // not make the icon flicker. Otherwise a request is a member when its kind equals the state:
    // for StateWorking the working overlay gets yes, the other two get no.
    const bool keepsWorking = timedOut && m_workingPaths.contains(query->path);
    for (PTcpRequest *request : qAsConst(query->waiting)) {
        const bool member = keepsWorking ? request->kind == OverlayKind::WorkingOverlay : request->kind == state;
        answerRequest(request, query->path, member);
    }
    query->waiting.clear();
    // timeout_check has already removed the entry by now; the comparison makes sure that only this
    // query's own entry goes, not one of a newer query for the same path.
    if (m_pendingByPath.value(query->path) == query)
        m_pendingByPath.remove(query->path);
    m_pendingBySeq.erase(query->seq); // frees the query
}

void PVentilator::process_response(PShell::Response &response)
{
    auto it = m_pendingBySeq.find(response.seq);
    // The query is looked up by the sequence number in the payload, not the one in the frame
    // header.
    if (it != m_pendingBySeq.end()) {
        completeQuery(it->second.get(), response.which, false);
        return;
    }
    qDebug() << "VEN" << "Received reponse" << response.seq << "but request has timed out";
    auto late = m_timedOut.find(response.seq);
    if (late == m_timedOut.end())
        return;
    qDebug() << "VEN" << "Rescheduling request" << late->path;
    // The late state itself is not used. The shell is told to refresh the item, which lets it ask
    // again. The entry is erased afterwards because its path is still read here.
    refresh(late->path);
    m_timedOut.erase(late);
}

void PVentilator::timeout_check()
{
    const qint64 now = m_context.clock->nowMs();
    // Collected first and completed in a second loop, because completing changes the map that is
    // being walked.
    QList<PendingQuery *> expired;
    for (PendingQuery *query : qAsConst(m_pendingByPath)) {
        // Only queries that were sent can expire, and the limit itself still counts as in time:
        // with 1000 ms, one sent at 5000 survives a check at 6000 and expires at 6001.
        if (query->sentMs >= 0 && now - query->sentMs > m_context.intervals.queryTimeoutMs)
            expired.append(query);
    }
    for (PendingQuery *query : qAsConst(expired)) {
        qDebug() << "VEN" << "Timeout" << query->seq << now - query->sentMs << "ms";
        m_pendingByPath.remove(query->path);
        // Recorded before completeQuery, which frees the query whose path and number are copied
        // here.
        m_timedOut.insert(query->seq, TimedOut{query->path, now});
        completeQuery(query, PShell::StateInvalid, true);
    }
    // Forgets given-up queries after timedOutKeepMs, so that replies which never come do not make
    // the table grow. A reply later than that is logged and ignored.
    for (auto it = m_timedOut.begin(); it != m_timedOut.end();) {
        if (now - it->atMs > m_context.intervals.timedOutKeepMs)
            it = m_timedOut.erase(it);
        else
            ++it;
    }
}

void PVentilator::process_remaining_requests()
{
    // With `all` set the connection number is not looked at.
    resolvePending(true, 0);
}

void PVentilator::resolvePending(bool all, quint64 via)
{
    qDebug() << "VEN" << "Resolving uncompleted requesta";
    // A copy of the pointers, since the loop removes entries from the map.
    const QList<PendingQuery *> pending = m_pendingByPath.values();
    for (PendingQuery *query : pending) {
        if (!all && query->via != via)
            continue;
        qDebug() << "VEN" << "Completing pending requests for path" << query->path << query->seq;
        // Unlike a time-out, this forgets that the path was working and caches StateInvalid. The
        // query is not noted as timed out either, so a reply arriving later triggers no refresh.
        m_cache->insert(query->path, PShell::StateInvalid);
        m_workingPaths.remove(query->path);
        for (PTcpRequest *request : qAsConst(query->waiting))
            answerRequest(request, query->path, request->kind == PShell::StateInvalid);
        query->waiting.clear();
        m_pendingByPath.remove(query->path);
        m_pendingBySeq.erase(query->seq);
    }
}

void PVentilator::refresh(const QString &path)
{
    // The path is converted from the link's form to the local one before it goes to the shell.
    m_context.refresh(PShellNotify::kUpdateItem, PShellNotify::kPathFlushNoWait,
                      m_context.areaMap->policy().fromWire(path));
}

// --- Connections ------------------------------------------------------------------------

void PVentilator::newConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        // Preset so that a uid which the check leaves unset is logged as -1: the cast to a signed
        // 32-bit value turns 4294967295 into -1.
        uid_t uid = uid_t(-1);
        if (!PShell::isSameUserPeer(socket->socketDescriptor(), &uid, m_context.credentials)) {
            qDebug() << "VEN" << "Refused a connection of another user, uid" << qint64(qint32(uid));
            // Refused before any signal is connected, so none of its bytes reach the frame reader.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto connection = std::make_unique<Connection>();
        // Numbers only rise and are the map's key, so the map's order is the order of arrival;
        // newestLive depends on that.
        connection->number = m_nextConnection++;
        connection->key = QStringLiteral("Connection %1").arg(connection->number);
        connection->socket = socket;
        connection->state = socket->state();
        connect(socket, &QLocalSocket::stateChanged, this, &PVentilator::socketStateChanged);
        connect(socket, &QLocalSocket::readyRead, this, &PVentilator::readyRead);
        const QString key = connection->key;
        m_connections.emplace(connection->number, std::move(connection));
        qDebug() << "VEN" << "Got new connection" << key;
        QMetaObject::invokeMethod(this, &PVentilator::client_connected, Qt::QueuedConnection);
        // The shared state changes at once, while the signal posted above goes out from the event
        // loop, after this loop has finished.
        m_context.state->setConnected();
        // Bytes that came with the connection are read now; readyRead does not repeat them.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, &QLocalSocket::readyRead, Qt::QueuedConnection);
    }
}

PVentilator::Connection *PVentilator::connectionOf(QObject *socket)
{
    for (auto &entry : m_connections) {
        if (entry.second->socket == socket)
            return entry.second.get();
    }
    return nullptr;
}

PVentilator::Connection *PVentilator::newestLive()
{
    // Walks from the highest number down. With connections 3 and 5 open and 5 marked as closing, 3
    // is chosen.
    for (auto it = m_connections.rbegin(); it != m_connections.rend(); ++it) {
        if (it->second->state == QLocalSocket::ConnectedState && !it->second->closing)
            return it->second.get();
    }
    return nullptr;
}

void PVentilator::socketStateChanged(QLocalSocket::LocalSocketState state)
{
    Connection *connection = connectionOf(sender());
    if (!connection)
        return;
    connection->state = state;
    if (state == QLocalSocket::UnconnectedState) {
        auto it = m_connections.find(connection->number);
        // Taken out of the map but kept alive to the end of the block: its number and key are
        // still needed, while isConnected() must no longer see it.
        std::unique_ptr<Connection> gone = std::move(it->second);
        m_connections.erase(it);
        qDebug() << "VEN" << "Removing socket" << gone->key;
        bool pending = false;
        for (const PendingQuery *query : qAsConst(m_pendingByPath))
            pending = pending || query->via == gone->number;
        if (pending) {
            resolvePending(false, gone->number);
            qDebug() << "VEN" << "processed remaining requests";
        }
        // Deleted later because this code runs inside a signal of that very socket.
        gone->socket->deleteLater();
        qDebug() << "VEN" << "Removed socket" << gone->key;
        // Reported only when the last connected one is gone; while another connection remains, the
        // state stays connected.
        if (!isConnected()) {
            m_context.state->setDisconnected();
            QMetaObject::invokeMethod(this, &PVentilator::client_disconnected, Qt::QueuedConnection);
        }
    }
    if (m_connections.empty()) {
        qDebug() << "VEN" << "No more connections. Clearing subscribed paths";
        emit updated_root_paths(QStringList());
    }
}

void PVentilator::dropConnection(Connection *connection)
{
    // The stream cannot be resynchronised: drop it; the main program connects again.
    connection->reader.clear();
    // Set before the abort, so anything run by it sees a connection that takes no more frames.
    // Callers must return right after this method, as their pointer is no longer valid.
    connection->closing = true;
    connection->socket->abort(); // reports the unconnected state, which removes `connection`
}

void PVentilator::writeFrame(Connection *connection, const QByteArray &frame)
{
    if (connection->closing)
        return;
    // Limits what piles up for a reader that has stalled. With a limit of 1000 and 900 bytes
    // unsent, a frame of 100 still goes out, while one of 101 closes the connection.
    if (connection->socket->bytesToWrite() + frame.size() > m_context.maxUnsentBytes) {
        qDebug() << "VEN" << "The main program does not read what is sent on" << connection->key << "- closing";
        connection->closing = true;
        connection->reader.clear();
        // After the current call: the close removes the connection, which a caller may still hold.
        QMetaObject::invokeMethod(connection->socket, &QLocalSocket::abort, Qt::QueuedConnection);
        return;
    }
    const qint64 written = connection->socket->write(frame);
    if (written != frame.size())
        qDebug() << "VEN" << "Error writing to socket" << written << "!=" << frame.size();
    // Hands the bytes to the system now instead of when the event loop next runs.
    connection->socket->flush();
}

// --- Reading frames ---------------------------------------------------------------------

void PVentilator::readyRead()
{
    auto *socket = qobject_cast<QLocalSocket *>(sender());
    Connection *connection = connectionOf(sender());
    if (!socket || !connection || connection->closing) {
        // Input on a closing connection is read and thrown away, so it does not build up before
        // the abort.
        if (socket)
            socket->readAll();
        return;
    }
    connection->reader.append(socket->readAll());
    // One read can bring several frames or only part of one. The loop takes complete frames until
    // the reader asks for more; the rest stays in the reader for the next signal.
    for (;;) {
        // Looked at in every round because dispatch can mark the connection, and frames after that
        // point must not be handled.
        if (connection->closing) {
            dropConnection(connection);
            return;
        }
        PShell::ShellFrame frame;
        switch (connection->reader.next(&frame)) {
        case PShell::ShellFrameReader::Status::NeedHeader:
            if (connection->reader.buffered() > 0)
                qDebug() << "VEN" << "Not enough bytes for header. Waiting" << connection->reader.buffered()
                         << m_headerSize;
            return;
        case PShell::ShellFrameReader::Status::NeedPayload:
            qDebug() << "VEN" << "TOO FEW BYTES FOR RESPONSE" << "Waiting for more...";
            return;
        case PShell::ShellFrameReader::Status::BadConstant:
        case PShell::ShellFrameReader::Status::BadLength:
            qDebug() << "VEN" << "INVALID FRAME" << PShell::headerText(frame.header) << "closing" << connection->key;
            dropConnection(connection);
            return;
        case PShell::ShellFrameReader::Status::ZeroSequence:
            qDebug() << "VEN" << "INVALID FRAME" << PShell::headerText(frame.header);
            // Leaves only the switch: the frame's borders are known, so it is skipped and reading
            // goes on with the next one.
            break;
        case PShell::ShellFrameReader::Status::Frame:
            dispatch(connection, frame);
            break;
        }
    }
}

void PVentilator::dispatch(Connection *connection, const PShell::ShellFrame &frame)
{
    switch (frame.header.messagetype) {
    case PShell::Ping: {
        if (connection->owedPongs.size() >= m_context.maxOwedPongs) {
            qDebug() << "VEN" << "More pings than are answered at once on" << connection->key << "- closing";
            connection->closing = true; // dropped by the read loop, which still holds it
            return;
        }
        // Only the first owed pong posts a call; later pings just join the list. Pings 4, 5 and 6
        // in one read lead to one SendPong and one write of three frames. The key is captured, not
        // the pointer, because the connection may be gone when the call runs.
        if (connection->owedPongs.isEmpty()) {
            const QString key = connection->key;
            QMetaObject::invokeMethod(this, [this, key] { SendPong(key); }, Qt::QueuedConnection);
        }
        connection->owedPongs.append(quint64(frame.header.seq));
        return;
    }
    case PShell::IconQuery: {
        PShell::Response response = PShell::decodeResponse(frame.payload);
        // Sequence 0 marks a reply that could not be used; it completes nothing, and the query
        // waits for another reply or its time-out.
        if (response.seq == 0)
            qDebug() << "VEN" << "Invalid response" << PShell::responseText(response);
        else
            process_response(response);
        return;
    }
    case PShell::RootPaths:
        handleRootPaths(frame.payload);
        return;
    case PShell::SharedFolderUpdate:
        handleSharedFolders(frame.payload);
        return;
    default:
        // Its type and length only, never its payload; once per connection.
        if (!connection->unknownLogged) {
            connection->unknownLogged = true;
            qDebug() << "VEN" << "invalid path resquest" << "type" << frame.header.messagetype << "length"
                     << frame.header.len << "on" << connection->key << "(later ones are not logged)";
        }
        return;
    }
}

void PVentilator::handleRootPaths(const QByteArray &payload)
{
    const PShell::RootPathList list = PShell::decodeRootPaths(payload);
    const PAreaPathPolicy &policy = m_context.areaMap->policy();
    QSet<QString> roots;
    for (const QString &root : list.roots) {
        const QString kept = policy.rootFromWire(root);
        // Roots that the policy turns into an empty path are left out. The set then replaces the
        // previous one, while the signal below carries the list as received.
        if (!kept.isEmpty())
            roots.insert(kept);
    }
    m_context.areaMap->setRootPaths(roots);
    qDebug() << "VEN" << "Got list of root paths" << list.roots.size() << list.language;
    m_context.state->languageChanged(list.language);
    emit languageChanged(list.language);
    emit updated_root_paths(list.roots);
}

void PVentilator::handleSharedFolders(const QByteArray &payload)
{
    const SharedFolderList list = PShell::decodeSharedFolders(payload);
    qDebug() << "VEN" << "GOT SHARED FOLDER UPDATE " << PShell::sharedFolderListText(list);
    const PAreaPathPolicy &policy = m_context.areaMap->policy();
    SharedFolderHash folders;
    for (const ShellSharedFolderEntry &entry : list) {
        SharedFolder folder = entry;
        folder.path = policy.fromWire(entry.path);
        // Keyed by the converted path, so of two entries for one path the later one stays. The
        // result replaces the whole earlier set, and an empty list clears it.
        folders.insert(folder.path, folder);
    }
    qDebug() << "VEN" << "Loaded up " << folders.size() << "folders";
    m_context.areaMap->setSharedFolders(folders);
    qDebug() << "VEN" << "Even sent them!";
}

// --- Commands and pings -----------------------------------------------------------------

void PVentilator::CommandIssued(QString name, QVariant argument)
{
    PShell::UserCommand command;
    command.code = PShell::commandCode(name);
    // A single string becomes a list of one path; an argument of any other type leaves the list
    // empty and the command is refused below.
    if (argument.userType() == QMetaType::QString)
        command.paths.append(argument.toString());
    else if (argument.userType() == QMetaType::QStringList)
        command.paths = argument.toStringList();
    if (command.paths.isEmpty()) {
        qDebug() << "VEN" << "Invalid user command " << PShell::userCommandText(command);
        return;
    }
    SendUserCommand(command);
}

void PVentilator::SendUserCommand(PShell::UserCommand &command)
{
    Connection *connection = newestLive();
    // Nothing is stored for later: a command issued without a live connection is dropped.
    if (!connection) {
        qDebug() << "VEN" << "SendUserCommand::Disconnected" << PShell::userCommandText(command);
        return;
    }
    const PAreaPathPolicy &policy = m_context.areaMap->policy();
    // Rewrites the caller's command in place, so its paths are in the link's form after the call.
    for (QString &path : command.paths)
        path = policy.toWire(path);
    qDebug() << "VEN" << "Sending" << PShell::userCommandText(command);
    // Shares the counter with icon queries, so a command never carries the number of a pending
    // question.
    const qint64 seq = ++m_seq;
    writeFrame(connection, PShell::buildFrame(seq, PShell::UserCommandMessage, PShell::encodeUserCommand(command)));
}

void PVentilator::SendPong(QString connectionKey)
{
    for (auto &entry : m_connections) {
        Connection *connection = entry.second.get();
        if (connection->key == connectionKey && connection->state == QLocalSocket::ConnectedState
            && !connection->closing) {
            // Emptied before the write, so that the next ping finds an empty list and posts a new
            // call.
            const QVector<quint64> owed = std::exchange(connection->owedPongs, {});
            QByteArray frames;
            for (const quint64 seq : owed)
                frames += PShell::buildFrame(qint64(seq), PShell::Pong);
            // All pongs go out as one block and are measured together against the limit on unsent
            // bytes.
            writeFrame(connection, frames);
            return;
        }
    }
    qDebug() << "VEN" << "SendPong::Disconnected";
}
