#include "loginaccountaction.h"

#include "applicationstate.h"
#include "logintask.h"
#include "phttpconfig.h"

#include "plog.h"

#include <QMetaObject>
#include <QNetworkReply>

namespace {

plog::Logger *loginLog()
{
    static plog::Logger *const log = plog::logger("LoginAction");
    return log;
}

// The service's own sync device; it is no computer to link with.
const QString kServiceDevice = QStringLiteral("PELTO");

// The translation key for the network error of a failed log-in; null when there is none.
const char *errorKey(int error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.refused");
    case QNetworkReply::RemoteHostClosedError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.closed");
    case QNetworkReply::HostNotFoundError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.notfound");
    case QNetworkReply::TimeoutError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.timeout");
    case QNetworkReply::SslHandshakeFailedError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.ssl");
    case QNetworkReply::ContentNotFoundError:
    case QNetworkReply::AuthenticationRequiredError:
        return QT_TRANSLATE_NOOP("LoginAccountAction", "pnconnectionpage.state.authorization");
    default:
        return nullptr;
    }
}

}

LoginAccountAction::LoginAccountAction(const QString &userName, const QString &password, QObject *parent)
    : QObject(parent), m_userName(userName), m_password(password)
{
}

void LoginAccountAction::start()
{
    auto *task = new PFTP::LoginTask(m_userName, m_password, Pelto::PHttpConfig::networkAccessManager());
    if (task->start()) {
        connect(task, &PFTP::PftpTask::completed, this, &LoginAccountAction::_completed);
        return;
    }
    loginLog()->error("Unable to start login task %1", task->errorString());
    delete task;
    reportLater(false);
}

void LoginAccountAction::_completed()
{
    auto *task = qobject_cast<PFTP::LoginTask *>(sender());
    if (!task)
        return;
    // A successful log-in has just published the account it read.
    Pelto::AccountInfo info = Pelto::ApplicationState::accountInfo();
    if (!task->isSuccess()) {
        // A failure is never the record of an account logged in before: without a network
        // error (an answer that is no account) the record still says that it failed.
        const int error = task->networkError();
        info.setError(error != QNetworkReply::NoError ? error : int(QNetworkReply::UnknownContentError));
        info.setDevices({});
    }
    AccountInfoChanged(info);
    task->deleteLater();
}

void LoginAccountAction::AccountInfoChanged(Pelto::AccountInfo info)
{
    m_info = info;
    m_devices.clear();
    if (!info.isValid()) {
        if (const char *key = errorKey(info.error()))
            m_errorText = tr(key);
    } else if (info.isReadLocked()) {
        m_errorText = tr("pnconnectionpage.state.connected.readLocked");
    } else if (info.isWriteLocked()) {
        m_errorText = tr("pnconnectionpage.state.connected.writeLocked");
    } else {
        for (const PNDevice &device : info.devices()) {
            const QString type = device.type();
            if (type == QLatin1String("ANDROID") || type == QLatin1String("IPHONE") || type == QLatin1String("IPAD"))
                continue;
            if (device.name().compare(kServiceDevice, Qt::CaseInsensitive) == 0)
                continue;
            m_devices.insert(device.name(), type);
        }
    }
    reportLater(info.isValid());
}

void LoginAccountAction::reportLater(bool success)
{
    // The wizard connects after starting, and its result slot deletes the action: the
    // result must come after the slot that produced it has returned.
    const bool posted = QMetaObject::invokeMethod(this, "completedLogin", Qt::QueuedConnection, Q_ARG(bool, success));
    Q_ASSERT(posted);
    Q_UNUSED(posted);
}
