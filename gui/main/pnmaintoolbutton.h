// The picture part of a page button of the main window's strip: a tool button that reports
// the pointer entering and leaving it, so that the page button can change its look.
#pragma once

#include <QToolButton>

class PNMainToolButton : public QToolButton
{
    Q_OBJECT

public:
    explicit PNMainToolButton(QWidget *parent = nullptr);

signals:
    void mouseEnter();
    void mouseLeave();

protected:
    void enterEvent(QEvent *event) override;
    void leaveEvent(QEvent *event) override;
};
