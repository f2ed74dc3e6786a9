#include "accountlockeddialog.h"

#include "applicationstate.h"
#include "monotonicclock.h"
#include "phttpconfig.h"
#include "resolvelockproblemtask.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
auto *lockedLog = plog::logger("AccountLockedDialog");
}

AccountLockedDialog::AccountLockedDialog(QWidget *parent) : QDialog(parent), m_clock(MonotonicClock::system())
{
    setObjectName(QStringLiteral("AccountLockedDialog"));
    const QString product = wl_tovena::instance()->productName();
    setWindowTitle(product);
    auto *layout = new QVBoxLayout(this);
    m_title = new QLabel(tr("Your account has been locked."), this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_message = new QLabel(tr("Confirming..."), this);
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setText(tr("Update your payment information to unlock it."));
    layout->addWidget(m_title);
    layout->addWidget(m_message);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_hide = new QPushButton(tr("Ignore"), this);
    m_hide->setObjectName(QStringLiteral("hideButton"));
    m_cancel = new QPushButton(tr("Close %1").arg(product), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_ok = new QPushButton(tr("Update information"), this);
    m_ok->setObjectName(QStringLiteral("okButton"));
    buttons->addWidget(m_hide);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);
    QMetaObject::connectSlotsByName(this);
    m_ok->setFocus();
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
    if (m_intervalS > kLongestIntervalS)
        m_intervalS = kLongestIntervalS;
    if (m_task)
        return;
    const qint64 now = m_clock->nowMs();
    if (m_lastCheckMs >= 0 && now < m_lastCheckMs + qint64(m_intervalS) * 1000)
        return;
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
    if (!task || task != sender())
        return;
    const bool succeeded = task->isSuccess();
    const bool locked = task->isLocked();
    const QString error = task->errorString();
    task->deleteLater();
    m_task = nullptr;
    if (!succeeded) {
        lockedLog->error("Error getting account status : %1", error);
        QTimer::singleShot(kRetryAfterResultMs, this, &AccountLockedDialog::startTask);
        return;
    }
    if (locked) {
        m_message->setText(tr("Update your payment information to unlock it."));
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
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}

void AccountLockedDialog::on_okButton_clicked()
{
    const QString address = wl_tovena::instance()->upgradeUrl();
    lockedLog->debug("Opening %1", address);
    QDesktopServices::openUrl(QUrl(address));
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
        disconnect(task, &PFTP::PftpTask::completed, this, &AccountLockedDialog::completedTask);
        connect(task, &PFTP::PftpTask::completed, task, &QObject::deleteLater);
        m_task = nullptr;
    }
    m_closedByUser = true;
    m_timer.stop();
    hide();
    QMetaObject::invokeMethod(this, "closed", Qt::QueuedConnection);
}
