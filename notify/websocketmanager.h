// The notification library's worker: lives on the library's own thread, owns the
// transport, the notification queue and the connection state, subscribes after every
// handshake and turns each server message into deliveries or reports.
//
// Events cross to the caller's thread in batches (signal `events`): one queued call per
// batch instead of one per event. A batch goes out when it is full, when the worker's
// thread has handled what it read (a queued flush posted with the first event), and
// before any other signal of the worker, so that events and reports keep their order.
// The receiver reports each batch taken (eventsTaken); while more than
// kMaxHandedOverEvents are out and not yet taken, the worker reads nothing from the socket
// (the server is held back by TCP), and it reads on once the caller has caught up.
#pragma once

#include "credentials.h"
#include "error.h"
#include "hostinfo.h"
#include "intervals.h"
#include "pnotification.h"
#include "subscription.h"
#include "textpool.h"

#include <QMetaType>
#include <QObject>
#include <QTimer>
#include <QVector>

namespace PNote {

// One event that the queue passed on, as path event or meta event.
struct DeliveredEvent
{
    PNotification notification;
    bool meta = false;
};
using EventBatch = QVector<DeliveredEvent>;

// The most events in one batch: large enough that the cost of the hand-over vanishes per
// event, small enough that the caller's thread starts on them while the worker reads on.
constexpr int kMaxBatchEvents = 256;
// Events handed to the caller's thread and not yet taken there, at most (give or take one
// message), and the number below which reading goes on: enough to keep the caller busy
// while the worker reads on.
constexpr int kMaxHandedOverEvents = 16 * kMaxBatchEvents;
constexpr int kResumeReadingEvents = 8 * kMaxBatchEvents;

class websocket;
class PNotificationQueue;
class StateManager;

class WebsocketManager : public QObject
{
    Q_OBJECT
public:
    WebsocketManager(HostInfo host, Credentials credentials, int logOptions, QString userAgent,
                     const Intervals &intervals = Intervals());
    ~WebsocketManager() override;

    websocket *transport() const { return m_transport; }
    PNotificationQueue *queue() const { return m_queue; }
    StateManager *connectionState() const { return m_connectionState; }
    bool isSubscribed() const { return m_subscribed; }
    bool isStarting() const { return m_starting; }
    // Events handed over in batches and not yet reported taken, and whether reading waits
    // for them.
    int handedOverEvents() const { return m_handedOver; }
    bool isReadingHeld() const { return m_readingHeld; }

public slots:
    void stop();
    void start();
    void pause();
    void updateCredentials(PNote::Credentials credentials);
    void setLogOptions(int options);
    void authenticationRequiredPriv(Credentials credentials);
    void websocket_connected();
    void websocket_disconnected();
    void websocket_message(QString text);
    void websocket_data(QByteArray data);
    void websocket_error();
    void websocket_pong();
    void websocket_panic();
    void statemananger_retry();
    void statemanager_ping();
    void statemanager_dc();
    // The receiver of `events` has taken `count` events of a batch sent in `round`.
    void eventsTaken(quint32 round, int count);

signals:
    void started(Subscription subscription);
    void connected();
    void disconnected();
    void stoppped();
    void paused();
    void error(PNote::Error error);
    void authenticationRequired(Credentials credentials);
    void pathEvent(PNotification notification);
    void metaEvent(PNotification notification);
    void possibleStreamLoss(Subscription subscription);
    // The events of pathEvent and metaEvent, gathered for the hand-over to another thread.
    // `round` goes back with eventsTaken; a stop or pause begins a new one.
    void events(PNote::EventBatch batch, quint32 round);

private:
    bool traces(int bit) const { return (m_logOptions & bit) != 0; }
    void subscriptionConfirmed(const PeltoCommon::PUuid &last, const QString &path);
    void releaseTransport();
    void dropConnection(quint16 closeCode, const QString &reason);
    void stopWorker();
    void connectTransport();
    void handleEvent(PNotification notification, const QString &text);
    void collectEvent(const PNotification &notification, bool meta);
    // Sends the gathered events on; called before every other signal of the worker.
    void flushEvents();
    void setReadingHeld(bool held);
    // Forgets the batches still out: their receiver is cut off or gone.
    void resetHandOver();

    bool m_subscribed = false;
    bool m_starting = false;
    Subscription m_subscription;
    Credentials m_credentials;
    HostInfo m_host;
    websocket *m_transport = nullptr;
    PNotificationQueue *m_queue = nullptr;
    StateManager *m_connectionState = nullptr;
    int m_logOptions = 0;
    QString m_userAgent;
    Intervals m_intervals;
    // Refused tokens since the last confirmed subscription: the restart after each waits
    // the growing reconnection delay, so a token refused again and again costs a
    // connection every few seconds, not hundreds a second.
    int m_refusals = 0;
    // A child, so that it moves to the worker's thread with the worker.
    QTimer m_restartTimer{this};
    EventBatch m_batch;
    bool m_flushPosted = false;
    int m_handedOver = 0;
    quint32 m_handOverRound = 0;
    bool m_readingHeld = false;
    // The connection's recurring texts, shared by its records.
    TextPool m_texts;
};

}

Q_DECLARE_METATYPE(PNote::EventBatch)
