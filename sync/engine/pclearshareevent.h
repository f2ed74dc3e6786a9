// The sync event that unshares (owner) or leaves (member) a share on the service after its
// folder was moved where it would nest with another share. Once the service accepted, the
// folder's dotfile and icon go, the user is told, and the delete of the old local path that
// the share filter swallowed runs as an inner local delete; its outcome is the event's.
//
//   start --ClearShare--> request client --shareLeaveCompleted--> strip, tray message
//         --> inner local delete --eventCompleted--> deleteEventCompleted --> eventCompleted
#pragma once

#include "pabstractevent.h"
#include "psyncclearsharerequest.h"
#include "sharedfolder.h"

#include <QPointer>

namespace PSync {

class PLocalDeleteEvent;

class PClearShareEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    PClearShareEvent(bool remove, const SharedFolder &share);
    ~PClearShareEvent() override;

    bool start() override;
    bool abort() override { return true; }
    QString description() const override;
    int type() const override { return ClearShare; }
    bool isValid() const override { return true; }
    bool isLocalOrigin() const override { return true; }
    bool coversPath(const QString &) const override { return false; }
    bool coversPathsBelow(const QString &) const override { return false; }
    bool isReady() const override { return true; }
    QUuid uuid() const override { return QUuid(); }

    SharedFolder share() const { return m_share; }

public slots:
    void shareLeaveCompleted(PSync::PSyncClearShareRequest request);
    void deleteEventCompleted();

private:
    void finish(bool succeeded);

    bool m_remove;
    SharedFolder m_share;
    PSyncClearShareRequest m_request;
    bool m_answered = false;
    QPointer<PLocalDeleteEvent> m_inner;
};

}
