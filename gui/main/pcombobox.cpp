#include "pcombobox.h"

#include <QWheelEvent>

pComboBox::pComboBox(QWidget *parent) : QComboBox(parent)
{
}

void pComboBox::wheelEvent(QWheelEvent *event)
{
    // Unaccepted, the event travels on to the parent (the settings page's scroll area).
    event->ignore();
}
