// A keep-awake for tests: records every hold and release it is given, from any thread.
#pragma once

#include "keepawake.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace ppower {

class FakeKeepAwake : public KeepAwake
{
public:
    void setHeld(bool held) override
    {
        QMutexLocker lock(&m_mutex);
        m_calls.append(held);
    }

    // Every call in order: true for a hold, false for a release.
    QList<bool> calls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    int holds() const { return calls().count(true); }
    int releases() const { return calls().count(false); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_calls.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<bool> m_calls;
};

}
