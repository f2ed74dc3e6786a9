#include "pnlineedit.h"

#include <QFocusEvent>

pnLineEdit::pnLineEdit(QWidget *parent) : QLineEdit(parent)
{
}

void pnLineEdit::focusOutEvent(QFocusEvent *event)
{
    QLineEdit::focusOutEvent(event);
    // The field's context menu is no leaving: the focus comes back when it closes. (The
    // completer's suggestions keep their focus-out from the field themselves.)
    if (event->reason() != Qt::PopupFocusReason)
        emit lostFocus();
}
