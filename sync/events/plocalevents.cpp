#include "plocalevents.h"

#include "peventmaker.h"

#include "syncfilesystem.h"

#include "log/plog.h"

namespace PSync {

bool PPendingServiceEvent::start()
{
    if (!markStarted())
        return false;
    eventQueueLog()->warn("Not sent to the service by this build: %1", description());
    // In the program it ends as done: a failure would make the controller drop every waiting
    // event for a confirm, and the changes waiting behind it would never be sent.
    setSucceeded(maker().standInsEndByThemselves());
    completeLater();
    return true;
}

PEmptyEvent::PEmptyEvent(const QUuid &uuid)
    : m_uuid(uuid)
{
}

bool PEmptyEvent::start()
{
    if (!markStarted())
        return false;
    setSucceeded(true);
    completeLater();
    return true;
}

QString PEmptyEvent::description() const
{
    return QStringLiteral("OutOfScope %1").arg(m_uuid.toString());
}

void PEmptyEvent::takeNewerUuid(const QUuid &uuid)
{
    if (!uuid.isNull() && uuidTime(uuid) > uuidTime(m_uuid))
        m_uuid = uuid;
}

}
