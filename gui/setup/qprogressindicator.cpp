/*
 * Paints a ring of fading bars, moved on by a widget timer. m_timerId doubles as the running
 * state: -1 means stopped, so each start, stop or delay change must keep it in step with the real
 * timer. Ticks change only m_angle and request a repaint; paintEvent derives everything else from
 * the current size.
 */
#include "qprogressindicator.h"

#include <QPainter>
#include <QTimerEvent>

namespace {

int outerRadius(int width)
{
    return int((width - 1) * 0.5);
}

// The hole in the middle takes 38 percent of the radius; at width 20 the radii are 9 and 3.
int innerRadius(int width)
{
    return int((width - 1) * 0.5 * 0.38);
}

}

QProgressIndicator::QProgressIndicator(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::NoFocus);
}

QSize QProgressIndicator::sizeHint() const
{
    return QSize(20, 20);
}

int QProgressIndicator::heightForWidth(int width) const
{
    return width;
}

int QProgressIndicator::barWidth(int width)
{
    // Width 20 gives length 6 and int(6 * 0.35) = 2 pixels; width 33 gives length 10 and int(10 *
    // 0.23) = 2.
    const int length = outerRadius(width) - innerRadius(width);
    return int(length * (width > 32 ? 0.23 : 0.35));
}

void QProgressIndicator::startAnimation()
{
    m_angle = 0;
    // A second call restarts the angle but never adds a second timer.
    if (m_timerId == -1)
        m_timerId = startTimer(m_delay);
}

void QProgressIndicator::stopAnimation()
{
    if (m_timerId != -1)
        killTimer(m_timerId);
    m_timerId = -1;
    // Repaints once more so that the bars vanish, or stay put if they are displayed when stopped.
    update();
}

void QProgressIndicator::setAnimationDelay(int delay)
{
    const bool running = m_timerId != -1;
    // A running Qt timer keeps its interval, so it is replaced; a stopped one only remembers the
    // delay.
    if (running)
        killTimer(m_timerId);
    m_delay = delay;
    m_timerId = running ? startTimer(m_delay) : -1;
}

void QProgressIndicator::setDisplayedWhenStopped(bool state)
{
    m_displayedWhenStopped = state;
    update();
}

void QProgressIndicator::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void QProgressIndicator::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QWidget::timerEvent(event);
        return;
    }
    m_angle = (m_angle + kStepDegrees) % 360;
    update();
}

void QProgressIndicator::paintEvent(QPaintEvent *)
{
    if (!m_displayedWhenStopped && !isAnimated())
        return;
    const int width = qMin(this->width(), height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int outer = outerRadius(width);
    const int inner = innerRadius(width);
    const int length = outer - inner;
    const int bar = barWidth(width);
    const double corner = bar / 2.0;
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < kBars; ++i) {
        QColor color = m_color;
        // Opacity falls with distance behind the leading bar: bar 0 is opaque, while bar 3, 90
        // degrees back, has 0.75.
        color.setAlphaF(1.0 - double(i) / kBars);
        painter.setBrush(color);
        painter.save();
        painter.translate(rect().center());
        painter.rotate(m_angle - i * kStepDegrees);
        painter.drawRoundedRect(QRectF(-int(bar * 0.5), -outer, bar, length), corner, corner);
        painter.restore();
    }
}
