// The progress bar both transfer tables draw in their Progress column: the fraction done as a
// whole percentage over the cell, drawn by the application's style with no widget given.
// GUI thread.
#pragma once

class QPainter;
class QStyleOptionViewItem;

namespace TransferProgressBar {

// The column of the transfer tables that shows it.
constexpr int kProgressColumn = 2;

// The fraction times 100, cut toward zero; below 0 and a fraction that is not a finite
// number give 0, values above 100 stand as they are.
int percent(double fraction);

void paint(QPainter *painter, const QStyleOptionViewItem &option, double fraction);

}
