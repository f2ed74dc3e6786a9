// The main window: four pages in a stack (Backup, Restore, Transfers, Settings) under a strip
// of page buttons, the account line, and the upload and download footers. Its whole widget
// tree comes from the form pngui.ui; the class wires the form to the backup-folder list, the
// transfer tables, the backup scheduler and the application state, and follows language
// changes. It never calls an engine object directly: it reads the table models, listens to
// the scheduler's and the application state's signals and writes the settings.
//
// One concern per source file:
//   pngui.cpp           construction, wiring, language change, account line, destruction
//   pngui_schedule.cpp  the Backup schedule tab (weekday boxes, modes, Apply and Cancel)
//   pngui_pages.cpp     page switch, child windows over the pages, pause, footers, links,
//                       the Restore page's context entries, the clear-downloads button
//   pngui_backuppage.cpp  the Backup page's slots (add folder, folder menu, error boxes)
//   pngui_settings.cpp  the Settings page's slots (language, units, rates, proxy, countdown)
//   pngui_browser.cpp   the remote browser (listings, crumbs, search, sharing)
//   pngui_actions.cpp   the remote context menu and restore launch, folder removal and
//                       exclusions
//
// Made once by the controller without parent on the GUI thread and kept for as long as the
// controller keeps it; the controller shows, hides and closes it. GUI thread only: every
// signal of the engines arrives by queued connection.
#pragma once

#include "accountinfo.h"
#include "createmountpointevent.h"
#include "pdlq.h"
#include "pnfile.h"
#include "pnfolder.h"
#include "syncmanagertypes.h"

#include <QHash>
#include <QItemSelection>
#include <QList>
#include <QMap>
#include <QModelIndex>
#include <QPair>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QString>
#include <QTime>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

class PBackupScheduler;
class PBreadCrumb;
class PNMainWButton;
class PNMainWButtonManager;
class PScheduleItem;
class QAbstractButton;
class QAction;
class QCheckBox;
class QCloseEvent;
class QGridLayout;
class QLabel;
class QMenu;
class QSignalMapper;
class QSlider;
class QTimer;
class WhiteLabel;
class pnDownloadItemDelegate;
class pnDownloadWizardContinue;
class pnFolderDelegate;
class pnModelFilterProxy;
class pnMountPointModel;
class pnTableViewDelegate;
class pnUploadItemDelegate;
class searchButton;
class treeItem;
class treeModel;
namespace PDownload {
class PDownloadGuiModel;
}
namespace PUpload {
class PUploadModel;
}
namespace Ui {
class pnGui;
}

// What the main window takes from the process around it; each empty field is the program's
// own (the brand profile, the system locale's first weekday, the process-wide backup-folder
// list). Tests hand in their own.
struct pnGuiEnvironment
{
    const WhiteLabel *profile = nullptr;
    // 0 = Monday ... 6 = Sunday.
    std::function<int()> firstDayOfWeek;
    pnMountPointModel *mountPoints = nullptr;
    // Opens a page of the service's site with a fresh login (the tray's request); none: the
    // upgrade link is logged and dropped.
    std::function<void(const QUrl &)> startRequest;
};

class pnGui : public QWidget
{
    Q_OBJECT

public:
    enum Page { FirstPage = 0, RestorePage = 1, TransfersPage = 2, SettingsPage = 3 };

    using Environment = pnGuiEnvironment;

    // The scheduler and the models are not owned; a null one (a component that did not
    // start) leaves its part of the window unwired and is logged.
    pnGui(PBackupScheduler *scheduler, PDownload::PDownloadGuiModel *downloads, PUpload::PUploadModel *uploads,
          QWidget *parent = nullptr, const Environment &environment = Environment());
    ~pnGui() override;

    Ui::pnGui *form() const { return m_ui.get(); }
    QList<PNMainWButton *> pageButtons() const { return m_pageButtons; }
    PNMainWButtonManager *buttonManager() const { return m_buttonManager; }
    searchButton *searchBox() const { return m_searchBox; }
    QLabel *logoLabel() const { return m_logo; }
    QGridLayout *stripLayout() const { return m_stripLayout; }
    pnMountPointModel *mountPointModel() const { return m_mountPoints; }
    treeModel *remoteTree() const { return m_treeModel; }
    PScheduleItem *firstSchedule() const { return m_firstSchedule; }
    Pelto::AccountInfo account() const { return m_account; }
    bool isPausedShown() const { return m_pausedShown; }
    bool isNetworkConnected() const { return m_netConnected; }

    // The remote tree, built from the first listing's reply; the window deletes it (later)
    // when it goes. Re-translated with the window.
    void installRemoteTree(treeModel *model);

    // The seven weekday boxes of the schedule tab: by day (0 = Monday), by English day key
    // ("Monday" ... "Sunday", what the schedule stores), by position on the tab and by the
    // text shown.
    QCheckBox *dayBox(int day) const { return m_dayBoxByDay.value(day); }
    QCheckBox *dayBoxForKey(const QString &key) const;
    QCheckBox *dayBoxAt(int position) const { return m_dayBoxByPosition.value(position); }
    QCheckBox *dayBoxForText(const QString &text) const { return m_dayBoxByText.value(text); }
    QString dayKey(QCheckBox *box) const { return m_dayKeyByBox.value(box); }
    // The translated name of a day (0 = Monday), "Someday?" outside 0 to 6.
    static QString weekdayName(int day);
    static QString weekdayKey(int day);

    // Shows page 3 for SettingsPage and the Backup page for any other value.
    void showPage(int page);
    // While a child window lies over the pages: a fixed size, no Escape shortcut.
    void setOverlayMode(bool on);

    // The Settings page's rate timers: a moved slider is taken after `triggerMs` of quiet, a
    // rate is written `performMs` after its last change (1000 and 250 unless changed).
    void setRateTimerIntervals(int triggerMs, int performMs);
    QPair<int, int> rateTimerIntervals() const;


    // The remote browser (pngui_browser.cpp).
    // A listing, share or lazy search request whose reply stays silent this long fails.
    static constexpr int kRemoteRequestTimeoutMs = 60000;
    void setRemoteRequestTimeoutMs(int milliseconds) { m_remoteRequestTimeoutMs = milliseconds; }
    pnModelFilterProxy *remoteProxy() const { return m_proxy; }
    QList<PBreadCrumb *> crumbs() const { return m_crumbs; }
    QStringList pendingSharePaths() const { return m_pendingShares.keys(); }
    // The file the next getShareRequestPrepare() acts on (its launcher sets it); null clears it.
    void setShareTarget(treeItem *item, const QModelIndex &sharedCell);
    // Where the browser opens the shared-file dialog and the file detail window; tests put
    // their own in place of the window's slots.
    using ItemLauncher = std::function<void(const QModelIndex &, treeItem *)>;
    void setLaunchersForTest(ItemLauncher shareDialog, ItemLauncher fileDetail);

    // The Restore page's context menu and restore launch (pngui_actions.cpp).
    // The file table's context menu as last built; null before the first.
    QMenu *remoteListMenu() const { return m_remoteListMenu; }
    // Shows the download wizard once the window has prepared it and locked itself; tests
    // take the wizard here instead (it stays the window's child).
    using WizardShow = std::function<void(pnDownloadWizardContinue *)>;
    void setWizardShowForTest(WizardShow show) { m_wizardShow = std::move(show); }

public slots:
    // Construction and wiring (pngui.cpp).
    void AccountInfoChanged(Pelto::AccountInfo info);
    void completedScheduledScanning(const QDateTime *lastCompleted);
    void completedScheduledUpload(const QDateTime *lastCompleted);
    void neverCompletedScheduledScan();
    void neverCompletedScheduledUpload();
    void menuRequestDeleteFileOrFolder();
    void menuRequestRestoreFileOrFolder();
    void menuRequestMisc();
    void menuRequestClearSearch();
    void on_uploadTableViewButton1_clicked();
    void on_s_macAgentStatusCheckbox_clicked();
    void on_AccountInfoLabel_clicked();

    // The Backup schedule tab (pngui_schedule.cpp).
    void toggleSchedulingWigdets(bool enable);
    void schedulingChangeOk(bool ok, bool unused);
    void on_comboBox_2_activated(const QString &text);
    void on_s_p_automaticBackup_clicked();
    void on_s_p_scheduledBackup_clicked();
    void on_s_ScheduledBackupApplyButton_clicked();
    void on_s_ScheduledBackupCancelChangesButton_clicked();

    // Pages, child windows, pause, footers, links, context entries (pngui_pages.cpp); the
    // Backup page (pngui_backuppage.cpp).
    void launchFileDetailWindow(const QModelIndex &index, treeItem *item);
    void fileDetailWindowClosedByUser();
    void shareDialogWindowLaunchRequested(const QModelIndex &index, treeItem *item);
    void shareDialogWindowClosedByUser();
    void launchMaintananceWindow();
    void maintainanceChanged(bool on);
    void downloadContinueWindowClosedByUser();
    void on_pauseButton_clicked(bool checked);
    void ApplicationPaused();
    void ApplicationResumed();
    void NetDisconnected();
    // Files done, bytes done, files in total, bytes in total, bytes per second.
    void downloadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                              qint64 bytesPerSecond);
    void uploadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                            qint64 bytesPerSecond);
    void footerMouseClicked();
    void setAcountInfoText(const QString &text);
    void linkClicked(const QString &link);
    void on_UpgradeLinkLabel_clicked();
    void menuRequestSelectAll();
    void menuRequestViewDetails();
    void menuRequestCopyPublicUrl();
    void menuRequestCancelDownload();
    void on_clearDownloadsButton_clicked();
    void clearDownloadQueueCompleted(PDownload::DownloadType type);
    void on_addFolderButtpn_clicked();
    void on_folderView_customContextMenuRequested(const QPoint &pos);
    void menuRequestScanMountpoint();
    void menuRequestDeleteMountpoint();
    void menuRequestShowErrorList();
    void on_folderView_doubleClicked(const QModelIndex &index);
    void folderView_doubleClicked();
    void folderListSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void mountPointAddError(createMountpointEvent::createError code, const QString &message);
    void mountPointDeleteError(const QString &message);

    // The Settings page (pngui_settings.cpp).
    void on_s_languageCombobox_currentIndexChanged(int index);
    void on_s_launchatStartUpCheckbox_clicked(bool on);
    void on_s_includehiddenfilesCheckbox_clicked(bool on);
    void on_s_notifyOnCompletedTransferCheckBox_clicked(bool on);
    void on_s_transferrateCombobox_currentIndexChanged(int index);
    void on_showLogButton_clicked();
    void on_s_unlinkPushbutton_clicked();
    void on_horizontalSlider_3_valueChanged(int position);
    void on_horizontalSlider_2_valueChanged(int position);
    void s_uploadRateChangeTrigger();
    void s_downloadRateChangeTrigger();
    void rateChangePerformUpload();
    void rateChangePerformDownload();
    void ulRateChangedByChanger(qint64 bytesPerSecond);
    void dlRateChangedByChanger(qint64 bytesPerSecond);
    void on_comboBox_3_currentIndexChanged(int index);
    void on_comboBox_currentIndexChanged(int index);
    void on_s_p_automaticproxyRadioButton_clicked();
    void on_s_p_noproxyRadiobutton_clicked();
    void on_s_p_manualproxyRadioButton_clicked();
    void on_s_p_manualProxyApplyButton_clicked();
    void on_s_p_authenticationCheckbox_clicked(bool on);
    void manualProxyChanged(const QString &text);
    void setChanged();
    void setChanged(int index);
    void s_WeekDaySelected(bool checked);
    void on_s_ScheduledStopAfterNHoursCheckbox_clicked();
    void on_s_ScheduledStartAtTimeEdit_timeChanged(const QTime &time);
    void on_s_ScheduledStopAfterNHoursTimeEdit_timeChanged(const QTime &time);
    void secondsRemainingToSchedule(int seconds);
    void secondsRemainingToScheduleButPaused(int seconds);
    void scheduledScanStarted();

    // The remote browser (pngui_browser.cpp).
    void init();
    void NetConnected();
    void getPath(const QString &path, const QModelIndex &index);
    void getFile(const QString &path, const QModelIndex &index);
    void got_xml();
    void gotXmlForPath(const PNFolder &folder);
    void updateListModel(treeItem *item, const QModelIndex &index);
    void b_BreadCrumbClicked(int position);
    void listDoubleclicked(const QModelIndex &index);
    void doubleclicked(const QModelIndex &index);
    void listClicked(const QModelIndex &index);
    void search_searchResultReady(const QList<PNFile *> &results, bool success, const QString &term);
    void search_extraSearchRequested();
    void search_extraSearchResultReady(const QList<PNFile *> &results, bool success, const QString &term);
    void shareLinkClicked(int row);
    void menuRequestShare();
    void getShareRequestPrepare(const QString &path, bool share);
    void gotShareInformation(const QString &path, const QString &publicId, bool shared, bool failed);
    void shareDialogWindowLaunchRequestedByFiledetailDialog(const QModelIndex &index, treeItem *item);
    void stopSharingRequested(const QModelIndex &index, treeItem *item);

    // The remote context menu, restore launch, folder removal, exclusions
    // (pngui_actions.cpp).
    void contextMenuRequestedList(const QPoint &pos);
    void tableviewSelectionChanged(const QItemSelection &selected, const QItemSelection &deselected);
    void menuRequestDirectDownload();
    void on_startDownloadButton_clicked();
    void launchDownloadContinueWindow(const QModelIndexList &selection, bool createParentPath);
    void downloadRevisionRequest(const QModelIndex &index);
    void menuRequestExcludeMountpoint();
    void launchExcludeGuiAtPath(const QString &path);
    void on_pushButton_2_clicked();
    void on_pushButton_3_clicked();

signals:
    void pathScanRequest(const QString &path);
    void openExcludeWindowAtPath(const QString &path);
    void getXmlForPath(const QString &path);
    void getShareRequest(const QString &path, bool share);
    void modelRefreshed(const QModelIndex &index);
    void changeDownloadRate(qint64 rate, const QString &text);
    void windowClosedByUser();
    void clearDownloadsRequested(PDownload::DownloadType type);
    void syncSetupRequested(const QString &localFolder, const QString &remotePath);
    void startCount(int count);
    void countCompleted(const QString &path, bool ok);
    void syncSetupResponse(PSync::SetupResponse response, const QVariant &value);

protected:
    void changeEvent(QEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    // Construction steps (pngui.cpp).
    void buildStrip();
    void buildActions();
    void retranslateOwnTexts();
    void setPauseButtonText();
    void fitPageStrip();
    QString productName() const;
    // The Backup page's error box for a failed add or delete (pngui_backuppage.cpp).
    void showFolderError(const QString &text, const QString &message);

    // The Backup schedule tab (pngui_schedule.cpp): the weekday boxes, made once while the
    // window is built, then the schedule shown in them and the mode.
    void buildScheduleWidgets();
    void loadScheduleIntoWidgets();
    void showScheduleMode();
    void retranslateDayBoxes();

    // Settings page helpers (pngui_settings.cpp).
    void fillLanguageCombo();
    void fillRateTicks();
    void applyProxyMode();
    void setSliderForRate(QSlider *slider, qint64 rate, int factor);
    static QString durationText(int seconds);

    // The remote browser (pngui_browser.cpp): requests, the model chain, the table's
    // folder and share editors, the trail.
    void requestListing(const QString &path);
    void requestShareChange(const QString &path, bool enable);
    void got_share_xml();
    void showNetworkError(const QString &errorText);
    void createRemoteTree(const PNFolder &folder);
    void remoteListingApplied(const QModelIndex &index);
    void setShownFolder(const QModelIndex &proxyIndex);
    treeItem *shownFolder() const;
    void scheduleShareEditors();
    void openShareEditors();
    void reopenShareEditor(const QModelIndex &treeIndex);
    void invalidateLater(treeItem *item);
    void launchShareDialog(const QModelIndex &index, treeItem *item);
    void addCrumb(const QString &name, bool first);
    void removeLastCrumb();
    void trimTrail(treeItem *item);

    // The context menu, restore launch, folder removal (pngui_actions.cpp).
    int selectedRemoteRows() const;
    QModelIndexList selectedRemoteTreeRows() const;
    bool remoteSelectionHoldsADevice() const;
    bool confirmFolderRemoval();
    // The schedule tab's Apply waits for a day (pngui_schedule.cpp).
    bool hasCheckedDay() const;

    std::unique_ptr<Ui::pnGui> m_ui;
    const WhiteLabel *m_profile = nullptr;
    std::function<int()> m_firstDayOfWeek;
    std::function<void(const QUrl &)> m_startRequest;

    // Not owned.
    PBackupScheduler *m_scheduler = nullptr;
    PScheduleItem *m_firstSchedule = nullptr;
    PDownload::PDownloadGuiModel *m_downloads = nullptr;
    PUpload::PUploadModel *m_uploads = nullptr;
    pnMountPointModel *m_mountPoints = nullptr;

    // Without parent; released (later) with the window.
    pnDownloadItemDelegate *m_downloadDelegate = nullptr;
    pnUploadItemDelegate *m_uploadDelegate = nullptr;
    pnFolderDelegate *m_folderDelegate = nullptr;
    pnTableViewDelegate *m_tableDelegate = nullptr;
    PNMainWButtonManager *m_buttonManager = nullptr;
    treeModel *m_treeModel = nullptr;
    pnModelFilterProxy *m_proxy = nullptr;

    // The remote browser's requests and trail.
    // Persistent: a folder may leave the tree while its listing is on the way.
    QMap<QString, QPersistentModelIndex> m_folderRequests;
    QMap<QString, QPersistentModelIndex> m_fileRequests;
    // Nodes whose listing is being added in slices, shown (folder) or announced through
    // modelRefreshed (file) once it is all in.
    QHash<const treeItem *, QPersistentModelIndex> m_showWhenListed;
    QHash<const treeItem *, QPersistentModelIndex> m_refreshWhenListed;
    int m_remoteRequestTimeoutMs = kRemoteRequestTimeoutMs;
    QTimer *m_shareEditorTimer = nullptr;
    ItemLauncher m_shareDialogLauncher;
    ItemLauncher m_fileDetailLauncher;
    QMap<QString, QPair<treeItem *, QPersistentModelIndex>> m_pendingShares;
    treeItem *m_shareItem = nullptr;
    QPersistentModelIndex m_shareIndex;
    QHash<QString, QString> m_lazySearches;
    QList<PBreadCrumb *> m_crumbs;
    QSignalMapper *m_crumbMapper = nullptr;

    // The file table's context menu (a child of the table) and where the wizard is shown.
    QMenu *m_remoteListMenu = nullptr;
    WizardShow m_wizardShow;

    // The schedule's weekday boxes.
    QHash<QString, QCheckBox *> m_dayBoxByText;
    QHash<QCheckBox *, QString> m_dayKeyByBox;
    QHash<int, QCheckBox *> m_dayBoxByPosition;
    QHash<int, QCheckBox *> m_dayBoxByDay;

    // The page strip.
    QSignalMapper *m_pageMapper = nullptr;
    QLabel *m_logo = nullptr;
    QList<PNMainWButton *> m_pageButtons;
    QGridLayout *m_stripLayout = nullptr;
    searchButton *m_searchBox = nullptr;

    // The Backup page's folder menu and its actions.
    QMenu *m_folderMenu = nullptr;
    QAction *m_scanAction = nullptr;
    QAction *m_excludeAction = nullptr;
    QAction *m_deleteAction = nullptr;
    QAction *m_errorsAction = nullptr;
    QAction *m_errorsSeparator = nullptr;

    // The Restore page's context entries.
    QAction *m_queueAction = nullptr;
    QAction *m_refreshAction = nullptr;
    QAction *m_miscAction = nullptr;
    QAction *m_downloadAction = nullptr;
    QAction *m_changeRateAction = nullptr;
    QAction *m_cancelDownloadAction = nullptr;
    QAction *m_detailsAction = nullptr;
    QAction *m_selectAllAction = nullptr;
    QAction *m_clearAction = nullptr;
    QAction *m_shareAction = nullptr;
    QAction *m_copyUrlAction = nullptr;
    QAction *m_restoreAction = nullptr;
    QAction *m_deleteFileAction = nullptr;

    QAction *m_closeAction = nullptr;
    QAction *m_escapeAction = nullptr;

    // Single shot: a moved slider is taken after the trigger interval, a rate after the
    // perform interval.
    QTimer *m_uploadTrigger = nullptr;
    QTimer *m_uploadPerform = nullptr;
    QTimer *m_downloadTrigger = nullptr;
    QTimer *m_downloadPerform = nullptr;
    qint64 m_uploadRate = 0;
    qint64 m_downloadRate = 0;

    // What the Settings page last showed or wrote.
    QString m_language;
    bool m_useBytes = true;
    bool m_includeHidden = false;
    bool m_runsAtStartUp = false;
    bool m_notifyOnCompletedTransfer = false;
    int m_proxyMode = 0;

    bool m_netConnected = false;
    bool m_remoteTreeCreated = false;
    // From just before the language combo is filled until the weekday boxes exist: the
    // settings slots write nothing.
    bool m_constructing = false;
    bool m_scheduledBackupInUse = false;
    bool m_scheduleEdited = false;
    bool m_pausedShown = false;
    bool m_rateComboGuard = false;
    bool m_sliderGuard = false;
    bool m_overlay = false;

    Pelto::AccountInfo m_account;
    // The open shared-file dialog, file detail window and maintenance window, or null.
    QPointer<QWidget> m_shareDialog;
    QPointer<QWidget> m_fileDetailDialog;
    QPointer<QWidget> m_maintenanceWindow;
};
