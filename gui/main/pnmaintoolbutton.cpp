/*
 * Turns the pointer's enter and leave events into signals, once QToolButton has done its own
 * handling.
 */
#include "pnmaintoolbutton.h"

PNMainToolButton::PNMainToolButton(QWidget *parent) : QToolButton(parent)
{
}

void PNMainToolButton::enterEvent(QEvent *event)
{
    QToolButton::enterEvent(event);
    emit mouseEnter();
}

void PNMainToolButton::leaveEvent(QEvent *event)
{
    QToolButton::leaveEvent(event);
    emit mouseLeave();
}
