#include "pabstractevent.h"

#include "psyncpathwatcher.h"

#include "log/plog.h"

namespace PSync {

plog::Logger *eventQueueLog()
{
    static plog::Logger *log = plog::logger("PSyncEventQueue");
    return log;
}

PAbstractEvent::PAbstractEvent(QObject *parent)
    : QObject(parent)
{
}

PAbstractEvent::~PAbstractEvent()
{
    releaseWorkingPaths();
}

bool PAbstractEvent::abort()
{
    m_aborted = true;
    return true;
}

bool PAbstractEvent::coversPath(const QString &) const
{
    return false;
}

bool PAbstractEvent::coversPathsBelow(const QString &) const
{
    return false;
}

bool PAbstractEvent::takeRenameHint(const QString &, const QString &)
{
    return false;
}

bool PAbstractEvent::skipItemsBelow(const QString &)
{
    return false;
}

void PAbstractEvent::addWorkingPath(const QString &path)
{
    m_workingPaths.insert(path);
    if (m_context.watcher)
        m_context.watcher->addWorkingFile(path);
}

void PAbstractEvent::releaseWorkingPaths()
{
    const QSet<QString> paths = std::exchange(m_workingPaths, {});
    if (!m_context.watcher)
        return;
    for (const QString &path : paths)
        m_context.watcher->removeWorkingFile(path);
}

QStringList PAbstractEvent::workingPaths() const
{
    QStringList paths = m_workingPaths.values();
    paths.sort();
    return paths;
}

void PAbstractEvent::addActivity(const PeltoCommon::Owner &owner, int action, qint64 count)
{
    ActivityEntry entry;
    entry.count = count;
    entry.action = action;
    entry.owner = owner;
    m_activity.addEntry(entry);
}

bool PAbstractEvent::markStarted()
{
    if (m_started)
        return false;
    m_started = true;
    return true;
}

void PAbstractEvent::completeLater()
{
    if (!QMetaObject::invokeMethod(this, "eventCompleted", Qt::QueuedConnection))
        eventQueueLog()->error("Could not complete event %1", description());
}

}
