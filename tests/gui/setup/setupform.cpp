// The setup wizard's form on the offscreen platform: its fixed size, pages and widgets by
// name, the log-in fields filled from the settings, the texts and pictures it is dressed
// with, the language list, what a language change renews, the terms label, and the device
// page's list of computers and name rule; pictures of every page.
#include "peltosetup.h"
#include "plabelbutton.h"
#include "psetuplineedit.h"
#include "qprogressindicator.h"

#include "clientenv.h"
#include "screenshot.h"
#include "wizardkeys.h"

#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <memory>

// The program's catalogues live in a static library.
static void initCatalogues()
{
    // The linker leaves out a static library's resource data unless something refers to it, and
    // this macro is that reference. It cannot be used inside a namespace, which is why this
    // function stands apart from the helpers below. It has to run before the catalogue is loaded
    // from ":/lang".
    Q_INIT_RESOURCE(peltonest_lang);
}

namespace {

// The expected texts are built with this name rather than a literal, so the tests hold for
// whichever name the profile gives.
QString product()
{
    return wl_tovena::instance()->productName();
}

// Puts the source text of the wizard's own texts behind a mark, as a catalogue of another
// language would change them.
class MarkingTranslator : public QTranslator
{
public:
    // A translator that loaded no file counts as empty, and Qt sends no LanguageChange event when
    // an empty one is installed. Without this override the wizard would never hear of the new
    // language.
    bool isEmpty() const override { return false; }
    QString translate(const char *context, const char *source, const char *, int) const override
    {
        // A null string tells Qt to ask the translator installed before this one, so the texts of
        // other contexts still come from the English catalogue.
        if (qstrcmp(context, "PeltoSetup") != 0)
            return QString();
        // The mark goes before the source text, not its English translation: a text looked up by a
        // dotted key comes out as "[x] " and the key. A %1 in the source survives, so the caller's
        // arg() still works.
        return QStringLiteral("[x] ") + QString::fromUtf8(source);
    }
};

// A right click as the window system reports it; answers whether a popup window (a menu)
// opened, closing it so that its event loop ends.
bool opensPopup(QWidget *widget)
{
    bool opened = false;
    QTimer closer;
    closer.setInterval(10);
    // The timer serves both kinds of menu: one that runs its own event loop inside sendEvent(),
    // which would otherwise never return, and one that is merely shown, which is found during the
    // wait that follows.
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (QWidget *popup = QApplication::activePopupWidget()) {
            opened = true;
            popup->close();
        }
    });
    closer.start();
    const QPoint at(5, 5);
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &click);
    // Several 10 ms ticks fit into these 50 ms, so a menu that was shown without blocking is
    // noticed and closed before the answer is given.
    QTest::qWait(50);
    return opened;
}

QStringList radioTexts(QWidget *list)
{
    QStringList texts;
    // findChildren() goes by the order in which the buttons were given to their parent, not by
    // their place on screen. The texts are the raw ones, so an ampersand that is doubled for
    // display comes back doubled.
    for (QRadioButton *button : list->findChildren<QRadioButton *>(QString(), Qt::FindDirectChildrenOnly))
        texts << button->text();
    return texts;
}

}

// Each test builds its own wizard on a fresh settings store, drives it by object names, page
// numbers and simulated input, and reads the widgets back. Only the English translator is shared
// between the tests.
class SetupFormTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void windowKeepsItsSize();
    void pagesAndWidgetsHaveTheirNames();
    void loginFieldsTakeTheStoredUser_data();
    void loginFieldsTakeTheStoredUser();
    void loginFieldsOpenNoMenu();
    void dressedTextsCarryTheProductName();
    void languageListOffersTheWizardsLanguages_data();
    void languageListOffersTheWizardsLanguages();
    void choosingALanguageStoresItsCode();
    void languageChangeRenewsOnlyTheBrandTexts();
    void termsLabelTogglesTheTermsBox();
    void computersToLinkWithAreListedByName();
    void accountWithoutComputersAsksForAName();
    void deviceNameRule_data();
    void deviceNameRule();
    void linkingAndCreatingSwitchTheNameField();
    void picturesOfEveryPage();

private:
    std::unique_ptr<PeltoSetup> makeWizard();

    // The application does not take ownership of an installed translator, so it is kept in a
    // member that outlives the single tests. A MarkingTranslator is installed on top of it and is
    // asked first.
    QTranslator m_english;
};

void SetupFormTest::initTestCase()
{
    ClientEnv::setUp();
    // The texts as the program shows them in English, dotted keys included.
    initCatalogues();
    // A failure in initTestCase() keeps QtTest from running any test, so a missing catalogue shows
    // up here once instead of as wrong texts everywhere.
    QVERIFY(m_english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    QCoreApplication::installTranslator(&m_english);
}

void SetupFormTest::init()
{
    // The language is set after the store is renewed, so a test starts in English even when the
    // one before it stored another code, as choosingALanguageStoresItsCode() does with "da".
    ClientEnv::freshStore();
    PNSettings::instance()->setLanguage(QStringLiteral("en"));
}

std::unique_ptr<PeltoSetup> SetupFormTest::makeWizard()
{
    // The log-in fields and the language list are already filled when the constructor returns, so
    // a test that wants other settings has to store them before this call.
    return std::make_unique<PeltoSetup>();
}

// Would catch a window that the user or a layout can resize, which the fixed pictures
// and boxes are not drawn for.
void SetupFormTest::windowKeepsItsSize()
{
    const auto wizard = makeWizard();
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    QCOMPARE(wizard->size(), QSize(618, 505));
    // With equal minimum and maximum sizes QWidget cuts the request for 900 x 700 back to 618 x
    // 505.
    wizard->resize(900, 700);
    QCOMPARE(wizard->size(), QSize(618, 505));
    QCOMPARE(wizard->minimumSize(), QSize(618, 505));
    QCOMPARE(wizard->maximumSize(), QSize(618, 505));
    // A new wizard asks the user to log in.
    QCOMPARE(wizard->step(), int(PeltoSetup::LoginStep));
    QCOMPARE(child<QStackedWidget>(wizard.get(), QStringLiteral("Pages"))->currentWidget()->objectName(),
             QStringLiteral("pageLogin"));
}

// The wizard's slots are bound by object name, so a renamed widget silently loses its
// reaction: the pages in their order and the widgets of our own classes.
void SetupFormTest::pagesAndWidgetsHaveTheirNames()
{
    const auto wizard = makeWizard();
    auto *pages = child<QStackedWidget>(wizard.get(), QStringLiteral("Pages"));
    QStringList names;
    // The order matters as much as the names, because pages are also chosen by number: index 3 is
    // pageLogin here, and picturesOfEveryPage() expects the log-in page under 3 as well.
    for (int i = 0; i < pages->count(); ++i)
        names << pages->widget(i)->objectName();
    QCOMPARE(names, QStringList({"pageWelcome", "pageRetard", "pageCreate", "pageLogin", "pageDevice",
                                 "pageChoseSetupType", "pageAddFolders", "pageBackupFolders", "pageFinal", "pageTour"}));
    auto *tour = child<QStackedWidget>(wizard.get(), QStringLiteral("TourPages"));
    QCOMPARE(tour->count(), 5);
    QCOMPARE(tour->widget(0)->objectName(), QStringLiteral("tour1"));
    // A new wizard stands on the last of the five tour pages, index 4. The other four have to be
    // turned to, as picturesOfEveryPage() does.
    QCOMPARE(tour->currentIndex(), 4);

    // The class asked for matters here as well as the name; other tests fetch the same fields as
    // plain QLineEdit or QLabel and would not notice a change of class.
    QVERIFY(child<PSetupLineedit>(wizard.get(), QStringLiteral("loginUsernameValue")));
    QVERIFY(child<PSetupLineedit>(wizard.get(), QStringLiteral("loginPasswordValue")));
    QVERIFY(child<PLabelButton>(wizard.get(), QStringLiteral("AcceptTermsCheckboxLabel")));
    QVERIFY(child<PLabelButton>(wizard.get(), QStringLiteral("UpgradeAccountLabel")));
    auto *spinner = child<QWidget>(wizard.get(), QStringLiteral("SpinnBox"))->findChild<QProgressIndicator *>();
    QVERIFY(spinner);
    QCOMPARE(spinner->animationDelay(), 80);
    QVERIFY(!spinner->isAnimated());
    // The wizard is not shown in this test, so isVisible() would be false for every widget in it.
    // isHidden() tells apart those that were hidden on purpose.
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("ActionStateLabel"))->isHidden());
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("loginErrorLabel"))->isHidden());
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("UpgradeAccountLabel"))->isHidden());
    QVERIFY(!child<QLineEdit>(wizard.get(), QStringLiteral("DeviceComputerNameValue"))->isEnabled());
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("createAccountErrorLabel"))->text().isEmpty());
    for (const char *name : {"createPassword", "createPasswordRepeat", "loginPasswordValue"})
        QCOMPARE(child<QLineEdit>(wizard.get(), QLatin1String(name))->echoMode(), QLineEdit::Password);
    // Pressing Tab in the name field has to lead straight to the password.
    QCOMPARE(child<QWidget>(wizard.get(), QStringLiteral("loginUsernameValue"))->nextInFocusChain()->objectName(),
             QStringLiteral("loginPasswordValue"));
}

void SetupFormTest::loginFieldsTakeTheStoredUser_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    // The spaces, the ampersand and the tag would reveal a password that was split or escaped on
    // its way from the settings to the field.
    QTest::newRow("stored user") << "anna@example.com" << "pw with spaces & <b>";
    QTest::newRow("no user") << "" << "";
}

// Would catch a password shown in the clear, written to the log, or placeholders that hide
// a stored name.
void SetupFormTest::loginFieldsTakeTheStoredUser()
{
    QFETCH(QString, user);
    QFETCH(QString, password);
    // The row without a user stores nothing, so the wizard meets the fresh store as it is and has
    // to show its placeholders.
    if (!user.isEmpty())
        PNSettings::instance()->setCredentials(user, password);
    // The level is raised and the capture started before the wizard is built, so that even the
    // most detailed lines written during construction are searched for the password.
    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;
    const auto wizard = makeWizard();
    auto *name = child<QLineEdit>(wizard.get(), QStringLiteral("loginUsernameValue"));
    auto *secret = child<QLineEdit>(wizard.get(), QStringLiteral("loginPasswordValue"));
    QCOMPARE(name->text(), user);
    QCOMPARE(secret->text(), password);
    QCOMPARE(secret->echoMode(), QLineEdit::Password);
    if (user.isEmpty()) {
        QCOMPARE(name->placeholderText(), QStringLiteral("Email"));
        QCOMPARE(secret->placeholderText(), QStringLiteral("Password"));
    } else {
        // This search is made only for a stored password: every string contains the empty one, so
        // the row without a user would fail on its first log line.
        for (const QString &line : capture.lines())
            QVERIFY2(!line.contains(password), qPrintable(line));
    }
    plog::setLevel(plog::Level::Info);
}

// Would catch an edit menu that offers to copy the typed password out of the field.
void SetupFormTest::loginFieldsOpenNoMenu()
{
    const auto wizard = makeWizard();
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    // A plain line edit opens its menu on the same click.
    QLineEdit plain;
    plain.show();
    QVERIFY(QTest::qWaitForWindowExposed(&plain));
    // This is the control for the loop below. If opensPopup() could not notice a menu at all, both
    // fields of the wizard would pass without proving anything.
    QVERIFY(opensPopup(&plain));
    for (const char *name : {"loginUsernameValue", "loginPasswordValue"})
        QVERIFY2(!opensPopup(child<QLineEdit>(wizard.get(), QLatin1String(name))), name);
}

// Checks what the wizard puts into its form while it is built: the product name in texts, the
// pictures, the links and the language names. No page is entered and no list of computers filled,
// so these are the starting texts.
void SetupFormTest::dressedTextsCarryTheProductName()
{
    const auto wizard = makeWizard();
    const QString tour = child<QLabel>(wizard.get(), QStringLiteral("TourPage1Subtitle"))->text();
    // The count shows that all four places received the name, and the next check that no marker
    // was left over, which the count alone would not tell.
    QCOMPARE(tour.count(product()), 4);
    QVERIFY(!tour.contains(QLatin1String("%1")));
    QCOMPARE(child<QLabel>(wizard.get(), QStringLiteral("ChoseFolderTitleLabel"))->text(),
             QStringLiteral("Choose folders to backup to %1:").arg(product()));
    // This is the wording before any computers are known; after an empty list
    // accountWithoutComputersAsksForAName() expects another one in the same label.
    QCOMPARE(child<QLabel>(wizard.get(), QStringLiteral("ChoseDeviceShutfTitleLabel"))->text(),
             QStringLiteral("Is this a new or an existing computer on %1? Please select either to create a new computer or "
                            "link with an existing computer")
                 .arg(product()));
    QCOMPARE(wizard->windowTitle(), QStringLiteral("%1 setup").arg(product()));
    QCOMPARE(child<QRadioButton>(wizard.get(), QStringLiteral("radioAlreadyHaveAccount"))->text(),
             QStringLiteral("I already have a %1 account").arg(product()));
    // Every picture is there; a missing resource would leave the labels empty.
    for (const char *name : {"TourPage1Pixmap", "TourPage2Pixmap", "TourPage3Pixmap", "TourPage4Pixmap", "TourFinalPixmap",
                             "tour_sync_pixmap", "WindowTitleLabelLogin", "CreateAccountLogoLabel",
                             "WindowTitleLabelRetard", "label_2"}) {
        // Qt::ReturnByValue selects the overload that returns a pixmap instead of a pointer, so a
        // label without a picture yields a null pixmap that can be tested. The name passed along
        // tells which label failed.
        QVERIFY2(!child<QLabel>(wizard.get(), QLatin1String(name))->pixmap(Qt::ReturnByValue).isNull(), name);
    }
    // The links go where the profile says.
    QVERIFY(child<QLabel>(wizard.get(), QStringLiteral("loginForgotLabel"))
                ->text()
                .contains(wl_tovena::instance()->forgotPasswordUrl().toHtmlEscaped()));
    // The addresses are compared in escaped form because the labels hold rich text, where an
    // ampersand between query parameters is written as an entity.
    auto *terms = child<QLabel>(wizard.get(), QStringLiteral("AcceptTermsLabel"));
    QVERIFY(terms->text().contains(wl_tovena::instance()->termsOfUseUrl().toHtmlEscaped()));
    QVERIFY(terms->openExternalLinks());
    // With this off, QLabel does not open the address itself but emits linkActivated(), so the
    // click is left to whatever is connected to that signal.
    QVERIFY(!child<QLabel>(wizard.get(), QStringLiteral("loginForgotLabel"))->openExternalLinks());
    // The language names come from the catalogue, not the keys.
    QCOMPARE(child<QComboBox>(wizard.get(), QStringLiteral("comboBox"))->itemText(3), QStringLiteral("Dansk"));
}

void SetupFormTest::languageListOffersTheWizardsLanguages_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<int>("current");
    QTest::newRow("English") << "en" << 0;
    // The index follows the list's order en, nb, sv, da, fi, so "da" is at 3. A code that is not
    // in the list leaves the box without a choice, which is index -1.
    QTest::newRow("Danish") << "da" << 3;
    // A language only the main window offers.
    QTest::newRow("German") << "de" << -1;
}

void SetupFormTest::languageListOffersTheWizardsLanguages()
{
    QFETCH(QString, stored);
    QFETCH(int, current);
    PNSettings::instance()->setLanguage(stored);
    MarkingTranslator translator;
    // Installed before the wizard is built, the marks show that each entry's text is looked up by
    // its key in the PeltoSetup context. Removing the translator afterwards does not disturb the
    // result, since no event loop runs before the texts are read.
    QCoreApplication::installTranslator(&translator);
    const auto wizard = makeWizard();
    QCoreApplication::removeTranslator(&translator);
    auto *combo = child<QComboBox>(wizard.get(), QStringLiteral("comboBox"));
    QStringList codes;
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i) {
        codes << combo->itemData(i, Qt::UserRole).toString();
        texts << combo->itemText(i);
    }
    QCOMPARE(codes, QStringList({"en", "nb", "sv", "da", "fi"}));
    // The key for Danish ends in "dk" while its stored code is "da", so neither can be derived
    // from the other.
    QCOMPARE(texts, QStringList({"[x] pnintropage.language.en", "[x] pnintropage.language.nb", "[x] pnintropage.language.sv",
                                 "[x] pnintropage.language.dk", "[x] pnintropage.language.fi"}));
    QCOMPARE(combo->currentIndex(), current);
}

void SetupFormTest::choosingALanguageStoresItsCode()
{
    PNSettings::instance()->setLanguage(QStringLiteral("sv"));
    const auto wizard = makeWizard();
    wizard->showPage(PeltoSetup::WelcomeStep);
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    // The spy starts after "sv" has been stored and the window shown, so it counts only what the
    // key press causes.
    QSignalSpy changed(PNSettings::instance(), &PNSettings::languageChanged);
    auto *combo = child<QComboBox>(wizard.get(), QStringLiteral("comboBox"));
    combo->setFocus();
    // A real key press is used because QComboBox emits activated() only for a choice made by the
    // user, not for setCurrentIndex(). One step down leads from "sv" at 2 to "da" at 3.
    QTest::keyClick(combo, Qt::Key_Down);
    QCOMPARE(combo->currentIndex(), 3);
    QCOMPARE(PNSettings::instance()->language(), QStringLiteral("da"));
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.first().first().toString(), QStringLiteral("da"));
}

// The brand texts follow a new language at once; every other text keeps its language
// until its page is entered again.
void SetupFormTest::languageChangeRenewsOnlyTheBrandTexts()
{
    const auto wizard = makeWizard();
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    auto *email = child<QLineEdit>(wizard.get(), QStringLiteral("createEmail"));
    auto *folders = child<QLabel>(wizard.get(), QStringLiteral("ChoseFolderTitleLabel"));
    auto *accept = child<QLabel>(wizard.get(), QStringLiteral("AcceptTermsCheckboxLabel"));
    // Taken before the marking translator is installed, to be compared with the same label after
    // the change.
    const QString folderTitle = folders->text();

    MarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // The application passes a language change on to its windows as a posted event, so the title
    // changes only once the event loop turns. After this wait has succeeded the other texts can be
    // compared directly.
    QTRY_COMPARE(wizard->windowTitle(), QStringLiteral("[x] %1 setup").arg(product()));
    QCOMPARE(child<QRadioButton>(wizard.get(), QStringLiteral("radioAlreadyHaveAccount"))->text(),
             QStringLiteral("[x] I already have a %1 account").arg(product()));
    QCOMPARE(child<QRadioButton>(wizard.get(), QStringLiteral("radioDontHaveAccount"))->text(),
             QStringLiteral("[x] I don't have a %1 account").arg(product()));
    // These three carry no mark, which shows that the change of language did not set them again.
    QCOMPARE(email->placeholderText(), QStringLiteral("Email"));
    QCOMPARE(folders->text(), folderTitle);
    QCOMPARE(accept->text(), QStringLiteral("I accept the"));

    // Taking a translator away is a change of language too, so the title loses its mark in the
    // same way as it got it.
    QCoreApplication::removeTranslator(&translator);
    QTRY_COMPARE(wizard->windowTitle(), QStringLiteral("%1 setup").arg(product()));
}

void SetupFormTest::termsLabelTogglesTheTermsBox()
{
    const auto wizard = makeWizard();
    wizard->showPage(PeltoSetup::CreateAccountStep);
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    auto *label = child<QLabel>(wizard.get(), QStringLiteral("AcceptTermsCheckboxLabel"));
    auto *box = child<QCheckBox>(wizard.get(), QStringLiteral("createAccountLicenseCheckbox"));
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(box->isChecked());
    // Only the left button toggles: the right click finds the box checked and has to leave it so.
    QTest::mouseClick(label, Qt::RightButton);
    QVERIFY(box->isChecked());
    QTest::mouseClick(label, Qt::LeftButton);
    QVERIFY(!box->isChecked());
}

// Would catch computers listed in the order the service sent them, or a list whose
// choices cannot be told apart from the create choice.
void SetupFormTest::computersToLinkWithAreListedByName()
{
    const auto wizard = makeWizard();
    // Zeta is given first, so a list kept in the order of arrival would differ from the expected
    // one.
    wizard->fillDeviceList({{QStringLiteral("Zeta laptop"), QStringLiteral("laptop")},
                            {QStringLiteral("Alpha & Omega"), QStringLiteral("desktop")}});
    wizard->showPage(PeltoSetup::DeviceStep);
    auto *list = child<QWidget>(wizard.get(), QStringLiteral("scrollAreaWidgetContents"));
    // A single ampersand in a button's text marks a shortcut key and is not drawn; doubled, it
    // shows as one ampersand in the computer's name.
    QCOMPARE(radioTexts(list), QStringList({"Link with Alpha && Omega", "Link with Zeta laptop"}));
    QCOMPARE(child<QLabel>(wizard.get(), QStringLiteral("ChoseDeviceShutfTitleLabel"))->text(),
             QStringLiteral("Is this a new or an existing computer on %1? Please select either to create a new computer or "
                            "link with an existing computer")
                 .arg(product()));
    // isVisible() is true only when the window and all parents are shown as well, so the buttons
    // are asked only after the window is exposed.
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    QVERIFY(child<QRadioButton>(wizard.get(), QStringLiteral("DeviceCreateComputerRadioButton"))->isVisible());
    for (QRadioButton *button : list->findChildren<QRadioButton *>())
        QVERIFY(button->isVisible());
    QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("device-two-computers")));
}

void SetupFormTest::accountWithoutComputersAsksForAName()
{
    const auto wizard = makeWizard();
    wizard->fillDeviceList({});
    wizard->showPage(PeltoSetup::DeviceStep);
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    QVERIFY(radioTexts(child<QWidget>(wizard.get(), QStringLiteral("scrollAreaWidgetContents"))).isEmpty());
    QCOMPARE(child<QLabel>(wizard.get(), QStringLiteral("ChoseDeviceShutfTitleLabel"))->text(),
             QStringLiteral("Now you need to provide a name for your computer on %1").arg(product()));
    auto *create = child<QRadioButton>(wizard.get(), QStringLiteral("DeviceCreateComputerRadioButton"));
    // With no computer to link with, creating one is the only choice left: it is made for the
    // user, and its button is taken off the page.
    QVERIFY(create->isChecked());
    QVERIFY(create->isHidden());

    // Only the name decides Next.
    auto *name = child<QLineEdit>(wizard.get(), QStringLiteral("DeviceComputerNameValue"));
    auto *next = child<QPushButton>(wizard.get(), QStringLiteral("nextButton"));
    // The button is hidden and cannot be clicked, so its slot is called directly. It is this call
    // that leaves the name field enabled for typing.
    wizard->on_DeviceCreateComputerRadioButton_clicked();
    QVERIFY(name->isEnabled());
    name->setFocus();
    // "Short" has five letters, one fewer than a name needs; with " pc" added it has eight
    // characters, and Next opens as the user types.
    QTest::keyClicks(name, QStringLiteral("Short"));
    QVERIFY(!next->isEnabled());
    QVERIFY(child<QPushButton>(wizard.get(), QStringLiteral("backButton"))->isHidden());
    QTest::keyClicks(name, QStringLiteral(" pc"));
    QVERIFY(next->isEnabled());
    QCOMPARE(next->text(), QStringLiteral("Next"));
    QVERIFY(saveScreenshot(wizard.get(), QStringLiteral("device-no-computer")));
}

void SetupFormTest::deviceNameRule_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    // Five and six characters are the two sides of the minimum length. The rows below it are all
    // longer, so there the characters themselves or the listed name decide.
    QTest::newRow("five characters") << "Abcde" << false;
    QTest::newRow("six characters") << "Abcdef" << true;
    QTest::newRow("space, hyphen and underscore") << "my pc-_" << true;
    QTest::newRow("dots and digits") << "pc.home.2" << true;
    QTest::newRow("slash") << "home/pc" << false;
    QTest::newRow("colon") << "home:pc" << false;
    QTest::newRow("tab") << "home\tpc" << false;
    // Nine letters, but eighteen bytes in UTF-8, hence the explicit conversion: the rule gets
    // letters of another script, not single bytes.
    QTest::newRow("non-Latin letters") << QString::fromUtf8("Компьютер") << true;
    // This has to match the computer that deviceNameRule() puts into the list. The next row
    // differs from it only in case and is accepted, so the comparison is case-sensitive.
    QTest::newRow("a listed computer") << "Office desktop" << false;
    QTest::newRow("a listed computer in other case") << "office desktop" << true;
}

// Would catch a rule that lets through the characters a device path cannot hold, or a
// new computer named like an existing one.
void SetupFormTest::deviceNameRule()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    const auto wizard = makeWizard();
    // The names already taken come from this list, so it has to be filled before the rule is
    // asked. The page itself need not be shown.
    wizard->fillDeviceList({{QStringLiteral("Office desktop"), QStringLiteral("desktop")}});
    QCOMPARE(wizard->isValidDeviceName(name), valid);
}

void SetupFormTest::linkingAndCreatingSwitchTheNameField()
{
    const auto wizard = makeWizard();
    wizard->fillDeviceList({{QStringLiteral("Alpha"), QStringLiteral("laptop")}, {QStringLiteral("Beta"), QStringLiteral("pc")}});
    wizard->showPage(PeltoSetup::DeviceStep);
    wizard->show();
    QVERIFY(QTest::qWaitForWindowExposed(wizard.get()));
    auto *name = child<QLineEdit>(wizard.get(), QStringLiteral("DeviceComputerNameValue"));
    auto *next = child<QPushButton>(wizard.get(), QStringLiteral("nextButton"));
    auto *create = child<QRadioButton>(wizard.get(), QStringLiteral("DeviceCreateComputerRadioButton"));
    QList<QRadioButton *> links;
    // The computers are given in alphabetical order already, so the second button is Beta's
    // whether or not the list is sorted.
    for (QRadioButton *button : child<QWidget>(wizard.get(), QStringLiteral("scrollAreaWidgetContents"))->findChildren<QRadioButton *>())
        links << button;
    QCOMPARE(links.size(), 2);

    // Nothing chosen: no name to link with, and Next waits.
    plog::Capture capture;
    // With nothing chosen the answer is an empty name and a log line, whose count of 3 is one more
    // than the two computers given. The capture has to exist before this call.
    QCOMPARE(wizard->selectedDeviceName(), QString());
    QVERIFY(capture.contains(QStringLiteral("Could not find a selected device name for 3 devices")));
    wizard->validateCreateDevicePage();
    QVERIFY(!next->isEnabled());

    // A radio button reacts only on its circle and text, not over its whole width, so the click
    // goes near the left edge. The default point, the middle of the widget, could miss on a wide
    // button.
    QTest::mouseClick(links.at(1), Qt::LeftButton, Qt::NoModifier, QPoint(8, links.at(1)->height() / 2));
    QVERIFY(links.at(1)->isChecked());
    QVERIFY(!name->isEnabled());
    QVERIFY(next->isEnabled());
    QCOMPARE(wizard->selectedDeviceName(), QStringLiteral("Beta"));

    QTest::mouseClick(create, Qt::LeftButton, Qt::NoModifier, QPoint(8, create->height() / 2));
    QVERIFY(create->isChecked());
    // Qt makes radio buttons exclusive by itself only among children of one parent, and the create
    // button is not a direct child of the list. The wizard has to tie them together for this to
    // hold.
    QVERIFY(!links.at(1)->isChecked());
    QVERIFY(name->isEnabled());
    wizard->validateCreateDevicePage();
    QVERIFY(!next->isEnabled());
    // "Beta" is refused twice over, as too short and as a listed name. "Beta at home" is long
    // enough and new, and Next follows the typing without another call to
    // validateCreateDevicePage().
    QTest::keyClicks(name, QStringLiteral("Beta"));
    QVERIFY(!next->isEnabled());
    QTest::keyClicks(name, QStringLiteral(" at home"));
    QVERIFY(next->isEnabled());
    // The name typed for a new computer is not returned here; selectedDeviceName() answers only
    // for a computer to link with.
    QCOMPARE(wizard->selectedDeviceName(), QString());
}

void SetupFormTest::picturesOfEveryPage()
{
    const auto wizard = makeWizard();
    wizard->show();
    const QStringList scenes{"page-0-welcome", "page-1-account-choice", "page-2-create", "page-3-login", "page-4-device",
                             "page-5-setup-type", "page-6-sync-folder", "page-7-backup-folders", "page-8-final",
                             "page-9-tour"};
    // The position in the list is the page number given to showPage(), so a scene added or moved
    // here has to match the order of the pages.
    for (int page = 0; page < scenes.size(); ++page) {
        wizard->showPage(page);
        QCOMPARE(wizard->step(), page);
        QVERIFY2(saveScreenshot(wizard.get(), scenes.at(page)), qPrintable(scenes.at(page)));
    }
    auto *tour = child<QStackedWidget>(wizard.get(), QStringLiteral("TourPages"));
    for (int index = 0; index < 4; ++index) {
        // The loop above ended on page 9, the tour, so turning its inner pages now changes what
        // the picture shows. Before that loop another page would have been in front.
        tour->setCurrentIndex(index);
        const QString scene = QStringLiteral("tour-%1").arg(index);
        QVERIFY2(saveScreenshot(wizard.get(), scene), qPrintable(scene));
    }
}

// Creates the application object and then runs the private slots in the order of their
// declaration, each test once per row of its _data slot. The moc output is included after it
// because the Q_OBJECT class is defined in this source file, not in a header.
QTEST_MAIN(SetupFormTest)
#include "setupform.moc"
