// The name bar of a page button of the main window's strip: a label that reports the
// pointer entering and leaving it.
#pragma once

#include <QLabel>

class PNMainLabel : public QLabel
{
    Q_OBJECT

public:
    explicit PNMainLabel(QWidget *parent = nullptr);

signals:
    void mouseEnter();
    void mouseLeave();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
