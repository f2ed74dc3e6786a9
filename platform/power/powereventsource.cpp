/*
 * Builds the logind source without a parent, so the returned pointer alone owns it.
 */
#include "powereventsource.h"

#include "dbusbuses.h"
#include "logindpowerevents.h"

namespace ppower {

PowerEventSource::~PowerEventSource() = default;

std::unique_ptr<PowerEventSource> createSystemPowerEventSource()
{
    return std::make_unique<LogindPowerEvents>(systemBusIfAny());
}

}
