/*
 * Drives one window through a stack of pages: m_page says which page is up, and the Next and Back
 * slots switch on it. showPage only records and displays a page; setupPage then fits the shared
 * buttons and labels to it, so showPage has to come first. The set-up page hands its folder to a
 * SetupSyncAction, and syncSetupCompleted takes the result, moving on to the tour or the final
 * page, or staying put on failure. m_setupSucceeded, written there, later decides what finish
 * stores and whether closing the window quits the program.
 */
#include "psyncupgradewizard.h"
#include "ui_psyncupgradewizard.h"

#include "qprogressindicator.h"
#include "setupsyncaction.h"

#include "dialogs.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "whitelabel.h"
#include "wl_tovena.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QCloseEvent>
#include <QDir>
#include <QUrl>

namespace {

// The tour's pages as Next and Back turn them: picture, text and title of each.
struct UpgradeTourPage
{
    // Null for a page that keeps what the form gives it. The constructor tests this field alone,
    // so an entry with a picture needs a text too.
    const char *picture;
    const char *text;
    const char *title;
};

// One index serves this table, the label arrays in the constructor and TourPageTurner, so the
// order here must match the form's pages. The strings are only marked for translation; tr looks
// them up at the point of use, because a static table is set up before a translator can be
// installed.
const UpgradeTourPage kUpgradeTour[] = {
    {":/setup/tour4_osx",
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "Click on the %1 menu bar icon to open your %1 folder, share folders, access "
                                             "the %1 website or change your %1 preferences."),
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "The %1 menu icon")},
    {":/setup/tour3_osx",
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "The %1 folder can be found by simply clicking the %1 shortcut we have added "
                                             "to your favorites side bar."),
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "The %1 folder")},
    {":/setup/tour1_osx",
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "%1 shared folders lets you and your friends collaborate on the same files. "
                                             "Changes are automatically synchronized between your computers"),
     QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "Tour page 3")},
    // Never reached by Next; they keep the form's texts.
    {nullptr, nullptr, QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "Tour page 4")},
    {nullptr, nullptr, QT_TRANSLATE_NOOP("PSyncUpgradeWizard", "Tour page 5")},
};
// Five, counting the two entries that Next never reaches; setupTourPage derives its page total
// from it.
constexpr int kUpgradeTourCount = int(sizeof(kUpgradeTour) / sizeof(kUpgradeTour[0]));

}

plog::Logger *PSyncUpgradeWizard::log()
{
    // Looked up on the first call and kept for the rest of the process.
    static plog::Logger *const logger = plog::logger("UpgradeWizard");
    return logger;
}

PSyncUpgradeWizard::PSyncUpgradeWizard(QWidget *parent)
    : PSyncUpgradeWizard(wl_tovena::instance(), parent)
{
}

// The profile supplies the names shown and decides whether the tour is skipped. It is stored
// before the body runs, since product() reads it there.
PSyncUpgradeWizard::PSyncUpgradeWizard(WhiteLabel *profile, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::PSyncUpgradeWizard>())
    , m_profile(profile)
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    // Creates the form's widgets, so nothing may touch ui before it. It also connects the
    // on_<object>_<signal> slots by name, which is why no connect for the buttons appears here;
    // renaming a button or its slot breaks the link silently.
    ui.setupUi(this);
    const QString name = product();
    const QString title = tr("%1 has been updated!");
    setWindowTitle(title.arg(name));
    ui.WindowTitleLabel->setText(title.arg(m_profile->productTitle()));
    showPage(WelcomePage);
    const QString explanation =
        tr("The %1 sync folder is a unique folder that is automatically synchronized to all your computers.").arg(name);
    ui.ChoseSyncFolderExplantionLabel->setText(explanation);

    // Both arrays run parallel to kUpgradeTour and need as many entries as it has, because the
    // loop indexes them by table position.
    QLabel *const pictures[] = {ui.TourPixmap1, ui.TourPixmap2, ui.TourPixmap3, ui.TourPixmap4, ui.TourPixmap5};
    QLabel *const subtitles[] = {ui.TourSubtitle1, ui.TourSubtitle2, ui.TourSubtitle3, ui.TourSubtitle4, ui.TourSubtitle5};
    for (int i = 0; i < kUpgradeTourCount; ++i) {
        if (!kUpgradeTour[i].picture)
            continue;
        pictures[i]->setPixmap(QPixmap(QLatin1String(kUpgradeTour[i].picture)));
        // arg replaces each occurrence of %1 at once, so a text that names the product three times
        // needs a single call.
        subtitles[i]->setText(tr(kUpgradeTour[i].text).arg(name));
    }
    ui.TourFinalPixmap->setPixmap(QPixmap(QStringLiteral(":/setup/tour_finalwin")));
    ui.tour_sync_pixmap->setPixmap(QPixmap(QStringLiteral(":/setup/tour_sync_win")));

    m_spinner = new QProgressIndicator;
    m_spinner->setAnimationDelay(kBusyIndicatorDelayMs);
    // The spinner is made without a parent; adding it to the layout gives it to SpinnBoxWidget,
    // which then owns and deletes it.
    ui.SpinnBoxWidget->layout()->addWidget(m_spinner);
    ui.OpenSyncFolderOnFinishCheckbox->setChecked(true);
    // Needs m_spinner to exist. As the spinner is not turning yet, this just clears the action
    // label.
    stopBusy();
    setupPage();
    ui.ChoseSyncFolderExplantionLabel->setText(explanation);
    ui.ChoseSyncFolderTitleLabel->setText(tr("Choose %1 sync folder location:").arg(name));
}

PSyncUpgradeWizard::~PSyncUpgradeWizard() = default;

bool PSyncUpgradeWizard::isNeeded()
{
    return !PNSettings::instance()->isSyncSetupCompleted();
}

PSyncUpgradeWizard *PSyncUpgradeWizard::showWizard()
{
    // Without a parent the wizard is a top-level window. The caller need not delete it after
    // Finish, because finish() schedules its deletion.
    auto *wizard = new PSyncUpgradeWizard;
    wizard->show();
    return wizard;
}

QString PSyncUpgradeWizard::product() const
{
    return m_profile->productName();
}

void PSyncUpgradeWizard::showPage(int page)
{
    m_page = page;
    m_ui->Pages->setCurrentIndex(page);
}

// Works from m_page alone and may be called again for the same page.
void PSyncUpgradeWizard::setupPage()
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    switch (m_page) {
    case WelcomePage:
        ui.BackButton->hide();
        ui.NextButton->setText(tr("Start update"));
        ui.TourProgressLabel->clear();
        break;
    case TourPage:
        ui.BackButton->show();
        ui.BackButton->setText(tr("Back"));
        ui.NextButton->setText(tr("Next"));
        break;
    case SetupPage:
        ui.WindowTitleLabel->setText(tr("%1 Syncronization folder").arg(product()));
        // Filled only while empty, so a folder the user has already picked survives going Back to
        // the welcome page and forward again.
        if (ui.ChoseSyncLocationValue->text().isEmpty())
            ui.ChoseSyncLocationValue->setText(QDir::toNativeSeparators(PNSettings::instance()->syncFolderLocation()));
        ui.TourProgressLabel->hide();
        ui.BackButton->show();
        ui.BackButton->setText(tr("Back"));
        ui.NextButton->setText(tr("Next"));
        ui.NextButton->setEnabled(true);
        break;
    case FinalPage:
        // The final page counts as the last page of the tour, so its title and page number come
        // from the tour's own routine.
        setupTourPage();
        ui.BackButton->hide();
        ui.NextButton->setText(tr("Finish"));
        ui.NextButton->setEnabled(true);
        break;
    default:
        break;
    }
}

void PSyncUpgradeWizard::setupTourPage()
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    if (m_profile->skipSetupTour()) {
        ui.TourProgressLabel->hide();
        return;
    }
    ui.TourProgressLabel->show();
    // The three tour pages that are shown plus the final page: 5 - 1 = 4. Tour index 0 reads "Page
    // 1 of 4", index 2 "Page 3 of 4", and the final page "Page 4 of 4".
    const int pages = kUpgradeTourCount - 1;
    if (m_page == FinalPage) {
        ui.WindowTitleLabel->setText(tr("Upgrade complete!"));
        ui.TourProgressLabel->setText(tr("Page %1 of %2").arg(pages).arg(pages));
    } else {
        ui.TourProgressLabel->setText(tr("Page %1 of %2").arg(m_tourIndex + 1).arg(pages));
    }
}

// Turns the inner tour pages only and leaves the outer stack alone, so the caller must already
// have shown TourPage; otherwise setupPage below would dress the buttons for another page. An
// index outside the table is ignored.
void PSyncUpgradeWizard::showTourPage(int index)
{
    if (index < 0 || index >= kUpgradeTourCount)
        return;
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    m_tourIndex = index;
    ui.TourPageTurner->setCurrentIndex(index);
    ui.NextButton->setEnabled(true);
    // The first tour page has nowhere to go back to: the set-up is done by then and is not offered
    // again.
    ui.BackButton->setEnabled(index > 0);
    setupTourPage();
    setupPage();
    // Set last, because the two calls above write the same label when m_page is the set-up or
    // final page.
    ui.WindowTitleLabel->setText(tr(kUpgradeTour[index].title).arg(product()));
}

void PSyncUpgradeWizard::on_NextButton_clicked()
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    switch (m_page) {
    case WelcomePage:
        // The tour comes after the set-up, not on the way in.
        showPage(SetupPage);
        setupPage();
        break;
    case TourPage:
        // With kLastTourIndex at 2, Next on index 0 or 1 turns one tour page and on index 2 goes
        // to the final page.
        if (m_tourIndex >= kLastTourIndex) {
            showPage(FinalPage);
            setupPage();
        } else {
            showTourPage(m_tourIndex + 1);
        }
        break;
    case SetupPage: {
        // All three go off before the action exists, so that a second click cannot start another
        // set-up and the folder cannot change under the running one. syncSetupCompleted gives them
        // back on failure.
        ui.NextButton->setEnabled(false);
        ui.BackButton->setEnabled(false);
        ui.ChoseSyncLocationButton->setEnabled(false);
        // The wizard's child, so that a window closed while the set-up runs takes it along.
        auto *action = new SetupSyncAction(ui.ChoseSyncLocationValue->text(),
                                           QStringLiteral("/%1/Pelto/Sync").arg(PNSettings::instance()->uname()), this);
        // Without a controller set here, the action keeps the one it picked itself; likewise a
        // time-out of 0 leaves the action's own 30 seconds in force.
        if (m_syncController)
            action->setSyncController(m_syncController);
        if (m_setupTimeoutMs > 0)
            action->setConfirmTimeout(m_setupTimeoutMs);
        connect(action, &SetupSyncAction::completed, this, &PSyncUpgradeWizard::syncSetupCompleted);
        // Queued, so the action starts only after this slot has returned, with the result
        // connected and the spinner already turning.
        QMetaObject::invokeMethod(action, "start", Qt::QueuedConnection);
        startBusy();
        log()->trace("Started setup sync");
        break;
    }
    case FinalPage:
        finish();
        break;
    default:
        break;
    }
}

void PSyncUpgradeWizard::on_BackButton_clicked()
{
    switch (m_page) {
    case TourPage:
        if (m_tourIndex > 0)
            showTourPage(m_tourIndex - 1);
        break;
    // Back leads to the welcome page, not the tour, mirroring the way Next came in.
    case SetupPage:
        showPage(WelcomePage);
        setupPage();
        break;
    default:
        break;
    }
}

void PSyncUpgradeWizard::on_ChoseSyncLocationButton_clicked()
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    const QString stored = PNSettings::instance()->syncFolderLocation();
    Pelto::FolderRequest request;
    request.title = tr("Chose folder to use for synching to %1").arg(product());
    request.startFolder = QDir::homePath();
    request.parent = this;
    const QString chosen = Pelto::ControllerDialogs::current()->chooseFolder(request);
    // An empty answer means no folder was chosen. The field then returns to the stored location,
    // dropping any earlier pick that was not yet set up.
    if (chosen.isEmpty()) {
        ui.ChoseSyncLocationValue->setText(QDir::toNativeSeparators(stored));
        return;
    }
    const QString path = SetupSyncAction::chosenLocation(chosen, stored, product());
    if (!SetupSyncAction::isValidLocation(path)) {
        Pelto::MessageBoxRequest box;
        box.icon = QMessageBox::Warning;
        box.title = m_profile->productTitle();
        box.text = tr("The synchronization folder location is invalid");
        box.informativeText = tr("It has to be on an internal drive, and it cannot contain a backup folder");
        box.buttons = QStringList{tr("Chose new folder")};
        box.defaultButton = 0;
        box.parent = this;
        Pelto::ControllerDialogs::current()->ask(box);
        // Opens the chooser again through the event loop, so repeated bad picks do not nest one
        // call inside another. The field keeps its former value meanwhile.
        QMetaObject::invokeMethod(this, "on_ChoseSyncLocationButton_clicked", Qt::QueuedConnection);
        return;
    }
    // Shown with native separators; SetupSyncAction turns them back to "/" when it takes the text.
    ui.ChoseSyncLocationValue->setText(QDir::toNativeSeparators(path));
}

void PSyncUpgradeWizard::syncSetupCompleted(bool ok)
{
    Ui::PSyncUpgradeWizard &ui = *m_ui;
    m_setupSucceeded = ok;
    stopBusy();
    if (ok) {
        log()->trace("Completed setup sync");
        m_tourIndex = 0;
        if (m_profile->skipSetupTour()) {
            showPage(FinalPage);
            setupPage();
        } else {
            // The outer page comes first, as showTourPage relies on m_page being TourPage to label
            // the buttons.
            showPage(TourPage);
            showTourPage(0);
        }
    } else {
        // The user may try another folder: the buttons come back.
        log()->error("Unable to setup sync");
        ui.NextButton->setEnabled(true);
        ui.BackButton->setEnabled(true);
        ui.ChoseSyncLocationButton->setEnabled(true);
    }
    // The action is still inside its emission of completed, so it must not be deleted directly.
    // Called other than by a signal, sender() is null and nothing is deleted.
    if (QObject *action = sender())
        action->deleteLater();
}

void PSyncUpgradeWizard::startBusy()
{
    // Starting a spinner that already turns would throw its angle back to 0 and make it jump.
    if (!m_spinner->isAnimated())
        m_spinner->startAnimation();
}

void PSyncUpgradeWizard::stopBusy()
{
    m_ui->SpinnBoxActionLabel->clear();
    if (m_spinner->isAnimated())
        m_spinner->stopAnimation();
}

void PSyncUpgradeWizard::finish()
{
    // One finish however often Finish is pressed before the wizard goes.
    if (m_finished)
        return;
    m_finished = true;
    log()->trace("Its over!!!");
    hide();
    PNSettings *settings = PNSettings::instance();
    // isNeeded() reads this flag at a later start. It is written before completed goes out, so
    // that receivers find the settings up to date.
    settings->setSyncSetupCompleted(m_setupSucceeded);
    if (m_ui->OpenSyncFolderOnFinishCheckbox->isChecked())
        Platform::Desktop::openUrl(QUrl::fromLocalFile(settings->syncFolderLocation()));
    emit completed(true);
    // Deferred, because the call comes from the wizard's own button click and the object must
    // outlive that.
    deleteLater();
}

void PSyncUpgradeWizard::closeEvent(QCloseEvent *event)
{
    event->accept();
    // Without a sync folder the program cannot go on.
    if (!m_setupSucceeded && !m_finished) {
        log()->info("Closed before the sync setup. Quitting");
        Pelto::requestQuit();
    }
}
