// The dialogs the program asks the user through: message boxes and the folder chooser.
// Behind an interface so that a caller that must not block (a test) can answer them itself.
// Windows reach them through the current instance, which the controller installs.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class QDialog;

namespace Pelto {

struct MessageBoxRequest
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString title;
    QString text;
    QString informativeText;
    // In display order; the answer is an index into this list.
    QStringList buttons;
    int defaultButton = 0;
    // Of the text and the informative text: Qt::PlainText for text that comes from outside
    // (a service's message, a file name), which must not be read as markup.
    Qt::TextFormat textFormat = Qt::AutoText;
    int minimumWidth = 0;
    QPointer<QWidget> parent;
    bool windowModal = false;
};

// A modal chooser of one existing folder; it shows folders only and does not resolve links.
struct FolderRequest
{
    QString title;
    QString startFolder;
    QPointer<QWidget> parent;
};

class ControllerDialogs
{
public:
    virtual ~ControllerDialogs();
    // The index of the button the user chose; -1 when the box was closed otherwise.
    virtual int ask(const MessageBoxRequest &request) = 0;
    // The chosen folder's absolute path with "/" separators; empty when cancelled.
    virtual QString chooseFolder(const FolderRequest &request) = 0;
    // The same chooser for a caller that takes what the user picked as a list (a chooser
    // may hand back several folders): absolute paths with "/" separators, empty when
    // cancelled. Unless overridden, the one folder of chooseFolder().
    virtual QStringList chooseFolders(const FolderRequest &request);
    // Closes the dialogs that are open (a stop request from the session); their ask() calls
    // then answer -1 and their chooseFolder() calls an empty path.
    virtual void cancelAll();

    // What windows ask through (GUI thread only): the installed dialogs, or modal Qt
    // dialogs while none is installed. Hold the pointer for the call: a nested event loop
    // may install others meanwhile.
    static std::shared_ptr<ControllerDialogs> current();
    // Installs the dialogs (null: back to the modal Qt dialogs); answers the previous ones.
    static std::shared_ptr<ControllerDialogs> setCurrent(std::shared_ptr<ControllerDialogs> dialogs);
};

// Runs each request as a modal QMessageBox or QFileDialog.
class MessageBoxDialogs : public ControllerDialogs
{
public:
    int ask(const MessageBoxRequest &request) override;
    QString chooseFolder(const FolderRequest &request) override;
    QStringList chooseFolders(const FolderRequest &request) override;
    void cancelAll() override;

private:
    int run(QDialog *dialog);

    QList<QPointer<QDialog>> m_open;
};

}
