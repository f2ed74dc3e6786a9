/*
 * Asks for the new password of the stored user name and saves both before the dialog closes as
 * accepted. on_login_button_clicked() is the one path that sets m_password; closing leaves it
 * empty. The two links work beside this: one opens a web page, the other asks for confirmation and
 * then calls the reset function handed in by setResetFunction(), so that has to be set before the
 * user can reach the link.
 */
#include "logindialog.h"
#include "ui_logindialog.h"

#include "dialogs.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "desktop/desktop.h"
#include "plog.h"

#include <QUrl>

namespace {

auto *loginLog = plog::logger("LoginDialog");

// A label's text of one link, in the dialog's link colours.
QString linkText(const QString &target, const QString &text)
{
    // Both values go in with one arg() call, which replaces in a single pass: a "%2F" inside the
    // address is not taken for the place of the text.
    return QStringLiteral("<html><head><style>a:link { color:#0092b2; text-decoration:underline; }  "
                          "a:hover { color:#db165e; text-decoration:underline; }</style></head>"
                          "<body><a href=\"%1\">%2</a></body></html>")
        .arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

}

LoginDialog::LoginDialog(QWidget *parent) : QDialog(parent), ui(std::make_unique<Ui::LoginDialog>())
{
    // The form connects the on_<object>_<signal> slots by object name.
    ui->setupUi(this);
    setWindowTitle(tr("Password has changed"));
    ui->text_label->setText(tr("The password for this account has changed. Please login again"));
    ui->login_button->setText(tr("Login"));
    ui->close_button->setText(tr("Close"));
    ui->password_text->setPlaceholderText(tr("Password"));

    ui->forgot_label->setText(linkText(wl_tovena::instance()->forgotPasswordUrl(), tr("Forgot password?")));
    connect(ui->forgot_label, &QLabel::linkActivated, this, [](const QString &link) {
        loginLog->debug("Opening %1", link);
        Platform::Desktop::openUrl(QUrl(link));
    });
    // The target is only there to make the text a link; the click goes to unlinkClicked(), which
    // ignores it.
    ui->unlink_label->setText(linkText(QStringLiteral("#"), tr("Unlink account")));
    connect(ui->unlink_label, &QLabel::linkActivated, this, &LoginDialog::unlinkClicked);

    ui->username_text->setText(PNSettings::instance()->uname());
    // Shown but not editable, so the name read back on login is the stored one.
    ui->username_text->setEnabled(false);
    ui->error_label->hide();
    ui->close_button->setFocusPolicy(Qt::NoFocus);
    ui->close_button->clearFocus();
    ui->login_button->setFocus();
}

LoginDialog::~LoginDialog() = default;

void LoginDialog::on_login_button_clicked()
{
    if (ui->password_text->text().size() < kMinimumPasswordLength) {
        // The 6 is written out in the text and has to follow kMinimumPasswordLength: 5 characters
        // are refused, 6 are taken.
        ui->error_label->setText(tr("Password is too short. Must be 6 characters"));
        ui->error_label->show();
        return;
    }
    m_password = ui->password_text->text();
    ui->error_label->hide();
    // Stored before accept(), so whoever waits for the dialog finds the new credentials in the
    // settings.
    PNSettings::instance()->setCredentials(ui->username_text->text(), m_password);
    accept();
}

void LoginDialog::on_close_button_clicked()
{
    reject();
}

void LoginDialog::unlinkClicked(const QString &)
{
    const QString product = wl_tovena::instance()->productName();
    Pelto::MessageBoxRequest question;
    question.icon = QMessageBox::Critical;
    question.title = product;
    question.text = tr("Do you really want to reset %1?").arg(product);
    question.informativeText = tr("\nThis will remove all local settings and backup folders. \n\nIf you want to "
                                  "continue using %1 after the reset you will have to 're-add' your backupfolders "
                                  "etc..")
                                   .arg(product);
    question.buttons = QStringList{tr("OK"), tr("Cancel")};
    question.parent = this;
    question.windowModal = true;
    // OK is the first button; Cancel, or a box closed otherwise, changes nothing.
    if (Pelto::ControllerDialogs::current()->ask(question) != 0)
        return;

    loginLog->info("Resetting the client");
    // An empty m_reset fails like a reset that could not start. After a started reset the dialog
    // stays open, since the reset itself ends the client.
    if (m_reset && m_reset())
        return;
    loginLog->error("Could not reset the client");
    Pelto::MessageBoxRequest failure;
    failure.icon = QMessageBox::Critical;
    failure.title = product;
    failure.text = tr("Unknown Error: Could not reset %1").arg(product);
    failure.informativeText = tr("Contact %1 Support \n %2").arg(product, wl_tovena::instance()->supportEmail());
    failure.buttons = QStringList{tr("OK")};
    failure.parent = this;
    failure.windowModal = true;
    Pelto::ControllerDialogs::current()->ask(failure);
}
