/*
 * Turns a fraction into a whole percentage and draws it with the current style as a progress bar
 * filling a table cell.
 */
#include "transferprogressbar.h"

#include <QApplication>
#include <QStyle>
#include <QStyleOptionProgressBar>
#include <QStyleOptionViewItem>

#include <cmath>
#include <limits>

namespace TransferProgressBar {

int percent(double fraction)
{
    if (!std::isfinite(fraction))
        return 0;
    // 0.999 gives 99.9 and is returned as 99, so 100 appears only once the fraction reaches 1; 1.2
    // gives 120.
    const double value = fraction * 100.0;
    if (value < 0)
        return 0;
    // A fraction far beyond any real overshoot would not fit the bar's int.
    if (value >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return int(value);
}

void paint(QPainter *painter, const QStyleOptionViewItem &option, double fraction)
{
    QStyleOptionProgressBar bar;
    bar.state = QStyle::State_Enabled;
    bar.direction = QApplication::layoutDirection();
    bar.rect = option.rect;
    bar.fontMetrics = QApplication::fontMetrics();
    bar.minimum = 0;
    bar.maximum = 100;
    bar.progress = percent(fraction);
    // The label takes the same number as the bar, so beyond the maximum of 100 it still reads, for
    // example, "120%".
    bar.text = QStringLiteral("%1%").arg(bar.progress);
    bar.textAlignment = Qt::AlignCenter;
    bar.textVisible = true;
    QApplication::style()->drawControl(QStyle::CE_ProgressBar, &bar, painter, nullptr);
}

}
