/*
 * Hands out the tray host watcher built over the session bus, as its base type.
 */
#include "trayhostwatcher.h"

#include "dbusbuses.h"
#include "statusnotifierownerwatcher.h"

namespace ppower {

TrayHostWatcher::~TrayHostWatcher() = default;

std::unique_ptr<TrayHostWatcher> createSystemTrayHostWatcher()
{
    return std::make_unique<StatusNotifierOwnerWatcher>(sessionBusIfAny());
}

}
