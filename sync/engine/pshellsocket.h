// The main program's end of the Explorer link: one connection to the shell extension, which
// listens on a local socket in the user's private link folder. The socket cuts the byte
// stream into frames (PShell::ShellFrameReader), turns the extension's path queries and
// context-menu commands into signals, answers each accepted query once, and writes the
// roots, shared-folder and ping frames its slots are asked for.
//
// Owned by the shell accessor (PShellAPI::PShellAccessor) and living on the shell link
// thread with it; one object per connection attempt: after the disconnect it is deleted and
// the next attempt is a new object with its ping counter at 0 and no pending queries.
//
// Before it counts as connected, the listener's user id is read from the kernel
// (SO_PEERCRED): a listener of another user is dropped with a log line, so that no other
// local account learns the sync root or the shares, or sends commands.
#pragma once

#include "pshellframereader.h"
#include "pshellidentifier.h"
#include "pshelllink.h"
#include "pshelllinkaddress.h"

#include <QElapsedTimer>
#include <QHash>
#include <QLocalSocket>
#include <QObject>
#include <QStringList>

#include <functional>
#include <map>

class PNSettings;
class QTimer;

namespace PShellAPI {

// The link's ping period: the extension takes a silent main program for gone.
constexpr int kPingIntervalMs = 1000;
// Changed items are redrawn this long after the first notice, so that a burst of notices
// for one item asks the shell once.
constexpr int kIconRefreshDelayMs = 10;

// What a link end works with; an empty field takes the program's own.
struct ShellLinkContext
{
    // The folder of the link's socket; empty: PShell::linkFolder().
    QString linkFolder;
    PShell::PeerCredentials credentials;
    int pingIntervalMs = kPingIntervalMs;
    int iconRefreshDelayMs = kIconRefreshDelayMs;
    // Bytes written and not yet taken by the extension before it counts as not reading.
    qint64 maxUnsentBytes = PShell::kMaxUnsentBytes;
    // Asks the file manager to redraw one item (the shell's item-updated notice). There is
    // no shell to take it on this platform; without one the notice is only traced.
    std::function<void(const QString &path)> refresh;
    // The language of the roots frame and the verbose-logging flag the link starts with.
    // Values: the link thread never reads a settings store (one can be replaced while it
    // runs); changes arrive as queued calls.
    QString language;
    bool verbose = false;
    // A store whose language and logging flag the accessor takes instead: read where the
    // accessor is made, followed afterwards through its queued signals.
    PNSettings *settings = nullptr;
};

// The refresh of a context without one: a trace line.
void traceItemUpdated(const QString &path);

// Distinct path queries one connection may have waiting for the watcher's answer. The
// extension asks for what the file manager shows, a few hundred items at most; a peer that
// asks for more than this without waiting gets the oldest answered "no state" (Invalid),
// which the extension takes as no overlay, so the memory per connection stays bounded.
constexpr int kMaxPendingQueries = 4096;

// A path query waiting for the path-state watcher's answer.
struct ShellPathQuery
{
    qint64 seq = 0;
    quint64 arrival = 0; // its place in the order of arrival
    QString path;
    QElapsedTimer clock; // started when the query arrived
};

class PShellSocket : public QObject
{
    Q_OBJECT
public:
    explicit PShellSocket(const ShellLinkContext &context = ShellLinkContext(), QObject *parent = nullptr);
    ~PShellSocket() override;

    // Starts connecting to the link of `port`; nothing when a connection exists or is being
    // made. A failed attempt ends in disconnectedFromShell(). `announce`: the attempt is the
    // first since the link's state changed and says so at the default level (the owner's
    // retries of every second are traced only).
    void connectToShell(int port, bool announce = true);
    // Asks the connection to close; its end is reported as usual.
    bool close();
    void sendSharedFolders(const SharedFolderList &folders);

    // Connected to a listener of this user.
    bool isConnected() const;
    int pendingQueries() const { return m_pending.size(); }
    qint64 pingCounter() const { return m_pingCounter; }
    // Pongs received on this connection (they carry nothing else).
    qint64 pongsReceived() const { return m_pongs; }
    QString address() const { return m_address; }

signals:
    void GotShareCommand(QStringList paths);
    void GotExcludeCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);
    void pathRequest(QString path);
    void disconnectedFromShell();
    void connectedToShell();

public slots:
    void pathRequestComplete(QString path, PShellAPI::Identifier identifier);
    void registerPaths(QStringList paths);
    void readyRead();
    void parseData();
    void socketStateChanged(QLocalSocket::LocalSocketState state);
    void shouldLogChanged(bool on);
    void languageChanged(QString language);
    void pingTimeout();

private:
    // Writes header and payload in one write; true when the whole frame was taken. A peer
    // that leaves more than the context's maxUnsentBytes unread is dropped instead.
    bool writeFrame(qint64 seq, qint64 messageType, const QByteArray &payload, qint64 *written);
    void sendAnswer(const ShellPathQuery &query, Identifier identifier);
    void handlePathQuery(const QByteArray &payload);
    void handleUserCommand(const QByteArray &payload);
    void dropInvalidStream();
    // Takes the connection when its listener runs as this user, else closes it.
    void checkListener();

    ShellLinkContext m_context;
    QStringList m_roots;
    QString m_address;
    QLocalSocket *m_socket = nullptr;
    QLocalSocket::LocalSocketState m_state = QLocalSocket::UnconnectedState;
    // The listener was found to run as this user: the connection counts from then on.
    bool m_checked = false;
    // Set when the listener turned out to be another user's, or the stream lost its
    // framing: nothing more is read or sent.
    bool m_refused = false;
    QHash<QString, ShellPathQuery> m_pending;
    // The pending paths by arrival, oldest first.
    std::map<quint64, QString> m_arrivals;
    quint64 m_nextArrival = 0;
    // A frame of an unknown type was logged on this connection; later ones are not.
    bool m_unknownLogged = false;
    QTimer *m_pingTimer = nullptr;
    qint64 m_pingCounter = 0;
    qint64 m_pongs = 0;
    PShell::ShellFrameReader m_reader;
};

}
