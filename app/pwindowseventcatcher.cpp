/*
 * Passes a watcher's trayHostStarted on as TaskBarCreated, one event later, from a single object
 * that lives on the application's thread.
 */
#include "pwindowseventcatcher.h"

#include "power/trayhostwatcher.h"

#include <QCoreApplication>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>

namespace {
QMutex s_catcherMutex;
PWindowsEventCatcher *s_catcher = nullptr;
}

PWindowsEventCatcher *PWindowsEventCatcher::instance()
{
    QMutexLocker lock(&s_catcherMutex);
    if (!s_catcher) {
        // The catcher has no parent, so it can be moved to another thread, and the watcher, being
        // its child, moves along.
        s_catcher = new PWindowsEventCatcher(ppower::createSystemTrayHostWatcher());
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            s_catcher->moveToThread(app->thread());
    }
    return s_catcher;
}

PWindowsEventCatcher::PWindowsEventCatcher(std::unique_ptr<ppower::TrayHostWatcher> watcher, QObject *parent)
    : QObject(parent)
{
    // Ownership goes from the unique_ptr to the Qt parent set below. A null watcher gives a
    // catcher that does not signal by itself.
    ppower::TrayHostWatcher *source = watcher.release();
    if (!source)
        return;
    source->setParent(this);
    // Invoked by name and queued, so the tray always hears it as an event of its own.
    connect(source, &ppower::TrayHostWatcher::trayHostStarted, this,
            [this] { QMetaObject::invokeMethod(this, "TaskBarCreated", Qt::QueuedConnection); });
}

PWindowsEventCatcher::~PWindowsEventCatcher() = default;
