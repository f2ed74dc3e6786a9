/*
 * Turns hold and release requests into one logind descriptor, managed on a single thread. setHeld
 * posts to apply, which records the latest wish and, for a hold, starts an asynchronous request;
 * lockReplied later keeps or drops the descriptor by the wish that stands then. Because these
 * steps all run on the object's thread, their state needs no mutex.
 */
#include "logindinhibitor.h"

#include "plog.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QThread>

namespace ppower {

namespace {
auto *inhibitorLog = plog::logger("Power");

const char kLoginService[] = "org.freedesktop.login1";
const char kLoginPath[] = "/org/freedesktop/login1";
const char kLoginManager[] = "org.freedesktop.login1.Manager";
}

LogindInhibitor::LogindInhibitor(const QDBusConnection &bus, const QString &who, const QString &why)
    : m_bus(bus)
    , m_who(who)
    , m_why(why)
{
    // An object can only be pushed away from its current thread, so the move is made here, by the
    // thread that is constructing it.
    if (QCoreApplication *app = QCoreApplication::instance(); app && thread() != app->thread())
        moveToThread(app->thread());
}

LogindInhibitor::~LogindInhibitor() = default;

void LogindInhibitor::setHeld(bool held)
{
    QMetaObject::invokeMethod(this, [this, held] { apply(held); }, Qt::QueuedConnection);
}

void LogindInhibitor::apply(bool held)
{
    // Recorded before anything else because a reply under way is judged by it: hold, release, hold
    // during one pending call sends one request and keeps its descriptor.
    m_wanted = held;
    if (!m_bus.isConnected()) {
        if (!m_saidNoBus) {
            m_saidNoBus = true;
            inhibitorLog->info("No system bus: the machine may sleep while files are transferred");
        }
        return;
    }
    if (held) {
        // A request already on its way is kept when it arrives, so one change asks once.
        if (!m_lock.isValid() && !m_pending)
            requestLock();
        return;
    }
    if (m_lock.isValid()) {
        // Assigning an empty wrapper gives up this object's reference; the descriptor closes with
        // its last reference, and that ends the inhibition.
        m_lock = QDBusUnixFileDescriptor();
        inhibitorLog->debug("Released the sleep inhibitor");
    }
}

void LogindInhibitor::requestLock()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QLatin1String(kLoginService), QLatin1String(kLoginPath),
                                                       QLatin1String(kLoginManager), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << m_who << m_why << QStringLiteral("block");
    m_pending = true;
    // As a child of this object the watcher dies with it, so no reply is delivered to a destroyed
    // inhibitor.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kInhibitTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, &LogindInhibitor::lockReplied);
}

void LogindInhibitor::lockReplied(QDBusPendingCallWatcher *watcher)
{
    watcher->deleteLater();
    // Cleared before the error check; otherwise one refused request would block all later ones.
    m_pending = false;
    const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
    if (reply.isError()) {
        // Stays released; the next change of the request asks again.
        if (!m_saidRefused) {
            m_saidRefused = true;
            inhibitorLog->warn("Unable to keep the machine awake: %1", reply.error().message());
        } else {
            inhibitorLog->debug("Unable to keep the machine awake: %1", reply.error().message());
        }
        return;
    }
    const QDBusUnixFileDescriptor lock = reply.value();
    if (!m_wanted || !lock.isValid())
        return; // released while the request was on its way: the descriptor closes here
    m_lock = lock;
    inhibitorLog->debug("Holding a sleep inhibitor");
}

}
