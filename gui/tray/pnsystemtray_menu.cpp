// The tray menu: its entries, their texts and places, and what each one does.
#include "pnsystemtray.h"

#include "dialogs.h"
#include "pnsettings.h"
#include "syncfilesystem.h"
#include "wl_tovena.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QAction>
#include <QDir>
#include <QKeySequence>
#include <QMenu>

namespace {

auto *menuLog = plog::logger("PNSystemTray");

WhiteLabel *profile() { return wl_tovena::instance(); }

bool isWebAddress(const QUrl &url)
{
    return url.isValid() && (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https"))
        && !url.host().isEmpty();
}

}

// The tray is the parent and so the owner of every entry; a menu only refers to it. An action can
// therefore leave a menu and come back later without being deleted.
QAction *PNSystemTray::makeAction(const char *name, bool enabled)
{
    auto *action = new QAction(this);
    action->setObjectName(QString::fromLatin1(name));
    action->setEnabled(enabled);
    return action;
}

// Separators are made as named members instead of with QMenu::addSeparator(), because they are
// inserted later, at set-up, and one of them also marks a place for lineAnchor().
QAction *PNSystemTray::makeSeparator(const char *name)
{
    QAction *separator = makeAction(name);
    separator->setSeparator(true);
    return separator;
}

// Must run before fillMenu(), connectActions() and buildMenu(), which use these pointers
// unchecked. The texts are left to buildMenu(). The link entries of the support menu are not made
// here but in receiveLinks(), and stay null until then.
void PNSystemTray::createActions()
{
    // A QMenu takes only a widget as parent and the tray icon is none, so the menus are held by
    // MenuPtr instead.
    m_menu.reset(new QMenu);
    m_menu->setObjectName(QStringLiteral("trayMenu"));
    m_supportMenu.reset(new QMenu);
    m_supportMenu->setObjectName(QStringLiteral("supportMenu"));
    m_getMoreMenu.reset(new QMenu);
    m_getMoreMenu->setObjectName(QStringLiteral("getMoreMenu"));

    m_openAppAction = makeAction("openApplicationAction");
    m_openFolderAction = makeAction("openFolderAction");
    // Disabled until receiveLinks() gets a record that has a home page link.
    m_websiteAction = makeAction("websiteAction", false);
    m_shareAction = makeAction("shareAction");
    m_businessAction = makeAction("businessAction");
    m_accountLine = makeAction("accountLine", false);
    m_statusLine = makeAction("statusLine", false);
    m_uploadLine = makeAction("uploadLine", false);
    m_pauseAction = makeAction("pauseAction");
    m_settingsAction = makeAction("settingsAction");
    m_settingsAction->setShortcut(QKeySequence::Preferences);
    // With the application context the shortcut works whichever of the program's windows is
    // active, not only while the menu has the focus.
    m_settingsAction->setShortcutContext(Qt::ApplicationShortcut);
    m_getMoreUpgradeAction = makeAction("getMoreUpgradeAction");
    m_getMoreMenu->addAction(m_getMoreUpgradeAction);
    m_upgradeAction = makeAction("upgradeAction");
    m_aboutAction = makeAction("aboutAction");
    m_quitAction = makeAction("quitAction");
    m_showLogAction = makeAction("showLogAction");
    m_confirmAction = makeAction("confirmAction");
    m_folderSeparator = makeSeparator("folderSeparator");
    m_shareSeparator = makeSeparator("shareSeparator");
    m_pauseSeparator = makeSeparator("pauseSeparator");
    m_settingsSeparator = makeSeparator("settingsSeparator");
    m_quitSeparator = makeSeparator("quitSeparator");
}

// Builds one of two menus. Before set-up it holds just the status line, Settings, support, About
// and Quit, and SetupCompleted() inserts the rest later; after set-up all of it is added at once.
// The order of the calls is the order on screen.
void PNSystemTray::fillMenu()
{
    if (m_setupComplete) {
        m_menu->addActions({m_openAppAction, m_openFolderAction, m_folderSeparator, m_websiteAction, m_shareAction,
                            m_shareSeparator});
    } else {
        m_statusLine->setText(tr("Waiting for setup to complete..."));
    }
    m_menu->addAction(m_statusLine);
    if (m_setupComplete)
        m_menu->addActions({m_pauseAction, m_pauseSeparator});
    m_menu->addActions({m_settingsAction, m_settingsSeparator, m_supportMenu->menuAction(), m_aboutAction,
                        m_quitSeparator, m_quitAction});
    // setContextMenu() does not take ownership, so m_menu has to stay alive for as long as the
    // icon may show it.
    setContextMenu(m_menu.get());
    buildMenu();
}

// To be called once, as a second run would make each click act twice. Several entries are
// connected signal to signal: the tray only passes the click on and whoever listens does the work.
// Link entries are connected in addLinkEntry().
void PNSystemTray::connectActions()
{
    connect(m_openAppAction, &QAction::triggered, this, &PNSystemTray::openGuiActionSignal);
    connect(m_openFolderAction, &QAction::triggered, this, &PNSystemTray::openSyncFolder);
    connect(m_websiteAction, &QAction::triggered, this, &PNSystemTray::loginActionClicked);
    connect(m_shareAction, &QAction::triggered, this, &PNSystemTray::TrayShareTriggered);
    connect(m_businessAction, &QAction::triggered, this, &PNSystemTray::openBusinessSettingsSlot);
    connect(m_pauseAction, &QAction::triggered, this, &PNSystemTray::pausedActionTriggered);
    connect(m_settingsAction, &QAction::triggered, this, &PNSystemTray::showMainGui);
    connect(m_getMoreUpgradeAction, &QAction::triggered, this, &PNSystemTray::openUpgrade);
    connect(m_upgradeAction, &QAction::triggered, this, &PNSystemTray::openUpgrade);
    connect(m_aboutAction, &QAction::triggered, this, &PNSystemTray::showAbout);
    connect(m_quitAction, &QAction::triggered, this, &PNSystemTray::quit);
    connect(m_showLogAction, &QAction::triggered, this, &PNSystemTray::showLogViewer);
    connect(m_confirmAction, &QAction::triggered, this, &PNSystemTray::startConfirming);
}

// Sets all texts afresh and adds or moves no entry itself, so it can run as often as needed: after
// filling the menu, when the links arrive and on a language change.
void PNSystemTray::buildMenu()
{
    const QString product = profile()->productName();
    m_openAppAction->setText(tr("Open %1 application...").arg(product));
    m_openFolderAction->setText(tr("Open %1 folder...").arg(product));
    m_websiteAction->setText(tr("Open %1 website...").arg(product));
    m_shareAction->setText(tr("Share folder..."));
    m_businessAction->setText(tr("Open %1 business settings...").arg(m_account.businessName()));
    m_pauseAction->setText(tr("pnsystray.disconnect"));
    m_settingsAction->setText(tr("Settings..."));
    m_getMoreMenu->setTitle(tr("pnsystray.getmore"));
    m_getMoreUpgradeAction->setText(tr("pnsystray.getmoreUpgrade"));
    m_upgradeAction->setText(tr("pnsysttray.UpgradeAccount"));
    m_supportMenu->setTitle(tr("pnsystray.support"));
    // The four link entries are null until receiveLinks() has made them, and stay so if the record
    // lacks their link.
    if (m_facebookAction)
        m_facebookAction->setText(tr("pnsystray.facebookLink"));
    if (m_faqAction)
        m_faqAction->setText(tr("pnsystray.support.faq"));
    if (m_forumAction)
        m_forumAction->setText(tr("pnsystray.support.forum"));
    if (m_supportWebAction) {
        //: open support website link text
        m_supportWebAction->setText(tr("pnsystray.support.supportweb"));
    }
    m_aboutAction->setText(tr("pnsystray.about"));
    m_quitAction->setText(tr("pnsystray.quit"));
    m_showLogAction->setText(tr("Show log..."));
    // The lines keep their values; in a new language they read anew.
    if (m_accountLineAdded)
        m_accountLine->setText(toolTipText(m_account.usage(), m_account.capacity()));
    if (!m_setupComplete)
        m_statusLine->setText(tr("Waiting for setup to complete..."));

    // Has to come after the pause entry got its normal text above, which it replaces. The icon is
    // set here as well because checkAndChange() does nothing before set-up is complete.
    if (m_paused) {
        m_pauseAction->setText(tr("pnsystray.connect"));
        showIcon(m_errorIcon, QStringLiteral("apperror16"));
    }
    checkAndChange();
    // Read after checkAndChange(), which may have changed the status line. The tool tip is the two
    // lines joined, account first, and is set only when it differs.
    const QString tip = m_accountLine->text() + QLatin1Char('\n') + m_statusLine->text();
    if (tip != toolTip())
        setToolTip(tip);
}

// Looks at the top level of the tray menu, not into the submenus. The cast is needed because the
// list holds non-const pointers; nothing is changed through it.
bool PNSystemTray::inMenu(const QAction *action) const
{
    return m_menu->actions().contains(const_cast<QAction *>(action));
}

QAction *PNSystemTray::lineAnchor() const
{
    // Without the pause entry (before set-up, or after the computer was deleted) the lines
    // stay where it stood, above Settings, rather than going below Quit.
    if (inMenu(m_pauseAction))
        return m_pauseAction;
    // Qt appends an action when the one to insert before is not in the menu, so the anchor must be
    // an entry that is there. Settings is added by fillMenu() in either form of the menu.
    return inMenu(m_pauseSeparator) ? m_pauseSeparator : m_settingsAction;
}

void PNSystemTray::SetupCompleted()
{
    // A repeated signal must not insert the entries again or move them.
    if (m_setupComplete)
        return;
    // Set before checkAndChange() below, which would otherwise still do nothing.
    m_setupComplete = true;
    // Above the account line, or at the top while there is none: never below Quit.
    QAction *anchor = m_accountLineAdded ? m_accountLine : m_menu->actions().value(0);
    // Each action goes directly before the same anchor and so after the one inserted just before
    // it, which keeps the listed order: application, folder, separator and so on.
    for (QAction *action : {m_openAppAction, m_openFolderAction, m_folderSeparator, m_websiteAction, m_shareAction,
                            m_shareSeparator})
        m_menu->insertAction(anchor, action);
    if (!m_pauseRemoved) {
        // The lines were placed above Settings while there was no pause entry. Inserting directly
        // before Settings puts pause and its separator below them.
        m_menu->insertAction(m_settingsAction, m_pauseAction);
        m_menu->insertAction(m_settingsAction, m_pauseSeparator);
    }
    checkAndChange();
}

void PNSystemTray::enableSettingsEntry()
{
    m_settingsAction->setEnabled(true);
}

// Chooses the entries above About by account kind. A personal account gets the submenu if its
// capacity is limited and the plain upgrade entry if not; role 1 gets the business settings. Other
// combinations, such as role 2 with unlimited capacity, change nothing. Repeated calls make no
// duplicates, as Qt moves an action that is already in the menu, and removing an absent one has no
// effect.
void PNSystemTray::adjustForAccountKind(const Pelto::AccountInfo &info)
{
    if (!info.isBusiness()) {
        if (!info.isUnlimited()) {
            m_getMoreMenu->setTitle(tr("pnsystray.getmore"));
            m_getMoreUpgradeAction->setText(tr("pnsystray.getmoreUpgrade"));
            m_menu->insertMenu(m_aboutAction, m_getMoreMenu.get());
        } else {
            m_menu->insertAction(m_aboutAction, m_upgradeAction);
        }
    } else if (info.businessRole() == 2 && !info.isUnlimited()) {
        m_menu->removeAction(m_upgradeAction);
    } else if (info.businessRole() == 1) {
        m_businessAction->setText(tr("Open %1 business settings...").arg(info.businessName()));
        m_menu->removeAction(m_upgradeAction);
        m_menu->insertAction(m_aboutAction, m_businessAction);
    }
}

// The argument is not used: tr() reads the installed translators, so the new one must be in place
// before this call.
void PNSystemTray::changeLanguage(const QString &)
{
    buildMenu();
}

// ---- links and pages ----

void PNSystemTray::receiveLinks(PeltoLinks links)
{
    // The first valid record wins: the entries are made once.
    if (m_links.isValid())
        return;
    // m_links stays invalid here, so a later record can still be accepted.
    if (!links.isValid()) {
        menuLog->trace("invalid links returned '%1'", links.errorString());
        return;
    }
    // Stored before the entries are made, since openDirectLink() looks the address up here at each
    // click.
    m_links = links;
    if (links.hasLink(PeltoLinks::FacebookLink)) {
        m_facebookAction = addLinkEntry("facebookAction", &PNSystemTray::openFacebook);
        menuLog->trace("Set facebook %1", links.link(PeltoLinks::FacebookLink));
    }
    if (links.hasLink(PeltoLinks::FaqLink)) {
        m_faqAction = addLinkEntry("faqAction", &PNSystemTray::openFaq);
        menuLog->trace("Set FAQ %1", links.link(PeltoLinks::FaqLink));
    }
    if (links.hasLink(PeltoLinks::ForumLink)) {
        m_forumAction = addLinkEntry("forumAction", &PNSystemTray::openForum);
        menuLog->trace("Set Forum %1", links.link(PeltoLinks::ForumLink));
    }
    // This link only enables the entry. A click runs loginActionClicked(), which builds its
    // address from the profile and not from the link.
    if (links.hasLink(PeltoLinks::HomePageLink)) {
        menuLog->trace("Set homepage %1", links.link(PeltoLinks::HomePageLink));
        m_websiteAction->setEnabled(true);
    }
    if (links.hasLink(PeltoLinks::SupportLink)) {
        menuLog->trace("Set support url %1", links.link(PeltoLinks::SupportLink));
        m_supportWebAction = addLinkEntry("supportWebAction", &PNSystemTray::openSupportLink);
    }
    // The new entries have no text until this call.
    buildMenu();
}

// Entries appear in the support menu in the order of the calls. The caller must keep the returned
// pointer in its member, or buildMenu() cannot give the entry a text.
QAction *PNSystemTray::addLinkEntry(const char *name, void (PNSystemTray::*open)())
{
    QAction *action = makeAction(name);
    m_supportMenu->addAction(action);
    connect(action, &QAction::triggered, this, open);
    return action;
}

// Opens the page without a login token, unlike StartTrayRequest(), so the host may be any. A
// refused address never reaches the desktop and is logged in the same way as a failed opening.
void PNSystemTray::openDirectLink(int kind)
{
    const QString text = m_links.link(kind);
    const QUrl url(text);
    // The links come from the service: only web pages open, never a local handler.
    if (isWebAddress(url) && Platform::Desktop::openUrlNow(url))
        menuLog->info("Opened: %1", text);
    else
        menuLog->info("Failed to open: %1", text);
}

void PNSystemTray::openFaq() { openDirectLink(PeltoLinks::FaqLink); }
void PNSystemTray::openForum() { openDirectLink(PeltoLinks::ForumLink); }
void PNSystemTray::openSupportLink() { openDirectLink(PeltoLinks::SupportLink); }
void PNSystemTray::openFacebook() { openDirectLink(PeltoLinks::FacebookLink); }

// The whole address comes from the translation. RequestHandler::addRequest() checks it, so a text
// without a translation, which has no https scheme, opens nothing.
void PNSystemTray::openInvite()
{
    //: The address of the invite page; %1 is the invite argument
    StartTrayRequest(QUrl(tr("systray.invitelink %1").arg(profile()->inviteLinkArg())));
}

void PNSystemTray::openCode()
{
    //: The address of the code page; %1 is the code argument
    StartTrayRequest(QUrl(tr("systray.codeLink %1").arg(profile()->codeLinkArg())));
}

// A local folder may open here because the path comes from the settings and not from the service.
void PNSystemTray::openSyncFolder()
{
    const QUrl folder = QUrl::fromLocalFile(PNSettings::instance()->syncFolderLocation());
    menuLog->trace("Opening %1", folder.toString());
    Platform::Desktop::openUrl(folder);
}

void PNSystemTray::loginActionClicked()
{
    StartTrayRequest(QUrl(QStringLiteral("https://%1/home").arg(profile()->homeHost())));
}

void PNSystemTray::openUpgrade()
{
    StartTrayRequest(QUrl(profile()->upgradeUrl()));
}

void PNSystemTray::openBusinessSettingsSlot()
{
    StartTrayRequest(QUrl(QStringLiteral("https://%1/business/dashboard").arg(profile()->webHost())));
}

// Returns before the page opens, as a token has to arrive first. Refused and duplicate addresses
// are only logged; the user gets no message.
void PNSystemTray::StartTrayRequest(const QUrl &url)
{
    m_requestHandler.addRequest(url);
}

void PNSystemTray::showLogViewer()
{
    const QUrl folder = QUrl::fromLocalFile(dataFolderPath() + QStringLiteral("/log/"));
    if (Platform::Desktop::openUrlNow(folder))
        menuLog->trace("Opened log file location %1", folder.toString());
    else
        menuLog->trace("Failed to open log file location %1", folder.toString());
}

// Nothing to close: showLogViewer() hands the folder to the desktop and keeps no window.
void PNSystemTray::closeLogViewer() {}

// ---- sharing, pause, errors ----

void PNSystemTray::warn(const QString &text, const QString &informativeText)
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = profile()->productName();
    box.text = text;
    box.informativeText = informativeText;
    Pelto::ControllerDialogs::current()->ask(box);
}

void PNSystemTray::TrayShareTriggered()
{
    const QString syncFolder = PNSettings::instance()->syncFolderLocation();
    Pelto::FolderRequest request;
    request.title = tr("Chose a folder to share");
    // Only where the dialog starts. The user can go elsewhere, hence the check against the sync
    // folder below.
    request.startFolder = syncFolder;
    const QStringList chosen = Pelto::ControllerDialogs::current()->chooseFolders(request);
    if (chosen.isEmpty())
        return;
    if (chosen.size() > 1) {
        warn(tr("You can only share one folder at a time"),
             tr("Try selecting only one folder when sharing. You can repeat the process if you want to share multiple "
                "folders"));
        return;
    }
    // Turns backslashes into slashes on Windows and leaves the path as it is on Linux.
    const QString path = QDir::fromNativeSeparators(chosen.first());
    if (!isSubPath(syncFolder, path)) {
        warn(tr("Invalid folder"), tr("You can only share subfolders of your %1 folder").arg(profile()->productName()));
        return;
    }
    menuLog->trace("Sharing %1", path);
    emit GotShareCommand(QStringList{path});
}

void PNSystemTray::DebugShareDirChanged(const QString &) {}

void PNSystemTray::TrayViewSharesTriggered()
{
    emit GotViewSharesCommand();
}

// Writes only the setting. m_paused is not touched here, so the entry's text and the icon do not
// change with the click itself.
void PNSystemTray::pausedActionTriggered()
{
    PNSettings::instance()->setPaused(!m_paused);
}

void PNSystemTray::trayMessageClicked() {}

// The log gets the full error, the user only its message.
void PNSystemTray::DisplayCommandError(PError::Error error)
{
    menuLog->trace("Got component error %1", error.toString());
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = profile()->productName();
    box.text = tr("Error");
    box.informativeText = error.message;
    Pelto::ControllerDialogs::current()->ask(box);
}

void PNSystemTray::openOnDblClick(QSystemTrayIcon::ActivationReason reason)
{
    // Many desktop hosts send single activations only, which do nothing here: a double click opens the window.
    if (reason == QSystemTrayIcon::DoubleClick && m_settingsAction->isEnabled())
        emit prefWindowStart();
}
