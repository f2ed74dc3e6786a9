// Construction and wiring of the main window, its language change, the account line and its
// destruction.
#include "pngui.h"
#include "ui_pngui.h"

#include "flowlayout.h"
#include "guilog.h"
#include "pbreadcrumb.h"
#include "pndownloaditemdelegate.h"
#include "pnfolderdelegate.h"
#include "pnmainwbutton.h"
#include "pnmainwbuttonmanager.h"
#include "pnmodelfilterproxy.h"
#include "pnmountpointmodel.h"
#include "pntableviewdelegate.h"
#include "pnuploaditemdelegate.h"
#include "searchbutton.h"
#include "treemodel.h"

#include "pbackupscheduler.h"
#include "pdownloadguimodel.h"
#include "pscheduleitem.h"
#include "puploadmodel.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHeaderView>
#include <QIcon>
#include <QIntValidator>
#include <QMenu>
#include <QScreen>
#include <QSignalMapper>
#include <QTimer>

#include <iterator>

namespace {

// The window's size once built, and the smallest it may become.
constexpr int kWindowWidth = 745;
constexpr int kWindowHeight = 550;
// The logo at the left of the page strip, and the picture drawn into it.
constexpr int kLogoWidth = 115;
constexpr int kLogoHeight = 71;
constexpr int kLogoPixmapHeight = 86;
// A moved rate slider is taken once it has held still this long; a rate is written this
// long after its last change.
constexpr int kRateTriggerMs = 1000;
constexpr int kRatePerformMs = 250;

// Set on the remote file table alone, but a style sheet also reaches child widgets: the
// QPushButton rules make buttons inside the table look like links. The indicator rules take away
// the check box picture in each of its states.
const char kTableStyle[] =
    "QTableView::indicator:unchecked { image: none; }"
    "QTableView::indicator:unchecked:hover { image: none; }"
    "QTableView::indicator:unchecked:pressed { image: none; }"
    "QTableView::indicator:checked { image: none; }"
    "QTableView::indicator:checked:hover { image: none; }"
    "QTableView::indicator:checked:pressed { image: none; }"
    "QTableView::indicator:indeterminate { image: none; }"
    "QTableView::indicator:indeterminate:hover { image: none; }"
    "QTableView::indicator:indeterminate:pressed { image: none; }"
    "QTableView::item:selected:focus { color: white; }"
    "QTableView::item { margin-top: 25px; }"
    "QToolTip { border: 2px solid darkkhaki; padding: 5px; border-radius: 3px; font-size: 20px; }"
    "QPushButton { border: none; background: transparent; text-align: left; color: #0092b2;"
    " text-decoration: underline; }"
    "QPushButton:hover { color: #DB165E; }";

// The selector is the frame's object name, so the background stays on the frame and is not
// repeated on the buttons and the logo inside it.
const char kMenuFrameStyle[] =
    "#menuFrame{ background-image: url(:/images/gui_button_toolbar_bg);alignment:justify; }";

const char kUpgradeLink[] = "<a style=\"color:#0092b2\" href=\"%1\">%2</a>";

// The page buttons: internal name, visible text, page.
struct PageButton
{
    // The name is a fixed identifier and is not translated. The text is only marked for
    // translation here; buildStrip() and retranslateOwnTexts() pass it to tr() when they show it,
    // in the same "pnGui" context.
    const char *name;
    const char *text;
    int page;
};
// The order counts: m_pageButtons is filled in it, retranslateOwnTexts() pairs buttons and entries
// by index, the constructor selects the first, and the destructor uses page numbers as indexes
// into the list. A new entry has to keep position and page number in step.
const PageButton kPageButtons[] = {
    {"General", QT_TRANSLATE_NOOP("pnGui", "Backup"), pnGui::FirstPage},
    {"Browse", QT_TRANSLATE_NOOP("pnGui", "Restore"), pnGui::RestorePage},
    {"Downloads", QT_TRANSLATE_NOOP("pnGui", "Transfers"), pnGui::TransfersPage},
    {"Settings", QT_TRANSLATE_NOOP("pnGui", "Settings"), pnGui::SettingsPage},
};

}

// The scheduler and both transfer models may be null: each gap is logged and its part of the
// window stays empty. Empty environment fields fall back to the shared instances; the profile and
// the folder list are then used without a check. The steps depend on their order: setupUi()
// creates the widgets the others touch, and buildStrip() has to run before a page button is
// selected or the strip is measured.
pnGui::pnGui(PBackupScheduler *scheduler, PDownload::PDownloadGuiModel *downloads, PUpload::PUploadModel *uploads,
             QWidget *parent, const Environment &environment)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::pnGui>())
    , m_profile(environment.profile ? environment.profile : wl_tovena::instance())
    , m_firstDayOfWeek(environment.firstDayOfWeek ? environment.firstDayOfWeek : [] { return ::firstDayOfWeek(); })
    , m_downloads(downloads)
    , m_uploads(uploads)
    , m_mountPoints(environment.mountPoints ? environment.mountPoints : pnMountPointModel::instance())
{
    PNSettings *settings = PNSettings::instance();

    // 1. The form, and what this build shows of the sync tab.
    m_ui->setupUi(this);
    m_ui->ChangeSyncFolderSelectLocationButton->hide();
    m_ui->SyncFolderLabel->setText(tr("Sync folder location"));
    // The pause state is read only in step 18, which sets this text again.
    setPauseButtonText();
    m_ui->SyncDebugWidget->hide();
    m_ui->tabWidget_2->setTabText(4, tr("Sync"));
    m_ui->SyncFolderLocationLineedit->setText(settings->syncFolderLocation());
    m_ui->SyncFolderLocationLineedit->setReadOnly(true);
    m_ui->ChangeSyncFolderSelectLocationButton->setEnabled(false);
    m_ui->tableView->setStyleSheet(QLatin1String(kTableStyle));

    // 2. The application state.
    m_netConnected = Pelto::ApplicationState::isNetConnected();
    // Only the signals need the instance. The static questions, such as isNetConnected() and
    // isPaused(), are asked whether or not there is one.
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        connect(state, &Pelto::ApplicationState::ApplicationPaused, this, &pnGui::ApplicationPaused);
        connect(state, &Pelto::ApplicationState::ApplicationResumed, this, &pnGui::ApplicationResumed);
        connect(state, &Pelto::ApplicationState::NetConnected, this, &pnGui::NetConnected);
        connect(state, &Pelto::ApplicationState::NetDisconnected, this, &pnGui::NetDisconnected);
    } else {
        guiLog()->error("No application state: the window does not follow pause and network");
    }

    // 3. The rate timers.
    const auto makeTimer = [this](int intervalMs, void (pnGui::*slot)()) {
        auto *timer = new QTimer(this);
        // Starting a single-shot timer that is already running begins its interval anew. A trigger
        // of 1000 ms started at 0 and again at 400 ms therefore fires once, at 1400 ms.
        timer->setSingleShot(true);
        timer->setInterval(intervalMs);
        connect(timer, &QTimer::timeout, this, slot);
        return timer;
    };
    m_uploadTrigger = makeTimer(kRateTriggerMs, &pnGui::s_uploadRateChangeTrigger);
    m_uploadPerform = makeTimer(kRatePerformMs, &pnGui::rateChangePerformUpload);
    m_downloadTrigger = makeTimer(kRateTriggerMs, &pnGui::s_downloadRateChangeTrigger);
    m_downloadPerform = makeTimer(kRatePerformMs, &pnGui::rateChangePerformDownload);
    connect(m_ui->ulRateChanger, &BandwidthLineEdit::setBytes, this, &pnGui::ulRateChangedByChanger);
    connect(m_ui->dlRateChanger, &BandwidthLineEdit::setBytes, this, &pnGui::dlRateChangedByChanger);

    // 4. The Settings page's values, without writing any of them back.
    m_uploadRate = settings->uploadRate();
    m_downloadRate = settings->downloadRate();
    m_ui->ulRateChanger->setRate(m_uploadRate);
    m_ui->dlRateChanger->setRate(m_downloadRate);
    setSliderForRate(m_ui->horizontalSlider_3, m_uploadRate, 1);
    setSliderForRate(m_ui->horizontalSlider_2, m_downloadRate, 4);
    // setCurrentIndex() emits the same change signals as a choice by the user. The guard is up
    // around these two calls so that loading the values can be told from a choice.
    m_rateComboGuard = true;
    // The list starts at one transfer, so a limit of 1 is index 0 and a limit of 4 is index 3. A
    // stored 0 would give -1, which leaves the combo box without a selection.
    m_ui->comboBox_3->setCurrentIndex(settings->maxUploads() - 1);
    m_ui->comboBox->setCurrentIndex(settings->maxDownloads() - 1);
    m_rateComboGuard = false;
    m_notifyOnCompletedTransfer = settings->notifyOnCompletedTransfer();
    m_ui->s_notifyOnCompletedTransferCheckBox->setChecked(m_notifyOnCompletedTransfer);
    // Stays set until the schedule tab is built in step 6. Everything in between fills widgets
    // from stored settings, and the flag marks those changes as not made by the user. A new step
    // that loads a setting belongs inside this span.
    m_constructing = true;
    fillLanguageCombo();
    m_useBytes = settings->useBytes();
    m_ui->s_transferrateCombobox->setCurrentIndex(m_useBytes ? 1 : 0);
    fillRateTicks();
    m_includeHidden = settings->includeHidden();
    m_runsAtStartUp = settings->runsAtStartUp();
    m_ui->s_includehiddenfilesCheckbox->setChecked(m_includeHidden);
    m_ui->s_launchatStartUpCheckbox->setChecked(m_runsAtStartUp);
    m_ui->s_launchatStartUpCheckbox->setText(tr("Launch %1 at startup").arg(productName()));

    // 5. The proxy tab.
    m_ui->s_p_portLineedit->setValidator(new QIntValidator(0, 65535, this));
    m_proxyMode = settings->useProxy();
    applyProxyMode();
    // textChanged is also emitted when code sets a text. The fields are connected after
    // applyProxyMode() so that nothing this first call writes into them arrives as a manual
    // change.
    for (QLineEdit *field : {m_ui->s_p_hostLineedit, m_ui->s_p_passwordLineedit, m_ui->s_p_portLineedit,
                             m_ui->s_p_usernameLineedit})
        connect(field, &QLineEdit::textChanged, this, &pnGui::manualProxyChanged);
    // clicked, unlike toggled, is emitted for the user's click and not for setChecked(), so
    // loading the setting does not bring up the Apply button.
    connect(m_ui->s_p_authenticationCheckbox, &QCheckBox::clicked, m_ui->s_p_manualProxyApplyButton, &QWidget::show);

    // 6. The schedule tab.
    m_scheduledBackupInUse = settings->useScheduledBackup();
    m_scheduler = scheduler;
    if (scheduler) {
        const QList<PScheduleItem *> schedules = scheduler->schedules();
        // Only the first schedule is kept for this tab, and null when the scheduler has none. The
        // pointer comes from the scheduler's own list, not from a copy made here.
        m_firstSchedule = schedules.isEmpty() ? nullptr : schedules.first();
        connect(scheduler, &PBackupScheduler::secondsRemaingToSchedule, this, &pnGui::secondsRemainingToSchedule);
        connect(scheduler, &PBackupScheduler::neverCompletedScheduledScan, this, &pnGui::neverCompletedScheduledScan);
        connect(scheduler, &PBackupScheduler::completedScheduledScanning, this, &pnGui::completedScheduledScanning);
        connect(scheduler, &PBackupScheduler::neverCompletedScheduledUpload, this,
                &pnGui::neverCompletedScheduledUpload);
        connect(scheduler, &PBackupScheduler::completedScheduledUpload, this, &pnGui::completedScheduledUpload);
        connect(scheduler, &PBackupScheduler::scanningNow, this, &pnGui::scheduledScanStarted);
        connect(scheduler, &PBackupScheduler::pausedSoNoScanNextTime, this,
                &pnGui::secondsRemainingToScheduleButPaused);
    } else {
        guiLog()->error("No backup scheduler: the schedule tab shows no schedule");
    }
    buildScheduleWidgets();
    if (m_scheduledBackupInUse)
        m_ui->s_UseScheduleApplyButtonWidget->hide();
    m_ui->s_ScheduleStatusLastCompletedUploadLabel->hide();
    m_ui->s_ScheduleStatusLastCompletedLabel->hide();
    m_ui->s_ScheduleStatusNextScheduledLabel->hide();
    // Cleared after the widgets have been built and filled, so that whatever this did to the flag
    // does not count as an edit by the user.
    m_scheduleEdited = false;
    m_constructing = false;
    m_ui->uploadTableViewButton1->hide();

    // 7. The Backup page's list.
    m_folderDelegate = new pnFolderDelegate(m_ui->folderView);
    connect(m_ui->folderView, &pnFolderView::pathDropped, m_mountPoints, &pnMountPointModel::folderDropped);
    m_ui->folderView->setModel(m_mountPoints);
    // A view does not take ownership of its delegate, and this one was given the view as the
    // widget to measure, not as its parent. The destructor therefore has to dispose of it.
    m_ui->folderView->setItemDelegate(m_folderDelegate);
    connect(m_mountPoints, &pnMountPointModel::mountPointAddError, this, &pnGui::mountPointAddError);
    connect(m_mountPoints, &pnMountPointModel::mountPointDeleteError, this, &pnGui::mountPointDeleteError);

    // 8. Ctrl+W and Escape close the window.
    m_closeAction = new QAction(this);
    m_closeAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    addAction(m_closeAction);
    // Signal to signal: both shortcuts emit what closeEvent() emits, so one handler covers every
    // way of closing and the window is not closed directly here.
    connect(m_closeAction, &QAction::triggered, this, &pnGui::windowClosedByUser);
    m_escapeAction = new QAction(this);
    m_escapeAction->setShortcut(QKeySequence(Qt::Key_Escape));
    addAction(m_escapeAction);
    connect(m_escapeAction, &QAction::triggered, this, &pnGui::windowClosedByUser);

    // 9. The account line.
    setAcountInfoText(m_mountPoints->accountText());

    // 10. The transfer tables.
    if (downloads) {
        m_ui->downloadTableView->setModel(downloads);
        connect(downloads, &PDownload::PDownloadGuiModel::bytesUpdated, this, &pnGui::downloadProgressSlot);
    } else {
        guiLog()->error("No download table: the Transfers page shows no downloads");
    }
    // Made even without a model, and then given null, because the destructor and the view use the
    // delegate without asking. The upload side below works the same way.
    m_downloadDelegate = new pnDownloadItemDelegate(m_ui->downloadTableView, this);
    m_downloadDelegate->setModel(downloads);
    m_ui->downloadTableView->setItemDelegate(m_downloadDelegate);
    if (uploads) {
        m_ui->uploadTableView->setModel(uploads);
        connect(uploads, &PUpload::PUploadModel::bytesUpdated, this, &pnGui::uploadProgressSlot);
    } else {
        guiLog()->error("No upload table: the Transfers page shows no uploads");
    }
    m_uploadDelegate = new pnUploadItemDelegate(m_ui->uploadTableView, this);
    m_uploadDelegate->setModel(uploads);
    m_ui->uploadTableView->setItemDelegate(m_uploadDelegate);

    // 11 to 13. The page strip with its buttons and the search box.
    buildStrip();

    // 14. The footers.
    m_ui->currentBpsLabel->clear();
    m_ui->totalProgressValueLabel->clear();
    m_ui->currentBpsLabel_up->clear();
    m_ui->totalProgressValueLabel_up->clear();
    // Both bars count in percent, from 0 to 100.
    for (QProgressBar *bar : {m_ui->totalProgressbar, m_ui->totalProgressbar_up}) {
        bar->setRange(0, 100);
        bar->setValue(0);
    }

    // 15 to 17. The menus' actions, page 0, the tables' context menus.
    buildActions();
    m_ui->stackedWidget->setCurrentIndex(FirstPage);
    m_ui->tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_ui->downloadTableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_ui->tableView, &QWidget::customContextMenuRequested, this, &pnGui::contextMenuRequestedList);
    // A macOS attribute, kept for the other systems' builds; nothing here reads it.
    for (QWidget *widget : QApplication::allWidgets())
        widget->setAttribute(Qt::WA_MacShowFocusRect, false);
    connect(m_ui->folderView, &pnFolderView::doubleClickedManually, this, &pnGui::folderView_doubleClicked);

    // 18. Paused at the start.
    m_pausedShown = Pelto::ApplicationState::isPaused();
    if (m_pausedShown)
        m_ui->totalProgressValueLabel->setText(tr("%1 is paused.").arg(productName()));
    setPauseButtonText();

    // 19, 20. The footers hidden until something moves; the tables' columns.
    m_ui->downloadBar->hide();
    m_ui->uploadbar->hide();
    connect(m_ui->footerParentWidget, &mouseoverWidget::mouseClicked, this, &pnGui::footerMouseClicked);
    connect(m_ui->footerParentWidgetUpload, &mouseoverWidget::mouseClicked, this, &pnGui::footerMouseClicked);
    for (QTableView *table : {m_ui->uploadTableView, m_ui->downloadTableView}) {
        QHeaderView *header = table->horizontalHeader();
        // A table without a model has no columns, and setting the mode of a section that does not
        // exist is an error in Qt. For the same reason the loop below is bounded by the count:
        // with 3 columns it sets 1 and 2 and stops.
        if (header->count() == 0)
            continue;
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        for (int column = 1; column <= 4 && column < header->count(); ++column)
            header->setSectionResizeMode(column, QHeaderView::Interactive);
    }

    // 21. The Backup page first; its folder buttons wait for a selection.
    if (!m_pageButtons.isEmpty())
        m_pageButtons.first()->select();
    m_ui->startDownloadButton->setEnabled(false);
    m_ui->pushButton_3->setEnabled(false);
    m_ui->pushButton_2->setEnabled(false);
    // The selection model exists only since setModel() in step 7, and a view gets a new one with
    // each model. Setting another model on this view later would leave this connection on the old
    // one.
    connect(m_ui->folderView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &pnGui::folderListSelectionChanged);

    // 22. The account line's links and its updates.
    m_ui->AccountInfoLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_ui->AccountInfoLabel, &QLabel::linkActivated, this, &pnGui::linkClicked);
    connect(m_mountPoints, &pnMountPointModel::updateCapacityString, this, &pnGui::setAcountInfoText);

    // 23. Title, size, first tabs, centred on the primary screen.
    setWindowTitle(productName());
    // The minimum first: the form's own minimum is 600 high, and a resize below it would be
    // clamped to it.
    setMinimumSize(kWindowWidth, kWindowHeight);
    resize(kWindowWidth, kWindowHeight);
    // Has to come before the centring: it may raise the minimum width, and Qt widens the window to
    // a new minimum at once. Centring first would leave a widened window off to the right.
    fitPageStrip();
    m_ui->tabWidget_2->setCurrentIndex(0);
    m_ui->tabWidget->setCurrentIndex(0);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }

    // 24. The remote file table's rows and the crumb bar.
    m_tableDelegate = new pnTableViewDelegate;
    // The delegate has no parent and the view does not own it, so it too is released in the
    // destructor.
    m_ui->tableView->setItemDelegate(m_tableDelegate);
    m_ui->tableView->setIconSize(QSize(30, 30));
    // Rows cannot be dragged or resized below the height the delegate paints for.
    m_ui->tableView->verticalHeader()->setMinimumSectionSize(pnTableViewDelegate::kRowHeight);
    auto *crumbs = new FlowLayout(0, 0, 0);
    m_ui->breadCrumbView->setLayout(crumbs);
    crumbs->setSpacing(0);
    m_ui->breadCrumbView->setStyleSheet(QStringLiteral("padding:0px;"));
    m_crumbMapper = new QSignalMapper(this);
    // One mapper serves all crumbs: the slot receives the number a crumb was registered with, not
    // the crumb itself.
    connect(m_crumbMapper, &QSignalMapper::mappedInt, this, &pnGui::b_BreadCrumbClicked);

    // 25. What this build leaves out; the account record; maintenance.
    m_ui->macRunAsAgentWidget->hide();
    m_ui->trayIconWidget->hide();
    AccountInfoChanged(Pelto::ApplicationState::accountInfo());
    connect(m_mountPoints, &pnMountPointModel::maintainanceChanged, this, &pnGui::maintainanceChanged);
    // The signal above tells of changes only. Maintenance that began before this window was built
    // is found by asking once.
    if (m_mountPoints->isMaintenance())
        launchMaintananceWindow();
}

pnGui::~pnGui()
{
    // This frees only the struct of pointers. The widgets are children of the window and go in the
    // QWidget destructor, after this body, so nothing below may use m_ui.
    m_ui.reset();
    // The model exists only once installRemoteTree() has been called. deleteLater() puts the
    // deletion off until the event loop runs, so views still alive during the destructor do not
    // lose their model or delegate under them.
    if (m_treeModel)
        m_treeModel->deleteLater();
    if (m_proxy)
        m_proxy->deleteLater();
    if (m_folderMenu)
        m_folderMenu->deleteLater();
    // The page numbers serve as list indexes, so the list must be longer than the higher of the
    // two. An object that is also a child of the window is deleted with it, and Qt then drops its
    // pending deletion.
    if (m_pageButtons.size() > TransfersPage) {
        m_pageButtons.at(RestorePage)->deleteLater();
        m_pageButtons.at(TransfersPage)->deleteLater();
    }
    m_buttonManager->deleteLater();
    m_downloadDelegate->deleteLater();
    m_uploadDelegate->deleteLater();
    m_stripLayout->deleteLater();
    m_folderDelegate->deleteLater();
    m_tableDelegate->deleteLater();
}

// Builds the strip in one row: logo, page buttons, search box. A click on a page button goes to
// the page mapper, which turns the button into its page number and sets that on the stacked
// widget. Called once, by the constructor; a second call would make a second set of buttons.
void pnGui::buildStrip()
{
    m_pageMapper = new QSignalMapper(this);
    connect(m_pageMapper, &QSignalMapper::mappedInt, m_ui->stackedWidget, &QStackedWidget::setCurrentIndex);
    // Made without a parent, so nothing but the destructor releases it.
    m_buttonManager = new PNMainWButtonManager;

    m_logo = new QLabel(m_ui->menuFrame);
    m_logo->setObjectName(QStringLiteral("menuLogo"));
    m_logo->setMinimumSize(kLogoWidth, kLogoHeight);
    m_logo->setMaximumSize(kLogoWidth, kLogoHeight);
    m_logo->setMargin(0);
    m_logo->setAlignment(Qt::AlignHCenter);
    m_logo->setPixmap(QIcon(QStringLiteral(":images/appicons/gui_logo")).pixmap(kLogoWidth, kLogoPixmapHeight));

    for (const PageButton &entry : kPageButtons) {
        auto *button = new PNMainWButton(QLatin1String(entry.name), this);
        button->setText(tr(entry.text));
        m_pageButtons << button;
        m_buttonManager->addButton(button);
        m_pageMapper->setMapping(button, entry.page);
        // map() without an argument looks up the sender of the signal, so the button itself must
        // be the sender, as it is here. A lambda in between would need the overload that takes the
        // object.
        connect(button, &PNMainWButton::mouseClicked, m_pageMapper, qOverload<>(&QSignalMapper::map));
    }

    m_searchBox = new searchButton(this);
    connect(m_searchBox, &searchButton::searchResultNeedsPresentation, this, &pnGui::search_searchResultReady);

    m_stripLayout = new QGridLayout;
    m_stripLayout->setHorizontalSpacing(0);
    m_stripLayout->setVerticalSpacing(0);
    m_stripLayout->setContentsMargins(0, 0, 0, 0);
    int column = 0;
    // The columns are counted as they are filled: with the logo the buttons take 1 to 4 and the
    // search box 5, without it 0 to 3 and 4.
    if (m_profile->showMainWindowLogo()) {
        m_stripLayout->addWidget(m_logo, 0, column++, Qt::AlignLeft);
    } else {
        // The logo is already a child of the frame. Outside the layout it would stay visible at
        // the frame's top left, over the first button.
        m_logo->hide();
    }
    for (PNMainWButton *button : m_pageButtons)
        m_stripLayout->addWidget(button, 0, column++, Qt::AlignLeft);
    m_stripLayout->addWidget(m_searchBox, 0, column, Qt::AlignRight);
    // The room between the buttons and the search box goes to the search box's column.
    m_stripLayout->setColumnStretch(column, 1);
    // Setting the layout moves the buttons and the search box, which were created as children of
    // the window, under the frame.
    m_ui->menuFrame->setLayout(m_stripLayout);
    m_ui->menuFrame->setStyleSheet(QLatin1String(kMenuFrameStyle));
}

// Creates the context menu actions once and keeps them for the life of the window, which owns
// them. They are not added to any menu here.
void pnGui::buildActions()
{
    const auto action = [this](const QString &text, void (pnGui::*slot)()) {
        auto *made = new QAction(text, this);
        // A null slot makes an action that is not connected here, such as "Refresh": choosing it
        // has no effect unless something else listens to it or compares it with a menu's result.
        if (slot)
            connect(made, &QAction::triggered, this, slot);
        return made;
    };
    m_scanAction = action(QString(), &pnGui::menuRequestScanMountpoint);
    m_excludeAction = action(QString(), &pnGui::menuRequestExcludeMountpoint);
    m_deleteAction = action(QString(), &pnGui::menuRequestDeleteMountpoint);
    m_errorsAction = action(tr("Show errors"), &pnGui::menuRequestShowErrorList);

    m_queueAction = action(tr("Queue for download"), nullptr);
    m_refreshAction = action(tr("Refresh"), nullptr);
    m_miscAction = action(tr("Misc"), &pnGui::menuRequestMisc);
    m_downloadAction = action(tr("Download"), &pnGui::menuRequestDirectDownload);
    m_changeRateAction = action(tr("Change download rate"), nullptr);
    m_cancelDownloadAction = action(tr("Cancel download"), nullptr);
    m_detailsAction = action(tr("View detailed file information"), &pnGui::menuRequestViewDetails);
    m_selectAllAction = action(tr("Select all"), &pnGui::menuRequestSelectAll);
    m_clearAction = action(tr("Clear"), &pnGui::menuRequestClearSearch);
    m_shareAction = action(tr("Share file"), &pnGui::menuRequestShare);
    m_copyUrlAction = action(tr("Copy public url"), &pnGui::menuRequestCopyPublicUrl);
    m_restoreAction = action(QString(), &pnGui::menuRequestRestoreFileOrFolder);
    m_deleteFileAction = action(QString(), &pnGui::menuRequestDeleteFileOrFolder);
}

QString pnGui::productName() const
{
    return m_profile->productName();
}

void pnGui::setPauseButtonText()
{
    // The text offers the opposite of the current state: "Resume" while paused, "Pause" otherwise.
    // It has to be called again whenever m_pausedShown or the language changes.
    m_ui->pauseButton->setText(m_pausedShown ? tr("Resume %1...").arg(productName())
                                             : tr("Pause %1...").arg(productName()));
}

// Takes ownership of the model and retires the one before. The views are not switched here; that
// is left to the caller.
void pnGui::installRemoteTree(treeModel *model)
{
    // Without the second test, installing the current model again would schedule it for deletion
    // and still keep it as the current one.
    if (!model || model == m_treeModel)
        return;
    // Put off rather than immediate, so the old model stays valid until control returns to the
    // event loop, even when this is called from one of its own signals.
    if (m_treeModel)
        m_treeModel->deleteLater();
    m_treeModel = model;
    m_remoteTreeCreated = true;
}

void pnGui::AccountInfoChanged(Pelto::AccountInfo info)
{
    // Kept so that retranslateOwnTexts() can build the link again in the new language without
    // asking for the account.
    m_account = info;
    // The link is for accounts with a limit. An invalid record, such as before any account is
    // known, hides it as well.
    if (info.isValid() && !info.isUnlimited()) {
        // Address and text go into one arg() call. With two chained calls an address containing
        // "%2F" would have its "%2" replaced by the link text.
        m_ui->UpgradeLinkLabel->setText(QString::fromLatin1(kUpgradeLink).arg(m_profile->upgradeUrl(), tr("Upgrade now")));
        m_ui->UpgradeLinkLabel->show();
    } else {
        m_ui->UpgradeLinkLabel->hide();
    }
}

void pnGui::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange) {
        // The order matters: retranslateUi() puts the form's own wording back everywhere,
        // including labels that carry the product name or the account line, and
        // retranslateOwnTexts() then writes those again.
        m_ui->retranslateUi(this);
        retranslateOwnTexts();
        if (m_treeModel)
            m_treeModel->retranslate();
    }
    QWidget::changeEvent(event);
}

// Repeats the texts set from code, which the form's translation knows nothing about. A text newly
// set with tr() in the constructor needs a line here too if it is to follow a language change.
void pnGui::retranslateOwnTexts()
{
    // Bounded by both lengths, as button and entry are matched by position alone.
    for (int i = 0; i < m_pageButtons.size() && i < int(std::size(kPageButtons)); ++i)
        m_pageButtons.at(i)->setText(tr(kPageButtons[i].text));
    m_ui->SyncFolderLabel->setText(tr("Sync folder location"));
    m_ui->pauseButton->setText(tr("Pause %1...").arg(productName()));
    m_ui->AccountInfoLabel->setText(m_mountPoints->accountText());
    m_searchBox->retranslate();
    m_detailsAction->setText(tr("View detailed file information"));
    m_selectAllAction->setText(tr("Select all"));
    retranslateDayBoxes();
    m_ui->s_launchatStartUpCheckbox->setText(tr("Launch %1 at startup").arg(productName()));
    setWindowTitle(productName());
    // Decides the pause button's text by the current state, so that a paused window keeps "Resume"
    // after a language change.
    setPauseButtonText();
    AccountInfoChanged(m_account);
    // Comes last because it measures the strip, and the new button texts have to be in place by
    // then.
    fitPageStrip();
}

void pnGui::fitPageStrip()
{
    // Where a language's page names need more room than the window's least width, the window
    // gets wider rather than cutting off the search box at its right edge.
    for (PNMainWButton *button : m_pageButtons) {
        // Layouts cache their size hints. The buttons' inner layouts are invalidated first and the
        // strip after them, otherwise the sum below could still use the widths of the previous
        // language.
        if (QLayout *inner = button->layout())
            inner->invalidate();
    }
    m_stripLayout->invalidate();
    const QMargins outer = layout() ? layout()->contentsMargins() : QMargins();
    const QMargins frame = m_ui->menuFrame->contentsMargins();
    // The strip's least width plus the margins around it: 760 with margins of 9 on each side needs
    // 778, so the minimum becomes 778. A strip of 600 needs 618, and the window's usual 745 stays.
    const int needed = m_stripLayout->totalMinimumSize().width() + outer.left() + outer.right() + frame.left()
        + frame.right();
    // The minimum also falls back when a language needs less room, but a window that was widened
    // keeps its width until it is resized.
    setMinimumWidth(qMax(kWindowWidth, needed));
}

void pnGui::closeEvent(QCloseEvent *event)
{
    // The controller decides what closing means (it hides the window).
    event->ignore();
    // Emitted after the event has been refused, so the window still exists when the handler runs.
    // Ctrl+W and Escape send the same signal without passing through here.
    emit windowClosedByUser();
}

// Slots that do nothing: the scheduler's completion reports and the entries kept for other
// systems' builds.
void pnGui::completedScheduledScanning(const QDateTime *) {}
// The constructor connects the scheduler's signals to these in step 6, so removing one means
// removing its connection as well.
void pnGui::completedScheduledUpload(const QDateTime *) {}
void pnGui::neverCompletedScheduledScan() {}
void pnGui::neverCompletedScheduledUpload() {}
// This and the next three are the targets of actions made in buildActions(), which connects them
// by address.
void pnGui::menuRequestDeleteFileOrFolder() {}
void pnGui::menuRequestRestoreFileOrFolder() {}
void pnGui::menuRequestMisc() {}
void pnGui::menuRequestClearSearch() {}
// Names of this form are matched by setupUi(), which connects slots by widget and signal name.
// Renaming the widget or the slot breaks the match without a compile error.
void pnGui::on_uploadTableViewButton1_clicked() {}
void pnGui::on_s_macAgentStatusCheckbox_clicked() {}
void pnGui::on_AccountInfoLabel_clicked() {}
