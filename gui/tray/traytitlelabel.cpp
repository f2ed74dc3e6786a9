/*
 * One flag, fixed at construction, decides how the title answers the mouse: without it presses are
 * still tracked, but the style stays plain and clicked() is never emitted.
 */
#include "traytitlelabel.h"

#include <QMouseEvent>

namespace {
// The two styles differ only in the underline, so hovering does not change the text's size.
const QString kPlainStyle = QStringLiteral(" color: #ffffff; font-weight: bold; font-size: 13px;  ");
const QString kHoverStyle =
    QStringLiteral("  color: #ffffff; font-weight: bold; font-size: 13px; text-decoration:underline;  ");
}

TrayTitleLabel::TrayTitleLabel(bool clickable, QWidget *parent) : QLabel(parent), m_clickable(clickable)
{
    setObjectName(QStringLiteral("titleLabel"));
    setTextFormat(Qt::PlainText);
    setStyleSheet(kPlainStyle);
    if (m_clickable)
        setCursor(Qt::PointingHandCursor);
}

void TrayTitleLabel::enterEvent(QEvent *event)
{
    if (m_clickable)
        setStyleSheet(kHoverStyle);
    QLabel::enterEvent(event);
}

void TrayTitleLabel::leaveEvent(QEvent *event)
{
    if (m_clickable)
        setStyleSheet(kPlainStyle);
    QLabel::leaveEvent(event);
}

void TrayTitleLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    QLabel::mousePressEvent(event);
}

void TrayTitleLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool wasPressed = m_pressed;
    // Cleared whether clickable or not, so that a later release without its own press emits
    // nothing.
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    if (wasPressed && m_clickable)
        emit clicked();
}
