/*
 * Runs one subscription over a websocket: start() sets up the queue, the connection state and the
 * transport, the handshake triggers the subscribe message, and the server's reply confirms it and
 * resumes a paused queue. Events from EVENT and LIST messages pass through the queue, come back
 * through its popped signals and gather in m_batch until flushEvents sends them on. m_handedOver
 * counts what the receiver has not yet taken and decides when reading stops and goes on.
 * m_subscribed and m_starting guard against a second start and are both cleared when pause() or a
 * stop releases the transport.
 */
#include "websocketmanager.h"

#include "jsonreader.h"
#include "logoptions.h"
#include "pnotificationqueue.h"
#include "protocolmessages.h"
#include "statemanager.h"
#include "websocket.h"

#include <plog.h>

namespace PNote {

namespace {
const QString kEvent = QStringLiteral("EVENT");
const QString kList = QStringLiteral("LIST");
const QString kSubscribe = QStringLiteral("SUBSCRIBE");
const QString kError = QStringLiteral("error");
const QString kTooMany = QStringLiteral("TOMANY");
const QString kLastUuid = QStringLiteral("LAST_UUID");
const QString kPath = QStringLiteral("PATH");
const QString kParseFailure = QStringLiteral("Could not parse data as json. raw is in *data");

plog::Logger *wsmLog()
{
    static plog::Logger *log = plog::logger("PWSM");
    return log;
}
}

WebsocketManager::WebsocketManager(HostInfo host, Credentials credentials, int logOptions, QString userAgent,
                                   const Intervals &intervals)
    : m_credentials(std::move(credentials))
    , m_host(std::move(host))
    , m_logOptions(logOptions)
    , m_userAgent(std::move(userAgent))
    , m_intervals(intervals)
{
    // A queued connection stores copies of its arguments through the meta type system, so the
    // batch type has to be registered before events() can cross to another thread.
    qRegisterMetaType<PNote::EventBatch>("PNote::EventBatch");
    m_restartTimer.setSingleShot(true);
    connect(&m_restartTimer, &QTimer::timeout, this, &WebsocketManager::connectTransport);
}

WebsocketManager::~WebsocketManager()
{
    // The signals are cut first so that nothing close() emits reaches this object while it is
    // being destroyed. The plain delete does not depend on an event loop that still runs.
    if (m_transport) {
        disconnect(m_transport, nullptr, this, nullptr);
        m_transport->close();
        delete m_transport;
    }
    delete m_queue;
    delete m_connectionState;
}

void WebsocketManager::start()
{
    // A repeated start() on a live subscription changes nothing; it answers with the stored
    // subscription so that the caller still gets its started().
    if (m_subscribed) {
        if (traces(LogStates))
            wsmLog()->warn("Already started");
        flushEvents();
        emit started(m_subscription);
        return;
    }
    // The flag stays set from start() until the subscription is confirmed, and
    // websocket_disconnected sets it again, so a start() during a reconnection or a delayed
    // restart is ignored too.
    if (m_starting) {
        if (traces(LogStates))
            wsmLog()->warn("Already starting");
        return;
    }
    m_starting = true;
    // pause() keeps the queue, so a later start() goes on from its last UUID, while stopWorker()
    // discards it and a new one is built here. The connection state outlives both and is created
    // once, which keeps its signals from being connected twice and lets the transport's slots use
    // it without a null check.
    if (!m_queue) {
        m_queue = new PNotificationQueue;
        connect(m_queue, &PNotificationQueue::popped, this,
                [this](const PNotification &notification) { collectEvent(notification, false); });
        connect(m_queue, &PNotificationQueue::poppedMeta, this,
                [this](const PNotification &notification) { collectEvent(notification, true); });
        if (!m_connectionState) {
            m_connectionState = new StateManager(m_logOptions, m_intervals);
            connect(m_connectionState, &StateManager::retry, this, &WebsocketManager::statemananger_retry);
            connect(m_connectionState, &StateManager::ping, this, &WebsocketManager::statemanager_ping);
            connect(m_connectionState, &StateManager::force_dc, this, &WebsocketManager::statemanager_dc);
        }
    }
    // No earlier transport is overwritten here: both flags were false, and pause() and
    // stopWorker() clear them right after releasing the old one.
    m_transport = new websocket(m_host, m_credentials, m_intervals);
    m_transport->setLogOptions(m_logOptions);
    connect(m_transport, &websocket::newCredentialsRequired, this, &WebsocketManager::authenticationRequiredPriv);
    connect(m_transport, &websocket::onConnected, this, &WebsocketManager::websocket_connected);
    connect(m_transport, &websocket::onMessage, this, &WebsocketManager::websocket_message);
    connect(m_transport, &websocket::onClose, this, &WebsocketManager::websocket_disconnected);
    connect(m_transport, &websocket::onData, this, &WebsocketManager::websocket_data);
    connect(m_transport, &websocket::onError, this, &WebsocketManager::websocket_error);
    connect(m_transport, &websocket::onPong, this, &WebsocketManager::websocket_pong);
    connect(m_transport, &websocket::ws_error_panic, this, &WebsocketManager::websocket_panic);
    // The first refusal waits delayFloorMs, the second reconnectionDelay(1, -1), the third
    // reconnectionDelay(2, -1). The transport already exists during the wait, and the timer then
    // calls connectTransport.
    if (m_refusals > 0) {
        const int delay = m_refusals == 1 ? m_intervals.delayFloorMs
                                          : m_connectionState->reconnectionDelay(m_refusals - 1, -1);
        wsmLog()->info("Starting in %1 ms after %2 refused token(s)", delay, m_refusals);
        m_restartTimer.start(delay);
        return;
    }
    if (traces(LogStates))
        wsmLog()->trace("Starting");
    connectTransport();
}

void WebsocketManager::connectTransport()
{
    if (!m_transport)
        return;
    m_connectionState->attemptStarted();
    m_transport->startConnect();
}

void WebsocketManager::releaseTransport()
{
    // A restart still pending belongs to the transport being released. Left running, it could
    // start the next transport a second time.
    m_restartTimer.stop();
    if (!m_transport)
        return;
    // Disconnecting before close() keeps websocket_disconnected from running, which would set
    // m_starting again. deleteLater is needed because a refused token leads here from inside the
    // transport's own onMessage signal.
    disconnect(m_transport, nullptr, this, nullptr);
    m_transport->close();
    m_transport->deleteLater();
    m_transport = nullptr;
}

void WebsocketManager::pause()
{
    if (traces(LogStates))
        wsmLog()->trace("Pause");
    releaseTransport();
    m_subscribed = false;
    m_starting = false;
    if (m_connectionState)
        m_connectionState->reset();
    // The last batch leaves under the current round, and resetHandOver then begins a new one. In
    // the opposite order this batch would count against the next subscription.
    flushEvents();
    resetHandOver();
    emit paused();
}

void WebsocketManager::stop()
{
    // Only a stop asked for from outside forgets the refusals. The refused token path calls
    // stopWorker() directly, so its count survives for the next start().
    m_refusals = 0;
    stopWorker();
}

void WebsocketManager::stopWorker()
{
    if (traces(LogStates))
        wsmLog()->trace("Stopping");
    releaseTransport();
    m_subscribed = false;
    m_starting = false;
    // Whatever still waits in the queue is dropped with it. deleteLater lets a stop that was
    // called from one of the queue's own signals return before the queue goes.
    if (m_queue) {
        disconnect(m_queue, nullptr, this, nullptr);
        m_queue->deleteLater();
        m_queue = nullptr;
    }
    if (m_connectionState)
        m_connectionState->reset();
    if (traces(LogStates))
        wsmLog()->trace("Stopped");
    flushEvents();
    resetHandOver();
    emit stoppped();
}

void WebsocketManager::updateCredentials(PNote::Credentials credentials)
{
    // Stored in either case, since the next start() builds its transport from this copy. The
    // current transport gets them only if it has asked.
    m_credentials = credentials;
    if (m_transport && m_transport->credentialsRequested())
        m_transport->updateCredentials(credentials);
    else if (traces(LogCredentials))
        wsmLog()->trace("Credentials update not required");
}

void WebsocketManager::setLogOptions(int options)
{
    m_logOptions = options;
    if (m_transport)
        m_transport->setLogOptions(options);
    if (m_connectionState)
        m_connectionState->setLogOptions(options);
}

void WebsocketManager::authenticationRequiredPriv(Credentials credentials)
{
    flushEvents();
    emit authenticationRequired(credentials);
}

void WebsocketManager::websocket_connected()
{
    if (traces(LogStates))
        wsmLog()->trace("Subscribing");
    // connected() reports the handshake alone; started() follows when the reply to this message
    // reaches subscriptionConfirmed.
    m_transport->sendTextMessage(subscribeMessage(QStringLiteral("ALL"), m_userAgent));
    flushEvents();
    emit connected();
}

void WebsocketManager::websocket_disconnected()
{
    if (!m_transport)
        return;
    if (traces(LogConnection))
        wsmLog()->trace("disconnected %1", m_transport->errorString());
    // The transport is kept, and the retry signal of the connection state starts it again. Until
    // the new subscription is confirmed the worker counts as starting.
    m_subscribed = false;
    m_starting = true;
    m_connectionState->setConnected(false, m_transport->errorCode());
    flushEvents();
    // The next connection must read its subscription reply even while the caller is behind;
    // the count stays, so the first batch it adds holds the reading again.
    if (m_readingHeld)
        setReadingHeld(false);
    emit disconnected();
}

void WebsocketManager::websocket_data(QByteArray data)
{
    wsmLog()->trace("Data %1", data.size());
}

void WebsocketManager::websocket_error()
{
    const QString text = m_transport ? m_transport->errorString() : QString();
    wsmLog()->trace("Error %1", text);
    flushEvents();
    emit error(Error(UnspecifiedWebsocketError, text, QVariant()));
}

void WebsocketManager::websocket_pong()
{
    m_connectionState->receivedPong();
}

void WebsocketManager::websocket_panic()
{
}

void WebsocketManager::statemananger_retry()
{
    if (!m_transport)
        return;
    m_connectionState->attemptStarted();
    m_transport->startConnect();
}

void WebsocketManager::statemanager_ping()
{
    if (m_transport)
        m_transport->sendPing();
}

void WebsocketManager::statemanager_dc()
{
    if (m_transport)
        m_transport->forcedisconnect();
}

void WebsocketManager::dropConnection(quint16 closeCode, const QString &reason)
{
    // A server that sends what cannot be used is treated as a lost connection: the caller
    // hears disconnected() and the worker reconnects after its delay.
    if (m_transport)
        m_transport->abortConnection(closeCode, reason);
}

void WebsocketManager::subscriptionConfirmed(const PeltoCommon::PUuid &last, const QString &path)
{
    m_subscribed = true;
    m_starting = false;
    m_refusals = 0;
    m_subscription = Subscription(last, path);
    if (traces(LogStates))
        wsmLog()->trace("Subscribed OK %1", m_subscription.toString());
    flushEvents();
    emit started(m_subscription);
    // If the server's last UUID is already processed, nothing was missed during the pause.
    // Otherwise the gap is either too old, which is reported as possible loss and empties the
    // queue, or it is requested as the range from the queue's last UUID to the server's.
    if (m_queue && m_queue->isPaused()) {
        if (!m_queue->isProcessed(last)) {
            if (m_queue->pausedTooLong()) {
                flushEvents();
                emit possibleStreamLoss(m_subscription);
                m_queue->clear();
            } else if (m_transport) {
                const QString range = getRangeMessage(m_queue->lastUuid(), last);
                wsmLog()->trace("Sending message %1", range);
                m_transport->sendTextMessage(range);
            }
        }
        if (m_queue->isPaused())
            m_queue->resume();
    }
    m_connectionState->setConnected(true, -1);
}

void WebsocketManager::handleEvent(PNotification notification, const QString &text)
{
    // An unusable event is reported with the raw text, but the connection stays up, unlike for
    // text that is not JSON at all. Without a queue a valid event is dropped.
    if (!notification.isValid()) {
        flushEvents();
        emit error(Error(InvalidMessageError, kParseFailure, text));
        return;
    }
    if (m_queue)
        m_queue->enqueue(notification);
}

void WebsocketManager::collectEvent(const PNotification &notification, bool meta)
{
    if (meta)
        emit metaEvent(notification);
    else
        emit pathEvent(notification);
    // flushEvents swaps the storage away with the batch, so the space is reserved anew for the
    // first event of the next one.
    if (m_batch.isEmpty())
        m_batch.reserve(kMaxBatchEvents);
    m_batch.append(DeliveredEvent{notification, meta});
    // When 600 events are popped in one go, two batches of 256 leave from here at once and the
    // posted flush below sends the remaining 88.
    if (m_batch.size() >= kMaxBatchEvents) {
        flushEvents();
        return;
    }
    // One flush is posted at a time. If a full batch has left in the meantime, the posted call
    // sends whatever has gathered since, or finds nothing and returns.
    if (!m_flushPosted) {
        m_flushPosted = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_flushPosted = false;
                flushEvents();
            },
            Qt::QueuedConnection);
    }
}

void WebsocketManager::flushEvents()
{
    if (m_batch.isEmpty())
        return;
    // m_batch is emptied and the count raised before the signal goes out. A receiver called
    // directly may then cause another flush without sending these events twice, and its
    // eventsTaken() is subtracted from a count that already includes them.
    EventBatch batch;
    batch.swap(m_batch);
    m_handedOver += batch.size();
    // With full batches and none taken, the sixteenth brings the count to 16 * 256 = 4096 and
    // stops the reading. Events already in the worker are still sent on while it is held.
    if (!m_readingHeld && m_handedOver >= kMaxHandedOverEvents)
        setReadingHeld(true);
    emit events(batch, m_handOverRound);
}

void WebsocketManager::eventsTaken(quint32 round, int count)
{
    // A late report for a batch sent before a stop or pause must not lower the count of the
    // current round.
    if (round != m_handOverRound)
        return;
    // Reading goes on at 2048, not just below 4096, so it does not switch with every batch: held
    // at 4096, it takes eight reported batches of 256 to resume.
    m_handedOver = qMax(0, m_handedOver - count);
    if (m_readingHeld && m_handedOver <= kResumeReadingEvents)
        setReadingHeld(false);
}

void WebsocketManager::setReadingHeld(bool held)
{
    if (traces(LogConnection))
        wsmLog()->trace(held ? "Caller behind by %1 events: reading held" : "Caller at %1 events: reading on",
                        m_handedOver);
    // The connection state, which is also given the pongs, learns of the hold along with the
    // transport.
    m_readingHeld = held;
    if (m_transport)
        m_transport->holdReading(held);
    if (m_connectionState)
        m_connectionState->setReadingHeld(held);
}

void WebsocketManager::resetHandOver()
{
    // Rounds are compared for equality alone, so the unsigned counter may wrap around.
    ++m_handOverRound;
    m_handedOver = 0;
    // The transport has been released by now, so this clears the flag and tells the connection
    // state. The next transport thus starts with reading on.
    if (m_readingHeld)
        setReadingHeld(false);
}

void WebsocketManager::websocket_message(QString text)
{
    if (traces(LogMessages))
        wsmLog()->trace("Message %1", text);
    // Most messages are one EVENT of plain values: read without maps. An object under the
    // exact key "EVENT" makes the message an EVENT for parseJson's map as well, and its
    // record is the same.
    JsonMembers members;
    if (members.read(text) && members.root().hasObject(kEvent)) {
        handleEvent(notificationFromJson(members.root().object(kEvent), &m_texts), text);
        return;
    }

    bool ok = false;
    const QVariant parsed = parseJson(text, ok);
    if (!ok) {
        flushEvents();
        emit error(Error(InvalidMessageError, kParseFailure, text));
        dropConnection(CloseInvalidPayload, QStringLiteral("Server message that is not JSON (or nested too deeply)"));
        return;
    }
    const QVariantMap message = parsed.toMap();

    if (containsKeyIgnoringCase(kEvent, message)) {
        handleEvent(PNotification(message.value(kEvent).toMap()), text);
        return;
    }

    if (containsKeyIgnoringCase(kList, message)) {
        const QVariantMap list = message.value(kList).toMap();
        // A LIST value that is not an object also ends up here as an empty map. The message is
        // reported and the connection kept.
        if (list.isEmpty()) {
            flushEvents();
            emit error(Error(InvalidMessageError, QStringLiteral("Invalid format"), text));
            return;
        }
        // With TOMANY true no events are read from the message; the caller learns that some may be
        // missing, and a paused queue still resumes below.
        if (containsKeyIgnoringCase(kTooMany, list)) {
            if (list.value(kTooMany).toBool()) {
                flushEvents();
                emit possibleStreamLoss(m_subscription);
            }
        } else {
            const QList<PNotification> notifications = notificationsFromList(list, &m_texts);
            const PeltoCommon::PUuid last(list.value(kLastUuid).toString());
            if (m_queue) {
                for (PNotification notification : notifications)
                    m_queue->enqueue(notification);
                // Once the list is queued, the queue's last UUID should be the one the server
                // named. A difference is logged and has no other effect.
                if (m_queue->lastUuid() != last)
                    wsmLog()->trace("Mismatch id %1 != %2", m_queue->lastUuid().toString(), last.toString());
            }
        }
        // Resuming comes after the list has been queued, so a queue that is still paused has the
        // listed events before it goes on.
        if (m_queue && m_queue->isPaused())
            m_queue->resume();
        return;
    }

    if (containsKeyIgnoringCase(kSubscribe, message)) {
        const QVariantMap reply = message.value(kSubscribe).toMap();
        subscriptionConfirmed(PeltoCommon::PUuid(reply.value(kLastUuid).toString()), reply.value(kPath).toString());
        return;
    }

    if (containsKeyIgnoringCase(kError, message)) {
        const QString reason = message.value(kError).toString();
        // Either text anywhere in the reason counts as a refused token. The worker stops instead
        // of reconnecting, and the credentials are cleared so that the next start() does not pass
        // the same token on; stoppped() goes out before the error.
        if (reason.contains(QLatin1String("401")) || reason.contains(QLatin1String("Unauthorized"))) {
            ++m_refusals;
            stopWorker();
            m_credentials.clear();
            flushEvents();
            emit error(Error(AuthenticationError));
            return;
        }
        dropConnection(CloseNormal, QStringLiteral("The server reported an error: %1").arg(reason));
        flushEvents();
        emit error(Error(InvalidMessageError, QStringLiteral("Invalid error message format"), text));
        return;
    }

    // Reached by JSON with none of the four known keys, and by a value that is not an object,
    // because toMap() turns that into an empty map.
    wsmLog()->error("No matching parser");
    flushEvents();
    emit error(Error(InvalidMessageError, QStringLiteral("Invalid format. No matching parser"), text));
    dropConnection(ClosePolicyViolation, QStringLiteral("Server message of no known kind"));
}

}
