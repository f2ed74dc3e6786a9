// The about window.
#pragma once

#include <QWidget>

class PNAboutWindow : public QWidget
{
    Q_OBJECT

public:
    explicit PNAboutWindow(QWidget *parent = nullptr);
};
