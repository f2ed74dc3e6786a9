// The tray's construction, its state flags, the state decision, the progress lines and
// the tool tip. The menu's entries and actions are in pnsystemtray_menu.cpp.
#include "pnsystemtray.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "pnstatemanager.h"
#include "pwindowseventcatcher.h"
#include "sizetotext.h"

#include "plog.h"

#include <QAction>
#include <QMenu>

// Q_INIT_RESOURCE must stand outside every namespace.
static void initTrayResources()
{
    // Registers the icons compiled into the program; in a static library the linker could
    // otherwise drop them, and the ":/images" paths would find nothing.
    Q_INIT_RESOURCE(tray);
}

namespace {

auto *trayLog = plog::logger("PNSystemTray");

constexpr qint64 kMiB = 1048576;
constexpr qint64 kGiB = 1073741824;
// From this usage on, an unlimited account's line counts in GB.
constexpr qint64 kUnlimitedGbFrom = 10737418240LL;

// Capacity in GB with one decimal, without it when it is 0.
QString capacityInGb(qint64 capacity)
{
    // Rounded first and trimmed after: 1.5 GiB gives "1.5", while 2.04 GiB becomes "2.0" and then
    // "2".
    const QString text = QString::number(double(capacity) / double(kGiB), 'f', 1);
    return text.endsWith(QLatin1String(".0")) ? text.left(text.size() - 2) : text;
}

}

PNSystemTray::PNSystemTray(QObject *parent) : QSystemTrayIcon(parent)
{
    // Registered by name so that signals carrying these types can also be delivered through queued
    // connections, as between threads.
    qRegisterMetaType<PeltoLinks>("PeltoLinks");
    qRegisterMetaType<Pelto::AccountInfo>("Pelto::AccountInfo");
    qRegisterMetaType<PSync::BlockState>("PSync::BlockState");
    qRegisterMetaType<PSync::SelectiveFilterState>("PSync::SelectiveFilterState");
    qRegisterMetaType<PError::Error>("PError::Error");
    qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");

    connect(PWindowsEventCatcher::instance(), &PWindowsEventCatcher::TaskBarCreated, this,
            &PNSystemTray::TaskBarCreated);
    // Read before the first status text is set: setStatusText() and checkAndChange() do nothing
    // while this is false.
    m_setupComplete = Pelto::ApplicationState::isSetupCompleted();
    createActions();
    m_paused = PNSettings::instance()->isPaused();
    m_animation.setInterval(kAnimationIntervalMs);
    connect(&m_animation, &QTimer::timeout, this, &PNSystemTray::workingAnimation);
    fillMenu();

    initTrayResources();
    m_okIcon = QIcon(QStringLiteral(":/images/appicons/appok16"));
    m_errorIcon = QIcon(QStringLiteral(":/images/appicons/apperror16"));
    m_completeIcon = QIcon(QStringLiteral(":/images/appicons/appcomplete16"));
    m_attentionIcon = QIcon(QStringLiteral(":/images/appicons/appattention16"));
    m_problemIcon = QIcon(QStringLiteral(":/images/appicons/appproblem16"));
    // The file numbers start at 01 and are padded to two digits, so m_frames[0] holds trayanim01.
    for (int i = 1; i <= kAnimationFrames; ++i)
        m_frames.append(QIcon(QStringLiteral(":/images/animation/trayanim%1").arg(i, 2, 10, QLatin1Char('0'))));
    // The icon the tray starts with. checkAndChange() replaces it with its first decision, and it
    // makes none until the setup is complete.
    showIcon(m_errorIcon, QStringLiteral("apperror16"));
    m_popupIcon = QIcon(QStringLiteral(":/images/appicons/appico_80")).pixmap(32, 32, QIcon::Normal);
    connect(&m_notifications, &PTray::TrayNotificationManager::messageClicked, this,
            &PNSystemTray::trayMessageClicked);

    connectActions();
    connect(this, &QSystemTrayIcon::activated, this, &PNSystemTray::openOnDblClick);
    setStatusText(m_paused ? tr("pnsystray.status.paused") : tr("pnsystray.status.startup"));
    // Last, so that a state signal finds the menu, the icons and the first status text in place.
    connectState();
}

PNSystemTray::~PNSystemTray() = default;

void PNSystemTray::LaterDeleter::operator()(QMenu *menu) const
{
    // Left to the event loop, so that a menu still delivering a signal of its own is not destroyed
    // in the middle of it.
    menu->deleteLater();
}

void PNSystemTray::connectState()
{
    // Connected ahead of the check below: system messages reach the tray even when there is no
    // application state to follow.
    connect(pnStateManager::instance(), &pnStateManager::systemMessageAdded, this,
            &PNSystemTray::showSystemTrayMessage);
    using Pelto::ApplicationState;
    ApplicationState *state = ApplicationState::instance();
    if (!state) {
        trayLog->error("No application state to follow");
        return;
    }
    // From here on each signal sets one or more flags and lets checkAndChange() decide what to
    // show. A slot that changes a flag without that call leaves the old icon and text standing
    // until the next decision.
    connect(state, &ApplicationState::AccountLocked, this, &PNSystemTray::AccountLocked);
    connect(state, &ApplicationState::AccountUnlocked, this, &PNSystemTray::AccountUnlocked);
    connect(state, &ApplicationState::StartedDownloading, this, &PNSystemTray::StartedDownloading);
    connect(state, &ApplicationState::StoppedDownloading, this, &PNSystemTray::StoppedDownloading);
    connect(state, &ApplicationState::StartedUploading, this, &PNSystemTray::StartedUploading);
    connect(state, &ApplicationState::StoppedUploading, this, &PNSystemTray::StoppedUploading);
    connect(state, &ApplicationState::StartedSynching, this, &PNSystemTray::StartedSynching);
    connect(state, &ApplicationState::StoppedSynching, this, &PNSystemTray::StoppedSynching);
    connect(state, &ApplicationState::StartedScanning, this, &PNSystemTray::StartedScanning);
    connect(state, &ApplicationState::StoppedScanning, this, &PNSystemTray::StoppedScanning);
    connect(state, &ApplicationState::MountpointCountChanged, this, &PNSystemTray::MountpointCountChanged);
    connect(state, &ApplicationState::NetConnected, this, &PNSystemTray::NetConnected);
    connect(state, &ApplicationState::NetDisconnected, this, &PNSystemTray::NetDisconnected);
    connect(state, &ApplicationState::ApplicationPaused, this, &PNSystemTray::ApplicationPaused);
    connect(state, &ApplicationState::ApplicationResumed, this, &PNSystemTray::ApplicationResumed);
    connect(state, &ApplicationState::AccountInfoChanged, this, &PNSystemTray::AccountInfoChanged);
    connect(state, &ApplicationState::SetupCompleted, this, &PNSystemTray::SetupCompleted);
    connect(state, &ApplicationState::DownloadChanged, this, &PNSystemTray::DownloadChanged);
    connect(state, &ApplicationState::UploadChanged, this, &PNSystemTray::UploadChanged);
    connect(state, &ApplicationState::NewTrayMessage, this, &PNSystemTray::NewTrayMessage);
}

QString PNSystemTray::statusText() const { return m_statusLine->text(); }
QString PNSystemTray::accountText() const { return m_accountLine->text(); }
// These answer the action's text whether or not the line is in the menu: after the uploads end,
// this still gives the last "Uploading" text.
QString PNSystemTray::uploadText() const { return m_uploadLine->text(); }

void PNSystemTray::showIcon(const QIcon &icon, const QString &name)
{
    // Icons cannot be compared with each other, so the name kept here tells which one is shown.
    // Icon changes go through this method to keep the two in step.
    m_iconName = name;
    setIcon(icon);
}

// ---- state flags ----

void PNSystemTray::startedStartup()
{
    // Startup follows on initialization, and StartedSynching() ends it in turn.
    m_initializing = false;
    m_starting = true;
    checkAndChange();
}

void PNSystemTray::startedMaintenance()
{
    // Ended by stoppedMaintenance() or by the next StartedSynching(), whichever comes first.
    m_maintenance = true;
    checkAndChange();
}

void PNSystemTray::stoppedMaintenance()
{
    m_maintenance = false;
    checkAndChange();
}

void PNSystemTray::BlockStateUpdated(PSync::BlockState state)
{
    // Judged before m_blockState is replaced below. Only the change between no problem and some
    // problem is logged; going from 1 blocked entry to 5 is not, though the text is still decided
    // anew.
    const bool hadProblem = hasBlockProblem();
    const bool hasProblem = !state.isEmpty();
    if (hadProblem && !hasProblem)
        trayLog->trace("SyncState Resolved");
    else if (!hadProblem && hasProblem)
        trayLog->error("SyncState Problem");
    m_blockState = state;
    checkAndChange();
}

void PNSystemTray::SelectiveStateUpdate(PSync::SelectiveFilterState state)
{
    // Kept, so that names this computer cannot hold show in the tray as blocked entries do.
    m_selectiveState = state;
    checkAndChange();
}

void PNSystemTray::AccountLocked()
{
    m_accountLocked = true;
    checkAndChange();
}

void PNSystemTray::AccountUnlocked()
{
    m_accountLocked = false;
    checkAndChange();
}

void PNSystemTray::ApplicationPaused()
{
    if (m_paused)
        return;
    // Set first: from here on transferChanged() and updateBytes() drop the counts that transfers
    // still under way report.
    m_paused = true;
    m_pauseAction->setText(tr("pnsystray.connect"));
    m_downloadBytes = 0;
    m_uploadBytes = 0;
    if (m_busy) {
        m_busy = false;
        // With a transfer flag left set, setStatusText() would refuse the "paused" text. A stop
        // signal that arrives later finds its flag already false and returns.
        m_uploading = false;
        m_downloading = false;
        m_animation.stop();
    }
    checkAndChange();
}

void PNSystemTray::ApplicationResumed()
{
    if (!m_paused)
        return;
    m_paused = false;
    m_pauseAction->setText(tr("pnsystray.disconnect"));
    // A passing icon that stays only where the decision sets none: before the setup is complete,
    // while transferring until the first animation frame, and in the last branch of
    // checkAndChange().
    showIcon(m_problemIcon, QStringLiteral("appproblem16"));
    checkAndChange();
}

void PNSystemTray::GotCSIDError()
{
    if (m_error)
        return;
    // Only the first error is logged and decided on; repeats return above while the flag stands.
    m_error = true;
    trayLog->trace("Got CSID Error");
    checkAndChange();
}

void PNSystemTray::NetConnected()
{
    if (m_connected)
        return;
    m_connected = true;
    checkAndChange();
}

void PNSystemTray::NetDisconnected()
{
    if (!m_connected)
        return;
    m_connected = false;
    checkAndChange();
}

void PNSystemTray::MountpointCountChanged(int count)
{
    // Only the step between none and some matters: going from 3 folders to 2 changes nothing, from
    // 1 to 0 it does.
    const bool none = count == 0;
    if (none == m_noBackupFolders)
        return;
    m_noBackupFolders = none;
    checkAndChange();
}

void PNSystemTray::StoppedUploading()
{
    if (!m_uploading)
        return;
    m_uploading = false;
    // Uploads and downloads share m_busy, so it holds on while downloads still run. Once it is
    // false, checkAndChange() stops the animation.
    if (!m_downloading)
        m_busy = false;
    checkAndChange();
}

void PNSystemTray::StartedUploading()
{
    if (m_uploading)
        return;
    // transferChanged() may have set this flag already from the first upload count; this slot then
    // has nothing left to do and returns above.
    m_uploading = true;
    m_busy = true;
    checkAndChange();
}

void PNSystemTray::StoppedSynching()
{
    if (!m_synching)
        return;
    m_synching = false;
    checkAndChange();
}

void PNSystemTray::StartedSynching()
{
    if (m_synching)
        return;
    // These three phases rank above "Synching" in the decision and would hide it, so the start of
    // a sync ends them all. A start reported while already synching returns above and leaves them
    // alone.
    m_initializing = false;
    m_starting = false;
    m_maintenance = false;
    m_synching = true;
    checkAndChange();
}

void PNSystemTray::StoppedScanning()
{
    if (!m_scanning)
        return;
    m_scanning = false;
    checkAndChange();
}

void PNSystemTray::StartedScanning()
{
    if (m_scanning)
        return;
    m_scanning = true;
    checkAndChange();
}

void PNSystemTray::StoppedDownloading()
{
    if (!m_downloading)
        return;
    // Busy ends with the downloads even while uploads run: the next positive upload count
    // sets it again.
    m_downloading = false;
    m_busy = false;
    checkAndChange();
}

void PNSystemTray::StartedDownloading()
{
    if (m_downloading)
        return;
    m_downloading = true;
    m_busy = true;
    checkAndChange();
}

void PNSystemTray::AccountInfoChanged(Pelto::AccountInfo info)
{
    // Kept even when the info is invalid, whereas the flags, the menu and the account line then
    // stay as the last valid info left them.
    m_account = info;
    if (!info.isValid())
        return;
    m_requestHandler.setUserName(info.userName());
    // The account line has nothing to show before the first valid info, so it joins the menu only
    // now, once, ahead of the status line.
    if (!m_accountLineAdded) {
        m_accountLineAdded = true;
        m_menu->insertAction(m_statusLine, m_accountLine);
    }
    m_computerDeleted = !info.hasDevice();
    // Compared before m_accountFull takes the new value; the other way round no change would ever
    // be seen.
    const bool fullChanged = info.isFull() != m_accountFull;
    m_accountFull = info.isFull();
    m_accountLine->setText(toolTipText(info.usage(), info.capacity()));
    adjustForAccountKind(info);
    if (fullChanged) {
        trayLog->trace("AccountInfoChanged %1 / %2", sizeToText(info.usage()), sizeToText(info.capacity()));
        checkAndChange();
    }
}

void PNSystemTray::DownloadChanged(qint64 pending, qint64 bytes)
{
    // The stored count and the transfer flag are handed over by reference, so one method serves
    // both directions.
    transferChanged(pending, bytes, m_downloadBytes, m_downloading);
}

void PNSystemTray::UploadChanged(qint64 pending, qint64 bytes)
{
    transferChanged(pending, bytes, m_uploadBytes, m_uploading);
}

void PNSystemTray::transferChanged(qint64 pending, qint64 bytes, qint64 &storedBytes, bool &transferring)
{
    if (m_paused)
        return;
    // Stored before the updateBytes() call below, which reads both members: a download count of
    // 5000 with 200 bytes of upload stored gives updateBytes(200, 5000).
    storedBytes = bytes;
    // A positive count raises the flag, but a count of 0 does not lower it: that is left to the
    // stop signals.
    if (pending > 0) {
        transferring = true;
        if (!m_busy) {
            m_busy = true;
            // Queued, so the decision, which starts the animation, runs after this count has been
            // handled. m_busy is set by then, so further counts do not queue another. The call by
            // name with Q_ARG picks the overload that takes a QString.
            QMetaObject::invokeMethod(this, "checkAndChange", Qt::QueuedConnection, Q_ARG(QString, QString()));
        }
    }
    updateBytes(m_uploadBytes, m_downloadBytes);
}

// ---- texts ----

QString PNSystemTray::toolTipText(qint64 usage, qint64 capacity)
{
    // A negative capacity means an unlimited account, so there is no share to work out and only
    // the usage is given.
    if (capacity < 0) {
        if (usage <= 0)
            return tr("pnsystray.connection.connected.unlimited");
        // 500 MiB reads "500". One byte below the limit still reads "10240" in MB, and the limit
        // itself reads "10.00" in GB.
        if (usage < kUnlimitedGbFrom) {
            return tr("pnsystray.connection.connected.unlimited.used.mb_%1")
                .arg(QString::number(double(usage) / double(kMiB), 'f', 0));
        }
        return tr("pnsystray.connection.connected.unlimited.used.gb_%1")
            .arg(QString::number(double(usage) / double(kGiB), 'f', 2));
    }
    if (usage <= 0)
        return tr("pnsystray.connection.connected.limited_%1").arg(capacityInGb(capacity));
    // Whole MiB on both sides; a capacity below 1 MiB (none at all included) is 0 % used
    // rather than a division by zero.
    const qint64 capacityMb = capacity / kMiB;
    // 1 GiB used of 5 GiB is 1024 / 5120, so "20". Parts of a MiB are cut off on both sides, and
    // usage above the capacity is not capped: 6 GiB of 5 GiB gives "120".
    const double percent = capacityMb == 0 ? 0.0 : double(usage / kMiB) / double(capacityMb) * 100.0;
    return tr("pnsystray.connection.connected.limited.used_%1_%2")
        .arg(capacityInGb(capacity), QString::number(percent, 'f', 0));
}

QString PNSystemTray::blockedText(const PSync::BlockState &state)
{
    // Only one kind of problem is named, the first that applies in the order below: with 2 uploads
    // and 5 downloads blocked, the text speaks of the 2 uploads. The others show once the earlier
    // kind is resolved.
    if (state.isEmpty())
        return QString();
    if (state.missingRoots > 0) {
        return state.missingRoots == 1 ? tr("The sync folder is not present. 1 file could not be synched")
                                       : tr("The sync folder is not present.. %1 files could not be synched")
                                             .arg(state.missingRoots);
    }
    if (state.capacityUploads > 0) {
        return state.capacityUploads == 1
            ? tr("Your account is full. 1 file could not be uploaded")
            : tr("Your account is full. %1 files could not be uploaded").arg(state.capacityUploads);
    }
    if (state.uploads > 0) {
        return state.uploads == 1 ? tr("1 file has not been properly uploaded. Retrying")
                                  : tr("%1 files have not been properly uploaded. Retrying").arg(state.uploads);
    }
    if (state.downloads > 0 || state.downloads404 > 0) {
        // Both kinds of failed download count as one number, widened before the addition so that
        // the sum cannot overflow an int.
        const qint64 n = qint64(state.downloads) + state.downloads404;
        return n == 1 ? tr("1 file has not been properly downloaded. Retrying")
                      : tr("%1 files have not been properly downloaded. Retrying").arg(n);
    }
    // Past the checks above the text is about deletions. 3 folders and no files read "3 folders",
    // 1 file and no folders "1 file", and 2 folders with 3 files fall through to the last text as
    // "5 files/folders".
    if (state.deleteFiles == 0) {
        return state.deleteFolders == 1
            ? tr("1 folder has not been properly deleted. Retrying")
            : tr("%1 folders have not been properly deleted. Retrying").arg(state.deleteFolders);
    }
    if (state.deleteFolders == 0) {
        return state.deleteFiles == 1 ? tr("1 file has not been properly deleted. Retrying")
                                      : tr("%1 files have not been properly deleted. Retrying").arg(state.deleteFiles);
    }
    return tr("%1 files/folders have not been properly deleted. Retrying")
        .arg(qint64(state.deleteFolders) + state.deleteFiles);
}

QString PNSystemTray::selectiveText(const PSync::SelectiveFilterState &state)
{
    // Folders go before files and the two are not added up: 2 folders and 4 files read "2
    // folders". With neither, the text is empty.
    if (!state.folders.isEmpty()) {
        return state.folders.size() == 1
            ? tr("1 folder could not be downloaded due to illegal characters for this filesystem")
            : tr("%1 folders could not be downloaded due to illegal characters for this filesystem")
                  .arg(state.folders.size());
    }
    if (!state.files.isEmpty()) {
        return state.files.size() == 1
            ? tr("1 file could not be downloaded due to illegal characters for this filesystem")
            : tr("%1 files could not be downloaded due to illegal characters for this filesystem")
                  .arg(state.files.size());
    }
    return QString();
}

// ---- the state decision ----

void PNSystemTray::checkAndChange(const QString &)
{
    // The form that the queued call in transferChanged() names; the argument is ignored.
    checkAndChange();
}

void PNSystemTray::checkAndChange()
{
    // Until the setup is complete the flags are still collected, but nothing is shown from them.
    if (!m_setupComplete)
        return;
    // Stopped before an icon is chosen: a frame still due would otherwise paint over it.
    if (!m_busy && m_animation.isActive())
        m_animation.stop();

    // The good state needs every flag here at rest and the connection up, so a new flag that
    // stands for activity or a problem has to be added here as well as given a branch below.
    // m_noBackupFolders is no part of it.
    const bool allIsGood = !m_uploading && !m_downloading && !m_scanning && !m_error && !m_synching && !m_paused
        && !m_initializing && !m_accountFull && !m_computerDeleted && !m_starting && !m_maintenance
        && !hasBlockProblem() && !hasSelectiveProblem() && m_connected;
    // For the phases that have a text of their own but may transfer as well: the fixed icon shows
    // first and the frames replace it.
    const auto animateWhileBusy = [this] {
        if (m_busy && !m_animation.isActive())
            m_animation.start();
    };

    // The first branch that applies wins, so the order is the ranking of the states. A paused
    // program with a full account reads as paused, and blocked entries are not named while
    // transfers keep the program busy. Moving a branch changes what the user sees when several
    // flags are set.
    if (m_accountLocked) {
        showIcon(m_attentionIcon, QStringLiteral("appattention16"));
        setStatusText(tr("Account is locked"));
    } else if (allIsGood) {
        showIcon(m_completeIcon, QStringLiteral("appcomplete16"));
        setStatusText(tr("All is good :)"));
    } else if (m_paused) {
        showIcon(m_errorIcon, QStringLiteral("apperror16"));
        setStatusText(tr("pnsystray.status.paused"));
        m_accountLine->setText(toolTipText(m_account.usage(), m_account.capacity()));
    } else if (m_accountFull) {
        showIcon(m_attentionIcon, QStringLiteral("appattention16"));
        setStatusText(tr("Your account is full"));
    } else if (m_maintenance) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(tr("pnsystray.status.Maintenance..."));
        animateWhileBusy();
    } else if (m_starting) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(tr("pnsystray.status.Starting..."));
        animateWhileBusy();
    } else if (m_computerDeleted) {
        showIcon(m_attentionIcon, QStringLiteral("appattention16"));
        setStatusText(tr("This computer has been deleted"));
        // For good: a deleted computer cannot pause or resume anything.
        m_menu->removeAction(m_pauseAction);
        // This branch runs again at each decision while the computer counts as deleted; removing
        // an action that is no longer in the menu does nothing.
        m_pauseRemoved = true;
    } else if (!m_connected) {
        showIcon(m_errorIcon, QStringLiteral("apperror16"));
        setStatusText(tr("pnsystray.status.disconnected"));
    } else if (m_busy) {
        if (!m_animation.isActive())
            m_animation.start();
        // No fixed icon and no setStatusText() here: the animation supplies the icon, and
        // setStatusText() refuses while a transfer flag is set, so the lines come from the stored
        // counts.
        updateBytes(m_uploadBytes, m_downloadBytes);
    } else if (hasSelectiveProblem()) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(selectiveText(m_selectiveState));
    } else if (hasBlockProblem()) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(blockedText(m_blockState));
    } else if (m_initializing) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(tr("Initializing..."));
    } else if (m_synching) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(tr("Synching"));
    } else if (m_noBackupFolders) {
        showIcon(m_completeIcon, QStringLiteral("appcomplete16"));
        setStatusText(tr("Updated"));
    } else if (m_error) {
        showIcon(m_errorIcon, QStringLiteral("apperror16"));
        setStatusText(tr("Error"));
    } else if (m_scanning) {
        showIcon(m_okIcon, QStringLiteral("appok16"));
        setStatusText(tr("Scanning..."));
    } else {
        // The icon and the text of the previous decision stay. It is reached, for example, when
        // the downloads have stopped and cleared m_busy while m_uploading is still set and no
        // other flag is.
        trayLog->trace("Invalid tray state");
    }
    // The tip is built from the lines in the menu, so it comes after the branches have changed
    // them.
    forceToolTipText();
}

void PNSystemTray::setStatusText(const QString &text)
{
    // While transfers run the progress lines own the menu, unless the account is locked.
    if (!m_setupComplete || (!m_accountLocked && (m_uploading || m_downloading)))
        return;
    // Afterwards the status line is in the menu and the upload line is not. The two "shown" flags
    // mirror what the menu holds and have to change with each insertion and removal, since the
    // later swaps and the tool tip go by them.
    if (m_uploadLineShown)
        m_menu->removeAction(m_uploadLine);
    if (!m_statusLineShown)
        m_menu->insertAction(lineAnchor(), m_statusLine);
    m_statusLineShown = true;
    m_uploadLineShown = false;
    m_statusLine->setText(text);
}

void PNSystemTray::workingAnimation()
{
    // Wraps from the last frame to the first. The index is not reset when the animation stops, so
    // the next run goes on from where it was; the file number is the index plus 1.
    m_frameIndex = (m_frameIndex + 1) % kAnimationFrames;
    showIcon(m_frames.at(m_frameIndex), QStringLiteral("trayanim%1").arg(m_frameIndex + 1, 2, 10, QLatin1Char('0')));
}

// ---- progress lines and tool tip ----

void PNSystemTray::updateBytes(qint64 upload, qint64 download)
{
    // Counts that arrive late must not bring back the progress lines of a paused program, and
    // after resuming the counting starts from 0.
    if (m_paused) {
        m_downloadBytes = 0;
        m_uploadBytes = 0;
        return;
    }
    // Kept even when not busy, so that a later decision can show them.
    m_downloadBytes = download;
    m_uploadBytes = upload;
    if (!m_busy)
        return;
    if (m_downloading && m_uploading) {
        // The upload line goes in first because the status line, which carries the download text,
        // is placed in front of it: downloads stand above uploads.
        if (!m_uploadLineShown)
            m_menu->insertAction(lineAnchor(), m_uploadLine);
        if (!m_statusLineShown)
            m_menu->insertAction(m_uploadLine, m_statusLine);
        m_statusLineShown = true;
        m_uploadLineShown = true;
        m_statusLine->setText(tr("Downloading: %1").arg(sizeToText(download)));
        m_uploadLine->setText(tr("Uploading: %1").arg(sizeToText(upload)));
    } else if (m_downloading) {
        // Downloads alone use the status line, so an upload line left from before has to go.
        if (m_uploadLineShown)
            m_menu->removeAction(m_uploadLine);
        if (!m_statusLineShown)
            m_menu->insertAction(lineAnchor(), m_statusLine);
        m_statusLineShown = true;
        m_uploadLineShown = false;
        m_statusLine->setText(tr("Downloading: %1").arg(sizeToText(download)));
    } else if (m_uploading) {
        // Uploads alone use their own line. The status line leaves the menu but keeps its text,
        // and setStatusText() puts it back when a state text is due.
        if (m_statusLineShown)
            m_menu->removeAction(m_statusLine);
        if (!m_uploadLineShown)
            m_menu->insertAction(lineAnchor(), m_uploadLine);
        m_statusLineShown = false;
        m_uploadLineShown = true;
        m_uploadLine->setText(tr("Uploading: %1").arg(sizeToText(upload)));
    } else if (m_synching) {
        // Neither transfer flag is set here, so setStatusText() does not refuse.
        setStatusText(tr("Synching"));
    }
    forceToolTipText();
}

void PNSystemTray::forceToolTipText()
{
    // The account text always comes first, followed by just the lines the menu shows. With both
    // transfers running that makes three rows: account, "Downloading: ..." and "Uploading: ...".
    QString tip = m_accountLine->text() + QLatin1Char('\n');
    if (m_statusLineShown)
        tip += m_statusLine->text();
    if (m_statusLineShown && m_uploadLineShown)
        tip += QLatin1Char('\n');
    if (m_uploadLineShown)
        tip += m_uploadLine->text();
    // Each change reaches the desktop's tray host: the same text is not sent again.
    if (tip != toolTip())
        setToolTip(tip);
}

void PNSystemTray::TaskBarCreated()
{
    // The icon still counts as visible after its host is gone, and show() does nothing for a
    // visible icon, hence the hide() before it.
    trayLog->trace("Windows explorer crashed or restarted. Show tray icon again");
    // A new tray host knows none of the icons shown before: registered again from scratch.
    if (isVisible())
        hide();
    show();
}

void PNSystemTray::showSystemTrayMessage(const QString &title, const QString &message, const QString &)
{
    // These messages belong to no file, so the path is left empty; the third argument is not used.
    // Clicks on notifications come back through trayMessageClicked().
    m_notifications.appendMessage(PTray::TrayNotification{m_popupIcon, title, message, PeltoCommon::PathInfo()});
}

void PNSystemTray::NewTrayMessage(Pelto::TrayMessage message)
{
    // Goes through the same manager as the system messages, but takes along the path the message
    // carries.
    m_notifications.appendMessage(
        PTray::TrayNotification{m_popupIcon, message.title(), message.text(), message.pathInfo()});
}
