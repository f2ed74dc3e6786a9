/*
 * Runs up to two requests in a row, sign-up and then log-in, and reports the outcome of the last
 * one reached. A process-wide set of names, filled when a sign-up succeeds, outlives the single
 * action and lets a later one go straight to the log-in. The error text changes only when a
 * request that was started comes back failed; one that cannot start leaves its reason in the log.
 */
#include "createaccountaction.h"

#include "logintask.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "signuptask.h"

#include "plog.h"

#include <QDebug>
#include <QSet>

namespace {

plog::Logger *createLog()
{
    static plog::Logger *const log = plog::logger("CREATEACCOUNTACTION");
    return log;
}

// The accounts this process has signed up, by the name folded to lower case (the service
// compares names without regard to case). GUI thread only.
QSet<QString> &createdAccounts()
{
    // Built on first use and returned by reference, so an insert by one action is seen by the
    // next.
    static QSet<QString> names;
    return names;
}

}

CreateAccountAction::CreateAccountAction(const QString &userName, const QString &email, const QString &password,
                                         const QString &firstName, const QString &lastName, QObject *parent)
    : QObject(parent), m_userName(userName), m_email(email), m_password(password), m_firstName(firstName),
      m_lastName(lastName), m_errorText(QStringLiteral("Unknown Action Error"))
{
}

bool CreateAccountAction::hasCreated(const QString &userName)
{
    return createdAccounts().contains(userName.toLower());
}

void CreateAccountAction::start()
{
    if (hasCreated(m_userName)) {
        createLog()->info("Account %1 exists already; logging in", m_userName);
        logIn();
        return;
    }
    const PFTP::SignupData data{m_userName, m_email, m_password, m_firstName, m_lastName, QString()};
    auto *task = new PFTP::SignupTask(data, Pelto::PHttpConfig::networkAccessManager());
    if (task->start()) {
        connect(task, &PFTP::PftpTask::completed, this, &CreateAccountAction::_completed_create);
        return;
    }
    createLog()->error("Unable to start request %1", task->errorString());
    task->deleteLater();
    emit completedCreateAccount(false);
}

void CreateAccountAction::_completed_create()
{
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task)
        return;
    if (task->isSuccess()) {
        // Recorded before the log-in, so the name is known even if that fails. After a sign-up as
        // "Anna", a try with "ANNA" also folds to "anna" and skips the sign-up.
        createdAccounts().insert(m_userName.toLower());
        // Nothing is emitted on this path: the result comes from _completed_get(), or from logIn()
        // itself when its request cannot start.
        logIn();
    } else {
        setErrorFrom(task->errorString());
        emit completedCreateAccount(false);
    }
    task->deleteLater();
}

void CreateAccountAction::logIn()
{
    // Settings and request identity take the credentials before the log-in is tried, and this
    // class does not take them back if it fails.
    PNSettings::instance()->setUname(m_userName);
    PNSettings::instance()->setPasswd(m_password);
    RequestIdentity::setCredentials(m_userName, m_password);
    auto *login = new PFTP::LoginTask(m_userName, m_password, Pelto::PHttpConfig::networkAccessManager());
    if (login->start()) {
        connect(login, &PFTP::PftpTask::completed, this, &CreateAccountAction::_completed_get);
        return;
    }
    createLog()->error("WAT %1", login->errorString());
    login->deleteLater();
    emit completedCreateAccount(false);
}

void CreateAccountAction::_completed_get()
{
    auto *task = qobject_cast<PFTP::PftpTask *>(sender());
    if (!task)
        return;
    if (task->isSuccess()) {
        createLog()->trace("GOT %1", task->value().toString());
        emit completedCreateAccount(true);
    } else {
        setErrorFrom(task->errorString());
        emit completedCreateAccount(false);
    }
    task->deleteLater();
}

// The order of the tests matters: a text with both "Username" and "Email" counts as a name
// problem, and the "invalid" test must precede the plain "Email" one, which would match it too.
// Matching is case-sensitive, so a text with only "email" in lower case is shown to the user as it
// came.
void CreateAccountAction::setErrorFrom(const QString &requestError)
{
    qDebug() << requestError;
    if (requestError.contains(QLatin1String("Username")))
        m_errorText = tr("Username is not availiable : %1").arg(m_userName);
    else if (requestError.contains(QLatin1String("Email")) && requestError.contains(QLatin1String("invalid")))
        m_errorText = tr("Email is invalid : %1").arg(m_email);
    else if (requestError.contains(QLatin1String("Email")))
        m_errorText = tr("Email is taken : %1").arg(m_email);
    else
        m_errorText = requestError;
}
