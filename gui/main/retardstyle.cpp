/*
 * Wraps a Fusion style, which the proxy style owns, and forwards each control element except the
 * focus frame.
 */
#include "retardstyle.h"

#include <QStyleFactory>

retardStyle::retardStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void retardStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                              const QWidget *widget) const
{
    if (element == CE_FocusFrame)
        return;
    QProxyStyle::drawControl(element, option, painter, widget);
}
