// The credential recovery's request: asks the service for the user's record with the
// stored password; when the service refuses it, the user is asked for the new one.
#pragma once

#include "pftptask.h"

#include <QNetworkReply>
#include <QPointer>

class QAuthenticator;

namespace PFTP {

class PasswordPrompt;

class ResolveAuthProblemTask : public PftpTask
{
    Q_OBJECT

public:
    ResolveAuthProblemTask(PasswordPrompt *prompt, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override;

    QString user() const { return m_user; }
    QString password() const { return m_password; }
    // A request that has not finished after this long fails (0: no limit).
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }
    // The request in flight, or null.
    QNetworkReply *reply() const { return m_reply; }

    // Asks the user for the password; false (and nothing filled) when none was given.
    bool fillAuthenticator(QNetworkReply *reply, QAuthenticator *authenticator);

private slots:
    void _finished();

private:
    PasswordPrompt *m_prompt;
    QString m_user;
    QString m_password;
    QPointer<QNetworkReply> m_reply;
    int m_transferTimeoutMs = 0;
};

}
