// The reseller profile carried by this build.
#pragma once

#include "whitelabel.h"

class wl_tovena : public WhiteLabel
{
    Q_OBJECT

public:
    // The process-wide profile. Made on the first call, which happens in the main function
    // before any other thread exists, so no lock guards it; it is never destroyed.
    static WhiteLabel *instance();

    explicit wl_tovena(QObject *parent = nullptr);
    ~wl_tovena() override;

    QString organizationDomain() const override;
    QString companyName() const override;
    QString organizationName() const override;
    QString applicationName() const override;
    QString logFileName() const override;
    QString tempFolderName() const override;
    QString partnerCode() const override;
    QString productName() const override;
    QString productTitle() const override;
    QString supportEmail() const override;
    QString termsOfUseUrl() const override;
    QString versionsUrl() const override;
    QString forgotPasswordUrl() const override;
    QString upgradeUrl() const override;
    QString inviteLinkArg() const override;
    QString codeLinkArg() const override;
    QString webHost() const override;
    QString homeHost() const override;
    QString shortProductName() const override;
    QString brandName() const override;
    QString apiKey() const override;
    QString apiHost() const override;
    QString syncFolderName() const override;
    QString guideUrl() const override;
    QString guideFileName() const override;
    bool skipSetupTour() const override;
    bool showMainWindowLogo() const override;
    QString notificationHost() const override;
    int notificationPort() const override;
};
