// Logging in with what the user typed: on success the credentials, the task layer's user
// name and the account record take the service's answer.
#pragma once

#include "pftptask.h"

namespace PFTP {

class LoginTask : public PftpTask
{
    Q_OBJECT

public:
    LoginTask(const QString &userName, const QString &password, QNetworkAccessManager *manager,
              QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("LoginTask"); }

private slots:
    void _finished();

private:
    QString m_userName;
    QString m_password;
};

}
