/*
 * Joins the logind inhibitor to the system bus or its disconnected substitute.
 */
#include "keepawake.h"

#include "dbusbuses.h"
#include "logindinhibitor.h"

namespace ppower {

std::unique_ptr<KeepAwake> createSystemKeepAwake(const QString &who, const QString &why)
{
    return std::make_unique<LogindInhibitor>(systemBusIfAny(), who, why);
}

}
