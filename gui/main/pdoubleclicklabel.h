// A label that reports double clicks (the full-screen viewer shows its picture in one); the
// label's own double-click handling does not run. Owned by its parent; GUI thread.
#pragma once

#include <QLabel>

class PDoubleClickLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PDoubleClickLabel(QWidget *parent = nullptr);

signals:
    void doubleClicked();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
};
