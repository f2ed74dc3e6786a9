// The wizard that sets up the sync folder for an installation whose first-run setup was done
// before sync existed. The controller's start-up shows it (isNeeded, showWizard); it is a
// window of its own and finishes by itself:
//
//   0 welcome ──Next──> 2 set-up ──Next: SetupSyncAction──> (1 tour, when the profile offers
//   it) ──> 3 final ──Finish──> sync/setup/completed written, folder opened, deleted
//
// While the set-up runs its three buttons are off and the spinner turns; a failed set-up
// (the action's time-out) gives them back so that another folder can be tried. Closing the
// window before the set-up succeeded ends the program, since without a sync folder it
// cannot go on; afterwards it only closes (the wizard comes again at the next start).
//
// GUI thread only; the set-up's result arrives queued from the sync controller's thread.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QProgressIndicator;
class WhiteLabel;

namespace plog {
class Logger;
}

namespace Ui {
class PSyncUpgradeWizard;
}

class PSyncUpgradeWizard : public QWidget
{
    Q_OBJECT

public:
    enum Page { WelcomePage = 0, TourPage = 1, SetupPage = 2, FinalPage = 3 };
    static constexpr int kBusyIndicatorDelayMs = 80;
    // Next never goes past this tour page: the two after it are not shown.
    static constexpr int kLastTourIndex = 2;

    explicit PSyncUpgradeWizard(QWidget *parent = nullptr);
    // With the brand profile of another build (not owned; it outlives the wizard).
    explicit PSyncUpgradeWizard(WhiteLabel *profile, QWidget *parent = nullptr);
    ~PSyncUpgradeWizard() override;

    // True while the sync set-up is not completed.
    static bool isNeeded();
    // Creates the wizard as a window of its own and shows it; it finishes by itself.
    static PSyncUpgradeWizard *showWizard();

    int page() const { return m_page; }
    int tourIndex() const { return m_tourIndex; }
    bool setupSucceeded() const { return m_setupSucceeded; }
    void showTourPage(int index);

    // Seams: the sync controller the set-up goes to (the process's own unless set), and how
    // long the set-up action waits for its confirmation.
    void setSyncController(QObject *controller) { m_syncController = controller; }
    void setSetupTimeout(int ms) { m_setupTimeoutMs = ms; }

signals:
    void completed(bool ok);

public slots:
    void setupPage();
    void setupTourPage();
    void on_NextButton_clicked();
    void on_BackButton_clicked();
    void on_ChoseSyncLocationButton_clicked();
    void syncSetupCompleted(bool ok);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    static plog::Logger *log();
    void showPage(int page);
    void startBusy();
    void stopBusy();
    void finish();
    QString product() const;

    std::unique_ptr<Ui::PSyncUpgradeWizard> m_ui;
    WhiteLabel *m_profile = nullptr;
    bool m_setupSucceeded = false;
    int m_tourIndex = 0;
    int m_page = WelcomePage;
    QProgressIndicator *m_spinner = nullptr;
    QPointer<QObject> m_syncController;
    int m_setupTimeoutMs = 0;
    bool m_finished = false;
};
