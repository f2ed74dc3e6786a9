// The main window's pages: the page switch, child windows laid over the pages, pause and
// connection state, the transfer footers, the account line and its links, the Restore
// page's context entries, the Transfers page's clear button and the Backup page's slots.
#include "pngui.h"
#include "ui_pngui.h"

#include "pnmainwbutton.h"

void pnGui::showPage(int page)
{
    const int index = page == SettingsPage ? SettingsPage : FirstPage;
    if (index < m_pageButtons.size())
        m_pageButtons.at(index)->select();
}

void pnGui::setAcountInfoText(const QString &text)
{
    m_ui->AccountInfoLabel->setText(text);
    m_ui->AccountInfoLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
}

// Until the footers show them, the figures are only kept.
void pnGui::downloadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                                 qint64 bytesPerSecond)
{
    m_downloadProgress = {filesDone, bytesDone, filesTotal, bytesTotal, bytesPerSecond};
}

void pnGui::uploadProgressSlot(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal,
                               qint64 bytesPerSecond)
{
    m_uploadProgress = {filesDone, bytesDone, filesTotal, bytesTotal, bytesPerSecond};
}

// Not built yet: these do nothing.
void pnGui::setOverlayMode(bool) {}
void pnGui::launchFileDetailWindow(const QModelIndex &, treeItem *) {}
void pnGui::fileDetailWindowClosedByUser() {}
void pnGui::shareDialogWindowLaunchRequested(const QModelIndex &, treeItem *) {}
void pnGui::shareDialogWindowClosedByUser() {}
void pnGui::launchMaintananceWindow() {}
void pnGui::maintainanceChanged(bool) {}
void pnGui::downloadContinueWindowClosedByUser() {}
void pnGui::on_pauseButton_clicked(bool) {}
void pnGui::ApplicationPaused() {}
void pnGui::ApplicationResumed() {}
void pnGui::NetDisconnected() {}
void pnGui::footerMouseClicked() {}
void pnGui::linkClicked(const QString &) {}
void pnGui::on_UpgradeLinkLabel_clicked() {}
void pnGui::menuRequestSelectAll() {}
void pnGui::menuRequestViewDetails() {}
void pnGui::menuRequestCopyPublicUrl() {}
void pnGui::menuRequestCancelDownload() {}
void pnGui::on_clearDownloadsButton_clicked() {}
void pnGui::clearDownloadQueueCompleted(PDownload::DownloadType) {}
void pnGui::on_addFolderButtpn_clicked() {}
void pnGui::on_folderView_customContextMenuRequested(const QPoint &) {}
void pnGui::menuRequestScanMountpoint() {}
void pnGui::menuRequestDeleteMountpoint() {}
void pnGui::menuRequestShowErrorList() {}
void pnGui::on_folderView_doubleClicked(const QModelIndex &) {}
void pnGui::folderView_doubleClicked() {}
void pnGui::folderListSelectionChanged(const QItemSelection &, const QItemSelection &) {}
void pnGui::mountPointAddError(createMountpointEvent::createError, const QString &) {}
void pnGui::mountPointDeleteError(const QString &) {}
