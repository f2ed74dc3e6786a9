// The Restore page's context menu and the restore launch through the download wizard; the
// Backup page's folder removal and exclusion dialog.
//
//   right click ─▶ contextMenuRequestedList ─▶ the menu's "Download" ─▶ menuRequestDirectDownload
//   startDownloadButton ────────────────────────────────────────────────┘        │ checks
//   detail window's revision ─▶ downloadRevisionRequest ─▶ launchDownloadContinueWindow
//        wizard: backup folders, sub-folder of a single folder, prepared, window locked, shown
//        closedByUser ─▶ downloadContinueWindowClosedByUser (unlocks, deletes the wizard)
#include "pngui.h"
#include "ui_pngui.h"

#include "guilog.h"
#include "pexcludewidget.h"
#include "pnmodelfilterproxy.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "pndownloadwizardcontinue.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdownloadguimodel.h"
#include "pndao.h"

#include "dialogs.h"

#include "plog.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QMenu>
#include <QSet>

namespace {

// The file table's "Shared" column, where a file's share button sits.
constexpr int kActionsSharedColumn = 3;
// The popup opens this far below the click: the height of the table's header.
constexpr int kMenuHeaderOffset = 25;

}

// ---- The file table's selection ----
//
// Read by range: a folder of many rows selected whole is one range, not a list of cells. Only
// the folder shown counts: a crumb leaves the rows selected in the folder it left.

namespace {

bool isShownRange(const QItemSelectionRange &range, const QAbstractItemView *table)
{
    return range.model() == table->model() && range.parent() == table->rootIndex();
}

}

int pnGui::selectedRemoteRows() const
{
    const QItemSelectionModel *selection = m_ui->tableView->selectionModel();
    if (!selection)
        return 0;
    int rows = 0;
    for (const QItemSelectionRange &range : selection->selection()) {
        if (isShownRange(range, m_ui->tableView) && range.left() <= 0 && range.right() >= 0)
            rows += range.height();
    }
    return rows;
}

QModelIndexList pnGui::selectedRemoteTreeRows() const
{
    QModelIndexList rows;
    const QItemSelectionModel *selection = m_ui->tableView->selectionModel();
    if (!selection || !m_proxy)
        return rows;
    for (const QItemSelectionRange &range : selection->selection()) {
        if (!isShownRange(range, m_ui->tableView) || range.left() > 0 || range.right() < 0)
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row)
            rows << m_proxy->mapToSource(m_proxy->index(row, 0, range.parent()));
    }
    return rows;
}

bool pnGui::remoteSelectionHoldsADevice() const
{
    const QItemSelectionModel *selection = m_ui->tableView->selectionModel();
    if (!selection || !m_proxy)
        return false;
    // The device flag is the row's: one look per row, not per cell.
    for (const QItemSelectionRange &range : selection->selection()) {
        if (!isShownRange(range, m_ui->tableView))
            continue;
        for (int row = range.top(); row <= range.bottom(); ++row) {
            const treeItem *item = m_proxy->itemForIndex(m_proxy->index(row, 0, range.parent()));
            if (item && item->isDevice())
                return true;
        }
    }
    return false;
}

void pnGui::tableviewSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    // The whole selection counts, not only the range just added: a row taken out of a
    // selection of several leaves the others to restore.
    const QItemSelectionModel *selection = m_ui->tableView->selectionModel();
    qint64 cells = 0;
    if (selection) {
        for (const QItemSelectionRange &range : selection->selection()) {
            if (isShownRange(range, m_ui->tableView))
                cells += qint64(range.height()) * range.width();
        }
    }
    m_ui->startDownloadButton->setEnabled(cells > 1 && !remoteSelectionHoldsADevice());
}

// ---- The context menu ----

void pnGui::contextMenuRequestedList(const QPoint &pos)
{
    QTableView *table = m_ui->tableView;
    const QModelIndex index = table->indexAt(pos);
    if (!index.isValid() || !m_proxy || !m_treeModel)
        return;
    const QModelIndex treeIndex = m_proxy->mapToSource(index);
    treeItem *item = treeModel::itemAt(treeIndex);
    if (!item)
        return;
    const bool isFile = item->hasDetails();
    if (isFile && index.column() == kActionsSharedColumn)
        return;
    if (!treeIndex.parent().isValid()) {
        // A top-level row opens as a double click would open it, its crumb with it.
        listDoubleclicked(index);
        return;
    }
    if (item->isUp())
        return;

    const int rows = selectedRemoteRows();
    if (rows <= 1 && isFile) {
        m_downloadAction->setText(tr("Download \"%1\"").arg(item->name()));
        m_detailsAction->setEnabled(true);
    } else {
        m_downloadAction->setText(tr("Download the %1 files and/or folders you have selected").arg(rows));
        m_detailsAction->setEnabled(false);
    }
    m_downloadAction->setEnabled(true);

    if (!m_remoteListMenu) {
        m_remoteListMenu = new QMenu(table);
        m_remoteListMenu->setObjectName(QStringLiteral("remoteListMenu"));
    }
    QMenu *menu = m_remoteListMenu;
    // The actions belong to the window: clearing the menu leaves them.
    menu->clear();
    menu->addAction(m_downloadAction);
    menu->addAction(m_detailsAction);
    if (isFile) {
        m_shareAction->setText(item->isShared() ? tr("Unshare file") : tr("Share file"));
        m_shareAction->setEnabled(rows <= 1);
        menu->addAction(m_shareAction);
        if (item->isShared())
            menu->addAction(m_copyUrlAction);
    }
    m_selectAllAction->setEnabled(rows < m_proxy->rowCount(table->rootIndex()));
    menu->addAction(m_selectAllAction);
    menu->popup(table->mapToGlobal(pos) + QPoint(0, kMenuHeaderOffset));
}

// ---- Restores ----

void pnGui::on_startDownloadButton_clicked()
{
    menuRequestDirectDownload();
}

void pnGui::menuRequestDirectDownload()
{
    const QModelIndexList selected = selectedRemoteTreeRows();
    if (selected.isEmpty())
        return;
    const treeItem *folder = treeModel::itemAt(selected.first().parent());
    if (!folder)
        return;
    if (folder->isSearchNode()) {
        // Results of a search come from many folders: two files of one name would meet in
        // one target folder.
        QSet<QString> names;
        for (const QModelIndex &index : selected) {
            const QString name = index.data().toString();
            if (names.contains(name)) {
                Pelto::MessageBoxRequest box;
                box.icon = QMessageBox::Warning;
                box.title = productName();
                box.text = tr("You have chosen to download several files with the same name:\n\n%1\n").arg(name);
                box.informativeText = tr("You will have to download these separately and to a folder where no file "
                                         "with such a name exists");
                // A name from the service is shown as it is, never read as markup.
                box.textFormat = Qt::PlainText;
                box.buttons = QStringList{tr("OK")};
                box.parent = this;
                Pelto::ControllerDialogs::current()->ask(box);
                return;
            }
            names.insert(name);
        }
    }
    guiLog()->trace("Launching download window");
    launchDownloadContinueWindow(selected, selected.size() <= 1);
}

void pnGui::launchDownloadContinueWindow(const QModelIndexList &selection, bool createParentPath)
{
    if (!m_treeModel) {
        guiLog()->error("No remote tree to restore from");
        return;
    }
    auto *wizard = new pnDownloadWizardContinue(m_treeModel, selection, width(), height(), this);
    if (m_downloads)
        connect(wizard, &pnDownloadWizardContinue::committedQueue, m_downloads,
                &PDownload::PDownloadGuiModel::queueComitted);
    else
        guiLog()->error("No download table: a restore's totals are not shown");
    QStringList paths;
    for (const PNMPL &row : PNDAO::selectMountpoints())
        paths << row.path();
    wizard->setBackupFolderPaths(paths);
    if (createParentPath && !selection.isEmpty()) {
        // One folder is restored into a folder of its own name.
        const treeItem *item = treeModel::itemAt(selection.first());
        if (item && !item->hasDetails())
            wizard->forceIntermediatePath(item->path().section(QLatin1Char('/'), -1));
    }
    wizard->prepareSelection();
    connect(wizard, &pnDownloadWizardContinue::closedByUser, this, &pnGui::downloadContinueWindowClosedByUser);
    setOverlayMode(true);
    if (m_wizardShow)
        m_wizardShow(wizard);
    else
        wizard->show();
}

void pnGui::downloadRevisionRequest(const QModelIndex &index)
{
    // The detail window locked the window; the wizard locks it again.
    setOverlayMode(false);
    if (!treeModel::itemAt(index)) {
        guiLog()->debug("Error getting item after revision request %1 %2", index.row(), index.column());
        return;
    }
    launchDownloadContinueWindow(QModelIndexList{index}, false);
}

// ---- Backup folders: removal and exclusions ----

bool pnGui::confirmFolderRemoval()
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Question;
    box.title = productName();
    box.text = tr("Do you really want to remove this folder from backup?");
    box.informativeText = tr("\nAny files that have already been uploaded from this folder will be put in the Trash can "
                             "on our servers. You can permanetly delete them by logging on to %1")
                              .arg(productName());
    box.buttons = QStringList{tr("OK"), tr("Cancel")};
    box.defaultButton = 1;
    box.parent = this;
    box.windowModal = true;
    // Closed without an answer counts as Cancel: nothing is removed unasked.
    return Pelto::ControllerDialogs::current()->ask(box) == 0;
}

void pnGui::on_pushButton_2_clicked()
{
    const QModelIndexList selected = m_ui->folderView->selectionModel()->selectedIndexes();
    if (selected.isEmpty() || !confirmFolderRemoval())
        return;
    // The first selected folder only, even when several are.
    if (!QMetaObject::invokeMethod(m_mountPoints, "folderDeleteRequest", Qt::QueuedConnection,
                                   Q_ARG(int, selected.first().row())))
        guiLog()->error("Could not ask for the removal of a backup folder");
}

void pnGui::on_pushButton_3_clicked()
{
    const QModelIndexList selected = m_ui->folderView->selectionModel()->selectedIndexes();
    if (selected.isEmpty())
        return;
    if (const pnMountPointItem *item = m_mountPoints->itemAt(selected.first().row()))
        launchExcludeGuiAtPath(item->path());
}

void pnGui::menuRequestExcludeMountpoint()
{
    // Without a current folder (the list emptied under the menu) there is nothing to open.
    const pnMountPointItem *item = m_mountPoints->itemAt(m_ui->folderView->currentIndex().row());
    if (!item)
        return;
    guiLog()->info("Exclude gui requested for %1", item->path());
    launchExcludeGuiAtPath(item->path());
}

void pnGui::launchExcludeGuiAtPath(const QString &path)
{
    // It releases itself when closed.
    auto *dialog = new PExcludeWidget(path, PNDAO::selectMountpoints());
    dialog->show();
    dialog->raise();
}
