// What the backup-folder list's benchmarks share: masters of many folders on an engine thread
// changing their counters on a tick, the list taking them as the broker announces them, calls
// run on the engine's thread, and the longest GUI-thread stall while it all goes on.
#pragma once

#include "benchsupport.h"

#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "pmanagedmountpoint.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <vector>

namespace bench {

// The engine side: every tick, one change of every folder, as `change(folder, value)`.
class MountpointEngine : public QObject
{
public:
    // Masters of folders root/<name><i> with ids 1 ... count, as the upload queue manager keeps
    // them; `prepare` sets each one's counters.
    void makeMasters(const QString &root, const QString &name, int count,
                     const std::function<void(PManagedMountpoint *)> &prepare = {})
    {
        for (int i = 0; i < count; ++i) {
            PNMPL row(name + QString::number(i), root + QLatin1Char('/') + name + QString::number(i), QStringLiteral("pc"));
            row.setId(i + 1);
            auto *master = new PManagedMountpoint(row, this);
            master->setState(Pn::MountpointCreated);
            if (prepare)
                prepare(master);
            masters.push_back(master);
        }
    }
    void run(int tickMs, std::function<void(int, qint64)> change)
    {
        m_change = std::move(change);
        m_timer = new QTimer(this);
        m_timer->setTimerType(Qt::PreciseTimer);
        connect(m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            for (int i = 0; i < int(masters.size()); ++i)
                m_change(i, 1 + (m_step + i) % 50);
        });
        m_timer->start(tickMs);
    }
    void stop()
    {
        delete m_timer;
        m_timer = nullptr;
    }
    qint64 steps() const { return m_step; }

    std::vector<PManagedMountpoint *> masters;

private:
    std::function<void(int, qint64)> m_change;
    QTimer *m_timer = nullptr;
    qint64 m_step = 0;
};

inline void onThread(QObject *context, const std::function<void()> &work)
{
    QMetaObject::invokeMethod(context, work, Qt::BlockingQueuedConnection);
}

// The list takes the engine's masters as the broker would announce them; false when the
// rows' copies did not take their masters' state within a minute.
inline bool announceMasters(pnMountPointModel &model, const MountpointEngine &engine)
{
    for (const PManagedMountpoint *master : engine.masters)
        model.MountpointAdded(master->id(), master->name(), master->path());
    return waitFor([&] {
        for (int i = 0; i < model.folderCount(); ++i) {
            if (model.itemAt(i)->managedMountpoint()->state() != Pn::MountpointCreated)
                return false;
        }
        return model.folderCount() == int(engine.masters.size());
    }, 60000);
}

// The longest gap of a 5 ms timer on the GUI thread, beyond its 5 ms, while `seconds` pass.
inline qint64 longestStallDuring(int seconds)
{
    constexpr int kStallTimerMs = 5;
    qint64 longest = 0;
    QElapsedTimer sinceTick;
    QTimer stallTimer;
    stallTimer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&stallTimer, &QTimer::timeout, [&] {
        longest = qMax(longest, sinceTick.elapsed() - kStallTimerMs);
        sinceTick.restart();
    });
    sinceTick.start();
    stallTimer.start(kStallTimerMs);
    QElapsedTimer clock;
    clock.start();
    runUntil([&] { return clock.elapsed() >= seconds * 1000; }, seconds * 1000 + 1000);
    return longest;
}

}
