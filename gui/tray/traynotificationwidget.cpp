/*
 * Takes one pop-up from its building to its single deleted(). Showing it starts the display timer,
 * whose timeout leads through fadeOut() to finish(), while the close button goes straight to
 * finish(). The mouse coming stops the timer and its going starts it again with the after-leave
 * time. The close button is a window of its own, so an event filter on both windows makes them act
 * as one area for the mouse. A click on the title runs apart from this: the message's path is
 * checked against the sync folder and its folder opened.
 */
#include "traynotificationwidget.h"

#include "monotonicclock.h"
#include "pnsettings.h"
#include "syncfilesystem.h"
#include "trayclosewidget.h"
#include "traypopupwindow.h"
#include "traytitlelabel.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QCursor>
#include <QEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPropertyAnimation>
#include <QUrl>
#include <QVBoxLayout>

namespace PTray {

namespace {

auto *popupLog = plog::logger("PNSystemTray");

// The leading dot matches QWidget itself and not its subclasses, so the labels in the frame get no
// border or background of their own.
const QString kFrameStyle = QStringLiteral(
    ".QWidget { background-color: rgba(0, 0, 0, 75%); border-width: 1px; border-style: solid; border-radius: 10px; "
    "border-color: #555555; } ");
const QString kHoveredFrameStyle = QStringLiteral(
    ".QWidget { background-color: rgba(40, 40, 40, 75%); border-width: 2px; border-style: solid; border-radius: "
    "10px; border-color: #ffffff; }");
const QString kCloseImage = QStringLiteral(":/images/appicons/trayclose");
const QString kHoveredCloseImage = QStringLiteral(":/images/appicons/trayclose2");

// Where the close button lies over the pop-up.
constexpr int kCloseX = 10;
constexpr int kCloseY = 6;
constexpr int kIconSize = 32;

}

TrayNotificationWidget::TrayNotificationWidget(const QPixmap &icon, const QString &title, const QString &text,
                                               const PeltoCommon::PathInfo &pathInfo,
                                               const TrayNotificationTiming &timing, MonotonicClock *clock)
    : m_title(title),
      m_text(text),
      m_pathInfo(pathInfo),
      m_timing(timing),
      m_createdMs((clock ? clock : MonotonicClock::system())->nowMs())
{
    setObjectName(QStringLiteral("trayNotification"));
    setMouseTracking(true);
    makePopupWindow(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    m_frame = new QWidget(this);
    m_frame->setObjectName(QStringLiteral("frame"));
    m_frame->setStyleSheet(kFrameStyle);
    m_frame->installEventFilter(this);
    setFocusPolicy(Qt::WheelFocus);

    m_iconLabel = new QLabel(m_frame);
    m_iconLabel->setObjectName(QStringLiteral("iconLabel"));
    m_iconLabel->setPixmap(icon);
    m_iconLabel->setMaximumSize(kIconSize, kIconSize);

    // Names and the service's texts are outside input: never rich text, never a link.
    m_titleLabel = new TrayTitleLabel(!pathInfo.isEmpty(), m_frame);
    m_titleLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // A long title (a product or folder name in it) takes a second line, not cut off.
    m_titleLabel->setWordWrap(true);
    m_titleLabel->setText(title);
    m_titleLabel->setMaximumSize(280, 100);
    connect(m_titleLabel, &TrayTitleLabel::clicked, this, &TrayNotificationWidget::linkActivated);

    m_textLabel = new QLabel(m_frame);
    m_textLabel->setObjectName(QStringLiteral("textLabel"));
    m_textLabel->setTextFormat(Qt::PlainText);
    m_textLabel->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_textLabel->setMaximumSize(280, 250);
    m_textLabel->setWordWrap(true);
    m_textLabel->setStyleSheet(QStringLiteral("QLabel { color: #ffffff; font-size: 12px; }"));
    m_textLabel->setText(text);

    auto *iconLayout = new QVBoxLayout;
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(m_iconLabel);
    auto *frameLayout = new QHBoxLayout(m_frame);
    frameLayout->addLayout(iconLayout);
    auto *textLayout = new QVBoxLayout;
    textLayout->addWidget(m_titleLabel);
    textLayout->addWidget(m_textLabel);
    frameLayout->addLayout(textLayout);
    frameLayout->setAlignment(textLayout, Qt::AlignTop);
    auto *outer = new QHBoxLayout(this);
    outer->addWidget(m_frame);

    m_fadeTimer.setSingleShot(true);
    connect(&m_fadeTimer, &QTimer::timeout, this, &TrayNotificationWidget::fadeOut);
    // Invisible until the manager's fade-in raises the opacity, so that show() does not flash the
    // full pop-up first.
    setWindowOpacity(0);

    // Without a parent, as it is a window of its own; the unique_ptr owns it instead.
    m_close = std::make_unique<TrayCloseWidget>();
    connect(m_close.get(), &TrayCloseWidget::clicked, this, &TrayNotificationWidget::finish);
    m_close->installEventFilter(this);
    // The pop-up filters itself as well: its Enter and Leave reach eventFilter() before
    // enterEvent() and leaveEvent(), which is what lets the filter swallow them.
    installEventFilter(this);
    setMouseTracking(true);
}

TrayNotificationWidget::~TrayNotificationWidget()
{
    // Done first, so that the events of hiding and destroying the button no longer reach a pop-up
    // that is being torn down.
    m_close->removeEventFilter(this);
    m_close->hide();
}

// With the sync folder /data/sync and no links, /data/sync/docs/a.txt gives /data/sync/docs, while
// /data/sync/../other resolves to /data/other and gives nothing.
QString TrayNotificationWidget::folderToOpen(const QString &path, const QString &syncFolder)
{
    // A relative path is refused, because it would be resolved against the process's working
    // directory.
    if (path.isEmpty() || syncFolder.isEmpty() || !QFileInfo(path).isAbsolute())
        return QString();
    // Resolved, so that neither ".." nor a link leads out of the sync folder.
    const QString root = QFileInfo(syncFolder).canonicalFilePath();
    const QFileInfo target(QFileInfo(path).canonicalFilePath());
    // canonicalFilePath() is empty for a path that does not exist, so a missing target or sync
    // folder ends here.
    if (root.isEmpty() || target.filePath().isEmpty())
        return QString();
    // A file is never opened: what opens it might run it.
    const QString folder = target.isDir() ? target.filePath() : target.absolutePath();
    return isAtOrBelow(root, folder) ? folder : QString();
}

void TrayNotificationWidget::linkActivated()
{
    // The title emits clicked() only when the path info is not empty, which first() relies on. Any
    // other caller of this slot has to keep to the same condition.
    const QString folder = folderToOpen(m_pathInfo.first(), PNSettings::instance()->syncFolderLocation());
    if (folder.isEmpty()) {
        popupLog->info("Not opening %1: not a folder of the sync folder", m_pathInfo.first());
        return;
    }
    popupLog->trace("Opening %1", folder);
    Platform::Desktop::openUrl(QUrl::fromLocalFile(folder));
}

void TrayNotificationWidget::fadeOut()
{
    // With the mouse over the pop-up nothing is lost by returning, since its leaving starts the
    // timer again. m_fading is never cleared, so a fade once begun runs on to finish() even if the
    // mouse comes back.
    if (m_hovered || m_fading)
        return;
    m_fading = true;
    auto *fade = new QPropertyAnimation(this, "windowOpacity", this);
    fade->setObjectName(QStringLiteral("fadeOut"));
    fade->setDuration(m_timing.fadeMs);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, &TrayNotificationWidget::finish);
    // finish() emits deleted() from within the animation's own finished(), so the animation may
    // only be deleted later, not at once.
    connect(this, &TrayNotificationWidget::deleted, fade, &QObject::deleteLater);
    fade->start();
}

void TrayNotificationWidget::finish()
{
    // By the fade or by the close button, whichever comes first: once.
    if (m_finished)
        return;
    m_finished = true;
    // Otherwise a close during the display time would leave the timer to start a fade on a
    // finished pop-up.
    m_fadeTimer.stop();
    emit deleted();
}

void TrayNotificationWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_fadeTimer.start(m_timing.displayMs);
    // Placed here because the manager sets the pop-up's geometry just before show(). The button
    // takes global coordinates: a pop-up at (1520, 980) puts it at (1530, 986).
    m_close->setGeometry(x() + kCloseX, y() + kCloseY, TrayCloseWidget::kSize, TrayCloseWidget::kSize);
}

void TrayNotificationWidget::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    m_hovered = true;
    m_fadeTimer.stop();
    // The manager hides a finished pop-up by a queued call, so the mouse can still enter it before
    // that; the button must not come back then.
    if (!m_finished)
        m_close->show();
    m_frame->setStyleSheet(kHoveredFrameStyle);
}

void TrayNotificationWidget::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    mouseLeft();
}

// Shared by leaveEvent() and by the filter, when the mouse leaves the close button for outside.
// The timer gets the full after-leave time, however much display time was left.
void TrayNotificationWidget::mouseLeft()
{
    m_hovered = false;
    if (!m_finished)
        m_fadeTimer.start(m_timing.afterLeaveMs);
    m_close->hide();
    m_frame->setStyleSheet(kFrameStyle);
}

void TrayNotificationWidget::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    // A press can bring the pop-up's window to the front, over the button, so the button is raised
    // again.
    m_close->raise();
    m_pressed = true;
}

void TrayNotificationWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_pressed)
        return;
    m_pressed = false;
    emit clicked();
}

bool TrayNotificationWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_close.get()) {
        if (event->type() == QEvent::Enter) {
            m_close->setImage(kHoveredCloseImage);
            return true;
        }
        if (event->type() == QEvent::Leave) {
            // A Leave event carries no position, so the cursor's is compared with the frame's
            // rectangle, both in global coordinates.
            const QRect shown(m_frame->mapToGlobal(QPoint(0, 0)), m_frame->size());
            if (!shown.contains(QCursor::pos())) {
                // The pop-up's own Leave was swallowed when the mouse went onto the button, so its
                // leaving has to be handled from here.
                mouseLeft();
                // Left for outside, not for the pop-up: its next enter is a real one.
                m_swallowNextEnter = false;
            }
            m_close->setImage(kCloseImage);
            return true;
        }
        return false;
    }
    if (watched == this) {
        // Onto the close button is not away from the pop-up: the leave and the enter back
        // are not the mouse's coming and going.
        if (event->type() == QEvent::Leave
            && m_close->geometry().adjusted(-1, -1, 1, 1).contains(QCursor::pos())) {
            // The test takes in one pixel around the button: with the button covering x from 1530
            // to 1553, a cursor at 1529 or 1554 still counts as on it.
            m_swallowNextEnter = true;
            return true;
        }
        // The hover state was kept while the mouse was on the button, so there is nothing for
        // enterEvent() to set again. The flag serves for one Enter only.
        if (event->type() == QEvent::Enter && m_swallowNextEnter) {
            m_swallowNextEnter = false;
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

}
