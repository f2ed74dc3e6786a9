/*
 * Runs one button in two roles: with no newer version known a click checks, and once
 * updateCheckCompleted() has stored a state with a newer one, a click installs it. Progress and
 * failure signals stay connected as long as the updater is in use, the check's answer only while a
 * click waits for it. m_updateState carries the result of a check over to the install and to a
 * retry after a failure.
 */
#include "pnaboutwindow.h"
#include "ui_pnaboutwindow.h"

#include "guilog.h"

#include "clientupdater.h"
#include "pnsettings.h"
#include "pnversion.h"
#include "whitelabel.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAction>
#include <QCoreApplication>
#include <QEvent>

PNAboutWindow::PNAboutWindow(QWidget *parent)
    : QDialog(parent)
    , m_ui(std::make_unique<Ui::pnaboutWindow>())
{
    m_ui->setupUi(this);
    useUpdater(Pelto::ClientUpdater::instance());
    m_ui->statusProgress->hide();
    setFixedTexts();

    auto *hide = new QAction(this);
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    addAction(hide);
    connect(hide, &QAction::triggered, this, &QWidget::hide);

    // noNewVersion() and changeEvent() read it without a test, so it is made here, before a
    // language change can reach the window.
    m_runningVersion = std::make_unique<PNVersion>(QCoreApplication::applicationVersion());
    m_ui->label_2->setText(tr("Version %1").arg(m_runningVersion->toString()));
    m_ui->statusLabel->clear();

    if (!PNSettings::instance()->updatesEnabled()) {
        m_ui->pushButton->hide();
    } else {
        m_ui->pushButton->setText(tr("Check for updates"));
        fitButton();
        m_ui->pushButton->setEnabled(true);
    }
}

PNAboutWindow::~PNAboutWindow() = default;

// What the window shows of the product whatever the update state.
void PNAboutWindow::setFixedTexts()
{
    const WhiteLabel *profile = wl_tovena::instance();
    setWindowTitle(tr("About %1").arg(profile->productName()));
    m_ui->label_3->setText(profile->productName());
    m_ui->label->setText(tr("Copyright %1").arg(profile->companyName()));
    const QString terms = profile->termsOfUseUrl();
    // A link without a target would lead nowhere: this build names none.
    m_ui->terms_label->setVisible(!terms.isEmpty());
    // Both values go into one arg() call: in a chained one, an encoded sequence such as %20 in the
    // address would be taken for a place marker.
    m_ui->terms_label->setText(QStringLiteral("<a href=\"%1\">%2</a>").arg(terms.toHtmlEscaped(), tr("Terms of use")));
}

void PNAboutWindow::fitButton()
{
    // A fixed size does not follow the text, so this must come after the new text is set.
    m_ui->pushButton->setFixedSize(m_ui->pushButton->sizeHint());
}

// The updater the window starts and listens to; the process's newest is taken at each click,
// since the start-up run's updater ends with its task.
void PNAboutWindow::useUpdater(Pelto::ClientUpdater *updater)
{
    if (updater == m_updater)
        return;
    if (m_updater)
        disconnect(m_updater, nullptr, this, nullptr);
    m_checkConnection = {};
    m_updater = updater;
    if (!updater)
        return;
    connect(updater, &Pelto::ClientUpdater::downloadProgress, this, &PNAboutWindow::updateprogress);
    connect(updater, &Pelto::ClientUpdater::updateFailed, this, &PNAboutWindow::updateFailed);
    // An updater that goes while the window waits for it would leave the button disabled.
    connect(updater, &QObject::destroyed, this, [this] {
        // A waiting check is answered with a default-made state. Otherwise a button that is shown
        // but disabled means a running install, which is ended as failed; a hidden button means
        // that updates are switched off.
        if (m_checkConnection)
            updateCheckCompleted(Pelto::UpdateState());
        else if (!m_ui->pushButton->isHidden() && !m_ui->pushButton->isEnabled())
            updateFailed(QString());
    });
}

void PNAboutWindow::on_pushButton_clicked()
{
    useUpdater(Pelto::ClientUpdater::instance());
    if (m_updateState.isNewVersion() && m_updater) {
        m_updater->startUpdate(m_updateState);
        m_ui->statusProgress->show();
        m_ui->statusLabel->hide();
        m_ui->pushButton->setEnabled(false);
        m_ui->pushButton->setText(tr("Installing..."));
        return;
    }
    m_ui->statusLabel->setText(tr("Checking...."));
    m_ui->pushButton->setEnabled(false);
    if (!m_updater) {
        // Nothing to ask: answered as a failed check is, later, as a request would be.
        guiLog()->error("No client updater: the update check is answered empty");
        // Queued with the window as context, so it runs from the event loop and is dropped if the
        // window goes first.
        QMetaObject::invokeMethod(
            this, [this] { updateCheckCompleted(Pelto::UpdateState()); }, Qt::QueuedConnection);
        return;
    }
    m_updater->checkUpdate();
    if (!m_checkConnection)
        m_checkConnection = connect(m_updater, &Pelto::ClientUpdater::updateCheckCompleted, this,
                                    &PNAboutWindow::updateCheckCompleted);
}

void PNAboutWindow::updateCheckCompleted(Pelto::UpdateState state)
{
    // The slot is public and may be called without a waiting check; disconnecting an empty
    // connection does nothing.
    disconnect(m_checkConnection);
    m_checkConnection = {};
    m_updateState = state;
    m_ui->pushButton->setEnabled(true);
    if (state.isNewVersion()) {
        m_ui->pushButton->setText(tr("Install new version"));
        m_ui->statusLabel->setText(tr("Version %1 is availiable").arg(state.version.toString()));
    } else {
        m_ui->pushButton->setText(tr("Check for updates"));
        m_ui->statusLabel->setText(tr("Updated!"));
    }
    m_ui->statusLabel->show();
    fitButton();
    adjustSize();
}

// The bar gets a whole percentage, cut down: 512 of 2048 bytes gives 25, and 2 of 3 gives 66.
void PNAboutWindow::updateprogress(qint64 received, qint64 total)
{
    // isHidden() tells whether the bar itself was hidden, even while the whole window is closed;
    // isVisible() would be false then at each call. The first progress of an install not started
    // by this button brings the window into the installing state here.
    if (m_ui->statusProgress->isHidden()) {
        m_ui->statusProgress->show();
        m_ui->statusLabel->hide();
        m_ui->pushButton->setEnabled(false);
        m_ui->pushButton->setText(tr("Installing..."));
    }
    // An unknown or empty total shows no progress rather than a division by zero.
    m_ui->statusProgress->setValue(total > 0 ? int(double(received) / double(total) * 100.0) : 0);
}

// The install will not happen: the window stops waiting for it and offers it again.
void PNAboutWindow::updateFailed(const QString &)
{
    m_ui->statusProgress->hide();
    m_ui->statusProgress->setValue(0);
    m_ui->statusLabel->setText(tr("The update could not be installed."));
    m_ui->statusLabel->show();
    // m_updateState is kept, so with a newer version known the next click installs again without
    // another check.
    m_ui->pushButton->setText(m_updateState.isNewVersion() ? tr("Install new version") : tr("Check for updates"));
    m_ui->pushButton->setEnabled(true);
    fitButton();
}

void PNAboutWindow::noNewVersion()
{
    m_ui->statusLabel->setText(tr("%1 is up to date!").arg(wl_tovena::instance()->productName()));
    m_ui->pushButton->setText(tr("Check for updates"));
    m_ui->pushButton->setEnabled(true);
    fitButton();
    m_ui->label_2->setText(tr("Version %1").arg(m_runningVersion->toString()));
}

void PNAboutWindow::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() != QEvent::LanguageChange)
        return;
    // Texts set from code stay in the old language until they are set again.
    noNewVersion();
    fitButton();
    setFixedTexts();
    m_ui->label_2->setText(tr("Version %1").arg(m_runningVersion->toString()));
}
