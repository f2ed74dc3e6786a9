// The style of the search box's line edit: Fusion, except that the focus frame is never
// drawn, so that the box keeps its own border from the style sheet when it has the focus.
// Not owned by the widget it is given to (QWidget::setStyle): its owner keeps it alive for
// as long as that widget.
#pragma once

#include <QProxyStyle>

class retardStyle : public QProxyStyle
{
    Q_OBJECT

public:
    retardStyle();

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};
