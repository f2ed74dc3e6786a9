// The sync controller's share-and-link components, made by its initialisation on the sync
// thread: the shared-folder manager and the sync event queue (children, on the sync thread),
// and the shell accessor on a shell link thread of its own at idle priority, reached only by
// queued calls, with the link keeper that opens the link when syncing starts and again after
// every disconnect. Every change of the share set reaches the accessor; on each connection
// the keeper sends the sync root and the shares. The destructor ends the shell link thread.
#pragma once

#include "pshellaccessor.h"
#include "sharedfolder.h"

#include <QObject>
#include <QThread>

namespace PSync {

class PShellLinkKeeper;
class PSyncEventQueue;
class SharedFolderManager;

// The link's form of a share set, ordered by local path.
PShellAPI::ShellShareList shellShares(const SharedFolderSet &shares);

class PSyncEngineParts : public QObject
{
    Q_OBJECT
public:
    // Bounded wait for the shell link thread at the end.
    static constexpr int kShellThreadStopMs = 5000;

    PSyncEngineParts(const QString &userName, int linkPort,
                     const PShellAPI::ShellLinkContext &link = PShellAPI::ShellLinkContext(), QObject *parent = nullptr);
    ~PSyncEngineParts() override;

    SharedFolderManager *shares() const { return m_shares; }
    PSyncEventQueue *queue() const { return m_queue; }
    PShellAPI::PShellAccessor *accessor() const { return m_accessor; }
    PShellLinkKeeper *keeper() const { return m_keeper; }

    // Asks the accessor to connect; the keeper retries after every disconnect.
    void startShellLink();

private:
    SharedFolderManager *m_shares;
    PSyncEventQueue *m_queue;
    PShellAPI::PShellAccessor *m_accessor;
    PShellLinkKeeper *m_keeper;
    QThread m_shellThread;
};

}
