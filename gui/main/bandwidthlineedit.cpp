#include "bandwidthlineedit.h"

#include "ui_bandwidthlineedit.h"

#include "bwcompletermodel.h"
#include "syncfilesystem.h"

#include <QApplication>
#include <QCompleter>
#include <QMouseEvent>
#include <QRegExpValidator>

BandwidthLineEdit::BandwidthLineEdit(QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::BandwidthLineEdit>())
{
    m_ui->setupUi(this);
    // Declared after the completer and validator that use it, the model would go first.
    m_model = std::make_unique<bwcompletermodel>();
    m_model->setLineEdit(m_ui->inputNewRateLineEdit);
    m_completer = std::make_unique<QCompleter>();
    m_completer->setCompletionMode(QCompleter::PopupCompletion);
    m_completer->setCompletionRole(Qt::DisplayRole);
    m_completer->setModel(m_model.get());
    m_validator = std::make_unique<QRegExpValidator>(QRegExp(m_model->pattern(), Qt::CaseSensitive));
    connect(m_model.get(), &bwcompletermodel::regexpChanged, this, &BandwidthLineEdit::regexpChanged);
    m_ui->inputNewRateLineEdit->setValidator(m_validator.get());
    m_ui->inputNewRateLineEdit->setCompleter(m_completer.get());
    m_ui->inputNewRateLineEdit->setAttribute(Qt::WA_MacShowFocusRect, false);
    m_ui->inputNewRateLineEdit->hide();
    connect(m_ui->inputNewRateLineEdit, &pnLineEdit::lostFocus, this, &BandwidthLineEdit::lostFocus);
    setCursor(Qt::PointingHandCursor);
}

BandwidthLineEdit::~BandwidthLineEdit()
{
    // The entry field goes with the form: it must let go of the completer and validator first.
    m_ui->inputNewRateLineEdit->setCompleter(nullptr);
    m_ui->inputNewRateLineEdit->setValidator(nullptr);
    m_model->setLineEdit(nullptr);
}

void BandwidthLineEdit::setRate(qint64 bytesPerSecond)
{
    m_rate = bytesPerSecond;
    toggleEdit(false);
}

bool BandwidthLineEdit::isEditing() const
{
    return !m_ui->inputNewRateLineEdit->isHidden();
}

void BandwidthLineEdit::toggleEdit(bool on)
{
    pnLineEdit *edit = m_ui->inputNewRateLineEdit;
    if (on) {
        edit->setCursorPosition(0);
        edit->clear();
        if (!m_ui->pushButton->isHidden())
            m_ui->pushButton->hide();
        if (edit->isHidden())
            edit->show();
        edit->setFocus();
        return;
    }
    m_ui->pushButton->setText(rateText());
    edit->hide();
    if (m_ui->pushButton->isHidden())
        m_ui->pushButton->show();
}

void BandwidthLineEdit::lostFocus()
{
    // A click on the entry's own area while typing takes the focus to the entry (it has click
    // focus): that is no leaving, and the field keeps what is typed.
    if (QApplication::focusWidget() == this && !m_ui->inputNewRateLineEdit->isHidden()) {
        m_ui->inputNewRateLineEdit->setFocus(Qt::OtherFocusReason);
        return;
    }
    toggleEdit(false);
}

void BandwidthLineEdit::regexpChanged(const QString &pattern)
{
    m_validator->setRegExp(QRegExp(pattern, Qt::CaseSensitive));
}

void BandwidthLineEdit::on_inputNewRateLineEdit_returnPressed()
{
    m_model->normalizeText();
    m_rate = m_model->parseBytes();
    emit setBytes(m_rate);
    toggleEdit(false);
}

void BandwidthLineEdit::on_pushButton_clicked()
{
    toggleEdit(true);
}

void BandwidthLineEdit::mousePressEvent(QMouseEvent *event)
{
    if (!m_ui->pushButton->isHidden())
        toggleEdit(true);
    QWidget::mousePressEvent(event);
}

void BandwidthLineEdit::changeEvent(QEvent *event)
{
    // "Unlimited" in the new language; the entry field keeps what is being typed.
    if (event->type() == QEvent::LanguageChange)
        m_ui->pushButton->setText(rateText());
    QWidget::changeEvent(event);
}

QString BandwidthLineEdit::rateText() const
{
    if (m_rate <= 0)
        return tr("Unlimited");
    return transferSpeedText(m_rate) + QLatin1Char('s');
}
