#include "pnmainwbutton.h"

#include "fixbuttonstyle.h"
#include "pnmainlabel.h"
#include "pnmaintoolbutton.h"

#include <QGridLayout>
#include <QIcon>
#include <QMouseEvent>

namespace {

constexpr int kButtonWidth = 86;
constexpr int kButtonHeight = 71;
constexpr int kPictureHeight = 46;
constexpr int kLabelHeight = 26;

const char kPictureLook[] = "QToolButton { border:none; }color:#bbbbbb;QToolButton:pressed { border:0px; }";
const char kLabelFirstLook[] = "background-image: url(:/images/gui_button_textbar);padding:0px;color:white;"
                               "font-size:11px;font-weight:normal;";
const char kLabelNormalLook[] = "background-image: url(:/images/gui_button_textbar);color:#bbbbbb;"
                                "font-size:11px;font-weight:normal;";
const char kLabelOverLook[] = "background-image: url(:/images/gui_button_textbar_over);color:#ffffff;"
                              "font-size:11px;font-weight:normal;";
const char kLabelSelectedLook[] = "background-image: url(:/images/gui_button_textbar_selected);color:#ffffff;"
                                  "font-size:11px;font-weight:normal;";

}

PNMainWButton::PNMainWButton(const QString &name, QWidget *parent) : QWidget(parent), m_name(name)
{
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setMaximumSize(kButtonWidth, kButtonHeight);
    prepareLabel();
    prepareButton();
    m_layout = new QGridLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(m_button, 0, 0, Qt::AlignCenter);
    m_layout->addWidget(m_label, 1, 0, Qt::AlignCenter);
    connect(m_button, &QToolButton::clicked, this, &PNMainWButton::clickedEvent);
    connect(m_button, &PNMainToolButton::mouseEnter, this, &PNMainWButton::mouseEnter);
    connect(m_button, &PNMainToolButton::mouseLeave, this, &PNMainWButton::mouseLeave);
    connect(m_label, &PNMainLabel::mouseEnter, this, &PNMainWButton::mouseEnter);
    connect(m_label, &PNMainLabel::mouseLeave, this, &PNMainWButton::mouseLeave);
}

QString PNMainWButton::text() const
{
    return m_label->text();
}

void PNMainWButton::setText(const QString &text)
{
    m_label->setText(text);
}

void PNMainWButton::prepareButton()
{
    m_button = new PNMainToolButton(this);
    m_button->setFixedSize(kButtonWidth, kPictureHeight);
    m_button->setAutoRaise(false);
    m_button->setFocusPolicy(Qt::NoFocus);
    auto *style = new fixButtonStyle;
    // QWidget::setStyle does not take the style over.
    style->setParent(m_button);
    m_button->setStyle(style);
    m_button->setIconSize(QSize(kButtonWidth, kPictureHeight));
    m_button->setIcon(QIcon(getIconForStatus(QString())));
    m_button->setStyleSheet(QLatin1String(kPictureLook));
}

void PNMainWButton::prepareLabel()
{
    m_label = new PNMainLabel(this);
    m_label->setMinimumSize(kButtonWidth, kLabelHeight);
    m_label->setMaximumSize(kButtonWidth, kLabelHeight);
    m_label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    m_label->setStyleSheet(QLatin1String(kLabelFirstLook));
}

QString PNMainWButton::getIconForStatus(const QString &status) const
{
    QString stem;
    if (m_name == QLatin1String("General"))
        stem = QStringLiteral("general");
    else if (m_name == QLatin1String("settings"))
        stem = QStringLiteral("settings");
    else if (m_name == QLatin1String("Downloads"))
        stem = QStringLiteral("status");
    else if (m_name == QLatin1String("Browse"))
        stem = QStringLiteral("folders");
    else
        stem = m_name.toLower();
    QString path = QStringLiteral(":/images/gui_button_") + stem;
    if (!status.isNull())
        path += QLatin1Char('_') + status;
    return path;
}

void PNMainWButton::updateForState(const QString &state)
{
    if (state == QLatin1String("over")) {
        if (m_selected)
            return;
        m_button->setIcon(QIcon(getIconForStatus(QStringLiteral("over"))));
        m_label->setStyleSheet(QLatin1String(kLabelOverLook));
    } else if (state == QLatin1String("selected")) {
        m_selected = true;
        m_button->setIcon(QIcon(getIconForStatus(QStringLiteral("selected"))));
        m_label->setStyleSheet(QLatin1String(kLabelSelectedLook));
    } else {
        if (m_selected)
            return;
        m_button->setIcon(QIcon(getIconForStatus(QString())));
        m_label->setStyleSheet(QLatin1String(kLabelNormalLook));
    }
}

void PNMainWButton::clickedEvent()
{
    forceClickEvent();
}

void PNMainWButton::forceClickEvent()
{
    if (m_selected)
        return;
    updateForState(QStringLiteral("selected"));
    emit mouseClicked();
}

void PNMainWButton::mouseEnter()
{
    if (!m_selected)
        updateForState(QStringLiteral("over"));
}

void PNMainWButton::mouseLeave()
{
    updateForState(QString());
}

void PNMainWButton::forceMouseLeave()
{
    updateForState(QString());
}

void PNMainWButton::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    forceClickEvent();
}

void PNMainWButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    forceClickEvent();
}
