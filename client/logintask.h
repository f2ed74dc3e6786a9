// Logging in with what the user typed: on success the credentials, the task layer's user
// name and the account record take the service's answer. A failure keeps the network error
// the request met, so that the caller can tell a refused password from an unreachable
// service; a request that gets no answer within the time-out fails as timed out.
#pragma once

#include "pftptask.h"

#include <QNetworkReply>
#include <QPointer>
#include <QTimer>

namespace PFTP {

class LoginTask : public PftpTask
{
    Q_OBJECT

public:
    // Long enough for a slow service; the user waits on the log-in page meanwhile.
    static constexpr int kDefaultTimeoutMs = 30000;

    LoginTask(const QString &userName, const QString &password, QNetworkAccessManager *manager,
              QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("LoginTask"); }

    // The error of the last request (QNetworkReply::TimeoutError after the time-out);
    // NoError after a success, and after a failure that was no network error (an answer
    // that is not an account).
    QNetworkReply::NetworkError networkError() const { return m_networkError; }

    // The time-out of tasks made afterwards (tests shorten it).
    static void setDefaultTimeout(int milliseconds);
    static int defaultTimeout();

private slots:
    void _finished();
    void timedOut();

private:
    QString m_userName;
    QString m_password;
    QNetworkReply::NetworkError m_networkError = QNetworkReply::NoError;
    QPointer<QNetworkReply> m_reply;
    QTimer m_timeout;
    bool m_timedOut = false;
};

}
