// The overlay that covers the main window while its backup folders are in maintenance: a
// dimmed layer over the whole window with a light box in the middle that asks the user to
// wait. Made as a child of the window, with the window's size; it has no behaviour beyond
// its looks. GUI thread only.
#pragma once

#include <QSize>
#include <QWidget>

#include <memory>

namespace Ui {
class MaintainanceWindow;
}

class MaintainanceWindow : public QWidget
{
    Q_OBJECT

public:
    // The box's area, centred in the window's size.
    static constexpr int kBoxWidth = 640;
    static constexpr int kBoxHeight = 400;

    explicit MaintainanceWindow(const QSize &size, QWidget *parent = nullptr);
    MaintainanceWindow(int width, int height, QWidget *parent = nullptr);
    ~MaintainanceWindow() override;

private:
    std::unique_ptr<Ui::MaintainanceWindow> ui;
};
