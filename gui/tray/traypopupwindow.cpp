/*
 * Turns a plain widget into a pop-up window; it belongs before the first show(), since
 * setWindowFlags() hides a visible widget.
 */
#include "traypopupwindow.h"

#include <QWidget>

namespace PTray {

void makePopupWindow(QWidget *window)
{
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowStaysOnTopHint);
    window->setAttribute(Qt::WA_NoSystemBackground);
    window->setAttribute(Qt::WA_TranslucentBackground);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
}

}
