// Stand-in of the full-screen image viewer: a window named after the picture it is opened on,
// which says closedByUser() when the user closes it (the window button or Escape). GUI thread
// only; whoever opens it deletes it after closedByUser().
#pragma once

#include <QModelIndex>
#include <QWidget>

class QKeyEvent;
class QLabel;
class treeItem;
class treeModel;

class PFullScreenImageViewer : public QWidget
{
    Q_OBJECT

public:
    PFullScreenImageViewer(const QModelIndex &index, treeModel *model, treeItem *node, QWidget *parent = nullptr);

signals:
    void closedByUser();

protected:
    void closeEvent(QCloseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QPersistentModelIndex m_index;
    QLabel *m_label;
};
