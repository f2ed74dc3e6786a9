// An opener for tests: records the pages that would have opened, in order, and opens none.
#pragma once

#include "desktop.h"

#include <QList>
#include <QMutex>
#include <QMutexLocker>

namespace Platform {

class FakeUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override
    {
        QMutexLocker lock(&m_mutex);
        m_urls.append(url);
        return true;
    }

    QList<QUrl> urls() const
    {
        QMutexLocker lock(&m_mutex);
        return m_urls;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_urls.clear();
    }

private:
    mutable QMutex m_mutex;
    QList<QUrl> m_urls;
};

}
