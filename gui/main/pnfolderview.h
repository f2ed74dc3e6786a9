// The list of backup folders on the Backup page. It takes folders dragged from the desktop or
// a file manager and reports each as pathDropped(path): a local folder that exists by its
// path, a file URL with a host as "//host/share/dir" (the creation refuses what is not there);
// files, missing paths and other schemes give nothing. A double click only reports itself.
// GUI thread; the main window creates it and gives it the backup-folder list model.
#pragma once

#include <QListView>

class pnFolderView : public QListView
{
    Q_OBJECT

public:
    explicit pnFolderView(QWidget *parent = nullptr);

signals:
    void pathDropped(const QString &path);
    void doubleClickedManually();

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    // Neither the list view's own move nor leave handling: the view is no drop target for rows.
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
