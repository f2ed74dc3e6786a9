/*
 * Starting it only marks success and asks for completion; takeNewerUuid moves the uuid forward
 * only, and equal time stamps keep the old one.
 */
#include "plocalevents.h"

namespace PSync {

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
