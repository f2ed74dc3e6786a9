// Passes server events on in arrival order and drops a non-download event that is older
// than the last one passed by more than kStaleMarginMs.
#pragma once

#include "pnotification.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QObject>

namespace PNote {

// Events may arrive slightly out of order; only those further behind count as processed.
constexpr qint64 kStaleMarginMs = 1000;
// A hold longer than this may have missed events the server no longer replays.
constexpr qint64 kMaxPauseMs = 3600000;

class PNotificationQueue : public QObject
{
    Q_OBJECT
public:
    explicit PNotificationQueue(QObject *parent = nullptr);

    void enqueue(PNotification &notification);
    PeltoCommon::PUuid lastUuid() const { return m_lastUuid; }

    // The hold facility: nothing in the library switches it on.
    bool isPaused() const { return m_paused; }
    bool isProcessed(const PeltoCommon::PUuid &uuid) const;
    bool pausedTooLong() const;
    void clear();

public slots:
    void pause();
    void resume();

signals:
    void popped(PNotification);
    void poppedMeta(PNotification);

private:
    PeltoCommon::PUuid m_lastUuid;
    QElapsedTimer m_pauseStarted;
    bool m_paused = false;
    QHash<QString, PNotification> m_held;
    QList<PNotification> m_heldList;
};

}
