// A combo box that leaves the mouse wheel to its parent: scrolling a page over it scrolls the
// page and never changes the selection. GUI thread; owned by its parent widget.
#pragma once

#include <QComboBox>

class pComboBox : public QComboBox
{
    Q_OBJECT

public:
    explicit pComboBox(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};
