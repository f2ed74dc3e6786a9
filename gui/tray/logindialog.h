// The re-login dialog: the service refused the stored password, so the user gives the new
// one. Run modally by the credential recovery; a confirmed dialog stores the credentials.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMinimumPasswordLength = 6;

    explicit LoginDialog(QWidget *parent = nullptr);

    // The entered password after a confirmed dialog; empty otherwise.
    QString password() const { return m_password; }

public slots:
    void on_login_button_clicked();
    void on_close_button_clicked();

private:
    QLabel *m_text = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_passwordText = nullptr;
    QLabel *m_forgot = nullptr;
    QLabel *m_error = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_login = nullptr;
    QString m_password;
};
