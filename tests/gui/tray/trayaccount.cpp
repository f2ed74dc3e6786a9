// The re-login dialog, alone and as the credential recovery's prompt.
#include "logindialog.h"
#include "loginprompt.h"

#include "pnsettings.h"

#include "clientenv.h"
#include "plog.h"
#include "screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

class TrayAccountTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void loginDialogTexts();
    void loginNeedsSixCharacters_data();
    void loginNeedsSixCharacters();
    void closingLeavesTheCredentials();
    void promptRunsTheDialog_data();
    void promptRunsTheDialog();
};

void TrayAccountTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
}

void TrayAccountTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("oldpassword"));
}

void TrayAccountTest::loginDialogTexts()
{
    LoginDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Password has changed"));
    auto *user = dialog.findChild<QLineEdit *>(QStringLiteral("username_text"));
    QVERIFY(user);
    QCOMPARE(user->text(), QStringLiteral("anna"));
    QVERIFY(user->isReadOnly() && !user->isEnabled());
    auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("password_text"));
    QCOMPARE(password->echoMode(), QLineEdit::Password);
    QVERIFY(dialog.findChild<QLabel *>(QStringLiteral("error_label"))->isHidden());
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("login_button"))->text(), QStringLiteral("Login"));
    QCOMPARE(dialog.findChild<QPushButton *>(QStringLiteral("close_button"))->text(), QStringLiteral("Close"));
    dialog.show();
    QVERIFY(saveScreenshot(&dialog, QStringLiteral("relogin")));
}

void TrayAccountTest::loginNeedsSixCharacters_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("five") << "12345" << false;
    QTest::newRow("six") << "123456" << true;
}

void TrayAccountTest::loginNeedsSixCharacters()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    LoginDialog dialog;
    dialog.show();
    dialog.findChild<QLineEdit *>(QStringLiteral("password_text"))->setText(typed);
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("login_button")), Qt::LeftButton);
    QCOMPARE(dialog.result() == QDialog::Accepted, accepted);
    QCOMPARE(dialog.password(), accepted ? typed : QString());
    auto *error = dialog.findChild<QLabel *>(QStringLiteral("error_label"));
    QCOMPARE(error->isVisible(), !accepted);
    if (!accepted) {
        QCOMPARE(error->text(), QStringLiteral("Password is too short. Must be 6 characters"));
        QVERIFY(saveScreenshot(&dialog, QStringLiteral("relogin-password-too-short")));
    }
    QCOMPARE(PNSettings::instance()->passwd(), accepted ? typed : QStringLiteral("oldpassword"));
    QCOMPARE(PNSettings::instance()->uname(), QStringLiteral("anna"));
}

void TrayAccountTest::closingLeavesTheCredentials()
{
    LoginDialog dialog;
    dialog.show();
    dialog.findChild<QLineEdit *>(QStringLiteral("password_text"))->setText(QStringLiteral("brand new"));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("close_button")), Qt::LeftButton);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(dialog.password().isEmpty());
    QCOMPARE(PNSettings::instance()->passwd(), QStringLiteral("oldpassword"));
}

void TrayAccountTest::promptRunsTheDialog_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("answer");
    QTest::newRow("login") << "login_button" << "the new one";
    QTest::newRow("close") << "close_button" << "";
}

void TrayAccountTest::promptRunsTheDialog()
{
    QFETCH(QString, button);
    QFETCH(QString, answer);
    // The user, in the dialog's own event loop.
    QTimer::singleShot(0, this, [button] {
        auto *dialog = qobject_cast<LoginDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        dialog->findChild<QLineEdit *>(QStringLiteral("password_text"))->setText(QStringLiteral("the new one"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(button), Qt::LeftButton);
    });
    PTray::LoginPrompt prompt;
    QTEST(prompt.askPassword(QStringLiteral("anna")), "answer");
    QVERIFY(!QApplication::activeModalWidget());
}

QTEST_MAIN(TrayAccountTest)
#include "trayaccount.moc"
