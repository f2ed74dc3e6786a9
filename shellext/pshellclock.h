// The monotonic clock of the link worker and its cache, in milliseconds from an arbitrary
// start. The worker's thread reads it; a test's fake is moved from another thread.
#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

class PShellClock
{
public:
    virtual ~PShellClock() = default;
    virtual qint64 nowMs() const = 0;
};

class PSteadyShellClock : public PShellClock
{
public:
    PSteadyShellClock() { m_timer.start(); }
    qint64 nowMs() const override { return m_timer.elapsed(); }

    // The one clock of the process, for the worker made by PVentilator::instance().
    static PShellClock *shared();

private:
    QElapsedTimer m_timer;
};
