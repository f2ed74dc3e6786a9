/*
 * Clears the other page buttons when one reports a click. Added buttons have their signal
 * connected to mouseClicked(), which tells the clicked one by sender() and resets the rest.
 * QPointer entries turn null when a button is destroyed and are then skipped.
 */
#include "pnmainwbuttonmanager.h"

#include "pnmainwbutton.h"

PNMainWButtonManager::PNMainWButtonManager(QObject *parent) : QObject(parent)
{
}

QList<PNMainWButton *> PNMainWButtonManager::buttons() const
{
    QList<PNMainWButton *> out;
    for (const QPointer<PNMainWButton> &button : m_buttons) {
        if (button)
            out << button.data();
    }
    return out;
}

void PNMainWButtonManager::addButton(PNMainWButton *button)
{
    if (!button)
        return;
    m_buttons << button;
    connect(button, &PNMainWButton::mouseClicked, this, &PNMainWButtonManager::mouseClicked);
}

void PNMainWButtonManager::mouseClicked()
{
    // A sender that is no page button (a direct call, another object) matches none.
    auto *clicked = qobject_cast<PNMainWButton *>(sender());
    for (const QPointer<PNMainWButton> &button : m_buttons) {
        if (!button || button == clicked)
            continue;
        // The flag has to go first, since updateForState() leaves a selected button's look alone.
        button->setSelected(false);
        button->updateForState(QString());
    }
}
