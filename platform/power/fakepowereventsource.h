// A power event source for tests, announcing as logind does.
#pragma once

#include "powereventsource.h"

namespace ppower {

class FakePowerEventSource : public PowerEventSource
{
    Q_OBJECT
public:
    using PowerEventSource::PowerEventSource;

    // true: about to sleep; false: awake again.
    void prepareForSleep(bool start)
    {
        if (start)
            emit suspended();
        else
            emit resumed();
    }
};

}
