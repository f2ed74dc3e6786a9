/*
 * Turns calls from any thread into signals emitted on the hub's own thread. Announcements are
 * posted as queued calls and credential requests go through a timer, so no signal is emitted
 * inside the caller's call. Credentials and authentication state are stored under separate mutexes
 * and can be read directly.
 */
#include "notificationcenter.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace Account {

NotificationCenter::NotificationCenter() = default;

NotificationCenter *NotificationCenter::instance()
{
    // The static's initialiser runs once even when several threads ask first. Without an
    // application object the hub stays on the thread that created it.
    static NotificationCenter *hub = [] {
        auto *created = new NotificationCenter;
        // The hub answers on the GUI thread whoever asked first.
        if (QCoreApplication *app = QCoreApplication::instance(); app && created->thread() != app->thread())
            created->moveToThread(app->thread());
        return created;
    }();
    return hub;
}

void NotificationCenter::requestCapacityUpdate()
{
    // The signal is looked up by this text at run time, so renaming it in the header alone would
    // still compile but no longer emit.
    QMetaObject::invokeMethod(this, "CapacityUpdateRequested", Qt::QueuedConnection);
}

void NotificationCenter::provideCapacityUpdate()
{
    QMetaObject::invokeMethod(this, "CapacityUpdateProvided", Qt::QueuedConnection);
}

void NotificationCenter::requestNewCredentials()
{
    // The timer fires on the hub's thread, so every requester's call reaches the HTTP
    // configuration there; each call gives its own request, which the recovery merges.
    m_pendingNewCredentials.fetchAndAddOrdered(1);
    QTimer::singleShot(m_newCredentialsDelayMs.loadRelaxed(), this, [this] {
        // Lowered before the emit, so a receiver reading the count during the last signal sees 0.
        // Three quick requests raise it to 3 and give three signals.
        m_pendingNewCredentials.fetchAndAddOrdered(-1);
        emit NewCredentialsRequested();
    });
}

void NotificationCenter::setCredentials(const QString &user, const QString &password)
{
    QMutexLocker lock(&m_credentialsMutex);
    m_user = user;
    m_password = password;
}

void NotificationCenter::provideNewCredentials(const QString &user, const QString &password)
{
    {
        QMutexLocker lock(&m_credentialsMutex);
        m_user = user;
        m_password = password;
    }
    // The signal carries the pair itself, so a receiver gets a matching name and password without
    // two separately locked reads.
    QMetaObject::invokeMethod(this, "NewCredentialsProvided", Qt::QueuedConnection, Q_ARG(QString, user),
                              Q_ARG(QString, password));
}

void NotificationCenter::failNewCredentials(const QString &error)
{
    QMetaObject::invokeMethod(this, "NewCredentialsFailed", Qt::QueuedConnection, Q_ARG(QString, error));
}

QString NotificationCenter::user() const
{
    QMutexLocker lock(&m_credentialsMutex);
    return m_user;
}

QString NotificationCenter::password() const
{
    QMutexLocker lock(&m_credentialsMutex);
    return m_password;
}

void NotificationCenter::setAuthState(int state)
{
    QMutexLocker lock(&m_stateMutex);
    m_authState = state;
}

int NotificationCenter::authState() const
{
    QMutexLocker lock(&m_stateMutex);
    return m_authState;
}

bool NotificationCenter::isAuthBlocked() const
{
    QMutexLocker lock(&m_stateMutex);
    // The state is a plain int; a value outside these two, such as 0 or 1, does not block.
    return m_authState == AuthBlocked || m_authState == AuthAbandoned;
}

void NotificationCenter::setNewCredentialsDelay(int ms)
{
    m_newCredentialsDelayMs.storeRelaxed(ms);
}

}
