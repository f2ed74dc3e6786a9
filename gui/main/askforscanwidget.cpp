/*
 * Builds a question window whose texts depend on the reason for asking, and reports the user's
 * choice at most once. The constructor fills the form and connects its two buttons; their slots
 * both end in processResult(), which reads the checkbox, emits userAnswer and then disposes of the
 * window. The reason and data are stored so that they can go back with the answer.
 */
#include "askforscanwidget.h"
#include "ui_askforscanwidget.h"

#include "wl_tovena.h"

#include "plog.h"

namespace {

plog::Logger *askLog()
{
    static plog::Logger *const log = plog::logger("ASKABOUTSCHEDULE");
    return log;
}

}

AskForScanWidget::AskForScanWidget(Pn::ScheduledScanRequestReason reason, const QVariant &data, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::AskForScanWidget>())
    , m_data(data)
    , m_reason(reason)
{
    m_ui->setupUi(this);
    // Nobody holds a window closed by its frame; it would never be shown again.
    setAttribute(Qt::WA_DeleteOnClose);
    connect(m_ui->continueNowLabel, &QPushButton::clicked, this, &AskForScanWidget::continueNow);
    connect(m_ui->waitForScheduleButton, &QPushButton::clicked, this, &AskForScanWidget::waitForSchedule);

    const QString product = wl_tovena::instance()->productName();
    QString text;
    QString now;
    switch (reason) {
    case Pn::IncompleteUpload:
        text = tr("The last time %1 performed a scheduled backup it did not complete uploading all files").arg(product);
        now = tr("Now!");
        break;
    case Pn::AddedNewMountPointWhileScheduled:
        text = tr("You just added a folder to backup, but %1 is set to use scheduled backups").arg(product);
        now = tr("Now!");
        break;
    case Pn::MissedScanXTimesNoDuration:
        // Here the data is a number of days. Passing both strings to one arg() call replaces them
        // in a single pass, so a "%2" inside the product name would not be taken for a
        // placeholder.
        text = tr("%1 has not run a backup in %2 days").arg(product, QString::number(data.toInt()));
        now = tr("Yes!");
        break;
    case Pn::MissedScanDueToDisconnectedMp:
        text = tr("A folder, %1, was just reconnected and the last scheduled backup did not include this folder")
                   .arg(data.toString());
        now = tr("Yes!");
        break;
    default:
        // The form's own texts stay.
        askLog()->error("AskForScanWidget invalid reason");
        break;
    }
    // The text stays empty for an unhandled reason; the buttons still work then and send that
    // reason back.
    if (!text.isEmpty()) {
        m_ui->maintextlabel->setText(text);
        m_ui->continueNowLabel->setText(now);
        m_ui->waitForScheduleButton->setText(tr("Wait til the next scheduled backup"));
    }
    m_ui->checkBox->setText(tr("Always do the selected action"));
    setWindowTitle(tr("%1 needs to know what to do :)").arg(product));
    // The form's width fits its texts in the fonts it was drawn with; where the system's
    // fonts are wider, the window grows so that no button or box is cut off.
    resize(size().expandedTo(minimumSizeHint()));
}

AskForScanWidget::~AskForScanWidget() = default;

void AskForScanWidget::continueNow()
{
    processResult(true);
}

void AskForScanWidget::waitForSchedule()
{
    processResult(false);
}

void AskForScanWidget::processResult(bool scanNow)
{
    if (m_answered)
        return;
    // Set before the signal goes out, so that a receiver calling one of the public slots again, or
    // a second click before deletion, gets no second answer.
    m_answered = true;
    const bool ticked = m_ui->checkBox->isChecked();
    const int always = !ticked ? 0 : (scanNow ? 2 : 1);
    askLog()->debug("processResult %1 %2 %3", scanNow, ticked, always);
    emit userAnswer(scanNow, m_reason, m_data, always);
    hide();
    close();
    // Deletion waits for the event loop, so the window and the button that was clicked outlive
    // this call.
    deleteLater();
}
