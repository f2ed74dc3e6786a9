/*
 * Asks the service again and again whether the account is still locked, and shows or closes the
 * dialog by the answer. showLocked() starts the ticks; each tick calls startTask(), which runs one
 * check at a time and only once the current interval has passed; completedTask() reads the result
 * and either keeps the checks going or ends in unlocked(). cancel() and unlocked() both stop the
 * ticks, hide the dialog and queue closed(); quitRequested() tells the two apart.
 */
#include "accountlockeddialog.h"
#include "ui_accountlockeddialog.h"

#include "applicationstate.h"
#include "monotonicclock.h"
#include "phttpconfig.h"
#include "resolvelockproblemtask.h"
#include "wl_tovena.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QMetaObject>
#include <QUrl>

namespace {
auto *lockedLog = plog::logger("AccountLockedDialog");
}

AccountLockedDialog::AccountLockedDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui::AccountLockedDialog>()), m_clock(MonotonicClock::system())
{
    // The form connects the on_<object>_<signal> slots by object name.
    ui->setupUi(this);
    const QString product = wl_tovena::instance()->productName();
    setWindowTitle(product);
    ui->titleLabel->setText(tr("Your account has been locked."));
    ui->messageLabel->setText(tr("Confirming..."));
    ui->messageLabel->setText(tr("Update your payment information to unlock it."));
    ui->okButton->setText(tr("Update information"));
    ui->cancelButton->setText(tr("Close %1").arg(product));
    ui->hideButton->setText(tr("Ignore"));
    ui->okButton->setFocus();
    // Only set up here: no tick comes before showLocked() starts the timer.
    m_timer.setInterval(kTickMs);
    connect(&m_timer, &QTimer::timeout, this, &AccountLockedDialog::startTask);
}

AccountLockedDialog::~AccountLockedDialog()
{
    // A check still running deletes itself when it completes.
    if (m_task) {
        disconnect(m_task, nullptr, this, nullptr);
        connect(m_task, &PFTP::PftpTask::completed, m_task, &QObject::deleteLater);
    }
}

void AccountLockedDialog::setClock(MonotonicClock *clock)
{
    m_clock = clock ? clock : MonotonicClock::system();
}

void AccountLockedDialog::showLocked(bool forced)
{
    if (!m_timer.isActive())
        m_timer.start();
    if (forced) {
        m_hiddenByUser = false;
        show();
        raise();
    } else if (m_attempts >= 2 && !m_hiddenByUser) {
        show();
        raise();
    }
}

void AccountLockedDialog::startTask()
{
    // Ticks during a running check pass here too and cut the doubled value back, so the interval
    // cannot grow without bound.
    if (m_intervalS > kLongestIntervalS)
        m_intervalS = kLongestIntervalS;
    if (m_task)
        return;
    const qint64 now = m_clock->nowMs();
    // m_lastCheckMs is -1 until the first check, which therefore runs without a wait.
    if (m_lastCheckMs >= 0 && now < m_lastCheckMs + qint64(m_intervalS) * 1000)
        return;
    // Doubled before the check starts, so the 20 s start value is never waited out: checks start
    // at least 40, 80, 160, 320, 640 and from then on 1200 s apart.
    m_intervalS *= 2;
    m_lastCheckMs = now;
    QNetworkAccessManager *manager = m_manager ? m_manager : Pelto::PHttpConfig::networkAccessManager();
    auto *task = new PFTP::ResolveLockPronblemTask(manager);
    if (!task->start()) {
        lockedLog->error("Error starting resolve lock problem task %1", task->errorString());
        task->deleteLater();
        QTimer::singleShot(kRetryAfterStartFailureMs, this, &AccountLockedDialog::startTask);
        return;
    }
    m_task = task;
    connect(task, &PFTP::PftpTask::completed, this, &AccountLockedDialog::completedTask);
}

void AccountLockedDialog::completedTask()
{
    PFTP::ResolveLockPronblemTask *task = m_task;
    // Only the current task's own signal counts; a direct call of this public slot has no such
    // sender.
    if (!task || task != sender())
        return;
    const bool succeeded = task->isSuccess();
    const bool locked = task->isLocked();
    const QString error = task->errorString();
    task->deleteLater();
    // Cleared at once, though the task lives until the event loop deletes it: while m_task is set,
    // startTask() returns early.
    m_task = nullptr;
    if (!succeeded) {
        lockedLog->error("Error getting account status : %1", error);
        QTimer::singleShot(kRetryAfterResultMs, this, &AccountLockedDialog::startTask);
        return;
    }
    if (locked) {
        ui->messageLabel->setText(tr("Update your payment information to unlock it."));
        lockedLog->info("Account is still locked. Retry %1s", m_intervalS);
        ++m_attempts;
        if (!m_hiddenByUser)
            showLocked(true);
        QTimer::singleShot(kRetryAfterResultMs, this, &AccountLockedDialog::startTask);
        return;
    }
    lockedLog->info("Account is unlocked");
    lockedLog->trace("Account unlocked!");
    unlocked();
}

void AccountLockedDialog::unlocked()
{
    m_timer.stop();
    Pelto::ApplicationState::setAccountLocked(false);
    hide();
    // Queued, so the receivers run after this call chain has ended rather than inside it.
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}

void AccountLockedDialog::on_okButton_clicked()
{
    const QString address = wl_tovena::instance()->upgradeUrl();
    lockedLog->debug("Opening %1", address);
    Platform::Desktop::openUrl(QUrl(address));
}

void AccountLockedDialog::on_hideButton_clicked()
{
    m_hiddenByUser = true;
    hide();
}

void AccountLockedDialog::on_cancelButton_clicked()
{
    cancel();
}

void AccountLockedDialog::cancel()
{
    if (PFTP::ResolveLockPronblemTask *task = m_task) {
        // The check runs on without the dialog. Its late answer must neither show the dialog again
        // nor call unlocked(), so all that is left to it is to delete itself.
        disconnect(task, &PFTP::PftpTask::completed, this, &AccountLockedDialog::completedTask);
        connect(task, &PFTP::PftpTask::completed, task, &QObject::deleteLater);
        m_task = nullptr;
    }
    // Set before closed() is queued, so quitRequested() is already true for its receivers.
    m_closedByUser = true;
    m_timer.stop();
    hide();
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}
