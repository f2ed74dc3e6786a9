/*
 * Builds the share manager, event queue, shell accessor and link keeper, and carries share changes
 * from the sync thread to the link thread. A change arrives as a SharedFolderSet, is turned into a
 * sorted list here, and goes to the accessor by queued call. The constructor moves the accessor to
 * its thread before the queue and keeper get it. The destructor undoes this in the opposite order:
 * accessor first, then its thread.
 */
#include "psyncengineparts.h"

#include "pshelllinkkeeper.h"
#include "psynceventqueue.h"
#include "sharedfoldermanager.h"

#include "log/plog.h"

#include <algorithm>

namespace PSync {

PShellAPI::ShellShareList shellShares(const SharedFolderSet &shares)
{
    PShellAPI::ShellShareList list;
    list.reserve(shares.size());
    for (const SharedFolder &share : shares)
        list.append(PShellAPI::ShellShare{share.localPath, share.owner, share.members()});
    // Sorting makes the result independent of the order the set is walked in: shares at /b and /a
    // give /a, /b.
    std::sort(list.begin(), list.end(),
              [](const PShellAPI::ShellShare &a, const PShellAPI::ShellShare &b) { return a.localPath < b.localPath; });
    return list;
}

PSyncEngineParts::PSyncEngineParts(const QString &userName, int linkPort, const PShellAPI::ShellLinkContext &link,
                                   QObject *parent)
    : QObject(parent)
    , m_shares(new SharedFolderManager(this))
    , m_queue(new PSyncEventQueue(0, this))
    , m_accessor(new PShellAPI::PShellAccessor(userName, link))
{
    PShellAPI::registerShellLinkTypes();
    m_shellThread.setObjectName(QStringLiteral("shell link"));
    m_shellThread.start(QThread::IdlePriority);
    // Qt moves only objects without a parent, so the accessor was made without one and the
    // destructor has to delete it.
    m_accessor->moveToThread(&m_shellThread);
    m_queue->setShellAccessor(m_accessor);

    SharedFolderManager *shares = m_shares;
    PShellLinkKeeper::Sources sources;
    sources.localRoot = [] { return SharedFolderManager::syncRootPath(); };
    sources.shares = [shares] { return shellShares(shares->shares()); };
    m_keeper = new PShellLinkKeeper(m_accessor, sources, linkPort, kShellReconnectMs, this);

    PShellAPI::PShellAccessor *accessor = m_accessor;
    connect(m_shares, &SharedFolderManager::SharesUpdated, this, [accessor](const SharedFolderSet &set) {
        if (!QMetaObject::invokeMethod(accessor, "SharesUpdated", Qt::QueuedConnection,
                                       Q_ARG(PShellAPI::ShellShareList, shellShares(set))))
            plog::logger("PSyncManager")->error("Could not hand the shares to the shell accessor");
    });
}

PSyncEngineParts::~PSyncEngineParts()
{
    // The accessor and its socket go on their own thread, then the thread ends.
    PShellAPI::PShellAccessor *accessor = m_accessor;
    // The blocking call needs the link thread's event loop, so it must come before quit().
    QMetaObject::invokeMethod(accessor, [accessor] { delete accessor; }, Qt::BlockingQueuedConnection);
    m_shellThread.quit();
    if (!m_shellThread.wait(kShellThreadStopMs))
        plog::logger("PSyncManager")->error("The shell link thread did not end");
}

void PSyncEngineParts::startShellLink()
{
    m_keeper->connect_shell_extension();
}

}
