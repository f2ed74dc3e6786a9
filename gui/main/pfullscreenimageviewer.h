// A remote picture full screen, opened from the file detail dialog: the best version the
// image cache holds at once, the original fetched through the image loader, waiting dots
// while nothing can be shown, and the arrow keys stepping through the pictures of the same
// folder (rows that are not pictures skipped, coming round at either end).
//
//   show -> [event loop] loadImage()
//     original cached         -> shown at window size
//     large thumbnail cached  -> shown, then [event loop] loadOriginalImage()
//     neither                 -> dots, then [event loop] loadOriginalImage()
//   originalLoaded(path of the current picture) -> the original shown; the next and the
//     previous picture's large thumbnails, then their originals, asked for ahead
//   Escape, Ctrl+Return, a double click, "Exit fullscreen" or a close by the window system
//     -> closed, closedByUser() once, deleted later
//
// A window of its own on the GUI thread; it deletes itself when the user closes it. The tree
// model and its items are the opener's and must outlive it; it follows its current row by a
// persistent index, so a row that goes away leaves it showing what it showed.
#pragma once

#include <QList>
#include <QMainWindow>
#include <QModelIndex>
#include <QPersistentModelIndex>

#include <memory>

class QAction;
class QTimer;
class treeItem;
class treeModel;

namespace Ui {
class PFullScreenImageViewer;
}

class PFullScreenImageViewer : public QMainWindow
{
    Q_OBJECT

public:
    // The waiting dots' step.
    static constexpr int kDotIntervalMs = 200;

    PFullScreenImageViewer(const QModelIndex &index, treeModel *model, treeItem *node, QWidget *parent = nullptr);
    ~PFullScreenImageViewer() override;

    // Tests: another step for the dots, taken by the next start of the animation.
    void setDotInterval(int ms) { m_dotInterval = ms; }

    QModelIndex currentIndex() const { return m_currentIndex; }
    treeItem *currentItem() const;
    // "Next image", "Previous image", a separator, "Exit fullscreen".
    QList<QAction *> contextActions() const { return m_contextActions; }
    // The next (previous) picture's index among the siblings of `from`, coming round past the
    // last (first) row; `from` itself when no other row is a picture.
    QModelIndex nextImageIndex(const QModelIndex &from) const;
    QModelIndex previousImageIndex(const QModelIndex &from) const;

signals:
    void closedByUser();

public slots:
    void escapePressed();
    void loadImage();
    void loadOriginalImage();
    void originalImageLoaded(const QString &path);
    void nextImageClicked();
    void prevImageClicked();
    void start_animation();
    void animate();
    void stop_animation();
    void contextMenuRequested(const QPoint &pos);

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    QModelIndex stepToImage(const QModelIndex &from, int direction) const;
    void stepTo(const QModelIndex &index);
    void showPicture(const QString &md5, int kind);
    void prefetch(const QModelIndex &index);
    void imageFailed(const QString &path, const QString &md5, const QString &error);
    void invokeLater(const char *slot);
    // Once: closedByUser(), then deleted later.
    void closedByTheUser();
    QAction *addShortcutAction(const QString &text, const QKeySequence &key, void (PFullScreenImageViewer::*slot)());

    std::unique_ptr<Ui::PFullScreenImageViewer> ui;
    treeItem *m_item = nullptr;
    QPersistentModelIndex m_currentIndex;
    treeModel *m_model = nullptr;
    QTimer *m_dotTimer = nullptr;
    QList<QAction *> m_contextActions;
    int m_baseTextLength = 0;
    int m_dotInterval = kDotIntervalMs;
    // Opened on a row of the model: the item is the one behind the index, none once it went.
    bool m_followsIndex = false;
    bool m_closing = false;
};
