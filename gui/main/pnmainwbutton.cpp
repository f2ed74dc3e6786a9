/*
 * Draws a page button as one styled label and tracks whether it is selected. Pointer events and
 * select() lead to updateForState(), which picks one of three style sheets. select() changes the
 * state before it emits mouseClicked(), so a receiver already finds the button selected. Clearing
 * it takes setSelected(false) first and updateForState() after.
 */
#include "pnmainwbutton.h"

#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

// The strip is dark: light text, a lighter panel under the pointer, the page shown in white
// on the accent colour.
const char kNormalLook[] = "QLabel { color: #d8dde4; background: transparent; padding: 0px 14px;"
                           " font-size: 13px; font-weight: bold; border-bottom: 3px solid transparent; }";
// Padding and border width are the same in all three looks, so the text does not shift when the
// look changes.
const char kOverLook[] = "QLabel { color: #ffffff; background: rgba(255, 255, 255, 40); padding: 0px 14px;"
                         " font-size: 13px; font-weight: bold; border-bottom: 3px solid transparent; }";
const char kSelectedLook[] = "QLabel { color: #ffffff; background: rgba(0, 146, 178, 150); padding: 0px 14px;"
                             " font-size: 13px; font-weight: bold; border-bottom: 3px solid #0092b2; }";

}

PNMainWButton::PNMainWButton(const QString &name, QWidget *parent)
    : QWidget(parent)
    , m_name(name)
    , m_label(new QLabel(this))
{
    setObjectName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setMinimumHeight(71);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_label);
    updateForState(QString());
}

QString PNMainWButton::text() const
{
    return m_label->text();
}

void PNMainWButton::setText(const QString &text)
{
    m_label->setText(text);
}

void PNMainWButton::select()
{
    if (m_selected)
        return;
    updateForState(QStringLiteral("selected"));
    emit mouseClicked();
}

void PNMainWButton::updateForState(const QString &state)
{
    if (state == QLatin1String("selected")) {
        m_selected = true;
        m_label->setStyleSheet(QLatin1String(kSelectedLook));
        return;
    }
    // Keeps the selected look when the pointer enters or leaves.
    if (m_selected)
        return;
    m_label->setStyleSheet(QLatin1String(state == QLatin1String("over") ? kOverLook : kNormalLook));
}

void PNMainWButton::mouseReleaseEvent(QMouseEvent *event)
{
    event->accept();
    // A press that is dragged off the button and released outside does not count as a click.
    if (rect().contains(event->pos()) && event->button() == Qt::LeftButton)
        select();
}

void PNMainWButton::enterEvent(QEvent *event)
{
    QWidget::enterEvent(event);
    updateForState(QStringLiteral("over"));
}

void PNMainWButton::leaveEvent(QEvent *event)
{
    QWidget::leaveEvent(event);
    updateForState(QString());
}
