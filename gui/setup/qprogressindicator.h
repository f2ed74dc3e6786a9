// The spinning busy indicator of the setup wizards: twelve bars around the centre, the
// brightest at the current angle, turned 30 degrees per tick while animated. Stopped, it
// paints nothing unless it is to stay displayed. GUI thread; owned by its parent or layout.
#pragma once

#include <QColor>
#include <QWidget>

class QProgressIndicator : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int delay READ animationDelay WRITE setAnimationDelay)
    Q_PROPERTY(bool displayedWhenStopped READ isDisplayedWhenStopped WRITE setDisplayedWhenStopped)
    Q_PROPERTY(QColor color READ color WRITE setColor)

public:
    static constexpr int kDefaultDelayMs = 40;
    static constexpr int kStepDegrees = 30;
    static constexpr int kBars = 12;

    explicit QProgressIndicator(QWidget *parent = nullptr);

    int animationDelay() const { return m_delay; }
    bool isAnimated() const { return m_timerId != -1; }
    bool isDisplayedWhenStopped() const { return m_displayedWhenStopped; }
    QColor color() const { return m_color; }
    // Degrees of the first bar.
    int angle() const { return m_angle; }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;

    // The width of one bar for a widget whose smaller side is `width` pixels: thicker bars
    // on small indicators keep them visible.
    static int barWidth(int width);

public slots:
    void startAnimation();
    void stopAnimation();
    void setAnimationDelay(int delay);
    void setDisplayedWhenStopped(bool state);
    void setColor(const QColor &color);

protected:
    void timerEvent(QTimerEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    int m_angle = 0;
    int m_timerId = -1;
    int m_delay = kDefaultDelayMs;
    bool m_displayedWhenStopped = false;
    QColor m_color = Qt::black;
};
