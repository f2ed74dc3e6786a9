// The main window's style: a taller title bar without a border, over the application's
// current style.
#pragma once

#include <QProxyStyle>

class pStyle : public QProxyStyle
{
    Q_OBJECT

public:
    pStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr,
                    const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};
