/*
 * Ignoring the context menu event lets Qt offer it to the parent widget, in place of QLineEdit's
 * own handling, which would open the edit menu.
 */
#include "psetuplineedit.h"

#include <QContextMenuEvent>

PSetupLineedit::PSetupLineedit(QWidget *parent) : QLineEdit(parent)
{
}

void PSetupLineedit::contextMenuEvent(QContextMenuEvent *event)
{
    event->ignore();
}
