// The account windows on their forms: the re-login dialog, alone and as the credential
// recovery's prompt, with its unlink and forgotten-password links; the account-locked
// dialog's form and its upgrade button; the maintenance overlay. Pages that would open are
// caught by a fake desktop, message boxes by the fake dialogs, the reset by a fake.
#include "accountlockeddialog.h"
#include "logindialog.h"
#include "loginprompt.h"
#include "maintainancewindow.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "clientenv.h"
#include "desktop/fakeurlopener.h"
#include "fakedialogs.h"
#include "plog.h"
#include "screenshot.h"

#include <QApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

namespace {

QString product() { return wl_tovena::instance()->productName(); }

// The boxes as the user reads them: "title | text | informative | buttons".
QStringList boxLines(const QList<Pelto::MessageBoxRequest> &requests)
{
    QStringList lines;
    for (const Pelto::MessageBoxRequest &box : requests)
        lines << QStringList{box.title, box.text, box.informativeText, box.buttons.join(QLatin1Char('/'))}.join(" | ");
    return lines;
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
    void keysLogIn();
    void promptRunsTheDialog_data();
    void promptRunsTheDialog();
    void unlinkAsksThenResets_data();
    void unlinkAsksThenResets();
    void promptHandsTheDialogItsReset();
    void forgotLinkOpensThePage();
    void accountLockedForm();
    void maintenanceBoxSitsInTheMiddle_data();
    void maintenanceBoxSitsInTheMiddle();
    void maintenanceOverlayTexts();

private:
    Platform::FakeUrlOpener m_opener;
    std::shared_ptr<FakeDialogs> m_dialogs;
};

void TrayAccountTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    Platform::Desktop::setUrlOpener(&m_opener);
}

void TrayAccountTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("oldpassword"));
    m_opener.clear();
    m_dialogs = FakeDialogs::install();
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

// Would catch a dialog that opens with the focus on Close (Return would close it), Tab
// reaching the close button or the read-only user name, and Return that does not log in.
void TrayAccountTest::keysLogIn()
{
    LoginDialog dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    auto *password = dialog.findChild<QLineEdit *>(QStringLiteral("password_text"));
    auto *login = dialog.findChild<QPushButton *>(QStringLiteral("login_button"));
    QCOMPARE(dialog.focusWidget(), login);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QCOMPARE(dialog.focusWidget(), password);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QCOMPARE(dialog.focusWidget(), login);
    QTest::keyClick(&dialog, Qt::Key_Tab);
    QTest::keyClicks(password, QStringLiteral("typed-password"));
    QTest::keyClick(password, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(PNSettings::instance()->passwd(), QStringLiteral("typed-password"));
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

void TrayAccountTest::unlinkAsksThenResets_data()
{
    QTest::addColumn<QList<int>>("answers"); // of the boxes, in turn
    QTest::addColumn<bool>("resetWorks");
    QTest::addColumn<int>("resets");
    QTest::addColumn<int>("boxes");
    QTest::newRow("cancelled") << QList<int>{1} << true << 0 << 1;
    QTest::newRow("closed") << QList<int>{-1} << true << 0 << 1;
    QTest::newRow("reset under way") << QList<int>{0} << true << 1 << 1;
    QTest::newRow("reset fails") << QList<int>{0, 0} << false << 1 << 2;
}

// Would catch a reset started without the user's yes (or by closing the box), a failed reset
// that says nothing, boxes that are not the dialog's own (window-modal, critical), and a
// dialog that closes or stores anything on the way.
void TrayAccountTest::unlinkAsksThenResets()
{
    QFETCH(QList<int>, answers);
    QFETCH(bool, resetWorks);
    QFETCH(int, resets);
    QFETCH(int, boxes);
    m_dialogs->answers = answers;
    int started = 0;
    LoginDialog dialog;
    dialog.setResetFunction([&started, resetWorks] {
        ++started;
        return resetWorks;
    });
    dialog.show();
    auto *unlink = dialog.findChild<QLabel *>(QStringLiteral("unlink_label"));
    QVERIFY(unlink->text().contains(QStringLiteral(">Unlink account</a>")));
    QVERIFY(QMetaObject::invokeMethod(unlink, "linkActivated", Q_ARG(QString, QStringLiteral("#"))));

    QCOMPARE(started, resets);
    QStringList expected{
        QStringList{product(), QStringLiteral("Do you really want to reset %1?").arg(product()),
                    QStringLiteral("\nThis will remove all local settings and backup folders. \n\nIf you want to "
                                   "continue using %1 after the reset you will have to 're-add' your backupfolders "
                                   "etc..")
                        .arg(product()),
                    "OK/Cancel"}
            .join(" | ")};
    if (boxes == 2) {
        expected << QStringList{product(), QStringLiteral("Unknown Error: Could not reset %1").arg(product()),
                                QStringLiteral("Contact %1 Support \n %2").arg(product(), wl_tovena::instance()->supportEmail()),
                                "OK"}
                        .join(" | ");
    }
    QCOMPARE(boxLines(m_dialogs->requests), expected);
    for (const Pelto::MessageBoxRequest &box : qAsConst(m_dialogs->requests)) {
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.parent.data(), &dialog);
        QVERIFY(box.windowModal);
    }
    QVERIFY(dialog.isVisible());
    QCOMPARE(dialog.result(), 0);
    QCOMPARE(PNSettings::instance()->passwd(), QStringLiteral("oldpassword"));
}

// Would catch a prompt whose dialog has no reset behind its unlink link, or another one than
// the prompt was given.
void TrayAccountTest::promptHandsTheDialogItsReset()
{
    m_dialogs->answers = {0};
    int started = 0;
    PTray::LoginPrompt prompt(
        [](LoginDialog &dialog) {
            dialog.unlinkClicked(QStringLiteral("#"));
            return int(QDialog::Rejected);
        },
        [&started] {
            ++started;
            return true;
        });
    QCOMPARE(prompt.askPassword(QStringLiteral("anna")), QString());
    QCOMPARE(started, 1);
    QCOMPARE(m_dialogs->requests.size(), 1);
}

// Would catch the page opened past the desktop layer (nothing a test or another desktop could
// catch) or another page than the profile's.
void TrayAccountTest::forgotLinkOpensThePage()
{
    LoginDialog dialog;
    auto *forgot = dialog.findChild<QLabel *>(QStringLiteral("forgot_label"));
    QVERIFY(!forgot->openExternalLinks());
    const QString page = wl_tovena::instance()->forgotPasswordUrl();
    QVERIFY(forgot->text().contains(QStringLiteral("href=\"%1\">Forgot password?</a>").arg(page.toHtmlEscaped())));
    QVERIFY(QMetaObject::invokeMethod(forgot, "linkActivated", Q_ARG(QString, page)));
    QTRY_COMPARE(m_opener.urls(), QList<QUrl>{QUrl(page)});
}

// Would catch a form without the logo or the names the slots are bound by, and an upgrade
// button that opens another page or bypasses the desktop layer.
void TrayAccountTest::accountLockedForm()
{
    AccountLockedDialog dialog;
    QCOMPARE(dialog.objectName(), QStringLiteral("AccountLockedDialog"));
    QCOMPARE(dialog.windowTitle(), product());
    auto *icon = dialog.findChild<QLabel *>(QStringLiteral("iconLabel"));
    QVERIFY(icon && icon->pixmap() && !icon->pixmap()->isNull());
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("titleLabel"))->text(), QStringLiteral("Your account has been locked."));
    QCOMPARE(dialog.findChild<QLabel *>(QStringLiteral("messageLabel"))->text(),
             QStringLiteral("Update your payment information to unlock it."));
    QStringList buttons;
    for (const char *name : {"hideButton", "cancelButton", "okButton"})
        buttons << dialog.findChild<QPushButton *>(QLatin1String(name))->text();
    QCOMPARE(buttons, (QStringList{"Ignore", "Close " + product(), "Update information"}));
    QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("okButton")), Qt::LeftButton);
    QTRY_COMPARE(m_opener.urls(), QList<QUrl>{QUrl(wl_tovena::instance()->upgradeUrl())});
    QVERIFY(!dialog.isVisible());
}

void TrayAccountTest::maintenanceBoxSitsInTheMiddle_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QList<int>>("margins"); // left, top, right, bottom
    QTest::newRow("800 x 600") << QSize(800, 600) << QList<int>{80, 100, 80, 100};
    QTest::newRow("the box's own size") << QSize(640, 400) << QList<int>{0, 0, 0, 0};
    QTest::newRow("the main window's, halves rounded") << QSize(745, 550) << QList<int>{53, 75, 53, 75};
    QTest::newRow("smaller than the box") << QSize(600, 300) << QList<int>{0, 0, 0, 0};
}

// Would catch a box off the middle, margins that are not halves of what is left, and negative
// margins in a window smaller than the box.
void TrayAccountTest::maintenanceBoxSitsInTheMiddle()
{
    QFETCH(QSize, size);
    QFETCH(QList<int>, margins);
    const MaintainanceWindow bySize(size);
    const MaintainanceWindow byLengths(size.width(), size.height());
    for (const MaintainanceWindow *window : {&bySize, &byLengths}) {
        QCOMPARE(window->size(), size);
        const QMargins shown = window->findChild<QWidget *>(QStringLiteral("failframe"))->layout()->contentsMargins();
        QCOMPARE((QList<int>{shown.left(), shown.top(), shown.right(), shown.bottom()}), margins);
    }
}

// Would catch missing or swapped texts and a headline that keeps the form's 18 points.
void TrayAccountTest::maintenanceOverlayTexts()
{
    QWidget window;
    window.resize(745, 550);
    window.setAutoFillBackground(true);
    auto *content = new QLabel(QStringLiteral("Backup folders, transfers and settings"), &window);
    content->setGeometry(20, 20, 400, 30);
    auto *overlay = new MaintainanceWindow(window.size(), &window);
    const auto *headline = overlay->findChild<QLabel *>(QStringLiteral("label"));
    QCOMPARE(headline->text(), QStringLiteral("Please wait while we perform maintenance on your backup"));
    QCOMPARE(overlay->findChild<QLabel *>(QStringLiteral("label_2"))->text(),
             QStringLiteral("This may take up to an hour depending on the size of your backup"));
    QCOMPARE(headline->font().family(), QStringLiteral("Helvetica"));
    QVERIFY(headline->font().bold());
    QCOMPARE(headline->font().pointSize(), 11);
    QCOMPARE(overlay->objectName(), QStringLiteral("MaintainanceWindow"));
    window.show();
    QVERIFY(overlay->isVisible());
    QCOMPARE(overlay->geometry(), QRect(QPoint(0, 0), window.size()));
    QVERIFY(saveScreenshot(&window, QStringLiteral("maintenance-overlay")));
}

QTEST_MAIN(TrayAccountTest)
#include "trayaccount.moc"
