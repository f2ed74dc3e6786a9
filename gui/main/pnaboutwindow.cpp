#include "pnaboutwindow.h"

PNAboutWindow::PNAboutWindow(QWidget *parent)
    : QWidget(parent)
{
}
