/*
 * Keeps the Explorer link going by reacting to the accessor's two state signals: a connection is
 * followed by the root and shares, a disconnect by a timed new attempt. A failed attempt is also
 * reported as a disconnect, so the retries sustain themselves, but the first attempt needs a call
 * of connect_shell_extension().
 */
#include "pshelllinkkeeper.h"

#include "log/plog.h"

#include <QFileInfo>
#include <QTimer>

namespace PSync {

namespace {

plog::Logger *keeperLog()
{
    static plog::Logger *log = plog::logger("PSyncManager");
    return log;
}

}

PShellLinkKeeper::PShellLinkKeeper(PShellAPI::PShellAccessor *accessor, const Sources &sources, int port,
                                   int reconnectMs, QObject *parent)
    : QObject(parent)
    , m_accessor(accessor)
    , m_sources(sources)
    , m_port(port)
    , m_reconnectMs(reconnectMs)
{
    PShellAPI::registerShellLinkTypes();
    connect(accessor, &PShellAPI::PShellAccessor::connected_identifier, this, &PShellLinkKeeper::shell_connected);
    connect(accessor, &PShellAPI::PShellAccessor::disconnected_identifier, this,
            &PShellLinkKeeper::shell_disconnected);
}

void PShellLinkKeeper::shell_connected()
{
    const QString root = m_sources.localRoot ? m_sources.localRoot() : QString();
    if (!m_accessor || root.isEmpty() || !QFileInfo::exists(root))
        return;
    const PShellAPI::ShellShareList shares = m_sources.shares ? m_sources.shares() : PShellAPI::ShellShareList();
    // Queued calls to one object run in the order they were posted, so the roots reach the socket
    // before the shares. If the first call cannot be posted, the second is not tried.
    const bool posted = QMetaObject::invokeMethod(m_accessor, "setPaths", Qt::QueuedConnection,
                                                  Q_ARG(QStringList, QStringList{root}))
                        && QMetaObject::invokeMethod(m_accessor, "SharesUpdated", Qt::QueuedConnection,
                                                     Q_ARG(PShellAPI::ShellShareList, shares));
    if (!posted)
        keeperLog()->error("Could not hand the roots and shares to the shell accessor");
}

void PShellLinkKeeper::shell_disconnected()
{
    QTimer::singleShot(m_reconnectMs, this, &PShellLinkKeeper::connect_shell_extension);
}

void PShellLinkKeeper::connect_shell_extension()
{
    // The timer may fire after the accessor has been destroyed; the QPointer is null then and the
    // retries end.
    if (!m_accessor)
        return;
    if (!QMetaObject::invokeMethod(m_accessor, "startSocket", Qt::QueuedConnection, Q_ARG(int, m_port)))
        keeperLog()->error("Could not ask the shell accessor to connect");
}

}
