/*
 * Moves each message through up to three places: the waiting queue, the slot of the pop-up built
 * but not yet appended (m_next), and the shown list. A pop-up's deleted() arrives queued, takes it
 * out of the shown list and calls showNext(), which drops stale messages, destroys the finished
 * pop-ups, builds the next one and posts it to append(). A new message skips the queue only when
 * all three places are empty, which keeps the order of arrival. Pop-ups are held by QPointer, so
 * one destroyed elsewhere reads as null.
 */
#include "traynotificationmanager.h"

#include "monotonicclock.h"

#include "plog.h"

#include <QGuiApplication>
#include <QMetaObject>
#include <QPropertyAnimation>
#include <QScreen>

#include <algorithm>

namespace PTray {

namespace {

auto *managerLog = plog::logger("PNSystemTray");

QRect primaryAvailableArea()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}

}

TrayNotificationManager::TrayNotificationManager(QObject *parent)
    : QObject(parent), m_clock(MonotonicClock::system()), m_area(primaryAvailableArea)
{
    // A queued call has to store its argument, which takes a registered type: showNext() posts a
    // pop-up pointer to append() this way.
    qRegisterMetaType<PTray::TrayNotificationWidget *>("PTray::TrayNotificationWidget*");
    computePlacement();
}

TrayNotificationManager::~TrayNotificationManager()
{
    for (const QPointer<TrayNotificationWidget> &widget : qAsConst(m_visible))
        delete widget.data();
    for (const Waiting &waiting : qAsConst(m_waiting))
        delete waiting.built.data();
    // This one has left the queue and is not in the shown list yet, so neither loop above reaches
    // it.
    delete m_next.data();
    deleteFinished();
}

void TrayNotificationManager::setClock(MonotonicClock *clock)
{
    m_clock = clock ? clock : MonotonicClock::system();
}

void TrayNotificationManager::setAvailableArea(AvailableArea area)
{
    m_area = area ? std::move(area) : AvailableArea(primaryAvailableArea);
}

QList<TrayNotificationWidget *> TrayNotificationManager::visible() const
{
    QList<TrayNotificationWidget *> shown;
    for (const QPointer<TrayNotificationWidget> &widget : m_visible) {
        if (widget)
            shown.append(widget.data());
    }
    return shown;
}

bool TrayNotificationManager::isIdle() const
{
    return visible().isEmpty() && m_waiting.isEmpty() && !m_next;
}

void TrayNotificationManager::computePlacement()
{
    // The available area's own corner (inclusive right and bottom), so that a panel on the
    // left or at the top does not push the pop-up off the desktop.
    const QRect area = m_area();
    // QRect::right() is left + width - 1. For an area 1920 wide starting at 0 it is 1919, so the
    // origin is 1919 - 399 = 1520 and the pop-up covers 1520 to 1919.
    m_originX = area.right() - (kWidth - 1);
    m_originY = area.bottom() - (kHeight - 1);
}

TrayNotificationWidget *TrayNotificationManager::build(const TrayNotification &message)
{
    return new TrayNotificationWidget(message.icon, message.title, message.text, message.pathInfo, m_timing, m_clock);
}

void TrayNotificationManager::appendMessage(const TrayNotification &message)
{
    m_visible.removeAll(nullptr);
    // m_next counts as a taken place: between its post and append() nothing is visible, and a
    // message let through then would overtake it.
    if (m_visible.size() < kVisibleLimit && m_waiting.isEmpty() && !m_next) {
        append(build(message));
        return;
    }
    m_waiting.append(Waiting{message, m_clock->nowMs(), nullptr});
}

void TrayNotificationManager::append(TrayNotificationWidget *widget)
{
    if (!widget)
        return;
    if (widget == m_next)
        m_next = nullptr;
    m_visible.removeAll(nullptr);
    if (m_visible.size() >= kVisibleLimit) {
        // The pop-up keeps its build time as its arrival, so its age goes on counting. The message
        // stays empty, as showNext() takes the built pop-up instead.
        m_waiting.append(Waiting{TrayNotification(), widget->createdMs(), widget});
        return;
    }
    // Read afresh for each pop-up, since the screen or its panels may have changed since the last
    // one.
    computePlacement();
    // Queued, so that the pop-up has returned from the call that emitted the signal before it is
    // hidden and deleted here.
    connect(widget, &TrayNotificationWidget::deleted, this, &TrayNotificationManager::deleted,
            Qt::ConnectionType(Qt::QueuedConnection | Qt::UniqueConnection));
    connect(widget, &TrayNotificationWidget::clicked, this, &TrayNotificationManager::messageClicked,
            Qt::UniqueConnection);

    // Stacked upwards from the origin: the first shown pop-up is the reference. A pop-up
    // whose texts need more than the usual height grows upwards, its foot where the usual
    // one's is, rather than cutting them off.
    // After polishing: the style sheets' fonts decide the texts' heights.
    widget->ensurePolished();
    const int height = std::max({kHeight, widget->heightForWidth(kWidth), widget->minimumSizeHint().height()});
    int shownHeights = 0;
    for (const QPointer<TrayNotificationWidget> &shown : qAsConst(m_visible))
        shownHeights += shown->height();
    const int reference = m_visible.isEmpty() ? kHeight : m_visible.first()->height();
    // With an area bottom of 1079 the origin is 980. A lone pop-up 140 high gets y = 980 + 100 -
    // 140 = 940, so its last row is still 1079.
    widget->setGeometry(m_originX + m_offsetX, m_originY + reference - (height + shownHeights), kWidth, height);
    widget->show();

    auto *fade = new QPropertyAnimation(widget, "windowOpacity", widget);
    fade->setObjectName(QStringLiteral("fadeIn"));
    fade->setDuration(m_timing.fadeMs);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    connect(widget, &TrayNotificationWidget::deleted, fade, &QPropertyAnimation::stop);
    connect(widget, &TrayNotificationWidget::deleted, fade, &QObject::deleteLater);
    fade->start();
    m_visible.append(widget);
}

void TrayNotificationManager::deleted()
{
    // Compared, not dereferenced: only a pop-up still shown is finished here.
    const QObject *from = sender();
    TrayNotificationWidget *widget = nullptr;
    for (const QPointer<TrayNotificationWidget> &shown : qAsConst(m_visible)) {
        if (shown && shown.data() == from)
            widget = shown.data();
    }
    // A signal from a pop-up already taken out matches nothing and must not advance the queue.
    if (!widget)
        return;
    widget->hide();
    removeFirst(widget);
    showNext();
}

void TrayNotificationManager::removeFirst(TrayNotificationWidget *widget)
{
    const int index = m_visible.indexOf(widget);
    if (index < 0)
        return;
    m_visible.removeAt(index);
    // Deleted by the event loop or by deleteFinished(), whichever comes first. In the first case
    // the QPointer kept below turns null, and deleting null does nothing.
    widget->deleteLater();
    m_finished.append(widget);
}

void TrayNotificationManager::deleteFinished()
{
    for (const QPointer<TrayNotificationWidget> &widget : qAsConst(m_finished))
        delete widget.data();
    m_finished.clear();
}

void TrayNotificationManager::showNext()
{
    const qint64 now = m_clock->nowMs();
    // The oldest is first, so the loop ends at the first message still fresh. With a limit of
    // 60000 ms, one that arrived at 10000 is kept at 70000 and dropped at 70001.
    while (!m_waiting.isEmpty()) {
        const Waiting &first = m_waiting.first();
        const int maxWaitMs = first.built ? first.built->maxWaitingAge() : m_timing.maxWaitMs;
        if (now - first.arrivedMs <= maxWaitMs)
            break;
        managerLog->trace("Dropping the notification \"%1\": it waited %2 ms",
                          first.built ? first.built->title() : first.message.title, now - first.arrivedMs);
        // "first" refers into the list, so it is used up before removeFirst() ends its life.
        delete first.built.data();
        m_waiting.removeFirst();
    }
    m_visible.removeAll(nullptr);
    if (m_waiting.isEmpty() || m_next || m_visible.size() >= kVisibleLimit)
        return;
    const Waiting turn = m_waiting.takeFirst();
    // Reached from the finished pop-up's queued deleted(), outside its own calls: its
    // windows go before the next one's are made.
    deleteFinished();
    TrayNotificationWidget *widget = turn.built ? turn.built.data() : build(turn.message);
    m_next = widget;
    if (!QMetaObject::invokeMethod(this, "append", Qt::QueuedConnection,
                                   Q_ARG(PTray::TrayNotificationWidget *, widget))) {
        managerLog->error("Cannot post the next notification; showing it at once");
        append(widget);
    }
}

}
