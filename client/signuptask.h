// Creating an account: asking the web service whether a sign-up field value is acceptable,
// and sending the sign-up form. Both go to web hosts of the service with an API key of
// their own, never to the API host.
#pragma once

#include "createvalidation.h"
#include "pftptask.h"

#include <QString>

namespace PFTP {

struct SignupData
{
    QString username;
    QString email;
    QString password;
    QString firstName;
    QString lastName;
    QString countryCode;
};

// Where the two sign-up requests go. The keys identify the client and cannot be secret
// in a program; they are never logged.
struct SignupEndpoints
{
    QString validationHost;
    QString validationApiKey;
    QString signupHost;
    QString signupApiKey;
};

SignupEndpoints signupEndpoints();
void setSignupEndpoints(const SignupEndpoints &endpoints);

class SignupValidateTask : public PftpTask
{
    Q_OBJECT

public:
    SignupValidateTask(const QString &fieldName, const QString &value, QNetworkAccessManager *manager,
                       QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("ValidationTask"); }

    QString fieldName() const { return m_fieldName; }
    // The value sent and the service's verdict on it.
    CreateValidation::CheckResourceRequest checkedResource() const { return m_checked; }

private slots:
    void _finished();

private:
    QString m_fieldName;
    QString m_value;
    CreateValidation::CheckResourceRequest m_checked;
};

class SignupTask : public PftpTask
{
    Q_OBJECT

public:
    SignupTask(const SignupData &data, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("SignupTask"); }

private slots:
    void _finished();

private:
    SignupData m_data;
};

}
