/*
 * Switches the cursor on enter and leave, and turns a mouse release into mouseClicked() without
 * checking the button, accepting the event so it stops here.
 */
#include "mouseoverwidget.h"

#include <QMouseEvent>

mouseoverWidget::mouseoverWidget(QWidget *parent) : QWidget(parent)
{
}

void mouseoverWidget::enterEvent(QEvent *event)
{
    setCursor(Qt::PointingHandCursor);
    QWidget::enterEvent(event);
}

void mouseoverWidget::leaveEvent(QEvent *event)
{
    setCursor(Qt::ArrowCursor);
    QWidget::leaveEvent(event);
}

void mouseoverWidget::mouseReleaseEvent(QMouseEvent *event)
{
    emit mouseClicked();
    event->accept();
}
