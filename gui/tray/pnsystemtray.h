// The program's icon in the notification area (a StatusNotifierItem on Linux desktops):
// it turns the application state into one of a fixed list of displayed states (an icon or
// the working animation, a status line, a tool tip) and offers the tray menu.
//
// One per process, made by the controller on the GUI thread without a parent and kept until
// the process ends; it lives and is called on the GUI thread only. State changes reach it as
// queued signals of Pelto::ApplicationState and of the sync component, connected in the
// constructor; every change re-evaluates the state (checkAndChange()), which does nothing
// until the set-up is complete.
//
// The menu, top to bottom once set up: open application, open folder | website, share |
// account line, status line, upload line, pause | Settings | support, get more or upgrade
// or business, About | Quit. The three lines are disabled entries: the account's usage,
// the status or download progress, the upload progress.
#pragma once

#include "peltolinks.h"
#include "accountinfo.h"
#include "blockstate.h"
#include "selectiveindex.h"
#include "syncmanagertypes.h"
#include "traymessage.h"
#include "requesthandler.h"
#include "traynotificationmanager.h"

#include <QIcon>
#include <QList>
#include <QStringList>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>

#include <memory>

class QAction;
class QMenu;

class PNSystemTray : public QSystemTrayIcon
{
    Q_OBJECT

public:
    // The animation's frames and how long each is shown.
    static constexpr int kAnimationFrames = 17;
    static constexpr int kAnimationIntervalMs = 100;

    explicit PNSystemTray(QObject *parent = nullptr);
    ~PNSystemTray() override;

    // The Settings entry's enabling, which the controller does once the backup folders
    // are loaded; a double click opens the main window only while it is enabled.
    void enableSettingsEntry();

    // What the icon shows: the resource name of the icon ("appcomplete16") or of the
    // animation frame ("trayanim03").
    QString iconName() const { return m_iconName; }
    bool isAnimating() const { return m_animation.isActive(); }
    int animationInterval() const { return m_animation.interval(); }
    int frameIndex() const { return m_frameIndex; }
    QString statusText() const;
    QString accountText() const;
    QString uploadText() const;
    bool isInMaintenance() const { return m_maintenance; }

    PTray::RequestHandler *requestHandler() { return &m_requestHandler; }
    PTray::TrayNotificationManager *notifications() { return &m_notifications; }
    PeltoLinks links() const { return m_links; }
    PSync::BlockState blockState() const { return m_blockState; }

    // The account line for the usage and capacity of an account record (bytes; a negative
    // capacity is unlimited). Numbers in the C locale.
    static QString toolTipText(qint64 usage, qint64 capacity);
    // The status texts of a blocked-entry and a selective-sync problem; empty without one.
    static QString blockedText(const PSync::BlockState &state);
    static QString selectiveText(const PSync::SelectiveFilterState &state);

public slots:
    void startedStartup();
    void startedMaintenance();
    void stoppedMaintenance();
    void BlockStateUpdated(PSync::BlockState state);
    void SelectiveStateUpdate(PSync::SelectiveFilterState state);
    void AccountLocked();
    void AccountUnlocked();
    void ApplicationPaused();
    void ApplicationResumed();
    void GotCSIDError();
    void NetConnected();
    void NetDisconnected();
    void MountpointCountChanged(int count);
    void StoppedUploading();
    void StartedUploading();
    void StoppedSynching();
    void StartedSynching();
    void StoppedScanning();
    void StartedScanning();
    void StoppedDownloading();
    void StartedDownloading();
    void AccountInfoChanged(Pelto::AccountInfo info);
    void SetupCompleted();
    void DownloadChanged(qint64 pending, qint64 bytes);
    void UploadChanged(qint64 pending, qint64 bytes);
    void forceToolTipText();
    void updateBytes(qint64 upload, qint64 download);
    void checkAndChange(const QString &reason);
    void checkAndChange();
    void workingAnimation();
    void TaskBarCreated();

    void changeLanguage(const QString &language);
    void openFaq();
    void openForum();
    void openSupportLink();
    void openFacebook();
    void openInvite();
    void openCode();
    void openSyncFolder();
    void loginActionClicked();
    void openUpgrade();
    // Opens the page in the browser with a fresh login token.
    void StartTrayRequest(const QUrl &url);
    void DisplayCommandError(PError::Error error);
    void receiveLinks(PeltoLinks links);
    void TrayViewSharesTriggered();
    void TrayShareTriggered();
    void DebugShareDirChanged(const QString &folder);
    void openBusinessSettingsSlot();
    void pausedActionTriggered();
    void trayMessageClicked();
    void showLogViewer();
    void closeLogViewer();
    void openOnDblClick(QSystemTrayIcon::ActivationReason reason);

    // The pop-up notifications' entry points: system messages of the GUI state hub and
    // tray messages of the application state (which may name a folder to open).
    void showSystemTrayMessage(const QString &title, const QString &message, const QString &sender);
    void NewTrayMessage(Pelto::TrayMessage message);

signals:
    void GotViewSharesCommand();
    void GotShareCommand(QStringList paths);
    void GotViewOnlineCommand(QStringList paths);
    void quit();
    void scan();
    void start();
    void stop();
    void testing();
    void prefWindowStart();
    void showAbout();
    void showMainGui();
    void openGuiActionSignal();
    void startConfirming();

private:
    // Deletes a menu with the next event loop turn, as the tray's destructor must.
    struct LaterDeleter
    {
        void operator()(QMenu *menu) const;
    };
    using MenuPtr = std::unique_ptr<QMenu, LaterDeleter>;

    QAction *makeAction(const char *name, bool enabled = true);
    QAction *makeSeparator(const char *name);
    void createActions();
    void fillMenu();
    void connectActions();
    void connectState();
    void buildMenu();
    bool inMenu(const QAction *action) const;
    // The entry before which the status and upload lines go: the pause entry while the
    // menu holds it, else the place it held.
    QAction *lineAnchor() const;
    void setStatusText(const QString &text);
    // A transfer count of one direction: its bytes, and busy with the first positive count.
    void transferChanged(qint64 pending, qint64 bytes, qint64 &storedBytes, bool &transferring);
    QAction *addLinkEntry(const char *name, void (PNSystemTray::*open)());
    void showIcon(const QIcon &icon, const QString &name);
    void adjustForAccountKind(const Pelto::AccountInfo &info);
    void openDirectLink(int kind);
    void warn(const QString &text, const QString &informativeText);
    bool hasBlockProblem() const { return !m_blockState.isEmpty(); }
    bool hasSelectiveProblem() const { return !m_selectiveState.isEmpty(); }

    PTray::RequestHandler m_requestHandler;
    PTray::TrayNotificationManager m_notifications;
    QPixmap m_popupIcon;
    Pelto::AccountInfo m_account;
    PSync::BlockState m_blockState;
    PSync::SelectiveFilterState m_selectiveState;
    PeltoLinks m_links;

    MenuPtr m_menu;
    MenuPtr m_supportMenu;
    MenuPtr m_getMoreMenu;
    QAction *m_openAppAction = nullptr;
    QAction *m_openFolderAction = nullptr;
    QAction *m_websiteAction = nullptr;
    QAction *m_shareAction = nullptr;
    QAction *m_businessAction = nullptr;
    QAction *m_accountLine = nullptr;
    QAction *m_statusLine = nullptr;
    QAction *m_uploadLine = nullptr;
    QAction *m_pauseAction = nullptr;
    QAction *m_settingsAction = nullptr;
    QAction *m_getMoreUpgradeAction = nullptr;
    QAction *m_upgradeAction = nullptr;
    QAction *m_facebookAction = nullptr;
    QAction *m_faqAction = nullptr;
    QAction *m_forumAction = nullptr;
    QAction *m_supportWebAction = nullptr;
    QAction *m_aboutAction = nullptr;
    QAction *m_quitAction = nullptr;
    QAction *m_showLogAction = nullptr;
    QAction *m_confirmAction = nullptr;
    QAction *m_folderSeparator = nullptr;
    QAction *m_shareSeparator = nullptr;
    QAction *m_pauseSeparator = nullptr;
    QAction *m_settingsSeparator = nullptr;
    QAction *m_quitSeparator = nullptr;

    QIcon m_okIcon;
    QIcon m_errorIcon;
    QIcon m_completeIcon;
    QIcon m_attentionIcon;
    QIcon m_problemIcon;
    QList<QIcon> m_frames;
    QString m_iconName;
    int m_frameIndex = 0;
    QTimer m_animation;

    bool m_statusLineShown = false;
    bool m_uploadLineShown = false;
    bool m_accountLineAdded = false;
    bool m_pauseRemoved = false;

    bool m_setupComplete = false;
    bool m_busy = false;
    bool m_uploading = false;
    bool m_downloading = false;
    bool m_accountFull = false;
    bool m_computerDeleted = false;
    bool m_error = false;
    bool m_connected = false;
    bool m_paused = false;
    bool m_initializing = true;
    bool m_scanning = false;
    bool m_noBackupFolders = false;
    bool m_accountLocked = false;
    bool m_synching = false;
    bool m_starting = false;
    bool m_maintenance = false;

    qint64 m_downloadBytes = 0;
    qint64 m_uploadBytes = 0;
};
