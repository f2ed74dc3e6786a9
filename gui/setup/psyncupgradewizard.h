// The wizard that sets up the sync folder for a client whose first-run setup was done before
// sync existed. Here only what the start-up uses of it.
#pragma once

#include <QWidget>

class PSyncUpgradeWizard : public QWidget
{
    Q_OBJECT

public:
    explicit PSyncUpgradeWizard(QWidget *parent = nullptr);

    // True while the sync set-up is not completed.
    static bool isNeeded();
    // Creates the wizard as a window of its own and shows it; it finishes by itself.
    static PSyncUpgradeWizard *showWizard();
};
