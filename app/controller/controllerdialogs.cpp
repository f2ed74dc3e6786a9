/*
 * Shows a request as a nested modal message box and answers with the clicked button's index, while
 * the list of open boxes lets cancelAll() end them from outside.
 */
#include "controllerdialogs.h"

#include <QPushButton>

namespace Pelto {

ControllerDialogs::~ControllerDialogs() = default;

void ControllerDialogs::cancelAll() {}

void MessageBoxDialogs::cancelAll()
{
    // done() makes the box's exec() return; ask() then removes the entry itself.
    for (const QPointer<QMessageBox> &box : qAsConst(m_open)) {
        if (box)
            box->done(-1);
    }
}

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
    m_open.append(&box);
    const int result = box.exec();
    m_open.removeAll(&box);
    m_open.removeAll(nullptr);
    if (result == -1)
        return -1;
    // With buttons "Yes" and "No", clicking "No" gives 1; without a clicked button the look-up
    // gives -1.
    return buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
}

}
