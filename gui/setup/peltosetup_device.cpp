// The device page: the account's computers to link with, the choice to create a new one,
// the rule for its name and the state of Next.
#include "peltosetup.h"
#include "ui_peltosetup.h"

#include "whitelabel.h"

#include "plog.h"

#include <QButtonGroup>
#include <QRadioButton>
#include <QSpacerItem>

#include <algorithm>

namespace {

// Keeps the buttons of a list at its top.
QSpacerItem *listEnd()
{
    // The spacer ignores its width and takes the spare height. Each call makes a new one, because
    // the layout it is added to takes ownership.
    return new QSpacerItem(1, 1, QSizePolicy::Ignored, QSizePolicy::Expanding);
}

// Letters and digits of any script count, so "Büro-PC_1" passes while "PC/1" fails at the slash.
bool isDeviceNameCharacter(QChar c)
{
    return c == QLatin1Char(' ') || c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')
        || c == QLatin1Char('_');
}

}

QString PeltoSetup::deviceChoiceTitle() const
{
    return tr("Is this a new or an existing computer on %1? Please select either to create a new computer or link "
              "with an existing computer")
        .arg(brand()->productName());
}

// Ties each link button to its plain device name in m_deviceNameOfButton, which selectedDeviceName
// and isValidDeviceName read later. For the key "R&D" the label holds "R&&D", but the map keeps
// "R&D".
void PeltoSetup::fillDeviceList(const QMap<QString, QString> &devices)
{
    QLayout *list = m_ui->scrollAreaWidgetContents->layout();
    for (auto device = devices.constBegin(); device != devices.constEnd(); ++device) {
        // A name is no mnemonic: "&" stays as it is.
        auto *button = new QRadioButton(tr("Link with %1").arg(QString(device.key()).replace(QLatin1Char('&'), QStringLiteral("&&"))));
        connect(button, &QRadioButton::clicked, this, &PeltoSetup::LinkToComputerClicked);
        m_deviceButtons->addButton(button);
        list->addWidget(button);
        m_deviceNameOfButton.insert(button, device.key());
        button->setMinimumHeight(20);
        button->resize(button->width(), 20);
        button->adjustSize();
        button->clearFocus();
    }
    // The create button shares the group with the link buttons, so checkedButton() covers both
    // kinds of choice. It gets no entry in m_deviceNameOfButton.
    m_deviceButtons->addButton(m_ui->DeviceCreateComputerRadioButton);
    list->addItem(listEnd());

    if (!devices.isEmpty()) {
        m_ui->ChoseDeviceShutfTitleLabel->setText(deviceChoiceTitle());
    } else {
        m_ui->ChoseDeviceShutfTitleLabel->setText(
            tr("Now you need to provide a name for your computer on %1").arg(brand()->productName()));
        // With nothing to link to, creating is the sole choice, so it is checked and its button
        // hidden.
        m_ui->DeviceCreateComputerRadioButton->setChecked(true);
        m_ui->DeviceCreateComputerRadioButton->hide();
        m_ui->DeviceChoseNameContainer->layout()->addItem(listEnd());
    }
}

bool PeltoSetup::isValidDeviceName(const QString &name) const
{
    if (name.size() < kMinimumDeviceNameLength)
        return false;
    // The loop runs over the map's values, the names. The comparison is exact: with "Desk" listed,
    // "Desk" is refused and "desk" goes on to the character check.
    for (const QString &listed : m_deviceNameOfButton) {
        if (listed == name)
            return false;
    }
    return std::all_of(name.cbegin(), name.cend(), isDeviceNameCharacter);
}

QString PeltoSetup::selectedDeviceName() const
{
    QAbstractButton *checked = m_deviceButtons->checkedButton();
    if (!checked) {
        setupLog()->error("Could not find a selected device name for %1 devices", m_deviceButtons->buttons().size());
        return QString();
    }
    // The create button has no entry and would give an empty string; on_nextButton_clicked asks
    // here only when linking.
    return m_deviceNameOfButton.value(checked);
}

void PeltoSetup::LinkToComputerClicked()
{
    m_ui->DeviceComputerNameValue->setEnabled(false);
    // Linking needs no typed name, so Next comes on without a name check.
    m_ui->nextButton->setEnabled(true);
}

void PeltoSetup::on_DeviceCreateComputerRadioButton_clicked()
{
    if (m_ui->DeviceCreateComputerRadioButton->isChecked()) {
        m_ui->DeviceComputerNameValue->show();
        m_ui->DeviceComputerNameValue->setEnabled(true);
    } else {
        m_ui->DeviceComputerNameValue->setEnabled(false);
    }
}

// Settles Next from the current choice: creating needs a valid typed name, linking needs a checked
// button. It also hides Back, so it belongs to the device page alone.
void PeltoSetup::validateCreateDevicePage()
{
    m_ui->backButton->hide();
    m_ui->nextButton->setText(tr("Next"));
    if (m_ui->DeviceCreateComputerRadioButton->isChecked()) {
        m_ui->nextButton->setEnabled(isValidDeviceName(m_ui->DeviceComputerNameValue->text()));
    } else {
        m_ui->DeviceComputerNameValue->setEnabled(false);
        m_ui->nextButton->setEnabled(m_deviceButtons->checkedButton() != nullptr);
    }
}

void PeltoSetup::deviceNameChanged(const QString &)
{
    validateCreateDevicePage();
}
