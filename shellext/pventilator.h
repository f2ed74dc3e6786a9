// The shell extension's link worker: one per process, on a thread of its own. It listens on
// the Explorer link, accepts the main program's connections (same user only), drains the
// overlay questions that the asking threads put into their queues and answers each one
// exactly once: from its short-lived cache, by joining a query already out for the same
// path, with no overlay while no main program is connected, or by an `IconQuery` frame to the
// main program. A question left unanswered longer than the query time-out is answered with
// no overlay (a path whose last real answer was Working keeps the Working overlay); its late
// answer asks the shell to redraw the item. The worker also hands roots, language and
// shared folders to the connection state and the area map, relays context-menu commands
// and answers pings.
//
//   asking thread --PQueue--> drain --> cache hit / joined / unconnected --> answer
//                                         \--> IconQuery frame --> answer frame --> answer
//                                                             \--> time-out --> answer
//                                                                  late answer --> refresh
//
// The first question in an empty queue wakes the worker, which drains the queues at once;
// the 1 ms tick (the time-out check every 50th tick) runs while queries are out on the link
// and stops when none is, so an idle worker does not wake a thousand times a second.
//
// Threads: everything here runs on the worker's thread: the listener, the connections, the
// tick timer and the cache are made by the queued init, after the move to that thread. The
// connection state and the area map are called directly and rely on their own locks; the
// worker never holds two locks at once. The worker of instance() is never destroyed; a
// destroyed worker answers every question still waiting with no overlay and deletes the
// queues it owns.
#pragma once

#include "overlayrequest.h"
#include "pshellframereader.h"
#include "pshelllink.h"
#include "pshelllinkaddress.h"
#include "pshellnotify.h"
#include "sharedfolder.h"
#include "shellintervals.h"

#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVariant>
#include <QVector>

#include <map>
#include <memory>
#include <unordered_map>

class PAreaMap;
class PConnectionState;
class PShellClock;
class PVentilatorCache;
class QLocalServer;
class QLockFile;
class QTimer;

// What a worker works with; an empty field takes the process's own.
struct PVentilatorContext
{
    PConnectionState *state = nullptr;
    PAreaMap *areaMap = nullptr;
    PShellClock *clock = nullptr;
    PVentilatorIntervals intervals;
    // The folder of the link's socket; empty: PShell::linkFolder().
    QString linkFolder;
    PShell::PeerCredentials credentials;
    PShellNotify::Sink refresh;
    // A connection that leaves more than this written and unread, or sends more pings in
    // one read than this before its pongs went out, does not read what it is sent: it is
    // dropped (the main program connects again) instead of growing this process's memory.
    qint64 maxUnsentBytes = PShell::kMaxUnsentBytes;
    int maxOwedPongs = 1024;
};

class PVentilator : public QObject
{
    Q_OBJECT
public:
    explicit PVentilator(const PVentilatorContext &context = PVentilatorContext(), QObject *parent = nullptr);
    ~PVentilator() override;

    // The process's worker, made and moved to its thread on the first call.
    static PVentilator *instance();
    // Queues init (the first one listens) and the queue's registration on the process's
    // worker; `name` serves the log. The worker owns the queue from then on.
    static void registerQueue(PQueue<PTcpRequest *> *queue, const QString &name);
    // The same on this worker.
    void postRegistration(PQueue<PTcpRequest *> *queue, const QString &name);

    // On the worker's thread only:
    PVentilatorCache *cache() const { return m_cache; }
    bool isListening() const;
    QString address() const { return m_address; }
    // Whether any connection is in the connected state.
    bool isConnected() const;
    int connectionCount() const { return int(m_connections.size()); }
    int pendingCount() const { return m_pendingByPath.size(); }
    int timedOutCount() const { return m_timedOut.size(); }

signals:
    void updated_root_paths(QStringList paths);
    void client_connected();
    void client_disconnected();
    void languageChanged(QString language);

public slots:
    void init(int port);
    void SendIconQuery(PTcpRequest *request);
    void _addQueue(PQueue<PTcpRequest *> *queue);
    void removeQueue(PQueue<PTcpRequest *> *queue);
    void CommandIssued(QString name, QVariant argument);
    void SendUserCommand(PShell::UserCommand &command);
    void tick();
    void newConnection();
    void readyRead();
    void socketStateChanged(QLocalSocket::LocalSocketState state);
    void process_response(PShell::Response &response);
    void process_remaining_requests();
    void timeout_check();
    // Answers the pings read on the connection, in their order.
    void SendPong(QString connection);

private:
    struct PendingQuery
    {
        QString path;
        qint64 seq = 0;
        qint64 sentMs = -1;   // the clock when its frame went out; -1 before
        quint64 via = 0;      // the connection it went out on
        QList<PTcpRequest *> waiting;
    };
    struct Connection
    {
        quint64 number = 0; // never reused; the newest live connection gets the frames
        QString key;        // "Connection %1"
        QLocalSocket *socket = nullptr;
        QLocalSocket::LocalSocketState state = QLocalSocket::UnconnectedState;
        PShell::ShellFrameReader reader;
        bool closing = false;
        // Pings read and not answered yet; one queued call answers them all.
        QVector<quint64> owedPongs;
        // A frame of an unknown type was logged; later ones are not.
        bool unknownLogged = false;
    };
    struct TimedOut
    {
        QString path;
        qint64 atMs = 0;
    };

    // Takes every queued request: on each tick, and when a question arrives in an empty queue.
    void drainQueues();
    bool listenAt(const QString &address);
    Connection *connectionOf(QObject *socket);
    Connection *newestLive();
    void writeFrame(Connection *connection, const QByteArray &frame);
    void dropConnection(Connection *connection);
    void dispatch(Connection *connection, const PShell::ShellFrame &frame);
    void handleRootPaths(const QByteArray &payload);
    void handleSharedFolders(const QByteArray &payload);
    void completeQuery(PendingQuery *query, qint64 state, bool timedOut);
    // Answers the pending queries (all, or those sent on one connection) with no overlay.
    void resolvePending(bool all, quint64 via);
    void refresh(const QString &path);

    PVentilatorContext m_context;
    bool m_initialised = false;
    qint64 m_seq = 13;
    QLocalServer *m_server = nullptr;
    std::unique_ptr<QLockFile> m_lock;
    QString m_address;
    QTimer *m_tickTimer = nullptr;
    int m_headerSize = 0;
    qint64 m_ticks = 0;
    quint64 m_nextConnection = 0;
    std::map<quint64, std::unique_ptr<Connection>> m_connections;
    QList<PQueue<PTcpRequest *> *> m_queues;
    QHash<QString, PendingQuery *> m_pendingByPath;
    std::unordered_map<qint64, std::unique_ptr<PendingQuery>> m_pendingBySeq;
    QHash<qint64, TimedOut> m_timedOut;
    PVentilatorCache *m_cache = nullptr;
    QSet<QString> m_workingPaths;
};
