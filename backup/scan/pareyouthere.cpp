/*
 * Sorts watched paths into a present and a missing list and turns timer ticks into signals when a
 * path changes sides. The static calls queue a slot by its name on the one instance, so the work
 * runs on the thread that instance lives on. m_watchCount drives the timer, which starts with the
 * first path and stops when the count is back at 0.
 */
#include "pareyouthere.h"

#include "mountpointpresence.h"

#include "plog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

namespace {

plog::Logger *presenceLog() { return plog::logger("AREYOUTHERE"); }

QMutex s_presenceInstanceMutex;
PAreYouThere *s_presenceInstance = nullptr;

bool presenceIsThere(const QString &path)
{
    return MountpointPresence::isPathPresent(path);
}

// The slot is found by name at run time: a renamed slot still compiles and shows up as the error
// logged here. Q_ARG stores a copy of the path in the queued call, so the caller's string may go.
void presenceQueue(const char *slot, const QString &path)
{
    if (!QMetaObject::invokeMethod(PAreYouThere::instance(), slot, Qt::QueuedConnection, Q_ARG(QString, path)))
        presenceLog()->error(QStringLiteral("Could not pass %1 to the presence watcher"), path);
}

}

PAreYouThere::PAreYouThere(QObject *parent)
    : QObject(parent), m_timer(new QTimer(this))
{
    connect(m_timer, &QTimer::timeout, this, &PAreYouThere::tick);
}

PAreYouThere::~PAreYouThere()
{
    m_timer->stop();
}

PAreYouThere *PAreYouThere::instance()
{
    // Two threads may ask for the first time at once; the lock lets one of them create the
    // watcher.
    QMutexLocker lock(&s_presenceInstanceMutex);
    if (!s_presenceInstance)
        s_presenceInstance = new PAreYouThere;
    return s_presenceInstance;
}

void PAreYouThere::addPath(const QString &path)
{
    presenceQueue("_addPath", path);
}

void PAreYouThere::removePath(const QString &path)
{
    presenceQueue("_removePath", path);
}

bool PAreYouThere::isPolling() const
{
    return m_timer->isActive();
}

void PAreYouThere::_addPath(const QString &path)
{
    // The first state is taken from a single test and announced at once, unlike the changes found
    // by tick().
    if (presenceIsThere(path)) {
        presenceLog()->trace(QStringLiteral("Watching present path %1"), path);
        m_present.append(path);
        emit Appeared(path);
    } else {
        presenceLog()->trace(QStringLiteral("Watching missing path %1"), path);
        m_missing.append(path);
        emit DisAppeared(path);
    }
    // The interval is read when the count goes from 0 to 1, so setting it later does not change a
    // running timer.
    if (++m_watchCount == 1)
        m_timer->start(m_tickMs);
    emit addedPath(path);
}

void PAreYouThere::_removePath(const QString &path)
{
    if (m_missing.contains(path)) {
        m_missing.removeAll(path);
        presenceLog()->trace(QStringLiteral("No longer watching path %1 .  STATUS :: MISSING"), path);
    } else if (m_present.contains(path)) {
        m_present.removeAll(path);
        presenceLog()->trace(QStringLiteral("No longer watching path %1 .  STATUS :: PRESENT"), path);
    } else {
        // Nothing left the lists, so the count stays as it is; removedPath() still answers the
        // request.
        presenceLog()->error(QStringLiteral("Cannot stop watching path that was unwatched %1"), path);
        emit removedPath(path);
        return;
    }
    if (--m_watchCount == 0)
        m_timer->stop();
    emit removedPath(path);
}

void PAreYouThere::tick()
{
    // Moves are collected and entered in the other list after both loops, so a path that has just
    // come back is not tested again as a present one in the same tick. The loops run over copies
    // because they remove from the lists.
    QStringList back;
    QStringList gone;
    // A change must show in a second test too before it is announced.
    for (const QString &path : QStringList(m_missing)) {
        if (back.contains(path))
            continue;
        // The second test runs if the first one saw a change, so a path that stays as it is costs
        // one test a tick.
        if (presenceIsThere(path) && presenceIsThere(path)) {
            presenceLog()->trace(QStringLiteral("Path %1 is now back!! "), path);
            m_missing.removeAll(path);
            back.append(path);
        }
    }
    for (const QString &path : QStringList(m_present)) {
        if (gone.contains(path))
            continue;
        if (!presenceIsThere(path) && !presenceIsThere(path)) {
            presenceLog()->trace(QStringLiteral("Path %1 is now missing "), path);
            m_present.removeAll(path);
            gone.append(path);
        }
    }
    for (const QString &path : qAsConst(gone)) {
        m_missing.append(path);
        emit DisAppeared(path);
    }
    for (const QString &path : qAsConst(back)) {
        m_present.append(path);
        emit Appeared(path);
    }
}
