// The Backup page's slots: adding a folder, the folder menu (scan, exclude, delete, show
// errors), opening a folder, the first selection and the error boxes of failed adds and
// deletes. The backup-folder list does the work; the window asks and reports.
#include "pngui.h"
#include "ui_pngui.h"

#include "guilog.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "showerrorlistgui.h"

#include "dialogs.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QUrl>

namespace {

// A folder path as a URL to open: network paths ("//server/share", "\\server\share") as they
// stand, any other as a local file.
QUrl backupFolderUrl(const QString &path)
{
    // A network path is told by its first two characters, in either slash style. A single leading
    // slash, as in "/home/docs", fails both tests and goes to fromLocalFile.
    if (path.startsWith(QLatin1String("\\\\")) || path.startsWith(QLatin1String("//")))
        return QUrl(QDir::toNativeSeparators(path));
    return QUrl::fromLocalFile(path);
}

// Decides whether the menu's scan entry is enabled. The states listed are refused; a state missing
// from the list counts as scannable, so a new busy state has to be entered here.
bool backupFolderScannable(pnMountPointItem::State state)
{
    switch (state) {
    case pnMountPointItem::Initializing:
    case pnMountPointItem::Scanning:
    case pnMountPointItem::Uploading:
    case pnMountPointItem::Paused:
    case pnMountPointItem::Deleting:
    case pnMountPointItem::Overflowing:
        return false;
    default:
        return true;
    }
}

}

// An empty answer from the dialog ends the slot without a message, and so does a path that is not
// an existing folder.
void pnGui::on_addFolderButtpn_clicked()
{
    Pelto::FolderRequest request;
    request.title = tr("Choose a folder to backup");
    request.startFolder = QDir::home().absolutePath();
    request.parent = this;
    const QString chosen = Pelto::ControllerDialogs::current()->chooseFolder(request);
    if (chosen.isEmpty())
        return;
    const QFileInfo folder(chosen);
    if (!folder.exists() || !folder.isDir())
        return;
    // Queued, so this slot returns before the model starts on the folder. The method is looked up
    // by name at run time: renaming folderDropped would break the call without a compile error.
    QMetaObject::invokeMethod(m_mountPoints, "folderDropped", Qt::QueuedConnection,
                              Q_ARG(QString, folder.absoluteFilePath()));
}

// Adjusts one lasting menu to the folder under the click. The menuRequest slots later read the
// view's current index, not the one found here.
void pnGui::on_folderView_customContextMenuRequested(const QPoint &pos)
{
    const QModelIndex index = m_ui->folderView->indexAt(pos);
    if (!index.isValid())
        return;
    pnMountPointItem *item = m_mountPoints->itemAt(index.row());
    if (!item)
        return;
    const QString name = item->name();

    if (!m_folderMenu) {
        m_folderMenu = new QMenu(m_ui->folderView);
        m_folderMenu->setObjectName(QStringLiteral("folderMenu"));
        m_folderMenu->addAction(m_scanAction);
        m_folderMenu->addAction(m_excludeAction);
        m_folderMenu->addAction(m_deleteAction);
    }
    m_scanAction->setEnabled(backupFolderScannable(item->state()));

    if (item->errorCount() != 0) {
        // The separator and "Show errors" come last; one separator does, the menu would fold
        // more of them into one anyway.
        if (!m_errorsSeparator)
            m_errorsSeparator = m_folderMenu->addSeparator();
        // Removing and adding again moves the action to the end, behind a separator that may have
        // been created just now.
        m_folderMenu->removeAction(m_errorsAction);
        m_folderMenu->addAction(m_errorsAction);
    } else if (m_folderMenu->actions().contains(m_errorsAction)) {
        // The menu is shared by all folders, so an entry left by a folder with errors is taken out
        // here. The pointer is cleared so that the next folder with errors makes a new separator
        // instead of using a deleted one.
        if (m_errorsSeparator) {
            m_folderMenu->removeAction(m_errorsSeparator);
            m_errorsSeparator->deleteLater();
            m_errorsSeparator = nullptr;
        }
        m_folderMenu->removeAction(m_errorsAction);
    }

    m_scanAction->setText(tr("Scan '%1'").arg(name));
    m_excludeAction->setText(tr("Exclude subfolders in '%1'").arg(name));
    m_deleteAction->setText(tr("Delete '%1'").arg(name));
    m_folderMenu->popup(m_ui->folderView->viewport()->mapToGlobal(pos));
}

void pnGui::menuRequestScanMountpoint()
{
    m_mountPoints->startScanofIndex(m_ui->folderView->currentIndex());
}

// Validity is tested before the question, so the user is not asked about a folder that is not
// there. Either a missing folder or a refusal leaves the list as it is.
void pnGui::menuRequestDeleteMountpoint()
{
    const QModelIndex current = m_ui->folderView->currentIndex();
    if (!current.isValid() || !confirmFolderRemoval())
        return;
    m_mountPoints->folderDeleteRequest(current.row());
}

void pnGui::menuRequestShowErrorList()
{
    pnMountPointItem *item = m_mountPoints->itemAt(m_ui->folderView->currentIndex().row());
    if (!item)
        return;
    auto *errors = new showErrorListGui(item->name(), item->mountpointId());
    connect(errors, &showErrorListGui::pathsToCheck, this, &pnGui::pathScanRequest);
    errors->show();
}

void pnGui::on_folderView_doubleClicked(const QModelIndex &index)
{
    if (pnMountPointItem *item = m_mountPoints->itemAt(index.row()))
        Platform::Desktop::openUrl(QUrl::fromLocalFile(item->path()));
}

// Opens the view's current folder, network paths included, and logs a failed opening. An empty
// list or no current row ends it quietly.
void pnGui::folderView_doubleClicked()
{
    if (m_mountPoints->rowCount() == 0)
        return;
    const QModelIndex index = m_ui->folderView->selectionModel()->currentIndex();
    if (!index.isValid())
        return;
    pnMountPointItem *item = m_mountPoints->itemAt(index.row());
    if (!item)
        return;
    const QUrl url = backupFolderUrl(item->path());
    if (!Platform::Desktop::openUrl(url))
        guiLog()->error("Failed to open %1", url.toString());
}

// Runs for one selection change and then disconnects itself. The buttons stay enabled when the
// selection is cleared later, which is why their click slots test for an empty selection
// themselves.
void pnGui::folderListSelectionChanged(const QItemSelection &, const QItemSelection &)
{
    if (!m_ui->pushButton_3->isEnabled())
        m_ui->pushButton_3->setEnabled(true);
    if (!m_ui->pushButton_2->isEnabled())
        m_ui->pushButton_2->setEnabled(true);
    disconnect(m_ui->folderView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
               &pnGui::folderListSelectionChanged);
}

void pnGui::mountPointAddError(createMountpointEvent::createError, const QString &message)
{
    showFolderError(tr("%1 encountered an error while trying to add the folder to backup").arg(productName()), message);
}

void pnGui::mountPointDeleteError(const QString &message)
{
    showFolderError(tr("%1 encountered an error while trying to remove the folder from backup").arg(productName()),
                    message);
}

// Shared by the add and the delete error: text says what failed, message says why and gets the
// advice to retry appended. The answer is ignored, as the box has a single button.
void pnGui::showFolderError(const QString &text, const QString &message)
{
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Critical;
    box.title = productName();
    box.text = text;
    box.informativeText = message + tr("\n\nPlease try again later");
    box.buttons = QStringList{tr("Close")};
    box.parent = this;
    box.windowModal = true;
    Pelto::ControllerDialogs::current()->ask(box);
}
