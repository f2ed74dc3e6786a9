// Creating an account from the setup wizard's create page: the sign-up request, then the
// credentials stored and a log-in with them. A failure leaves a text for the page.
//
// Made by the wizard without parent when Next is pressed on the create page, started once
// by a queued call of start(), reports once through completedCreateAccount(bool); the wizard
// deletes it after the result. GUI thread.
//
//     start() ──> SignupTask ──> _completed_create() ──> LoginTask ──> _completed_get()
//                     (skipped for an account this process has created already)
#pragma once

#include <QObject>
#include <QString>

class CreateAccountAction : public QObject
{
    Q_OBJECT

public:
    CreateAccountAction(const QString &userName, const QString &email, const QString &password,
                        const QString &firstName, const QString &lastName, QObject *parent = nullptr);

    // "Unknown Action Error" until a step fails with a text of its own.
    QString errorText() const { return m_errorText; }

    // Whether this process has created the account of that name: a try after a failed
    // log-in must only log in, as the service refuses to make the account again.
    static bool hasCreated(const QString &userName);

public slots:
    void start();
    void _completed_create();
    void _completed_get();

signals:
    // True when the account exists and the log-in with it succeeded.
    void completedCreateAccount(bool success);

private:
    void logIn();
    // The text for the page from a failed request's own.
    void setErrorFrom(const QString &requestError);

    QString m_userName;
    QString m_email;
    QString m_password;
    QString m_firstName;
    QString m_lastName;
    QString m_errorText;
};
