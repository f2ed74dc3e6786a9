#include "pnlineedit.h"

#include <QFocusEvent>

pnLineEdit::pnLineEdit(QWidget *parent) : QLineEdit(parent)
{
}

void pnLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    emit lostFocus();
}
