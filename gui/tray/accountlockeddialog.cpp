#include "accountlockeddialog.h"

#include "../../app/applicationstate.h"

AccountLockedDialog::AccountLockedDialog(QWidget *parent)
    : QDialog(parent)
{
}

void AccountLockedDialog::showLocked(bool force)
{
    if (force)
        m_userHidden = false;
    if (force || (m_retries >= 2 && !m_userHidden)) {
        show();
        raise();
    }
}

void AccountLockedDialog::cancel()
{
    m_quitRequested = true;
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}

void AccountLockedDialog::unlocked()
{
    Pelto::ApplicationState::setAccountLocked(false);
    hide();
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}
