/*
 * Photographs a widget once it is exposed and its size has settled, then judges the PNG read back
 * from disk instead of the picture in memory. The waits process events, which lets the widget lay
 * out and paint, so it must stay alive until the call returns. Each failing step leaves through
 * refuse(), which logs the scene and the reason.
 */
#include "screenshot.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QPixmap>
#include <QTest>
#include <QWidget>
#include <QWindow>

namespace {

constexpr int kFrameMs = 16;
// The size must stay the same over three waits of 16 ms, about 48 ms.
constexpr int kStableFrames = 3;

// Exposure is known only for the top-level window, so a child widget is judged by its window. The
// handle is null until the native window exists.
bool shown(QWidget *widget)
{
    if (!widget->isVisible())
        return false;
    const QWindow *window = widget->window()->windowHandle();
    return window && window->isExposed();
}

bool oneColour(const QImage &picture)
{
    // A fixed 32-bit format makes it valid to read each scan line as QRgb values, whatever format
    // the file was loaded in. The picture must not be empty, as its first pixel is the reference.
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const QRgb first = image.pixel(0, 0);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            if (line[x] != first)
                return false;
        }
    }
    return true;
}

// Returns false so that a caller can warn and leave in one statement.
bool refuse(const QString &scene, const QString &why)
{
    qWarning("screenshot %s: %s", qPrintable(scene), qPrintable(why));
    return false;
}

}

QString screenshotFolder()
{
    QString test = qEnvironmentVariable("PELTO_TEST_NAME");
    if (test.isEmpty())
        test = QCoreApplication::applicationName();
    return QString::fromUtf8(PELTO_SCREENSHOT_ROOT) + QLatin1Char('/') + test;
}

bool saveScreenshot(QWidget *widget, const QString &scene, int timeoutMs)
{
    if (!widget)
        return refuse(scene, QStringLiteral("no widget"));
    // One clock covers both waits: a widget shown after 4900 of 5000 ms has 100 ms left to settle.
    QElapsedTimer waited;
    waited.start();
    if (!QTest::qWaitFor([widget] { return shown(widget); }, timeoutMs))
        return refuse(scene, QStringLiteral("the widget was not shown within %1 ms").arg(timeoutMs));
    // Layouts and the window system may still resize it: take it once it holds still.
    QSize size = widget->size();
    for (int still = 0; still < kStableFrames;) {
        if (waited.elapsed() > timeoutMs)
            return refuse(scene, QStringLiteral("the widget's size did not settle within %1 ms").arg(timeoutMs));
        QTest::qWait(kFrameMs);
        if (widget->size() == size) {
            ++still;
        } else {
            size = widget->size();
            // A change restarts the count against the new size, so three more equal readings are
            // needed.
            still = 0;
        }
    }
    if (size.isEmpty())
        return refuse(scene, QStringLiteral("the widget has no size"));

    const QString folder = screenshotFolder();
    const QString path = folder + QLatin1Char('/') + scene + QStringLiteral(".png");
    // The folder comes first because saving does not create it; a failure of either step gives the
    // same message.
    if (!QDir().mkpath(folder) || !widget->grab().save(path, "PNG"))
        return refuse(scene, QStringLiteral("cannot write %1").arg(path));
    const QImage saved(path);
    if (saved.isNull())
        return refuse(scene, QStringLiteral("cannot read %1 back").arg(path));
    if (oneColour(saved))
        return refuse(scene, QStringLiteral("%1 is of one colour").arg(path));
    return true;
}
