// A tray host watcher for tests, fed with owner changes as the session bus reports them.
#pragma once

#include "trayhostwatcher.h"

namespace ppower {

class FakeTrayHostWatcher : public TrayHostWatcher
{
    Q_OBJECT
public:
    using TrayHostWatcher::TrayHostWatcher;

    // An empty new owner means the host went away.
    void ownerChanged(const QString &oldOwner, const QString &newOwner)
    {
        if (!newOwner.isEmpty())
            emit trayHostStarted();
    }
};

}
