/*
 * Accepts URL drops on a list view and reports them as folder paths. dragEnterEvent() decides
 * whether a drag is welcome, dropEvent() passes each URL through droppedFolder() and emits one
 * signal for each path it yields. Adding the folder is left to whoever is connected.
 */
#include "pnfolderview.h"

#include "plog.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

namespace {

plog::Logger *folderViewLog()
{
    return plog::logger("FolderView");
}

// The path a dropped URL offers as a backup folder; empty when it offers none.
QString droppedFolder(const QUrl &url)
{
    if (!url.isLocalFile())
        return QString();
    const QString host = url.host();
    if (host.isEmpty() || host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) {
        const QString local = QDir::cleanPath(url.path(QUrl::FullyDecoded));
        return QFileInfo(local).isDir() ? local : QString();
    }
    // A share named by its host keeps the form the creation knows: "//host/share/dir".
    return url.toLocalFile();
}

}

pnFolderView::pnFolderView(QWidget *parent) : QListView(parent)
{
    setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DropOnly);
}

void pnFolderView::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (mime && mime->hasFormat(QStringLiteral("text/uri-list")) && !mime->urls().isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void pnFolderView::dragMoveEvent(QDragMoveEvent *)
{
}

void pnFolderView::dragLeaveEvent(QDragLeaveEvent *)
{
}

void pnFolderView::dropEvent(QDropEvent *event)
{
    const QMimeData *mime = event->mimeData();
    if (!mime || !mime->hasUrls()) {
        event->ignore();
        return;
    }
    for (const QUrl &url : mime->urls()) {
        const QString text = url.toString();
        const QString folder = droppedFolder(url);
        folderViewLog()->trace(QStringLiteral("Potential folder dropped %2 >> %1"), folder, text);
        if (!folder.isEmpty())
            emit pathDropped(folder);
    }
    // Accepted even if no URL gave a folder; such a drop just emits nothing.
    event->acceptProposedAction();
}

void pnFolderView::mouseDoubleClickEvent(QMouseEvent *event)
{
    // The base class is not called, so a double click neither activates a row nor starts an edit.
    event->accept();
    emit doubleClickedManually();
}
