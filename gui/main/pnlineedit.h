// The entry field of the bandwidth entry: a line edit that tells when it lost the focus, so
// that the entry goes back to showing its rate. GUI thread; owned by its parent widget.
#pragma once

#include <QLineEdit>

class pnLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit pnLineEdit(QWidget *parent = nullptr);

signals:
    // After the line edit has handled the focus-out itself; not for a popup the field opens.
    void lostFocus();

protected:
    void focusOutEvent(QFocusEvent *event) override;
};
