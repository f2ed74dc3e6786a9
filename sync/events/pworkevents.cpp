#include "pworkevents.h"

#include "peventmaker.h"

#include "log/plog.h"

namespace PSync {

bool PRecordedEvent::start()
{
    if (!markStarted())
        return false;
    if (maker().standInsEndByThemselves()) {
        // Nothing of it is carried out by this build; it only keeps the queue moving.
        eventQueueLog()->debug("Not carried out by this build: %1", description());
        m_endedByItself = true;
        finish(true);
    }
    return true;
}

void PRecordedEvent::finish(bool succeeded)
{
    if (!isStarted() || m_finished)
        return;
    m_finished = true;
    setSucceeded(succeeded);
    completeLater();
}

}
