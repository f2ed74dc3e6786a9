// The process-wide HTTP configuration: the one network access manager of the GUI thread
// with the build's trusted roots, its answers to refused credentials and TLS errors, the
// credential recovery (a refused password becomes one prompt and new credentials for
// every waiting requester) and the capacity refresh, at most once per ten minutes.
#pragma once

#include "initerror.h"

// A plain record of the sync engine's blocked index; header only.
#include "blockstate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QTimer>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkReply;

namespace PSync {
class PTokenStore;
}

namespace PFTP {
class PasswordPrompt;
class ResolveAuthProblemTask;
}

namespace Pelto {

class CapacityUpdateManager;

// How the credential recovery bounds its waits. A check that fails (no answer, 404, 5xx)
// tells the waiting requesters at once and is tried again later, each time after twice the
// delay before, up to the longest delay.
struct RecoveryTiming
{
    int requestTimeoutMs = 30000;
    int firstRetryMs = 5000;
    int longestRetryMs = 300000;
};

class PHttpConfig : public QObject
{
    Q_OBJECT

public:
    // Once, by the controller while it loads its components.
    static InitError initialize();
    // Null before initialize().
    static PHttpConfig *instance();
    // Null (and "NO NAM TO RETURN" on the debug output) before initialize().
    static QNetworkAccessManager *networkAccessManager();

    // Who asks the user for a new password; the tray installs its re-login dialog. Not
    // owned. Without one, a refused password cannot be recovered.
    void setPasswordPrompt(PFTP::PasswordPrompt *prompt) { m_prompt = prompt; }
    PFTP::PasswordPrompt *passwordPrompt() const { return m_prompt; }
    void setRecoveryTiming(const RecoveryTiming &timing);
    // Whether a failed check waits to be tried again.
    bool isRecoveryRetryPending() const { return m_recoveryRetry.isActive(); }
    int nextRecoveryRetryMs() const { return m_nextRetryMs; }
    CapacityUpdateManager *capacityManager() const { return m_capacity; }
    PFTP::ResolveAuthProblemTask *recoveryTask() const;

    // Tests only: forget the instance (its manager goes with it).
    static void resetForTesting();

signals:
    // The user refused to give a password.
    void ClientExitRequested();
    // The service's address is not https, so the password is never sent and refused
    // credentials cannot be recovered; once per configuration.
    void insecureServerRefused(const QString &server);

public slots:
    void authenticationRequired(QNetworkReply *reply, QAuthenticator *authenticator);
    void sslErr(QNetworkReply *reply, const QList<QSslError> &errors);
    void NewCredentialsRequested();
    void CapacityUpdateRequested();
    void problemSolved();
    void CapacityUpdateCompleted();
    void BlockStateChanged(PSync::BlockState state);

private:
    PHttpConfig();
    ~PHttpConfig() override;

    void startRecovery();
    void recoveryFailed(const QString &error);

    QNetworkAccessManager *m_manager = nullptr;
    PSync::BlockState m_blockState;
    QPointer<PFTP::ResolveAuthProblemTask> m_recovery;
    CapacityUpdateManager *m_capacity;
    PFTP::PasswordPrompt *m_prompt = nullptr;
    QPointer<PSync::PTokenStore> m_tokenStore;
    RecoveryTiming m_timing;
    QTimer m_recoveryRetry;
    int m_nextRetryMs = m_timing.firstRetryMs;
    QString m_lastRecoveryError;
    bool m_insecureReported = false;
};

}
