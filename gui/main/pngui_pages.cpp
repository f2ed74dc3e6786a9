// The main window's pages: the page switch, child windows laid over the pages, pause and
// connection state, the transfer footers, the account line and its links, the Restore
// page's context entries and the Transfers page's clear button. The Backup page's slots are
// in pngui_backuppage.cpp.
#include "pngui.h"
#include "ui_pngui.h"

#include "guilog.h"
#include "pnfiledetaildialog.h"
#include "pnmainwbutton.h"
#include "psharedfiledialog.h"
#include "treeitem.h"
#include "treemodel.h"

#include "maintainancewindow.h"

#include "pdlq.h"
#include "sizetotext.h"
#include "syncfilesystem.h"

#include "applicationstate.h"
#include "dialogs.h"
#include "pnsettings.h"
#include "whitelabel.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QAbstractProxyModel>
#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QUrl>

namespace {

// The window's least size once no child window lies over it, and the largest a widget may be.
constexpr int kPagesMinWidth = 745;
constexpr int kPagesMinHeight = 550;
constexpr int kPagesMaxSize = 16777215;

// One direction's footer: its bar and the widgets in it.
struct TransferFooter
{
    QWidget *bar;
    QLabel *totals;
    QLabel *rate;
    QProgressBar *progress;
};

void clearTransferFooter(const TransferFooter &footer)
{
    footer.bar->hide();
    footer.totals->clear();
    footer.rate->clear();
}

void clearBothFooters(Ui::pnGui *ui)
{
    clearTransferFooter({ui->uploadbar, ui->totalProgressValueLabel_up, ui->currentBpsLabel_up, ui->totalProgressbar_up});
    clearTransferFooter({ui->downloadBar, ui->totalProgressValueLabel, ui->currentBpsLabel, ui->totalProgressbar});
}

// The translated "rate.%1sec" is a key: a catalogue without it shows the key, which the
// footers turn into the English text instead.
QString footerRateText(const QString &translated, qint64 bytesPerSecond)
{
    const QString format = translated == QLatin1String("rate.%1sec") ? QStringLiteral("%1s") : translated;
    return format.arg(transferSpeedText(bytesPerSecond));
}

// One footer's figures: hidden and cleared while no file is counted, else the totals, the bar
// (bytes done of the total, truncated) and the rate.
void showTransferFigures(const TransferFooter &footer, const QString &totals, qint64 filesDone, qint64 bytesDone,
                         qint64 filesTotal, qint64 bytesTotal, qint64 bytesPerSecond, const QString &rate)
{
    if (filesTotal == 0) {
        clearTransferFooter(footer);
        return;
    }
    if (footer.bar->isHidden())
        footer.bar->show();
    footer.totals->setText(totals.arg(filesDone).arg(filesTotal).arg(sizeToText(bytesDone), sizeToText(bytesTotal)));
    // No bytes to move (empty files) counts as nothing done yet rather than a division by 0.
    footer.progress->setValue(bytesTotal > 0 ? int(double(bytesDone) / double(bytesTotal) * 100.0) : 0);
    footer.rate->setText(footerRateText(rate, bytesPerSecond));
}

// The hosts a link in the account line may lead to: the brand's own sites.
bool isBrandHost(const WhiteLabel *profile, const QString &host)
{
    const QString lower = host.toLower();
    if (lower.isEmpty())
        return false;
    for (const QString &known : {profile->webHost(), profile->homeHost(), QUrl(profile->upgradeUrl()).host()}) {
        if (!known.isEmpty() && lower == known.toLower())
            return true;
    }
    return false;
}

// The row of `view`'s current index in the model under its proxy, if it has one.
QModelIndex sourceOfCurrent(QAbstractItemView *view)
{
    const QModelIndex current = view->currentIndex();
    if (const auto *proxy = qobject_cast<const QAbstractProxyModel *>(view->model()))
        return proxy->mapToSource(current);
    return current;
}

}

void pnGui::showPage(int page)
{
    const int index = page == SettingsPage ? SettingsPage : FirstPage;
    if (index < m_pageButtons.size() && !m_pageButtons.at(index)->isSelected())
        m_pageButtons.at(index)->forceClickEvent();
}

void pnGui::setOverlayMode(bool on)
{
    if (on) {
        m_ui->tableView->setAlternatingRowColors(false);
        setMinimumSize(size());
        setMaximumSize(size());
        if (m_escapeAction) {
            m_escapeAction->disconnect();
            removeAction(m_escapeAction);
            m_escapeAction->deleteLater();
            m_escapeAction = nullptr;
        }
        m_overlay = true;
        return;
    }
    // Twice off must not leave two Escape actions, each closing the window.
    if (!m_escapeAction) {
        m_escapeAction = new QAction(this);
        m_escapeAction->setShortcut(QKeySequence(Qt::Key_Escape));
        addAction(m_escapeAction);
        connect(m_escapeAction, &QAction::triggered, this, &pnGui::windowClosedByUser);
    }
    m_ui->tableView->setAlternatingRowColors(true);
    setMaximumSize(kPagesMaxSize, kPagesMaxSize);
    setMinimumSize(kPagesMinWidth, kPagesMinHeight);
    fitPageStrip();
    m_overlay = false;
}

void pnGui::launchFileDetailWindow(const QModelIndex &index, treeItem *item)
{
    if (m_fileDetailDialog)
        return;
    setOverlayMode(true);
    auto *dialog = new pnFileDetailDialog(m_treeModel, index, item, size(), this);
    m_fileDetailDialog = dialog;
    connect(dialog, &pnFileDetailDialog::closedByUser, this, &pnGui::fileDetailWindowClosedByUser);
    connect(dialog, &pnFileDetailDialog::startDownloading, this, &pnGui::downloadRevisionRequest);
    connect(dialog, &pnFileDetailDialog::startSharing, this, &pnGui::shareDialogWindowLaunchRequestedByFiledetailDialog);
    connect(dialog, &pnFileDetailDialog::stopSharing, this, &pnGui::stopSharingRequested);
    connect(this, &pnGui::modelRefreshed, dialog, &pnFileDetailDialog::modelRefreshed);
    connect(dialog, &pnFileDetailDialog::loadRevisions, this, &pnGui::getFile);
    dialog->show();
}

void pnGui::fileDetailWindowClosedByUser()
{
    // The dialog releases itself.
    m_fileDetailDialog = nullptr;
    setOverlayMode(false);
    m_ui->tableView->setEnabled(true);
}

void pnGui::shareDialogWindowLaunchRequested(const QModelIndex &index, treeItem *item)
{
    if (m_shareDialog || !item)
        return;
    m_shareItem = item;
    m_shareIndex = QPersistentModelIndex(index);
    setOverlayMode(true);
    auto *dialog = new PSharedFileDialog(item->name(), item->path(), width(), height(), this);
    m_shareDialog = dialog;
    connect(dialog, &PSharedFileDialog::shareFile, this, &pnGui::getShareRequestPrepare);
    connect(dialog, &PSharedFileDialog::closedByUser, this, &pnGui::shareDialogWindowClosedByUser);
    dialog->show();
}

void pnGui::shareDialogWindowClosedByUser()
{
    if (!m_shareDialog)
        return;
    m_shareItem = nullptr;
    m_shareIndex = QPersistentModelIndex();
    QWidget *dialog = m_shareDialog;
    m_shareDialog = nullptr;
    dialog->hide();
    dialog->deleteLater();
    setOverlayMode(false);
}

void pnGui::launchMaintananceWindow()
{
    if (m_maintenanceWindow)
        return;
    auto *window = new MaintainanceWindow(width(), height(), this);
    m_maintenanceWindow = window;
    window->show();
    window->raise();
    setOverlayMode(true);
}

void pnGui::maintainanceChanged(bool on)
{
    if (on) {
        launchMaintananceWindow();
        return;
    }
    if (!m_maintenanceWindow)
        return;
    setOverlayMode(false);
    QWidget *window = m_maintenanceWindow;
    m_maintenanceWindow = nullptr;
    window->hide();
    window->deleteLater();
}

void pnGui::downloadContinueWindowClosedByUser()
{
    setOverlayMode(false);
    if (auto *wizard = qobject_cast<QWidget *>(sender())) {
        wizard->hide();
        wizard->deleteLater();
    }
}

void pnGui::on_pauseButton_clicked(bool)
{
    PNSettings::instance()->setPaused(!m_pausedShown);
}

void pnGui::ApplicationPaused()
{
    m_pausedShown = true;
    clearBothFooters(m_ui.get());
    setPauseButtonText();
}

void pnGui::ApplicationResumed()
{
    m_pausedShown = false;
    setPauseButtonText();
}

void pnGui::NetDisconnected()
{
    m_netConnected = false;
    clearBothFooters(m_ui.get());
}

void pnGui::downloadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                                 qint64 bytesPerSecond)
{
    showTransferFigures({m_ui->downloadBar, m_ui->totalProgressValueLabel, m_ui->currentBpsLabel, m_ui->totalProgressbar},
                        tr("Downloaded :: %1/%2 files %3/%4"), filesDone, bytesDone, filesTotal, bytesTotal,
                        bytesPerSecond, tr("rate.%1sec"));
}

void pnGui::uploadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                               qint64 bytesPerSecond)
{
    showTransferFigures({m_ui->uploadbar, m_ui->totalProgressValueLabel_up, m_ui->currentBpsLabel_up,
                         m_ui->totalProgressbar_up},
                        tr("Uploaded :: %1/%2 files %3/%4"), filesDone, bytesDone, filesTotal, bytesTotal,
                        bytesPerSecond, tr("rate.%1sec"));
}

void pnGui::footerMouseClicked()
{
    if (m_pageButtons.size() > TransfersPage && !m_pageButtons.at(TransfersPage)->isSelected())
        m_pageButtons.at(TransfersPage)->forceClickEvent();
    if (sender() == m_ui->footerParentWidget)
        m_ui->tabWidget->setCurrentIndex(1);
    else if (sender() == m_ui->footerParentWidgetUpload)
        m_ui->tabWidget->setCurrentIndex(0);
}

void pnGui::setAcountInfoText(const QString &text)
{
    m_ui->AccountInfoLabel->setText(text);
    m_ui->AccountInfoLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

void pnGui::linkClicked(const QString &link)
{
    QString cleaned = link;
    cleaned.remove(QStringLiteral("\\\""));
    // The line is rich text built from what the service sends: only the brand's own https
    // pages are opened, never a local file or another program's scheme.
    const QUrl url(cleaned, QUrl::StrictMode);
    const bool safe = url.isValid() && url.scheme() == QLatin1String("https") && isBrandHost(m_profile, url.host());
    if (!safe || !Platform::Desktop::openUrl(url))
        guiLog()->info("Failed to open Upgrade url in browser %1", cleaned);
}

void pnGui::on_UpgradeLinkLabel_clicked()
{
    const Pelto::AccountInfo account = Pelto::ApplicationState::accountInfo();
    if (!account.isValid() || account.isUnlimited())
        return;
    if (m_startRequest)
        m_startRequest(QUrl(m_profile->upgradeUrl()));
    else
        guiLog()->error("No start request handler: the upgrade page is not opened");
}

void pnGui::menuRequestSelectAll()
{
    m_ui->tableView->selectAll();
}

void pnGui::menuRequestViewDetails()
{
    const QModelIndex source = sourceOfCurrent(m_ui->tableView);
    if (treeItem *item = treeModel::itemFromIndex(source))
        launchFileDetailWindow(source, item);
}

void pnGui::menuRequestCopyPublicUrl()
{
    treeItem *item = treeModel::itemFromIndex(sourceOfCurrent(m_ui->tableView));
    if (!item) {
        guiLog()->error("menuRequestCopyPublicUrl invalid item");
        return;
    }
    if (!item->hasDetails())
        return;
    QGuiApplication::clipboard()->setText(m_profile->webHost() + QStringLiteral("/p/") + PNSettings::instance()->uname()
                                          + QLatin1Char('/') + item->publicUri());
}

void pnGui::menuRequestCancelDownload()
{
    guiLog()->debug("menuRequestCancelDownload");
}

void pnGui::on_clearDownloadsButton_clicked()
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Question;
    box.title = productName();
    box.text = tr("Do you want to clear the download queue?");
    box.informativeText = tr("\nThis will cancel all current downloads. Files that have not completed download will be "
                             "deleted, but files that have already been successfully downloaded will not be deleted.");
    box.buttons = QStringList{tr("OK"), tr("Cancel")};
    box.parent = this;
    box.windowModal = true;
    if (Pelto::ControllerDialogs::current()->ask(box) != 0)
        return;
    m_ui->clearDownloadsButton->setEnabled(false);
    guiLog()->trace("ClearDownloadsRequested '%1'", PDownload::downloadTypeToString(PDownload::UserDownload));
    emit clearDownloadsRequested(PDownload::UserDownload);
}

void pnGui::clearDownloadQueueCompleted(PDownload::DownloadType type)
{
    guiLog()->trace("ClearDownloadsComplete '%1'", PDownload::downloadTypeToString(type));
    m_ui->clearDownloadsButton->setEnabled(true);
}
