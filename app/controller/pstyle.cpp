#include "pstyle.h"

static constexpr int kTitleBarHeight = 50;

pStyle::pStyle() = default;

int pStyle::pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const
{
    if (metric == PM_TitleBarHeight)
        return kTitleBarHeight;
    return QProxyStyle::pixelMetric(metric, option, widget);
}

int pStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                      QStyleHintReturn *returnData) const
{
    if (hint == SH_TitleBar_NoBorder)
        return 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
