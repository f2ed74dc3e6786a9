// A label that acts as a button: a release of any mouse button but the right one over it is
// a click, a right release asks for a context menu at the release's global position, and a
// double click is told apart. Releases never reach the label itself. The account line and the
// upgrade link of the main window, the setup wizard and the file details. GUI thread; owned by
// its parent widget.
#pragma once

#include <QLabel>

class PLabelButton : public QLabel
{
    Q_OBJECT

public:
    explicit PLabelButton(QWidget *parent = nullptr);

signals:
    void clicked();
    void doubleClicked();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
