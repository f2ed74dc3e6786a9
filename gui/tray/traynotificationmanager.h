// The tray's pop-up notifications, one at a time: places each pop-up in the lower right
// corner of the desktop's available area, shows it, and keeps the messages that come while
// one is shown in a queue, as data: a waiting message's pop-up (two windows: the pop-up
// and its close button) is built only when its turn comes, so that a burst of messages
// makes no more windows than the one pop-up shown. A message that waited longer than its
// maximum age is dropped at its turn.
//
// Owned by the tray, GUI thread only. It owns the pop-ups it shows and deletes each one
// after its deleted(); the next one is built then and appended by a queued call.
//
//   appendMessage -> (none shown) build, append -> shown ... deleted()
//                 -> (one shown)  waiting        -> at its turn: dropped when too old,
//                                                   else built and appended (queued)
#pragma once

#include "traynotificationwidget.h"

#include "pcommon/owner.h"

#include <QList>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRect>

#include <functional>

class MonotonicClock;

namespace PTray {

// One message for a pop-up. The picture is shared, not copied, between messages.
struct TrayNotification
{
    QPixmap icon;
    QString title;
    QString text;
    PeltoCommon::PathInfo pathInfo; // empty for a system message
};

class TrayNotificationManager : public QObject
{
    Q_OBJECT

public:
    static constexpr int kWidth = 400;
    static constexpr int kHeight = 100;
    // Pop-ups shown at a time.
    static constexpr int kVisibleLimit = 1;

    // The desktop's area free of panels, in global coordinates.
    using AvailableArea = std::function<QRect()>;

    explicit TrayNotificationManager(QObject *parent = nullptr);
    ~TrayNotificationManager() override;

    // Tests: shorter times, their own clock (not owned) and desktop.
    void setTiming(const TrayNotificationTiming &timing) { m_timing = timing; }
    TrayNotificationTiming timing() const { return m_timing; }
    void setClock(MonotonicClock *clock);
    void setAvailableArea(AvailableArea area);

    // Shows the message now when no pop-up is shown or waiting, else queues it.
    void appendMessage(const TrayNotification &message);

    // The top-left corner of a pop-up shown alone, from the last placement.
    QPoint origin() const { return QPoint(m_originX, m_originY); }
    QList<TrayNotificationWidget *> visible() const;
    int waitingCount() const { return m_waiting.size(); }
    // Nothing shown, waiting or on its way.
    bool isIdle() const;

signals:
    // A shown pop-up was clicked.
    void messageClicked();

public slots:
    // Shows a built pop-up, or queues it when one is shown.
    void append(PTray::TrayNotificationWidget *widget);
    // A shown pop-up is finished (its deleted(), connected queued): it goes, and the next
    // waiting message has its turn.
    void deleted();
    // Takes a shown pop-up out and deletes it later.
    void removeFirst(PTray::TrayNotificationWidget *widget);

private:
    struct Waiting
    {
        TrayNotification message;
        qint64 arrivedMs = 0;
        QPointer<TrayNotificationWidget> built; // a pop-up handed in built, else null
    };

    void computePlacement();
    TrayNotificationWidget *build(const TrayNotification &message);
    void deleteFinished();
    void showNext();

    TrayNotificationTiming m_timing;
    MonotonicClock *m_clock;
    AvailableArea m_area;
    QList<QPointer<TrayNotificationWidget>> m_visible;
    QList<Waiting> m_waiting;
    // Built for its turn and posted to append(), not yet shown.
    QPointer<TrayNotificationWidget> m_next;
    // Taken out, to be deleted.
    QList<QPointer<TrayNotificationWidget>> m_finished;

    int m_offsetX = 0;
    int m_offsetY = 0;
    int m_originX = 0;
    int m_originY = 0;
    bool m_stackUpwards = true;
};

}
