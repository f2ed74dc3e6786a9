// What the tray's pop-up windows share: frameless tool windows above the others, drawn
// translucent by themselves and shown without taking the focus.
#pragma once

class QWidget;

namespace PTray {

void makePopupWindow(QWidget *window);

}
