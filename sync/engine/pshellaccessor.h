// The main program's facade of the Explorer link. The sync controller creates it with the
// account's user name, moves it to the shell link thread and reaches it only by queued calls
// of its slots by name; it answers by signals.
//
// While a connection exists the accessor owns its PShellSocket: it forwards each path query
// to the path-state watcher (queryPath, queued to the sync thread) and the watcher's answer
// back to the socket, relays the context-menu commands, sends the roots and the shared
// folders when asked, and turns notices of changed items into icon refreshes, one per item
// and burst. A reported disconnect deletes the socket; the next startSocket makes a new one.
//
//   extension --query--> socket --pathRequest--> accessor --queryPath--> watcher (sync thread)
//   extension <--answer-- socket <--pathRequestComplete-- accessor <--pathRequestCompleted--
#pragma once

#include "pshellidentifier.h"
#include "pshellsocket.h"

#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QStringList>
#include <QVector>

namespace PShellAPI {

// What the link says of one shared folder: its local path ("/" separators), its owner and
// its members in their stored order.
struct ShellShare
{
    QString localPath;
    QString owner;
    QStringList members;
};
using ShellShareList = QVector<ShellShare>;

// The link's entries for a set of shares: owned when the owner is `userName` exactly.
SharedFolderList shellSharedFolders(const ShellShareList &shares, const QString &userName);

class PShellAccessor : public QObject
{
    Q_OBJECT
public:
    explicit PShellAccessor(const QString &userName, const ShellLinkContext &context = ShellLinkContext(),
                            QObject *parent = nullptr);
    ~PShellAccessor() override;

    // On the shell link thread only:
    PShellSocket *socket() const { return m_socket; }
    QStringList paths() const { return m_paths; }
    QString userName() const { return m_userName; }

signals:
    void GotShareCommand(QStringList paths);
    void GotExcludeCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);
    void queryPath(QString path);
    void disconnected_identifier();
    void connected_identifier();

public slots:
    void UsernameChanged(QString userName);
    // Kept for the next connections and passed to the current one.
    void languageChanged(QString language);
    void shouldLogChanged(bool on);
    void SharesUpdated(PShellAPI::ShellShareList shares);
    void pathChanged(QString path);
    void startSocket(int port);
    void stopSocket();
    void init();
    void setPaths(QStringList paths);
    void pathRequestCompleted(QString path, PShellAPI::Identifier identifier);
    void disconnectedFromShell();
    void connectedToShell();
    void path_request(QString path);
    void update_paths_delayed();
    void path_changed_delayed_update();

private:
    ShellLinkContext m_context;
    QString m_userName;
    QStringList m_paths;
    PShellSocket *m_socket = nullptr;
    // The attempts since the last change of the link's state (a connection made, the link
    // stopped) said so once; the retries after it are traced only.
    bool m_attemptAnnounced = false;
    // Items waiting for their icon refresh, in the order of their first notice.
    QStringList m_changed;
    QSet<QString> m_changedSet;
};

// Registers the accessor's queued types under the names its slots are called with.
void registerShellLinkTypes();

}

Q_DECLARE_METATYPE(PShellAPI::ShellShare)
Q_DECLARE_METATYPE(PShellAPI::ShellShareList)
Q_DECLARE_METATYPE(PShellAPI::PShellAccessor *)
