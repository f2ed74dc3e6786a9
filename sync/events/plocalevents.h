// The empty event, which only carries the position of a server notification that needs no
// local work through the queue.
#pragma once

#include "pabstractevent.h"

namespace PSync {

// Carries the newest server position; nothing to do, succeeds.
class PEmptyEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PEmptyEvent(const QUuid &uuid);

    bool start() override;
    // Nothing to stop: false.
    bool abort() override { return false; }
    QString description() const override;
    int type() const override { return Empty; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return true; }
    // Takes the other uuid when its time stamp is later (a null one never is).
    void takeNewerUuid(const QUuid &uuid);

private:
    QUuid m_uuid;
};

}
