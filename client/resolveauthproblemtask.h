// The credential recovery's request: asks the service for the user's record with the
// stored password; when the service refuses it, the user is asked for the new one and the
// request goes again with it, until the service accepts a password or the user gives none.
//
//   start -> GET (stored password) -> 200 or 423: success
//                                  -> 401: the reply ends; then, outside any reply's signal,
//                                     the prompt (it may take minutes) -> GET (typed password)
//                                  -> no password typed: fails, isAbandoned()
//
// The prompt never runs inside the network manager's authenticationRequired: a request's
// transfer time-out would end that reply under the open prompt. Owned by its creator; it may
// be deleted while its prompt is open, which then finds it gone and does nothing more.
#pragma once

#include "pftptask.h"

#include <QNetworkReply>
#include <QPointer>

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

    // The user was asked and gave no password: the client is to exit.
    bool isAbandoned() const { return m_abandoned; }

private slots:
    void _finished();
    void askForPassword();

private:
    // The account's record, with the password of this attempt.
    void sendCheck();

    PasswordPrompt *m_prompt;
    QString m_user;
    QString m_password;
    QPointer<QNetworkReply> m_reply;
    int m_transferTimeoutMs = 0;
    bool m_abandoned = false;
};

}
