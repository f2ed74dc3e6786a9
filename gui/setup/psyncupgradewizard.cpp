#include "psyncupgradewizard.h"

#include "pnsettings.h"
#include "wl_tovena.h"

PSyncUpgradeWizard::PSyncUpgradeWizard(QWidget *parent)
    : QWidget(parent)
{
    setWindowTitle(tr("%1 has been updated!").arg(wl_tovena::instance()->productName()));
}

bool PSyncUpgradeWizard::isNeeded()
{
    return !PNSettings::instance()->isSyncSetupCompleted();
}

PSyncUpgradeWizard *PSyncUpgradeWizard::showWizard()
{
    auto *wizard = new PSyncUpgradeWizard;
    wizard->show();
    return wizard;
}
