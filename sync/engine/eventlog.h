// The sync event log: adds up what completed sync events did (per owner and action) and,
// 2000 ms after the last completed event, turns the counts into one tray summary per owner
// ("3 files have been uploaded"), then empties them. A burst of events gives one summary.
//
// Made by the sync controller's initialisation; lives on the sync thread. The controller
// connects shouldPush() to its own slot, which pushes (pushPrivate) only while its event
// queue is idle.
#pragma once

#include "activitycounters.h"

#include "traymessage.h"

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>

namespace PSync {

class EventLog : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPushDelayMs = 2000;

    explicit EventLog(QObject *parent = nullptr);

    void setOwner(const PeltoCommon::Owner &owner) { m_owner = owner; }
    PeltoCommon::Owner owner() const { return m_owner; }
    // Adds the counts of a completed event.
    void mergeOwners(const ActivityCounters &counters);
    // (Re)starts the 2000 ms wait for shouldPush().
    void schedulePush();
    void clear() { m_counters.clear(); }
    const ActivityCounters &counters() const { return m_counters; }

    static QString actionText(const ActivityEntry &entry);
    static QString shortActionText(const ActivityEntry &entry);
    // Title and body of one owner's summary; an empty body shows nothing.
    Pelto::TrayMessage summaryOf(const PeltoCommon::Owner &owner) const;

    // Where summaries go; by default the application state's tray message.
    void setTraySink(std::function<void(const Pelto::TrayMessage &)> sink) { m_sink = std::move(sink); }
    void setPushDelay(int ms) { m_pushDelayMs = ms; }
    QTimer *pushTimer() const { return m_pushTimer; }

signals:
    void shouldPush();

public slots:
    // One summary per owner, then the counts are emptied.
    void pushPrivate();

private:
    QPointer<QTimer> m_pushTimer;
    ActivityCounters m_counters;
    PeltoCommon::Owner m_owner;
    std::function<void(const Pelto::TrayMessage &)> m_sink;
    int m_pushDelayMs = kPushDelayMs;
};

}
