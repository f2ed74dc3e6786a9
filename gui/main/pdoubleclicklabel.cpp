/*
 * Turns a double click into doubleClicked(), accepting the event so it stops here.
 */
#include "pdoubleclicklabel.h"

#include <QMouseEvent>

PDoubleClickLabel::PDoubleClickLabel(QWidget *parent) : QLabel(parent)
{
}

void PDoubleClickLabel::mouseDoubleClickEvent(QMouseEvent *event)
{
    event->accept();
    emit doubleClicked();
}
