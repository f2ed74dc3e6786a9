// The re-login dialog (alone and as the credential recovery's prompt) and the request
// handler that opens web pages signed in with a one-time token.
#include "logindialog.h"
#include "loginprompt.h"
#include "requesthandler.h"

#include "pnsettings.h"
#include "ptoken.h"

#include "clientenv.h"
#include "plog.h"
#include "screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

PToken tokenOf(const QByteArray &text)
{
    QXmlStreamReader reader("<token><authToken>" + text + "</authToken><username>anna</username></token>");
    return PToken(&reader);
}

}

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

    void pagesOpenWithOneToken();
    void invalidTokenOpensNothing();

private:
    QList<QUrl> m_opened;
};

void TrayAccountTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    PTray::RequestHandler::setUrlOpener([this](const QUrl &url) { m_opened << url; });
}

void TrayAccountTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("oldpassword"));
    m_opened.clear();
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

void TrayAccountTest::pagesOpenWithOneToken()
{
    plog::Capture log;
    PTray::RequestHandler handler;
    const QUrl first(QStringLiteral("https://home.example/page?x=1"));
    const QUrl second(QStringLiteral("https://home.example/other"));
    handler.addRequest(first);
    handler.addRequest(first); // the current one
    handler.addRequest(second);
    handler.addRequest(second); // already waiting
    QVERIFY(log.contains(QStringLiteral("Duplicate request of current https://home.example/page?x=1")));
    QVERIFY(log.contains(QStringLiteral("Duplicate request https://home.example/other")));
    handler.receiveToken(tokenOf("t+k&amp;n=1"));
    QCOMPARE(m_opened.size(), 2);
    QCOMPARE(m_opened.at(0).path(), QStringLiteral("/page"));
    const QUrlQuery query(m_opened.at(0));
    QCOMPARE(query.queryItemValue(QStringLiteral("x")), QStringLiteral("1"));
    QCOMPARE(query.queryItemValue(QStringLiteral("username")), QStringLiteral("anna"));
    QCOMPARE(query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded), QStringLiteral("t+k&n=1"));
    QCOMPARE(QUrlQuery(m_opened.at(1)).queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded),
             QStringLiteral("t+k&n=1"));
    QVERIFY(log.contains(QStringLiteral("Opening https://home.example/other")));
    for (const QString &line : log.lines())
        QVERIFY2(!line.contains(QStringLiteral("t+k")), qPrintable(line));
}

void TrayAccountTest::invalidTokenOpensNothing()
{
    plog::Capture log;
    PTray::RequestHandler handler;
    handler.addRequest(QUrl(QStringLiteral("https://home.example/a")));
    handler.addRequest(QUrl(QStringLiteral("https://home.example/b")));
    handler.receiveToken(PToken());
    QVERIFY(m_opened.isEmpty());
    QVERIFY(log.contains(QStringLiteral("Invalid token. Cannot start request")));
    // Nothing stays waiting for the next token.
    handler.receiveToken(tokenOf("t"));
    QVERIFY(m_opened.isEmpty());
}

QTEST_MAIN(TrayAccountTest)
#include "trayaccount.moc"
