// The title of a tray pop-up: bold white text, never read as rich text (names and the
// service's texts are outside input). A title made clickable (the pop-up names a folder)
// shows a pointing hand, underlines itself while the mouse is over it and says clicked()
// on a press and release. Lives on the GUI thread inside its pop-up.
#pragma once

#include <QLabel>

class TrayTitleLabel : public QLabel
{
    Q_OBJECT

public:
    explicit TrayTitleLabel(bool clickable, QWidget *parent = nullptr);

    bool isClickable() const { return m_clickable; }

signals:
    void clicked();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    const bool m_clickable;
    bool m_pressed = false;
};
