// The dialog shown while the account is locked; it retries the lock check until the
// account is unlocked or the user gives up. Here only what the controller uses of it.
#pragma once

#include <QDialog>

class AccountLockedDialog : public QDialog
{
    Q_OBJECT

public:
    explicit AccountLockedDialog(QWidget *parent = nullptr);

    // Forced: always shows and raises it. Not forced: only after two retries and while the
    // user has not hidden it.
    void showLocked(bool force);
    bool quitRequested() const { return m_quitRequested; }
    int retries() const { return m_retries; }

public slots:
    // The user pressed Cancel.
    void cancel();
    // A retry found the account unlocked.
    void unlocked();

signals:
    void closed();

private:
    bool m_quitRequested = false;
    bool m_userHidden = false;
    int m_retries = 0;
};
