// The line edit of the search box: it tells when it gains or loses the focus, and takes the
// Return key for itself as the request to search. GUI thread only.
#pragma once

#include <QLineEdit>

class focusLineEdit : public QLineEdit
{
    Q_OBJECT

public:
    explicit focusLineEdit(QWidget *parent = nullptr);

signals:
    // True after the focus came in, false after it went; each once the line edit handled it.
    void focussed(bool in);
    // Return was pressed (the keypad's Enter is an ordinary key here).
    void returnKeyPressed();

protected:
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
};
