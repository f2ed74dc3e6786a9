/*
 * Shows one picture in a label that fills the small window without margins, and turns a press
 * followed by a release into clicked(). It neither places nor shows itself: the pop-up that owns
 * it does both, and swaps the picture while the mouse is over it.
 */
#include "trayclosewidget.h"

#include "traypopupwindow.h"

#include <QIcon>
#include <QLabel>
#include <QVBoxLayout>

TrayCloseWidget::TrayCloseWidget(QWidget *parent) : QWidget(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("trayCloseWidget"));
    PTray::makePopupWindow(this);
    m_label->setObjectName(QStringLiteral("closeImage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_label);
    setImage(QStringLiteral(":/images/appicons/trayclose"));
}

void TrayCloseWidget::setImage(const QString &resource)
{
    m_image = resource;
    // Through QIcon, so that a scaled screen gets the sharper picture.
    m_label->setPixmap(QIcon(resource).pixmap(kSize, kSize));
}

void TrayCloseWidget::timeout()
{
    hide();
}

void TrayCloseWidget::mousePressEvent(QMouseEvent *event)
{
    m_pressed = true;
    QWidget::mousePressEvent(event);
}

void TrayCloseWidget::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    if (!m_pressed)
        return;
    // Cleared before the signal, so that one press gives at most one clicked().
    m_pressed = false;
    emit clicked();
}
