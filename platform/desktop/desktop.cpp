/*
 * Hands addresses to one replaceable opener, either queued to the application's thread or at once
 * when already on it. The queued path answers only that the call was posted and leaves a failed
 * opening to the log; the direct path returns the opener's own answer. Logged addresses come
 * without their query.
 */
#include "desktop.h"

#include "plog.h"

#include <QAtomicPointer>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QMetaObject>
#include <QThread>

namespace Platform {

namespace {

auto *desktopLog = plog::logger("Desktop");

class SystemUrlOpener : public UrlOpener
{
public:
    bool open(const QUrl &url) override { return QDesktopServices::openUrl(url); }
};

QAtomicPointer<UrlOpener> s_desktopOpener;

UrlOpener *desktopOpener()
{
    static SystemUrlOpener system;
    UrlOpener *opener = s_desktopOpener.loadAcquire();
    return opener ? opener : &system;
}

}

bool Desktop::openUrl(const QUrl &url)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        desktopLog->error("No application to open %1 with", url.toString(QUrl::RemoveQuery));
        return false;
    }
    // The opener is chosen when the queued call runs, not when it is posted.
    return QMetaObject::invokeMethod(
        app,
        [url] {
            if (!desktopOpener()->open(url))
                desktopLog->error("Unable to open %1", url.toString(QUrl::RemoveQuery));
        },
        Qt::QueuedConnection);
}

bool Desktop::openUrlNow(const QUrl &url)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        desktopLog->error("Not on the GUI thread to open %1", url.toString(QUrl::RemoveQuery));
        return false;
    }
    return desktopOpener()->open(url);
}

void Desktop::setUrlOpener(UrlOpener *opener)
{
    s_desktopOpener.storeRelease(opener);
}

}
