// A panel that acts as a button: the pointing hand while the mouse is over it, the arrow when
// it leaves, and mouseClicked() when a mouse button is released over it (presses do nothing).
// The main window's two transfer footers. GUI thread; owned by its parent widget.
#pragma once

#include <QWidget>

class mouseoverWidget : public QWidget
{
    Q_OBJECT

public:
    explicit mouseoverWidget(QWidget *parent = nullptr);

signals:
    void mouseClicked();
    // Declared for the main window's form, which names them; never emitted.
    void toggled();
    void mouseOverIn();
    void mouseOverOut();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
};
