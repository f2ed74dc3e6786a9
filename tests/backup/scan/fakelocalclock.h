// A local clock that shows the date and time the test sets, and moves only when told.
#pragma once

#include "localclock.h"

class FakeLocalClock : public LocalClock
{
public:
    QDateTime now() const override { return m_now; }
    void set(const QDateTime &now) { m_now = now; }
    void advanceMs(qint64 ms) { m_now = m_now.addMSecs(ms); }

private:
    QDateTime m_now = QDateTime(QDate(2024, 1, 1), QTime(12, 0));
};
