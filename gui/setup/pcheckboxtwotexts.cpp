#include "pcheckboxtwotexts.h"
#include "ui_pcheckboxtwotexts.h"

#include <QResizeEvent>

PCheckBoxTwoTexts::PCheckBoxTwoTexts(const QString &checkBoxText, const QString &secondText, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::PCheckBoxTwoTexts>()), m_checkBoxText(checkBoxText),
      m_secondText(secondText)
{
    m_ui->setupUi(this);
    m_ui->checkBox->setText(m_checkBoxText);
    m_ui->label->setText(m_secondText);
    // The path never widens the row: it is shortened to the room the row has.
    m_ui->label->setMinimumWidth(1);
    m_ui->checkBox->installEventFilter(this);
}

void PCheckBoxTwoTexts::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitSecondText();
}

bool PCheckBoxTwoTexts::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_ui->checkBox && event->type() == QEvent::Resize)
        fitSecondText();
    return QWidget::eventFilter(watched, event);
}

void PCheckBoxTwoTexts::fitSecondText()
{
    // The label's room: the row less its margins, the box and the spacer's share, less what
    // the label adds to its text (the style sheet's padding among it).
    const QMargins margins = layout()->contentsMargins();
    m_ui->label->ensurePolished();
    const QFontMetrics metrics = m_ui->label->fontMetrics();
    const int overhead = m_ui->label->sizeHint().width() - metrics.horizontalAdvance(m_ui->label->text());
    const int room = width() - margins.left() - margins.right() - m_ui->checkBox->width()
        - m_ui->horizontalSpacer->sizeHint().width() - 2 * layout()->spacing() - overhead;
    QString shown = m_secondText;
    if (metrics.horizontalAdvance(shown) > room) {
        // The folder's own name stays whole where it leaves room for some of what leads to it.
        const int slash = m_secondText.lastIndexOf(QLatin1Char('/'));
        const QString tail = slash > 0 ? m_secondText.mid(slash) : QString();
        const int headRoom = room - metrics.horizontalAdvance(tail);
        if (!tail.isEmpty() && headRoom >= 4 * metrics.horizontalAdvance(QChar(0x2026)))
            shown = metrics.elidedText(m_secondText.left(slash), Qt::ElideRight, headRoom) + tail;
        else
            shown = metrics.elidedText(m_secondText, Qt::ElideMiddle, qMax(0, room));
    }
    if (m_ui->label->text() != shown)
        m_ui->label->setText(shown);
    setToolTip(shown == m_secondText ? QString() : m_secondText);
}

PCheckBoxTwoTexts::~PCheckBoxTwoTexts() = default;

void PCheckBoxTwoTexts::setChecked(bool checked)
{
    m_ui->checkBox->setChecked(checked);
}

QCheckBox *PCheckBoxTwoTexts::checkBox() const
{
    return m_ui->checkBox;
}

void PCheckBoxTwoTexts::setAttribute(Qt::WidgetAttribute attribute, bool on)
{
    m_ui->checkBox->setAttribute(attribute, on);
    m_ui->label->setAttribute(attribute, on);
    QWidget::setAttribute(attribute, on);
}
