// The hub where components on any thread meet account events: requests for new credentials
// and for a capacity refresh, and the announcement of new credentials (or that none could
// be had). The HTTP configuration answers the requests on the GUI thread.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>

namespace Account {

class NotificationCenter : public QObject
{
    Q_OBJECT

public:
    // What setAuthState stores.
    enum AuthState {
        AuthNormal = 0,
        // Credentials are known to be refused and nobody should try them now.
        AuthBlocked = 2,
        // The user gave no password; the client is on its way out.
        AuthAbandoned = 3,
    };

    static constexpr int kNewCredentialsDelayMs = 500;

    // Created on first use, on the GUI thread during controller start.
    static NotificationCenter *instance();

    // Any thread; each emits its signal by a queued call on the hub.
    void requestCapacityUpdate();
    void provideCapacityUpdate();
    // NewCredentialsRequested() follows once per call, after the delay.
    void requestNewCredentials();

    // Stores the credentials without announcing them.
    void setCredentials(const QString &user, const QString &password);
    // Stores them and announces NewCredentialsProvided(user, password).
    void provideNewCredentials(const QString &user, const QString &password);
    // Announces NewCredentialsFailed(error): the recovery could not be done now, so that
    // whoever must not wait for a later one gives up with that error.
    void failNewCredentials(const QString &error);
    QString user() const;
    QString password() const;

    void setAuthState(int state);
    int authState() const;
    // True while refused credentials must not be tried again: blocked, or given up.
    bool isAuthBlocked() const;

    // Tests shorten the wait before NewCredentialsRequested().
    void setNewCredentialsDelay(int ms);
    // Requests whose NewCredentialsRequested() has not gone out yet: a test waits for none
    // before its next case, so a late one cannot start a recovery there.
    int pendingNewCredentialsRequests() const { return m_pendingNewCredentials.loadAcquire(); }

signals:
    void CapacityUpdateRequested();
    void NewCredentialsRequested();
    void NewCredentialsProvided(const QString &user, const QString &password);
    void NewCredentialsFailed(const QString &error);
    void CapacityUpdateProvided();

private:
    NotificationCenter();

    mutable QMutex m_credentialsMutex;
    QString m_user;
    QString m_password;

    mutable QMutex m_stateMutex;
    int m_authState = AuthNormal;

    QAtomicInt m_newCredentialsDelayMs = kNewCredentialsDelayMs;
    QAtomicInt m_pendingNewCredentials = 0;
};

}
