#include "focuslineedit.h"

#include <QKeyEvent>

focusLineEdit::focusLineEdit(QWidget *parent)
    : QLineEdit(parent)
{
}

void focusLineEdit::focusInEvent(QFocusEvent *event)
{
    QLineEdit::focusInEvent(event);
    emit focussed(true);
}

void focusLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit focussed(false);
}

void focusLineEdit::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Return) {
        emit returnKeyPressed();
        event->accept();
        return;
    }
    event->ignore();
    QLineEdit::keyPressEvent(event);
}
