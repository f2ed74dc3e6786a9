#include "plabelbutton.h"

#include <QMouseEvent>

PLabelButton::PLabelButton(QWidget *parent) : QLabel(parent)
{
}

void PLabelButton::mouseReleaseEvent(QMouseEvent *event)
{
    // A release outside the label is a press taken back, as with a push button.
    if (!rect().contains(event->pos())) {
        QLabel::mouseReleaseEvent(event);
        return;
    }
    if (event->button() == Qt::RightButton)
        emit customContextMenuRequested(event->pos());
    else
        emit clicked();
    event->accept();
}

void PLabelButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    event->accept();
}
