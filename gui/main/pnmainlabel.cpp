/*
 * Turns the pointer's enter and leave events into signals, after QLabel has handled them.
 */
#include "pnmainlabel.h"

PNMainLabel::PNMainLabel(QWidget *parent) : QLabel(parent)
{
}

void PNMainLabel::enterEvent(QEvent *event)
{
    QLabel::enterEvent(event);
    emit mouseEnter();
}

void PNMainLabel::leaveEvent(QEvent *event)
{
    QLabel::leaveEvent(event);
    emit mouseLeave();
}
