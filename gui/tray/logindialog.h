// The re-login dialog: the service refused the stored password, so the user gives the new
// one. Run modally by the credential recovery (LoginPrompt), which deletes it after exec();
// a confirmed dialog has stored the credentials (enciphered) already. From it the user can
// instead reset the client on this computer ("Unlink account") or open the service's
// forgotten-password page. GUI thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <memory>

namespace Ui {
class LoginDialog;
}

class LoginDialog : public QDialog
{
    Q_OBJECT

public:
    static constexpr int kMinimumPasswordLength = 6;

    // Starts the reset of the client; true when it is under way (the client is then ended
    // by it), false when it could not be started.
    using ResetFunction = std::function<bool()>;

    explicit LoginDialog(QWidget *parent = nullptr);
    ~LoginDialog() override;

    // The entered password after a confirmed dialog; empty otherwise.
    QString password() const { return m_password; }

    // What "Unlink account" starts once the user confirms; without one, the reset fails.
    void setResetFunction(ResetFunction reset) { m_reset = std::move(reset); }

public slots:
    void on_login_button_clicked();
    void on_close_button_clicked();
    // The link text is not used.
    void unlinkClicked(const QString &link);

private:
    std::unique_ptr<Ui::LoginDialog> ui;
    QString m_password;
    ResetFunction m_reset;
};
