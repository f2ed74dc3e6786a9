// The brand of this build: every name, host, link and switch that differs between the
// service's own edition and a reseller's comes from one profile object.
#pragma once

#include <QObject>
#include <QString>

class WhiteLabel : public QObject
{
    Q_OBJECT

public:
    explicit WhiteLabel(QObject *parent = nullptr);
    ~WhiteLabel() override;

    // The operations stand in this order on purpose: profiles of other brands implement the
    // same table, and nothing but a profile implements them.
    virtual QString organizationDomain() const = 0;
    virtual QString companyName() const = 0;
    virtual QString organizationName() const = 0;
    virtual QString applicationName() const = 0;
    virtual QString logFileName() const = 0;
    virtual QString tempFolderName() const = 0;
    virtual QString partnerCode() const = 0;
    virtual QString productName() const = 0;
    virtual QString productTitle() const = 0;
    virtual QString supportEmail() const = 0;
    virtual QString termsOfUseUrl() const = 0;
    virtual QString versionsUrl() const = 0;
    virtual QString forgotPasswordUrl() const = 0;
    virtual QString upgradeUrl() const = 0;
    virtual QString inviteLinkArg() const = 0;
    virtual QString codeLinkArg() const = 0;
    virtual QString webHost() const = 0;
    virtual QString homeHost() const = 0;
    virtual QString shortProductName() const = 0;
    virtual QString brandName() const = 0;
    virtual QString apiKey() const = 0;
    virtual QString apiHost() const = 0;
    virtual QString syncFolderName() const = 0;
    virtual QString guideUrl() const = 0;
    virtual QString guideFileName() const = 0;
    virtual bool skipSetupTour() const = 0;
    virtual bool showMainWindowLogo() const = 0;
    // The notification server the sync engine subscribes to (TLS).
    virtual QString notificationHost() const = 0;
    virtual int notificationPort() const = 0;
};
