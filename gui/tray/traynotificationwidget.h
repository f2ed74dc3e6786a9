// One pop-up notification of the tray: a small dark, translucent window with an icon, a
// bold title and a text, which fades in, stays for its display time (longer while the mouse
// is over it), fades out and then says deleted(). While the mouse is over it, a close
// button (a window of its own) lies over its top-left corner and finishes it at once.
// A title made from a message that names a folder is clickable and opens that folder,
// only when it is a folder inside the sync folder.
//
// Made by TrayNotificationManager when its turn comes, and deleted by it after deleted();
// top-level (no parent), GUI thread only. deleted() comes once.
//
//   built (opacity 0) -> shown (fade in) -> display time -> fading -> deleted()
//                          mouse over: timer stopped; mouse gone: after-leave time
#pragma once

#include "pcommon/owner.h"

#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <memory>

class MonotonicClock;
class QLabel;
class TrayCloseWidget;
class TrayTitleLabel;

namespace PTray {

// The times of a pop-up, in milliseconds; tests make them short.
struct TrayNotificationTiming
{
    int displayMs = 6000;    // shown this long, unless the mouse is over it
    int afterLeaveMs = 2000; // once the mouse has left it, this much longer
    int fadeMs = 200;        // each fade, in and out
    int maxWaitMs = 60000;   // a message that waited longer for its turn is dropped
};

class TrayNotificationWidget : public QWidget
{
    Q_OBJECT

public:
    // The clock (not owned) dates the pop-up; the system's by default.
    TrayNotificationWidget(const QPixmap &icon, const QString &title, const QString &text,
                           const PeltoCommon::PathInfo &pathInfo, const TrayNotificationTiming &timing = {},
                           MonotonicClock *clock = nullptr);
    ~TrayNotificationWidget() override;

    QString title() const { return m_title; }
    QString text() const { return m_text; }
    PeltoCommon::PathInfo pathInfo() const { return m_pathInfo; }
    int displayTime() const { return m_timing.displayMs; }
    int maxWaitingAge() const { return m_timing.maxWaitMs; }
    // When it was built, on its clock.
    qint64 createdMs() const { return m_createdMs; }

    bool isHovered() const { return m_hovered; }
    bool isFading() const { return m_fading; }
    bool isFadeTimerActive() const { return m_fadeTimer.isActive(); }
    int fadeTimerInterval() const { return m_fadeTimer.interval(); }

    TrayCloseWidget *closeButton() const { return m_close.get(); }
    TrayTitleLabel *titleLabel() const { return m_titleLabel; }
    QLabel *textLabel() const { return m_textLabel; }
    QWidget *frame() const { return m_frame; }

    // The folder a click on the title opens for the path a message names: the path when it
    // is a folder, its parent when it is a file, and nothing (empty) when either is not at
    // or below the sync folder once links are resolved, or the path does not exist.
    static QString folderToOpen(const QString &path, const QString &syncFolder);

signals:
    // Finished: faded out or closed. The manager hides and deletes it.
    void deleted();
    void clicked();

public slots:
    void fadeOut();
    // Opens the folder of the message, when it names one inside the sync folder.
    void linkActivated();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void finish();
    void mouseLeft();

    QString m_title;
    QString m_text;
    PeltoCommon::PathInfo m_pathInfo;
    TrayNotificationTiming m_timing;
    qint64 m_createdMs;
    QTimer m_fadeTimer;

    bool m_pressed = false;
    bool m_hovered = false;
    bool m_fading = false;
    bool m_swallowNextEnter = false;
    bool m_finished = false;

    QWidget *m_frame = nullptr;
    QLabel *m_iconLabel = nullptr;
    TrayTitleLabel *m_titleLabel = nullptr;
    QLabel *m_textLabel = nullptr;
    std::unique_ptr<TrayCloseWidget> m_close;
};

}
