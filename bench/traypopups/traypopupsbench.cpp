// The tray's pop-ups under a burst: N messages (1,000 by default) handed in one go to the
// tray's pop-up manager, as sync summaries and system messages reach it, each with the
// tray's icon. Measured: the time to queue them, the heap bytes per waiting message, and
// the peak count of top-level windows (pop-ups and their close buttons, shown or not) while
// they are queued and then shown one after another (display and fade times cut to nothing,
// so that the queue drains at once). Beside it in the same run, the way that builds a pop-up
// with its close button for every message as it arrives and keeps it until its turn: the
// same three figures.
//
//   pelto_bench_traypopups [messages]
//
// Runs on the offscreen platform unless QT_QPA_PLATFORM names another.
#include "benchsupport.h"

#include "trayclosewidget.h"
#include "traynotificationmanager.h"
#include "traynotificationwidget.h"

#include <QApplication>
#include <QIcon>
#include <QTemporaryDir>

#include <malloc.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kDefaultMessages = 1000;
constexpr qint64 kDrainTimeoutMs = 600000;

using bench::fail;

// Heap bytes in use.
qint64 heapBytes()
{
    return qint64(mallinfo2().uordblks);
}

int popupWindows()
{
    int windows = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (qobject_cast<PTray::TrayNotificationWidget *>(widget) || qobject_cast<TrayCloseWidget *>(widget))
            ++windows;
    }
    return windows;
}

// The peak of popupWindows() at every show and deletion in the application.
class WindowCounter : public QObject
{
public:
    WindowCounter() { qApp->installEventFilter(this); }
    ~WindowCounter() override { qApp->removeEventFilter(this); }

    void sample() { peak = qMax(peak, popupWindows()); }

    int peak = 0;
    int shown = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show && qobject_cast<PTray::TrayNotificationWidget *>(watched))
            ++shown;
        if (event->type() == QEvent::Show || event->type() == QEvent::DeferredDelete)
            sample();
        return false;
    }
};

struct Figures
{
    double queueMs = 0;
    int windowsPeak = 0;
    double bytesPerMessage = 0;
    qint64 drainMs = 0;
};

PTray::TrayNotification message(const QPixmap &icon, int i)
{
    return PTray::TrayNotification{icon, QStringLiteral("Shared folder %1").arg(i),
                                   QStringLiteral("%1 files were added, 2 files were changed").arg(i),
                                   PeltoCommon::PathInfo(QStringLiteral("/home/user/Personal Sync/Shared %1").arg(i),
                                                         QStringLiteral("Shared %1").arg(i))};
}

// Through the manager: queued as data, each pop-up built at its turn.
Figures ours(const QPixmap &icon, int count)
{
    Figures figures;
    PTray::TrayNotificationTiming timing;
    timing.displayMs = 0;
    timing.fadeMs = 0;
    PTray::TrayNotificationManager manager;
    manager.setTiming(timing);
    WindowCounter windows;
    QElapsedTimer clock;
    clock.start();
    // The first is shown at once; the heap is counted from there, for the waiting ones.
    manager.appendMessage(message(icon, 0));
    const qint64 queueStartNs = clock.nsecsElapsed();
    const qint64 heapBefore = heapBytes();
    for (int i = 1; i < count; ++i)
        manager.appendMessage(message(icon, i));
    const qint64 heapAfter = heapBytes();
    figures.queueMs = clock.nsecsElapsed() / 1e6;
    windows.sample();
    figures.bytesPerMessage = double(heapAfter - heapBefore) / (count - 1);
    std::printf("queued as data: the first pop-up built and shown in %.2f ms\n", queueStartNs / 1e6);
    if (manager.waitingCount() != count - 1)
        fail(QStringLiteral("%1 messages waiting, not %2").arg(manager.waitingCount()).arg(count - 1));
    clock.restart();
    if (!bench::runUntil([&] { return manager.isIdle(); }, kDrainTimeoutMs))
        fail(QStringLiteral("the queue did not drain: %1 waiting").arg(manager.waitingCount()));
    figures.drainMs = clock.elapsed();
    if (windows.shown != count)
        fail(QStringLiteral("%1 pop-ups shown, not %2").arg(windows.shown).arg(count));
    figures.windowsPeak = windows.peak;
    return figures;
}

// A pop-up and its close button built for every message as it arrives, kept until its turn.
Figures builtPerMessage(const QPixmap &icon, int count)
{
    Figures figures;
    WindowCounter windows;
    std::vector<std::unique_ptr<PTray::TrayNotificationWidget>> waiting;
    waiting.reserve(count);
    const qint64 heapBefore = heapBytes();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < count; ++i) {
        const PTray::TrayNotification made = message(icon, i);
        waiting.push_back(std::make_unique<PTray::TrayNotificationWidget>(made.icon, made.title, made.text,
                                                                          made.pathInfo));
    }
    figures.queueMs = clock.nsecsElapsed() / 1e6;
    windows.sample();
    figures.bytesPerMessage = double(heapBytes() - heapBefore) / count;
    figures.windowsPeak = windows.peak;
    return figures;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Q_INIT_RESOURCE(tray);
    const int count = argc > 1 ? qMax(2, QString::fromLocal8Bit(argv[1]).toInt()) : kDefaultMessages;
    // The offscreen platform says so for every pop-up it cannot make translucent.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    // The tray's own icon: one picture that every message shares.
    const QPixmap icon = QIcon(QStringLiteral(":/images/appicons/appico_80")).pixmap(32, 32);
    if (icon.isNull())
        fail(QStringLiteral("no tray icon"));

    std::printf("%d messages in one burst\n", count);
    const Figures reference = builtPerMessage(icon, count);
    std::printf("a pop-up built per message: queued in %.1f ms, %d windows, %.0f heap bytes per message\n",
                reference.queueMs, reference.windowsPeak, reference.bytesPerMessage);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const Figures queued = ours(icon, count);
    std::printf("queued as data: queued in %.2f ms, %d windows at the most, %.0f heap bytes per waiting message; "
                "shown one after another in %lld ms\n",
                queued.queueMs, queued.windowsPeak, queued.bytesPerMessage, static_cast<long long>(queued.drainMs));
    std::printf("summary: queue_ms=%.2f windows_peak=%d bytes_per_message=%.0f drain_ms=%lld ref_queue_ms=%.1f "
                "ref_windows_peak=%d ref_bytes_per_message=%.0f\n",
                queued.queueMs, queued.windowsPeak, queued.bytesPerMessage, static_cast<long long>(queued.drainMs),
                reference.queueMs, reference.windowsPeak, reference.bytesPerMessage);
    return bench::failures().isEmpty() ? 0 : 1;
}
