// The sync controller's share of the Explorer link: it opens the link when asked, connects
// again a second after every disconnect (so an extension that is missing or restarted is
// found within a second), and on every connection hands the extension the sync root and
// the current shares. It lives on the controller's thread and reaches the shell accessor
// only by queued calls of its slots by name.
#pragma once

#include "pshellaccessor.h"

#include <QObject>
#include <QPointer>

#include <functional>

namespace PSync {

// The link is retried this long after a disconnect.
constexpr int kShellReconnectMs = 1000;

class PShellLinkKeeper : public QObject
{
    Q_OBJECT
public:
    struct Sources
    {
        // The current state's local root; the roots and shares are sent only while it exists.
        std::function<QString()> localRoot;
        std::function<PShellAPI::ShellShareList()> shares;
    };

    PShellLinkKeeper(PShellAPI::PShellAccessor *accessor, const Sources &sources,
                     int port = PShell::kLinkPort, int reconnectMs = kShellReconnectMs, QObject *parent = nullptr);

public slots:
    void shell_connected();
    void shell_disconnected();
    void connect_shell_extension();

private:
    QPointer<PShellAPI::PShellAccessor> m_accessor;
    Sources m_sources;
    int m_port;
    int m_reconnectMs;
};

}
