#include "pcheckboxtwotexts.h"
#include "ui_pcheckboxtwotexts.h"

PCheckBoxTwoTexts::PCheckBoxTwoTexts(const QString &checkBoxText, const QString &secondText, QWidget *parent)
    : QWidget(parent), m_ui(std::make_unique<Ui::PCheckBoxTwoTexts>()), m_checkBoxText(checkBoxText),
      m_secondText(secondText)
{
    m_ui->setupUi(this);
    m_ui->checkBox->setText(m_checkBoxText);
    m_ui->label->setText(m_secondText);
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
