// Registering this computer with the account (or linking it to the device of that name),
// and fetching the partner's web links.
#pragma once

#include "peltolinks.h"
#include "pftptask.h"

namespace PFTP {

// Sends one form POST per start(). The sid and name from the reply are not kept here but passed to
// RequestIdentity.
class CreateOrLinkDeviceTask : public PftpTask
{
    Q_OBJECT

public:
    CreateOrLinkDeviceTask(const QString &deviceName, const QString &deviceType, QNetworkAccessManager *manager,
                           QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("DeviceTask"); }

private slots:
    void _finished();

private:
    QString m_deviceName;
    QString m_deviceType;
    // Fixed at construction; a restart sends the same id again.
    QString m_clientId;
};

class GetCustomerGroupInfoTask : public PftpTask
{
    Q_OBJECT

public:
    GetCustomerGroupInfoTask(const QString &partnerCode, const QString &apiKey, QNetworkAccessManager *manager,
                             QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("GetGroupInfoTask"); }

    // Meaningful only after the task succeeded: until a reply is parsed this is a
    // default-constructed value. Returned as a copy, so it may outlive the task.
    PeltoLinks links() const { return m_links; }

private slots:
    void _finished();

private:
    QString m_partnerCode;
    QString m_apiKey;
    PeltoLinks m_links;
};

}
