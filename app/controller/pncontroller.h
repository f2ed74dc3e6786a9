// The application controller: owns start-up, the engine components, the windows and the
// shutdown. One object, made by the main function, living on the GUI thread.
#pragma once

#include "dialogs.h"

#include "initerror.h"
#include "passwordprompt.h"
#include "pngui.h"
#include "accountlockeddialog.h"
#include "accountinfo.h"

#include <QList>
#include <QNetworkProxy>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>

class QThread;
class QTranslator;
class PNAboutWindow;
class PNSettings;
namespace Pelto {
class ClientUpdater;
}
namespace PFTP {
class PftpTask;
}

class PNController : public QObject
{
    Q_OBJECT

public:
    explicit PNController(QObject *parent = nullptr);
    ~PNController() override;

    Pelto::InitError init();
    Pelto::InitError start();
    Pelto::InitError loadComponents();
    void connectSignals();

    bool isFirstRun() const;
    bool initDataFolder(bool firstRun);
    bool initLogging();
    bool loadTranslators(bool logChange);
    bool initStaticResources();
    void checkRunAtStartUp();
    void registerMetaTypes();
    bool initDatabases(bool firstRun);
    void createMainWindow();

    // Seams: the message boxes, the reset, the system proxy query and the final quit. The
    // dialogs are the windows' current ones from init() on.
    void setDialogs(std::shared_ptr<Pelto::ControllerDialogs> dialogs);
    void setResetFunction(std::function<bool()> reset) { m_reset = std::move(reset); }
    void setSystemProxyQuery(std::function<QList<QNetworkProxy>(const QNetworkProxyQuery &)> query)
    {
        m_systemProxies = std::move(query);
    }
    void setQuitFunction(std::function<void()> quit) { m_quit = std::move(quit); }
    // Who asks for the account's new password when the service refuses the stored one; the
    // re-login dialog unless set. Installed in the HTTP configuration at start.
    void setPasswordPrompt(std::unique_ptr<PFTP::PasswordPrompt> prompt);
    PFTP::PasswordPrompt *passwordPrompt() const { return m_passwordPrompt.get(); }
    // Builds the start-up list on the first pushTasks(); the service's list unless a test sets one.
    void setStartupTaskFactory(std::function<QList<PFTP::PftpTask *>()> factory)
    {
        m_startupTaskFactory = std::move(factory);
    }

    // The fixed address whose system proxy the client uses.
    static QUrl proxyQueryUrl();

    QString language() const { return language_; }
    pnGui *mainWindowInstance() const { return mainWindow; }
    PNAboutWindow *aboutWindowInstance() const { return aboutWindow; }
    AccountLockedDialog *accountLockedDialogInstance() const { return accountLockedDialog; }
    bool isQuitting() const { return quitting; }
    bool isStartupCompleted() const { return startupCompleted; }
    bool isStarted() const { return started; }
    void setStartupCompleted(bool completed) { startupCompleted = completed; }
    void setStarted(bool on) { started = on; }
    void setCsidErrorShown(bool shown) { csidErrorShown = shown; }

signals:
    void languageChanged();

public slots:
    void pushTasks();
    void startupTaskCompleted();
    void startupTasksCompleted();
    void setupFinished(int);

    void showAccountLockedDialog(bool force);
    void accountLockedDialogClosed();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void AccountLocked();
    void AccountUnlocked();
    void ApplicationPaused();
    void ApplicationResumed();
    void settingsChanged(PNSettings *const settings);
    void proxyChanged(PNSettings *const settings);
    void setProxy();
    void deviceDeleted();
    void capacityProblem(Pelto::AccountInfo info);
    void aboutToQuitApplication();
    void doQuit();
    void csidError(const QString &text);
    // The service's address is not https: the user is told once why the client cannot log in.
    void insecureServer(const QString &server);

    void showMainGui();
    void showPreferences();
    void closeMainGui();
    void aboutStart();
    void remoteRaiseWindow(const QString &message);

private:
    bool showGui(int page);
    int ask(const Pelto::MessageBoxRequest &request);
    void startReset();
    // The data folder or its log cannot be written: the user is told, then start-up stops.
    void reportUnusableDataFolder(const QString &folder);
    void reportDamagedSettings(const QString &copy);
    // The "Corrupt database" box; Reset keeps copies of the database and the settings first.
    void offerDatabaseReset();
    bool keepCopiesBeforeReset();

    QString language_;
    QTranslator *translator = nullptr;
    QPointer<pnGui> mainWindow;
    PNAboutWindow *aboutWindow = nullptr;
    // The About window's updater, made with the window: the start-up run's goes with its task.
    Pelto::ClientUpdater *aboutUpdater = nullptr;
    QPointer<AccountLockedDialog> accountLockedDialog;
    bool csidErrorShown = false;
    bool capacityProblemShown = false;
    bool startupCompleted = false;
    QList<PFTP::PftpTask *> retryTasks;
    bool quitting = false;
    bool taskRunning = false;
    bool started = false;
    bool startupListBuilt = false;
    bool insecureServerShown = false;
    // doQuit() has run: the components are stopped once.
    bool shutdownRan = false;
    int startupTotal = 0;
    QList<PFTP::PftpTask *> startupList;
    QThread *engineThread = nullptr;

    std::shared_ptr<Pelto::ControllerDialogs> m_dialogs;
    std::function<bool()> m_reset;
    std::function<QList<QNetworkProxy>(const QNetworkProxyQuery &)> m_systemProxies;
    std::function<void()> m_quit;
    std::function<QList<PFTP::PftpTask *>()> m_startupTaskFactory;
    std::unique_ptr<PFTP::PasswordPrompt> m_passwordPrompt;
};
