// The sync events that carry out the confirmations. This build does not do their work yet:
// each one records what it was given.
// In the program (the event maker's standInsEndByThemselves) one ends by itself once started,
// succeeded and without moving the confirmed position, which stays where the events that did
// their work left it; tests end them with the outcome they choose (finish). What they hold
// answers the sync controller's questions (covered paths) as the working events will.
#pragma once

#include "pabstractevent.h"

namespace PSync {

// Base of the recording events: start() marks the event started, and in the program ends it.
class PRecordedEvent : public PAbstractEvent
{
    Q_OBJECT
public:
    using PAbstractEvent::PAbstractEvent;

    bool start() override;
    // Completes the event (queued) with the outcome; nothing before start or a second time.
    virtual void finish(bool succeeded);
    bool isFinished() const { return m_finished; }
    // Ended by itself: it did nothing, so it confirms no position (a null uuid).
    bool endedByItself() const { return m_endedByItself; }

protected:
    // The uuid the event answers: the one it holds, or none once it ended by itself.
    QUuid answeredUuid(const QUuid &held) const { return m_endedByItself ? QUuid() : held; }

private:
    bool m_finished = false;
    bool m_endedByItself = false;
};

// An event that carries the server position it was made for.
class PUuidEvent : public PRecordedEvent
{
    Q_OBJECT
public:
    explicit PUuidEvent(const QUuid &uuid) : m_uuid(uuid) {}
    QUuid uuid() const override { return answeredUuid(m_uuid); }
    QUuid heldUuid() const { return m_uuid; }

private:
    QUuid m_uuid;
};

// The full confirmation of the three views up to the uuid.
class PConfirmStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM %1").arg(heldUuid().toString()); }
    int type() const override { return Confirm; }
    bool isLocalOrigin() const override { return false; }
    // What the queue asks a running confirm: it uploads nothing and deletes nothing.
    bool uploadCoversPath(const QString &) const { return false; }
    bool remoteDeleteCovers(const QString &) const { return false; }
};

class PConfirmLocalStateEvent : public PUuidEvent
{
    Q_OBJECT
public:
    explicit PConfirmLocalStateEvent(const QUuid &uuid) : PUuidEvent(uuid) {}

    QString description() const override { return QStringLiteral("CONFIRM LOCAL %1").arg(heldUuid().toString()); }
    int type() const override { return LocalConfirm; }
};

}
