// The message boxes the controller asks the user through. Behind an interface so that a
// caller that must not block (a test) can answer them itself.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QStringList>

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
    QPointer<QWidget> parent;
    bool windowModal = false;
};

class ControllerDialogs
{
public:
    virtual ~ControllerDialogs();
    // The index of the button the user chose; -1 when the box was closed otherwise.
    virtual int ask(const MessageBoxRequest &request) = 0;
    // Closes the boxes that are open (a stop request from the session); each of their
    // ask() calls then answers -1.
    virtual void cancelAll();
};

// Runs each request as a modal QMessageBox.
class MessageBoxDialogs : public ControllerDialogs
{
public:
    int ask(const MessageBoxRequest &request) override;
    void cancelAll() override;

private:
    QList<QPointer<QMessageBox>> m_open;
};

}
