#include "notificationcenter.h"

#include <QByteArray>
#include <QMutex>
#include <QMutexLocker>

#include <vector>

namespace PeltoCommon {

namespace {
struct Entry
{
    QString name;
    QByteArray method;
    QObject *receiver;
};

struct Registry
{
    QMutex mutex;
    std::vector<Entry> entries;
};

Registry &registry()
{
    static Registry *r = new Registry; // outlives every receiver's destructor
    return *r;
}
}

void NotificationCenter::AddSubscriber(const QString &name, const QString &method, QObject *receiver)
{
    if (!receiver)
        return;
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    r.entries.push_back(Entry{name, method.toLatin1(), receiver});
}

void NotificationCenter::RemoveSubscriber(const QString &name, QObject *receiver)
{
    Registry &r = registry();
    QMutexLocker lock(&r.mutex);
    const bool all = name == QLatin1String("*");
    for (auto it = r.entries.begin(); it != r.entries.end();) {
        if (it->receiver == receiver && (all || it->name == name))
            it = r.entries.erase(it);
        else
            ++it;
    }
}

int NotificationCenter::Post(const QString &name)
{
    Registry &r = registry();
    // The lock is held while the calls are queued: a receiver removes itself under the same
    // lock before it dies, so none is queued on a dead object. Queued calls never run here,
    // so no slot can come back into the registry while it is locked.
    QMutexLocker lock(&r.mutex);
    int count = 0;
    for (const Entry &entry : r.entries) {
        if (entry.name != name)
            continue;
        if (QMetaObject::invokeMethod(entry.receiver, entry.method.constData(), Qt::QueuedConnection))
            ++count;
    }
    return count;
}

}
