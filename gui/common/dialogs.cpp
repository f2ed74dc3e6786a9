/*
 * Asks the user through one process-wide, replaceable dialogs object and supplies the default one,
 * which runs modal Qt dialogs. In that default, ask() and chooseFolders() build their dialog on
 * the stack and hand it to run(), which keeps it in m_open while exec() spins its event loop;
 * cancelAll(), called from within such a loop, ends the dialogs still listed.
 */
#include "dialogs.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

namespace Pelto {

namespace {

std::shared_ptr<ControllerDialogs> &installed()
{
    static std::shared_ptr<ControllerDialogs> dialogs;
    return dialogs;
}

}

ControllerDialogs::~ControllerDialogs() = default;

void ControllerDialogs::cancelAll() {}

QStringList ControllerDialogs::chooseFolders(const FolderRequest &request)
{
    const QString folder = chooseFolder(request);
    return folder.isEmpty() ? QStringList() : QStringList{folder};
}

std::shared_ptr<ControllerDialogs> ControllerDialogs::current()
{
    if (!installed())
        installed() = std::make_shared<MessageBoxDialogs>();
    return installed();
}

std::shared_ptr<ControllerDialogs> ControllerDialogs::setCurrent(std::shared_ptr<ControllerDialogs> dialogs)
{
    std::shared_ptr<ControllerDialogs> previous = std::move(installed());
    // A null pointer leaves the slot empty until the next current() fills it with a new
    // MessageBoxDialogs.
    installed() = std::move(dialogs);
    return previous;
}

void MessageBoxDialogs::cancelAll()
{
    for (const QPointer<QDialog> &dialog : qAsConst(m_open)) {
        // The -1 becomes the result of exec(): ask() returns it as it is, while chooseFolders()
        // only sees that it is not Accepted.
        if (dialog)
            dialog->done(-1);
    }
}

int MessageBoxDialogs::run(QDialog *dialog)
{
    m_open.append(dialog);
    const int result = dialog->exec();
    m_open.removeAll(dialog);
    m_open.removeAll(nullptr);
    return result;
}

int MessageBoxDialogs::ask(const MessageBoxRequest &request)
{
    QMessageBox box(request.icon, request.title, request.text, QMessageBox::NoButton, request.parent.data());
    box.setTextFormat(request.textFormat);
    box.setInformativeText(request.informativeText);
    // QMessageBox applies its text format to the main text only.
    if (auto *informative = box.findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(request.textFormat);
    // QMessageBox sizes itself from its layout and drops a minimum set on it: the width goes
    // into the layout as a spacer across the box.
    if (auto *grid = qobject_cast<QGridLayout *>(box.layout()); grid && request.minimumWidth > 0)
        grid->addItem(new QSpacerItem(request.minimumWidth, 0, QSizePolicy::Minimum, QSizePolicy::Expanding),
                      grid->rowCount(), 0, 1, grid->columnCount());
    if (request.windowModal)
        box.setWindowModality(Qt::WindowModal);
    QList<QPushButton *> buttons;
    for (const QString &label : request.buttons)
        buttons.append(box.addButton(label, QMessageBox::AcceptRole));
    if (request.defaultButton >= 0 && request.defaultButton < buttons.size())
        box.setDefaultButton(buttons.at(request.defaultButton));
    if (run(&box) == -1)
        return -1;
    // A null clickedButton() is not in the list, so indexOf() answers -1 for it too.
    return buttons.indexOf(qobject_cast<QPushButton *>(box.clickedButton()));
}

QString MessageBoxDialogs::chooseFolder(const FolderRequest &request)
{
    // The base class builds chooseFolders() on chooseFolder(); here it is the reverse. Without the
    // chooseFolders() override below, the two would call each other without end. value(0) gives an
    // empty string when nothing was chosen.
    return chooseFolders(request).value(0);
}

QStringList MessageBoxDialogs::chooseFolders(const FolderRequest &request)
{
    QFileDialog dialog(request.parent.data(), request.title, request.startFolder);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (run(&dialog) != QDialog::Accepted)
        return QStringList();
    return dialog.selectedFiles();
}

}
