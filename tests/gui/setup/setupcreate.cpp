// The create page of the setup wizard against the local service: the password and terms
// checks while the user types and leaves the fields, and the e-mail address and user name
// checked when the user leaves them, one request per distinct text.
#include "peltosetup.h"

#include "phttpconfig.h"
#include "signuptask.h"

#include "appstatefixture.h"
#include "localservice.h"
#include "plog.h"
#include "screenshot.h"
#include "servicefixture.h"
#include "wizardkeys.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest>

#include <memory>

namespace {

// Taken on the service, and exactly four characters long, the least the page accepts. A shorter
// name would be refused by the page and never reach the service.
const QString kUser = QStringLiteral("demo");
// Well formed for the page but already registered, so that the refusal comes from the service.
const QString kEmail = QStringLiteral("demo@example.com");
constexpr int kWaitMs = 20000;
// Checks of names and of addresses both go to this path, so a count of its requests covers the two
// together.
const QString kValidation = QStringLiteral("/rest/customer/validate");

// What a mark label shows: "good", "bad" or "none".
QString mark(QLabel *label)
{
    // The form that returns by value gives a null pixmap when the label has none, so no pointer
    // has to be tested.
    const QImage shown = label->pixmap(Qt::ReturnByValue).toImage();
    if (shown.isNull())
        return QStringLiteral("none");
    // Images are compared by their pixels, so the label has to show the resource unscaled and
    // unchanged.
    if (shown == QPixmap(QStringLiteral(":/images/check24")).toImage())
        return QStringLiteral("good");
    if (shown == QPixmap(QStringLiteral(":/images/erro24")).toImage())
        return QStringLiteral("bad");
    // Some other picture. No test expects this word, so it makes the comparison fail and shows up
    // in the message.
    return QStringLiteral("other");
}

}

// The service is shared by all tests, while each test or data row gets a wizard of its own,
// already showing the create page.
class SetupCreateTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void passwordsMustMatchAndBeLongEnough_data();
    void passwordsMustMatchAndBeLongEnough();
    void noMarkBeforeTheRepeatFieldWasLeft();
    void termsMustBeAccepted();
    void fieldIsCheckedWhenLeft_data();
    void fieldIsCheckedWhenLeft();
    void eachTextIsAskedOnce();
    void failedCheckChangesNoMark();

private:
    // Types into the field and leaves it for the next one, as a user does with Tab.
    void typeAndLeave(const QString &field, const QString &text);
    // Counts from the last clearService(), that is from the start of the test.
    int validations() const { return m_service->requestsTo(kValidation).size(); }
    QLabel *errorLabel() const { return child<QLabel>(m_wizard.get(), QStringLiteral("createAccountErrorLabel")); }

    std::unique_ptr<LocalService> m_service;
    // Declared after the service, so it would also be destroyed before it.
    std::unique_ptr<PeltoSetup> m_wizard;
};

void SetupCreateTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    // This account is what makes kUser and kEmail taken; everything else the tests enter is free.
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, QStringLiteral("demo-pass"), QJsonObject{{"email", kEmail}}));
    QVERIFY(testApplicationState());
    const Pelto::InitError http = Pelto::PHttpConfig::initialize();
    QVERIFY2(!http.failed, qPrintable(http.message));
}

void SetupCreateTest::init()
{
    // No user: the create page is used before anybody has logged in.
    QVERIFY(ServiceFixture::freshTaskSession(*m_service, QString()));
    // The two keys differ, so that a test can tell which of them a check has sent.
    PFTP::setSignupEndpoints({m_service->hostAndPort(), QStringLiteral("validation-key"), m_service->hostAndPort(),
                              QStringLiteral("signup-key")});
    QVERIFY(ServiceFixture::clearService(*m_service));
    // A new wizard remembers no earlier answers. That matters for "newcomer", which two tests
    // enter and which has to be asked for in each.
    m_wizard = std::make_unique<PeltoSetup>();
    m_wizard->showPage(PeltoSetup::CreateAccountStep);
    m_wizard->show();
    // The fields are checked when they lose the focus, and focus moves reliably only in a window
    // that is shown and active.
    QVERIFY(QTest::qWaitForWindowExposed(m_wizard.get()));
    m_wizard->activateWindow();
}

void SetupCreateTest::cleanup()
{
    m_wizard.reset();
}

// The :: in the call picks the helper of wizardkeys.h. Without it the name would find this member,
// which takes two arguments.
void SetupCreateTest::typeAndLeave(const QString &field, const QString &text)
{
    ::typeAndLeave(m_wizard.get(), field, text);
}

void SetupCreateTest::passwordsMustMatchAndBeLongEnough_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("repeat");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("text");
    // Five and six characters lie on either side of the limit, so a shift by one fails one of
    // these two rows.
    QTest::newRow("five equal") << "12345" << "12345" << false << "passwords need to match and be longer then 5 charachters";
    QTest::newRow("six equal") << "123456" << "123456" << true << "";
    // Long enough but different in the last character, so only the comparison can refuse it.
    QTest::newRow("six, different") << "123456" << "123457" << false << "Passwords don't match";
}

// Would catch a limit off by one, or a page that takes passwords that differ.
void SetupCreateTest::passwordsMustMatchAndBeLongEnough()
{
    QFETCH(QString, password);
    QFETCH(QString, repeat);
    QFETCH(bool, accepted);
    QFETCH(QString, text);
    // Accepted beforehand, so that the passwords alone decide the result. The name and the address
    // stay empty, and six equal characters still give true.
    child<QCheckBox>(m_wizard.get(), QStringLiteral("createAccountLicenseCheckbox"))->setChecked(true);
    typeAndLeave(QStringLiteral("createPassword"), password);
    typeAndLeave(QStringLiteral("createPasswordRepeat"), repeat);
    // The verdict on the pair appears at the first password field. The mark of the repeat field
    // stays empty, as checked further down.
    QCOMPARE(mark(child<QLabel>(m_wizard.get(), QStringLiteral("createPasswordCheckbox"))),
             accepted ? QStringLiteral("good") : QStringLiteral("bad"));
    QCOMPARE(m_wizard->validateCreateInput(true), accepted);
    QCOMPARE(errorLabel()->text(), text);
    QCOMPARE(mark(child<QLabel>(m_wizard.get(), QStringLiteral("createPasswordRepeatCheckbox"))), QStringLiteral("none"));
    // Passwords are judged on the page; nothing about them is sent to the service.
    QCOMPARE(validations(), 0);
}

// A user still typing is not told off.
void SetupCreateTest::noMarkBeforeTheRepeatFieldWasLeft()
{
    auto *password = child<QLineEdit>(m_wizard.get(), QStringLiteral("createPassword"));
    auto *repeat = child<QLineEdit>(m_wizard.get(), QStringLiteral("createPasswordRepeat"));
    auto *passwordMark = child<QLabel>(m_wizard.get(), QStringLiteral("createPasswordCheckbox"));
    // Left while the password is still empty: that is no repeat yet.
    typeAndLeave(QStringLiteral("createPasswordRepeat"), QStringLiteral("abcdef"));
    password->setFocus();
    // "abc" against the repeat "abcdef" is a mismatch, and still nothing is marked.
    QTest::keyClicks(password, QStringLiteral("abc"));
    QCOMPARE(mark(passwordMark), QStringLiteral("none"));
    // Together with the Backspace this makes "abcde", so the field is left with five characters
    // that do not match. Even that gives no mark, as the repeat field was left only while the
    // password was empty.
    QTest::keyClicks(password, QStringLiteral("def"));
    QTest::keyClick(password, Qt::Key_Backspace);
    QTest::keyClick(password, Qt::Key_Tab);
    QCOMPARE(mark(passwordMark), QStringLiteral("none"));
    QCOMPARE(errorLabel()->text(), QString());

    // Left after an edit (a field left as it was is not finished again).
    repeat->setFocus();
    // Puts the cursor at the end with nothing selected. Backspace then removes just the "f", which
    // is typed again, so the text is "abcdef" as before but counts as edited.
    repeat->end(false);
    QTest::keyClick(repeat, Qt::Key_Backspace);
    QTest::keyClicks(repeat, QStringLiteral("f"));
    QTest::keyClick(repeat, Qt::Key_Tab);
    // The password is "abcde" and the repeat "abcdef": too short and different at once. The length
    // is what gets reported.
    QCOMPARE(mark(passwordMark), QStringLiteral("bad"));
    QCOMPARE(errorLabel()->text(), QStringLiteral("Password must be at least 6 characters"));
    // From now on typing shows the state at once.
    password->setFocus();
    // At the end again, so that the "f" makes the password "abcdef", equal to the repeat. The mark
    // turns good while the field still has the focus.
    password->end(false);
    QTest::keyClicks(password, QStringLiteral("f"));
    QCOMPARE(mark(passwordMark), QStringLiteral("good"));
    QCOMPARE(errorLabel()->text(), QString());
    // Now "abcdefg" against "abcdef": long enough but no longer equal, and the good mark is
    // withdrawn with that one key.
    QTest::keyClicks(password, QStringLiteral("g"));
    QCOMPARE(mark(passwordMark), QStringLiteral("bad"));
    QCOMPARE(errorLabel()->text(), QStringLiteral("passwords need to match and be longer then 5 charachters"));
}

void SetupCreateTest::termsMustBeAccepted()
{
    auto *termsMark = child<QLabel>(m_wizard.get(), QStringLiteral("AcceptTermsCheckbox"));
    typeAndLeave(QStringLiteral("createPassword"), QStringLiteral("secret-pw"));
    typeAndLeave(QStringLiteral("createPasswordRepeat"), QStringLiteral("secret-pw"));
    // The passwords are valid, so the terms are the only reason left to refuse.
    QVERIFY(!m_wizard->validateCreateInput(true));
    QCOMPARE(errorLabel()->text(), QStringLiteral("You need to accept the terms"));
    QCOMPARE(mark(termsMark), QStringLiteral("bad"));
    auto *terms = child<QCheckBox>(m_wizard.get(), QStringLiteral("createAccountLicenseCheckbox"));
    // A check box reacts only on its box and its text, so the click goes near the left edge. The
    // middle of a wide widget could miss both.
    QTest::mouseClick(terms, Qt::LeftButton, Qt::NoModifier, QPoint(5, terms->height() / 2));
    QVERIFY(terms->isChecked());
    // The click alone changes the mark and clears the error; validateCreateInput() is not called
    // in between.
    QCOMPARE(mark(termsMark), QStringLiteral("good"));
    QCOMPARE(errorLabel()->text(), QString());
    QVERIFY(m_wizard->validateCreateInput(true));
}

void SetupCreateTest::fieldIsCheckedWhenLeft_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    // 0 means the page refuses the text itself and the service is never asked.
    QTest::addColumn<int>("requests");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("error");
    const QString email = QStringLiteral("createEmail");
    const QString name = QStringLiteral("createUsername");
    // No dot follows the @, so the address is refused without a request.
    QTest::newRow("e-mail, no dot after @") << email << "new@example" << 0 << "bad" << "Invalid email";
    // With the next row this brackets the length of the last label: four letters are sent to the
    // service, six are refused on the page.
    QTest::newRow("e-mail, four-letter last label") << email << "new@example.info" << 1 << "good" << "";
    QTest::newRow("e-mail, six-letter last label") << email << "new@example.museum" << 0 << "bad" << "Invalid email";
    QTest::newRow("e-mail taken (409)") << email << kEmail << 1 << "bad" << "Email not availiable";
    // One character below the minimum of four. The name "demo" in the last row has exactly four
    // and is sent.
    QTest::newRow("name of three characters") << name << "abc" << 0 << "bad" << "Username must be at least 4 characters";
    QTest::newRow("name free (200)") << name << "newcomer" << 1 << "good" << "";
    QTest::newRow("name taken (409)") << name << kUser << 1 << "bad" << "Username not availiable";
}

// Would catch a text sent that the service would refuse anyway, or a taken one shown as good.
void SetupCreateTest::fieldIsCheckedWhenLeft()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(int, requests);
    QFETCH(QString, shown);
    QFETCH(QString, error);
    typeAndLeave(field, text);
    // Each mark label is named after its field: createEmail has createEmailCheckbox.
    auto *fieldMark = child<QLabel>(m_wizard.get(), field + QStringLiteral("Checkbox"));
    if (requests) {
        // The answer comes over the network, so the mark is polled. Once it shows, the request is
        // certain to be in the service's list.
        QTRY_COMPARE_WITH_TIMEOUT(mark(fieldMark), shown, kWaitMs);
        const auto sent = m_service->requestsTo(kValidation);
        QCOMPARE(sent.size(), requests);
        QCOMPARE(sent.first().queryItem(QStringLiteral("APIKEY")), QStringLiteral("validation-key"));
    } else {
        // Without a request the mark is set as the field is left, so it is compared at once.
        QCOMPARE(mark(fieldMark), shown);
        // Gives a request that should not exist time to arrive before the count is taken.
        QTest::qWait(100);
        QCOMPARE(validations(), 0);
    }
    QCOMPARE(errorLabel()->text(), error);
    // True for the "name taken" row alone, so only one picture is saved.
    if (text == kUser)
        QVERIFY(saveScreenshot(m_wizard.get(), QStringLiteral("create-taken-name")));
}

// Would catch a request each time the user passes through a field, or a cached answer
// that waits for the network.
void SetupCreateTest::eachTextIsAskedOnce()
{
    auto *nameMark = child<QLabel>(m_wizard.get(), QStringLiteral("createUsernameCheckbox"));
    auto *emailMark = child<QLabel>(m_wizard.get(), QStringLiteral("createEmailCheckbox"));
    // While the first answer is on its way, the name counts as available.
    QVERIFY(m_service->stall(kValidation, 1.0, 1) >= 0);
    typeAndLeave(QStringLiteral("createUsername"), kUser);
    // The first time the name is left, the request is just on its way and nothing is known, so no
    // mark appears.
    QCOMPARE(mark(nameMark), QStringLiteral("none"));
    typeAndLeave(QStringLiteral("createUsername"), kUser);
    // Left a second time while the answer is pending: the entry exists and counts as available.
    // The 409 then turns the mark to bad.
    QCOMPARE(mark(nameMark), QStringLiteral("good"));
    QTRY_COMPARE_WITH_TIMEOUT(mark(nameMark), QStringLiteral("bad"), kWaitMs);
    QCOMPARE(errorLabel()->text(), QStringLiteral("Username not availiable"));
    // Known now: shown at once, without asking again.
    typeAndLeave(QStringLiteral("createUsername"), QStringLiteral("someone"));
    // A free name in between, so that the mark is good and the bad one below must be newly set.
    QTRY_COMPARE_WITH_TIMEOUT(mark(nameMark), QStringLiteral("good"), kWaitMs);
    typeAndLeave(QStringLiteral("createUsername"), kUser);
    // Compared without polling: the answer has to come from memory, as one from the network would
    // not be there yet.
    QCOMPARE(mark(nameMark), QStringLiteral("bad"));
    QCOMPARE(errorLabel()->text(), QStringLiteral("Username not availiable"));

    // The address and the marks of a filled page, for people to look at.
    typeAndLeave(QStringLiteral("createEmail"), QStringLiteral("someone@example.info"));
    QTRY_COMPARE_WITH_TIMEOUT(mark(emailMark), QStringLiteral("good"), kWaitMs);
    typeAndLeave(QStringLiteral("createPassword"), QStringLiteral("secret-pw"));
    typeAndLeave(QStringLiteral("createPasswordRepeat"), QStringLiteral("secret-pw"));
    // False because the terms are not accepted. The call is made so that the picture shows that
    // mark too.
    QVERIFY(!m_wizard->validateCreateInput(true));
    QVERIFY(saveScreenshot(m_wizard.get(), QStringLiteral("create-marks")));

    // Time for a stray request to reach the service before the list is read.
    QTest::qWait(50);
    QStringList sent;
    // The statuses in order: 409 for "demo", 200 for "someone", 200 for the address. The name
    // field was left four times, yet only two names were asked for.
    for (const LocalService::Request &request : m_service->requestsTo(kValidation))
        sent << QString::number(request.status);
    QCOMPARE(sent, QStringList({"409", "200", "200"}));
}

void SetupCreateTest::failedCheckChangesNoMark()
{
    // The fault lasts for one request. A second one would be answered normally, so the count at
    // the end would reveal it.
    QVERIFY(m_service->failWithStatus(kValidation, 500, 1) >= 0);
    // Created before the name is typed, so that the line about the failure cannot be missed.
    plog::Capture capture;
    typeAndLeave(QStringLiteral("createUsername"), QStringLiteral("newcomer"));
    // The mark does not change on a failure, so the log line is the sign that the answer has
    // arrived.
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QStringLiteral("Error while validating")), kWaitMs);
    auto *nameMark = child<QLabel>(m_wizard.get(), QStringLiteral("createUsernameCheckbox"));
    QCOMPARE(mark(nameMark), QStringLiteral("none"));
    // Its entry stays available: the page does not ask again.
    typeAndLeave(QStringLiteral("createUsername"), QStringLiteral("newcomer"));
    // The entry was made when the request went out and the failure did not alter it, so leaving
    // the field again shows the name as free.
    QCOMPARE(mark(nameMark), QStringLiteral("good"));
    QCOMPARE(validations(), 1);
}

// The tests use widgets, so main() has to create a QApplication. The moc output is included below
// because the class is declared in this source file.
QTEST_MAIN(SetupCreateTest)
#include "setupcreate.moc"
