#include "plabelbutton.h"

#include <QMouseEvent>

PLabelButton::PLabelButton(QWidget *parent) : QLabel(parent)
{
}

void PLabelButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A release outside the label is a press taken back, as with a push button.
    if (!rect().contains(event->pos()))
        return;
    if (event->button() == Qt::RightButton)
        emit customContextMenuRequested(event->globalPos());
    else
        emit clicked();
}

void PLabelButton::mouseDoubleClickEvent(QMouseEvent *event)
{
    emit doubleClicked();
    event->accept();
}
