/*
 * A button that filters its own events, so that it can set its caption again when the language
 * changes.
 */
#include "ppushbuttonattr.h"

#include <QEvent>

PPushButtonAttr::PPushButtonAttr(bool shared, QWidget *parent)
    : QPushButton(parent)
    , m_shared(shared)
{
    installEventFilter(this);
    setLabel();
}

void PPushButtonAttr::setLabel()
{
    setText(m_shared ? tr("Unshare") : tr("Share"));
}

bool PPushButtonAttr::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true ends the event here; other events go to the base class.
    if (watched == this && event->type() == QEvent::LanguageChange) {
        setLabel();
        return true;
    }
    return QPushButton::eventFilter(watched, event);
}
