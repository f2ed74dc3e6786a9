// Shown while the service reports the account locked: tells the user, offers the account
// upgrade page, and re-checks the account with a growing interval until it is unlocked.
// Unlocked, it closes itself; closed by the user, the program quits.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include <memory>

class MonotonicClock;
class QNetworkAccessManager;

namespace Ui {
class AccountLockedDialog;
}

namespace PFTP {
class ResolveLockPronblemTask;
}

class AccountLockedDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kTickMs = 1000;
    static constexpr int kFirstIntervalS = 20;
    static constexpr int kLongestIntervalS = 1200;
    static constexpr int kRetryAfterStartFailureMs = 5000;
    static constexpr int kRetryAfterResultMs = 10000;

    explicit AccountLockedDialog(QWidget *parent = nullptr);
    ~AccountLockedDialog() override;

    // Forced: shows it even after "Ignore". Otherwise only once two checks found the lock.
    void showLocked(bool forced);
    // The user closed it: the program is to quit.
    bool quitRequested() const { return m_closedByUser; }
    bool isClosedByUser() const { return m_closedByUser; }

    // The checks that found the account still locked.
    int attempts() const { return m_attempts; }
    int retries() const { return m_attempts; }
    bool isChecking() const { return !m_task.isNull(); }
    int intervalSeconds() const { return m_intervalS; }

    // Tests check on a clock and a manager of their own and tick faster. By default the
    // checks go through the HTTP configuration's manager.
    void setClock(MonotonicClock *clock);
    void setNetworkAccessManager(QNetworkAccessManager *manager) { m_manager = manager; }
    void setTickInterval(int ms) { m_timer.setInterval(ms); }

signals:
    void closed();

public slots:
    // What the close button does: the program is to quit.
    void cancel();
    // What a check that finds the account unlocked does.
    void unlocked();
    void on_cancelButton_clicked();
    void on_okButton_clicked();
    void on_hideButton_clicked();
    void startTask();
    void completedTask();

private:
    QTimer m_timer;
    std::unique_ptr<Ui::AccountLockedDialog> ui;
    QPointer<PFTP::ResolveLockPronblemTask> m_task;
    int m_attempts = 0;
    bool m_hiddenByUser = false;
    qint64 m_lastCheckMs = -1;
    bool m_closedByUser = false;
    int m_intervalS = kFirstIntervalS;
    MonotonicClock *m_clock;
    QNetworkAccessManager *m_manager = nullptr;
};
