#include "maintainancewindow.h"
#include "ui_maintainancewindow.h"

#include <cmath>

namespace {

// Half of what the size leaves around the box, rounded; a window smaller than the box
// leaves nothing rather than a negative margin.
int halfOfRest(int length, int box)
{
    return qMax(0, int(std::lround((length - box) / 2.0)));
}

}

MaintainanceWindow::MaintainanceWindow(const QSize &size, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::MaintainanceWindow>())
{
    ui->setupUi(this);
    const int horizontal = halfOfRest(size.width(), kBoxWidth);
    const int vertical = halfOfRest(size.height(), kBoxHeight);
    ui->verticalLayout->setContentsMargins(horizontal, vertical, horizontal, vertical);
    resize(size);
    ui->label->setText(tr("Please wait while we perform maintenance on your backup"));
    ui->label_2->setText(tr("This may take up to an hour depending on the size of your backup"));
    QFont headline = ui->label->font();
    headline.setPointSize(11);
    ui->label->setFont(headline);
}

MaintainanceWindow::MaintainanceWindow(int width, int height, QWidget *parent)
    : MaintainanceWindow(QSize(width, height), parent)
{
}

MaintainanceWindow::~MaintainanceWindow() = default;
