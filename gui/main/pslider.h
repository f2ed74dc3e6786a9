// A slider that leaves the mouse wheel to its parent: scrolling the settings page over a rate
// slider scrolls the page and leaves the rate as it is. GUI thread; owned by its parent widget.
#pragma once

#include <QSlider>

class pSlider : public QSlider
{
    Q_OBJECT

public:
    explicit pSlider(QWidget *parent = nullptr);
    explicit pSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};
