// One remote file of the remote file tree, laid over the main window: its name and folder, a
// large preview for images (with the previous and next image of its folder and a full-screen
// view) or else nothing, and its revisions, each with a Download and a Share (or Unshare)
// button. Requests go back to the opener as signals; the dialog closes itself after one.
//
//   constructor -> showFile(index)
//     revisions not loaded: "Loading versions...", [event loop] loadRevisions(key, index)
//       -> the opener lists the file and answers modelRefreshed(index) -> the table
//     image: the large thumbnail from the cache, else asked of the image loader with the
//       waiting dots until gotWMImage(key, md5); its neighbours are asked for ahead
//   Download: closedByUser(), startDownloading(revision index)
//   Share / Unshare: startSharing / stopSharing(file index, file node), closedByUser()
//   Close (Escape for an image): closedByUser()
//
// A child widget of the main window on the GUI thread, made with the main window's size; it
// hides itself and is released later (deleteLater) after closedByUser(). The tree model is the
// opener's and outlives the dialog; the full-screen viewer is a window of its own that the
// dialog releases when it is closed, or with the dialog.
#pragma once

#include <QList>
#include <QModelIndex>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QWidget>

#include <memory>

class PFullScreenImageViewer;
class QAction;
class QTimer;
class pnFileDetailItemDelegate;
class pnModelFilterProxy;
class treeItem;
class treeModel;

namespace Ui {
class pnFileDetailDialog;
}

class pnFileDetailDialog : public QWidget
{
    Q_OBJECT

public:
    // The interval of both waiting animations.
    static constexpr int kAnimationMs = 100;
    // Thumbnail errors in a row after which no more are asked for.
    static constexpr int kMaxImageErrors = 5;

    // `size` is the main window's, which the dialog covers.
    pnFileDetailDialog(treeModel *model, const QModelIndex &index, treeItem *node, const QSize &size,
                       QWidget *parent = nullptr);
    ~pnFileDetailDialog() override;

    // The image after (before) `start` among its siblings, coming round past the end (the
    // start), or `start` itself when there is no other.
    QModelIndex nextImageIndex(const QModelIndex &start) const;
    QModelIndex previousImageIndex(const QModelIndex &start) const;
    // The folder text of a node's path: without the user name and the file's own name, and
    // with a leading "/Pelto" of the archive taken off.
    static QString folderText(const QString &path);
    static QString mimeIconPath(const QString &mime);

    QModelIndex currentIndex() const { return m_currentIndex; }
    pnModelFilterProxy *proxy() const { return m_proxy; }
    QList<QAction *> contextMenuActions() const { return m_contextActions; }
    int imageErrorCount() const { return m_imageErrors; }
    // The viewer while it is open.
    PFullScreenImageViewer *fullScreenViewer() const;

public slots:
    void modelRefreshed(const QModelIndex &index);
    void gotWMImage(const QString &key, const QString &md5);
    void downloadClicked(int row);
    void shareClicked(int row);
    void on_pushButton_clicked();
    void on_nextButton_clicked();
    void on_prevButton_clicked();
    void start_animation();
    void animation_slot();
    void stop_animation();
    void start_initial_animation();
    void initial_animation_slot();
    void stop_initial_animation();
    void isNextLoaded();
    void isPreviousLoaded();
    void errorLoadingImage(const QString &key, const QString &md5, const QString &error);
    void doubleClickedImage();
    void contextMenuRequested(const QPoint &pos);
    void fullscreenclosedbyuser();

signals:
    void startDownloading(const QModelIndex &revision);
    void startSharing(const QModelIndex &file, treeItem *node);
    void stopSharing(const QModelIndex &file, treeItem *node);
    void loadRevisions(const QString &key, const QModelIndex &file);
    void closedByUser();

private:
    void showFile(const QModelIndex &index);
    // Navigation: shows the image and then asks for the one beyond it in the same direction.
    void moveTo(const QModelIndex &index, void (pnFileDetailDialog::*prefetchAhead)());
    void setPathText(const QString &text);
    void showThumbnail(const QString &md5);
    void prefetch(const QModelIndex &index);
    void closeByUser();
    void setPanelMargins(int panelHeight);
    void createImageActions();
    QModelIndex stepToImage(const QModelIndex &start, int direction) const;
    treeItem *currentNode() const;
    static QString keyOf(const treeItem *node);
    // A waiting animation's timer, made when there is none, and its end.
    void startDotsTimer(QTimer *&timer, const QString &name, void (pnFileDetailDialog::*step)());
    void stopDotsTimer(QTimer *&timer);
    // The next cycle of a waiting animation's dots on that text.
    static QString nextDots(const QString &text, int baseLength);

    std::unique_ptr<Ui::pnFileDetailDialog> ui;
    treeModel *m_model = nullptr;
    treeItem *m_currentNode = nullptr;
    QPersistentModelIndex m_currentIndex;
    pnModelFilterProxy *m_proxy = nullptr;
    pnFileDetailItemDelegate *m_delegate = nullptr;
    int m_animationBase = 0;
    QTimer *m_animationTimer = nullptr;
    int m_initialAnimationBase = 0;
    QTimer *m_initialAnimationTimer = nullptr;
    int m_imageErrors = 0;
    QList<QAction *> m_contextActions;

    QSize m_size;
    bool m_isImage = false;
    QPointer<PFullScreenImageViewer> m_viewer;
};
