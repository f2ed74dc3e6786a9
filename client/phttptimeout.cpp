/*
 * Pairs a countdown with an elapsed-time clock and restarts them together.
 */
#include "phttptimeout.h"

namespace PSync {

PHttpTimeout::PHttpTimeout(int timeoutMs, QObject *parent) : QObject(parent), m_timeoutMs(timeoutMs)
{
    // The call is virtual, so a derived handler's override runs.
    connect(&m_timer, &QTimer::timeout, this, &PHttpTimeout::Timeout);
    m_timer.start(m_timeoutMs);
    m_timer.setSingleShot(true);
    m_clock.start();
}

PHttpTimeout::~PHttpTimeout() = default;

void PHttpTimeout::restartTimeout()
{
    m_timer.stop();
    m_timer.start(m_timeoutMs);
    m_clock.restart();
}

void PHttpTimeout::Timeout()
{
}

}
