// The close button of a tray pop-up: a small frameless window of its own that the pop-up
// lays over its top-left corner while the mouse is over it. A press and release say
// clicked(). Owned by its pop-up (no parent: it is a window), GUI thread only.
#pragma once

#include <QWidget>

class QLabel;

class TrayCloseWidget : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kSize = 24;

    explicit TrayCloseWidget(QWidget *parent = nullptr);

    // Shows the picture of the resource at the button's size.
    void setImage(const QString &resource);
    // The resource shown.
    QString image() const { return m_image; }

signals:
    void clicked();

public slots:
    // Hides the button.
    void timeout();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLabel *m_label;
    QString m_image;
    bool m_pressed = false;
};
