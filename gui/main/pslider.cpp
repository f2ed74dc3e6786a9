#include "pslider.h"

#include <QWheelEvent>

pSlider::pSlider(QWidget *parent) : QSlider(parent)
{
}

pSlider::pSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
}

void pSlider::wheelEvent(QWheelEvent *event)
{
    // Unaccepted, the event travels on to the parent (the settings page's scroll area).
    event->ignore();
}
