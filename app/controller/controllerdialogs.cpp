#include "controllerdialogs.h"

#include <QPushButton>

namespace Pelto {

ControllerDialogs::~ControllerDialogs() = default;

int MessageBoxDialogs::ask(const MessageBoxRequest &request)
{
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent.data());
    box.setInformativeText(request.informativeText);
    if (request.windowModal)
        box.setWindowModality(Qt::WindowModal);
    QList<QPushButton *> buttons;
    for (const QString &label : request.buttons)
        buttons.append(box.addButton(label, QMessageBox::AcceptRole));
    if (request.defaultButton >= 0 && request.defaultButton < buttons.size())
        box.setDefaultButton(buttons.at(request.defaultButton));
    box.exec();
    return buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
}

}
