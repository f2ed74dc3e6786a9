// Keeping the machine awake while the client transfers files: one process-wide request that
// is either held or released.
#pragma once

#include <QString>

#include <memory>

namespace ppower {

class KeepAwake
{
public:
    virtual ~KeepAwake() = default;

    // Hold (true) or release (false) the request. May be called from any thread, also while
    // the caller holds its own locks, so it never blocks on the system; a repeated value
    // changes nothing.
    virtual void setHeld(bool held) = 0;
};

// The system's keep-awake: a logind inhibitor on the system bus; a no-op that says so once
// when there is no system bus. `who` and `why` are shown by the system's inhibitor list.
std::unique_ptr<KeepAwake> createSystemKeepAwake(const QString &who, const QString &why);

}
