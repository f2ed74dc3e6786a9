#include "logindialog.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

LoginDialog::LoginDialog(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(tr("Password has changed"));
    // The form's own size: left to the layout, the wrapped text lost its last line at
    // larger scales.
    resize(518, 387);
    setMinimumSize(518, 387);
    setMaximumSize(800, 452);
    auto *layout = new QVBoxLayout(this);

    m_text = new QLabel(tr("The password for this account has changed. Please login again"), this);
    m_text->setObjectName(QStringLiteral("text_label"));
    m_text->setWordWrap(true);
    layout->addWidget(m_text);

    m_user = new QLineEdit(this);
    m_user->setObjectName(QStringLiteral("username_text"));
    m_user->setText(PNSettings::instance()->uname());
    m_user->setReadOnly(true);
    m_user->setEnabled(false);
    layout->addWidget(m_user);

    m_passwordText = new QLineEdit(this);
    m_passwordText->setObjectName(QStringLiteral("password_text"));
    m_passwordText->setEchoMode(QLineEdit::Password);
    m_passwordText->setPlaceholderText(tr("Password"));
    layout->addWidget(m_passwordText);

    m_forgot = new QLabel(this);
    m_forgot->setObjectName(QStringLiteral("forgot_label"));
    m_forgot->setAlignment(Qt::AlignRight);
    m_forgot->setOpenExternalLinks(true);
    m_forgot->setText(QStringLiteral("<html><head><style>a:link { color:#0092b2; text-decoration:underline; }  "
                                     "a:hover { color:#db165e; text-decoration:underline; }</style></head>"
                                     "<body><a href=\"%1\">%2</a></body></html>")
                          .arg(wl_tovena::instance()->forgotPasswordUrl().toHtmlEscaped(), tr("Forgot password?")));
    layout->addWidget(m_forgot);

    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("error_label"));
    m_error->setAlignment(Qt::AlignCenter);
    m_error->hide();
    layout->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_close = new QPushButton(tr("Close"), this);
    m_close->setObjectName(QStringLiteral("close_button"));
    m_close->setFocusPolicy(Qt::NoFocus);
    m_login = new QPushButton(tr("Login"), this);
    m_login->setObjectName(QStringLiteral("login_button"));
    m_login->setDefault(true);
    buttons->addWidget(m_close);
    buttons->addWidget(m_login);
    layout->addLayout(buttons);

    // The slots follow the on_<object>_<signal> pattern and connect by object name.
    QMetaObject::connectSlotsByName(this);
    m_login->setFocus();
}

void LoginDialog::on_login_button_clicked()
{
    if (m_passwordText->text().size() < kMinimumPasswordLength) {
        m_error->setText(tr("Password is too short. Must be 6 characters"));
        m_error->show();
        return;
    }
    m_password = m_passwordText->text();
    m_error->hide();
    PNSettings::instance()->setCredentials(m_user->text(), m_password);
    accept();
}

void LoginDialog::on_close_button_clicked()
{
    reject();
}
