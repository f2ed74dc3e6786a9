// Keep-awake through logind: Inhibit("sleep:idle", who, why, "block") on the login manager
// answers a file descriptor; the machine stays awake while we hold it and may sleep again
// once we close it.
#pragma once

#include "keepawake.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QObject>

class QDBusPendingCallWatcher;

namespace ppower {

class LogindInhibitor : public QObject, public KeepAwake
{
    Q_OBJECT
public:
    // Lives on the application's thread, whichever thread creates it, because the bus
    // replies need an event loop.
    LogindInhibitor(const QDBusConnection &bus, const QString &who, const QString &why);
    ~LogindInhibitor() override;

    // Any thread: only posts the change to the object's thread, so no bus round trip ever
    // runs under the caller's locks.
    void setHeld(bool held) override;

    // On the object's thread: whether an inhibitor descriptor is held right now.
    bool isHolding() const { return m_lock.isValid(); }

    static constexpr int kInhibitTimeoutMs = 25000;

private:
    void apply(bool held);
    void requestLock();
    void lockReplied(QDBusPendingCallWatcher *watcher);

    QDBusConnection m_bus;
    QString m_who;
    QString m_why;
    bool m_wanted = false;
    bool m_pending = false;
    bool m_saidNoBus = false;
    bool m_saidRefused = false;
    QDBusUnixFileDescriptor m_lock;
};

}
