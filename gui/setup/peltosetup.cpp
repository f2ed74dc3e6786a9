// The wizard's form: construction, the texts and pictures it is dressed with, the brand
// texts, the language list and the terms label.
#include "peltosetup.h"
#include "ui_peltosetup.h"

#include "qprogressindicator.h"

#include "pnsettings.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>

// The form's pictures live in this static library.
static void initSetupResources()
{
    // The linker may drop the initializer of resources kept in a static library, so they are
    // registered by hand. The macro does not work inside a namespace, which is why this function
    // stands outside the unnamed one below.
    Q_INIT_RESOURCE(setup);
}

namespace {

// A small document for a label with links: links in the wizard's blue, red under the mouse.
QString linkDocument(const QString &body)
{
    // The body goes in as it is, markup included, so plain text has to be escaped by the caller;
    // link() already escapes its own parts.
    return QStringLiteral("<html><head><style type=\"text/css\">"
                          "a:link { color: #0092b2; text-decoration: underline; } "
                          "a:hover { color: #db165e; text-decoration: underline; }"
                          "</style></head><body>%1</body></html>")
        .arg(body);
}

QString link(const QString &target, const QString &text)
{
    // Both texts are filled in by one arg() call: with two calls in a row, a "%2F" in the target
    // would be taken for the second marker. Escaping keeps a quote in the target from ending the
    // attribute early.
    return QStringLiteral("<a href=\"%1\" style=\"color: #0092b2;\">%2</a>")
        .arg(target.toHtmlEscaped(), text.toHtmlEscaped());
}

// The codes the welcome page offers, with the keys of their names ("da" is "dk" there).
const QList<QPair<QString, const char *>> &languages()
{
    // QT_TRANSLATE_NOOP only marks the key for the translation tools; fillLanguageList() looks it
    // up with tr(). The context named here has to be the class's own name, or tr() would not find
    // the key. The list is built on the first call and lives until the program ends, so the
    // reference stays valid.
    static const QList<QPair<QString, const char *>> list{
        {QStringLiteral("en"), QT_TRANSLATE_NOOP("PeltoSetup", "pnintropage.language.en")},
        {QStringLiteral("nb"), QT_TRANSLATE_NOOP("PeltoSetup", "pnintropage.language.nb")},
        {QStringLiteral("sv"), QT_TRANSLATE_NOOP("PeltoSetup", "pnintropage.language.sv")},
        {QStringLiteral("da"), QT_TRANSLATE_NOOP("PeltoSetup", "pnintropage.language.dk")},
        {QStringLiteral("fi"), QT_TRANSLATE_NOOP("PeltoSetup", "pnintropage.language.fi")},
    };
    return list;
}

}

plog::Logger *PeltoSetup::setupLog()
{
    // Looked up once, on the first call; later calls return the same pointer.
    static plog::Logger *const log = plog::logger("Setup");
    return log;
}

PeltoSetup::PeltoSetup(QWidget *parent)
    : PeltoSetup(wl_tovena::instance(), parent)
{
}

// A null profile falls back to the one the other constructor uses. The name source starts as the
// function computerName and can be replaced through setComputerNameSource().
PeltoSetup::PeltoSetup(WhiteLabel *profile, QWidget *parent)
    : QWidget(parent)
    , m_ui(std::make_unique<Ui::PeltoSetup>())
    , m_profile(profile ? profile : wl_tovena::instance())
    , m_deviceButtons(new QButtonGroup(this))
    , m_folderButtons(new QButtonGroup(this))
    , m_computerName(&computerName)
{
    // A queued connection can copy an argument of this type only once the type is registered.
    qRegisterMetaType<CreateValidation::CheckResourceRequest>("CreateValidation::CheckResourceRequest");
    // Has to come before the form and dress() load their pictures: a resource path that is not
    // registered yet gives an empty pixmap.
    initSetupResources();
    m_deviceButtons->setExclusive(true);
    // Besides making the widgets, this connects the slots named after an object and its signal,
    // such as on_nextButton_clicked(), which is why they have no connect() below. Renaming a
    // widget in the form without its slot breaks that link, and the compiler does not notice.
    m_ui->setupUi(this);
    m_folderButtons->setExclusive(false);
    // Runs before the connections below, so putting the stored user name and password into their
    // fields does not set off the log-in check.
    dress();

    auto *escape = new QAction(this);
    escape->setShortcut(QKeySequence(Qt::Key_Escape));
    connect(escape, &QAction::triggered, this, &PeltoSetup::user_close_called);
    // The constructor's parent only owns the action; the shortcut works once the action is added
    // to a widget. The Return action of the password field needs the same step.
    addAction(escape);
    auto *enter = new QAction(m_ui->loginPasswordValue);
    enter->setShortcut(QKeySequence(Qt::Key_Return));
    connect(enter, &QAction::triggered, this, &PeltoSetup::user_pressed_return);
    m_ui->loginPasswordValue->addAction(enter);

    connect(m_ui->AcceptTermsCheckboxLabel, &PLabelButton::clicked, this, &PeltoSetup::termsAcceptClicked);
    // The two account choices sit in boxes of their own; a group of the wizard's makes
    // them exclusive.
    auto *accountChoice = new QButtonGroup(this);
    accountChoice->setExclusive(true);
    accountChoice->addButton(m_ui->radioAlreadyHaveAccount);
    accountChoice->addButton(m_ui->radioDontHaveAccount);
    // Signal to signal: the click on the hint is passed straight on to whoever listens to the
    // wizard.
    connect(m_ui->UpgradeAccountLabel, &PLabelButton::clicked, this, &PeltoSetup::UpgradeAccountClicked);
    // textEdited comes only from the user's typing, so a name put in by setText() does not reach
    // deviceNameChanged(). The password and log-in fields use textChanged, which reports both.
    connect(m_ui->DeviceComputerNameValue, &QLineEdit::textEdited, this, &PeltoSetup::deviceNameChanged);
    connect(m_ui->createPassword, &QLineEdit::textChanged, this, &PeltoSetup::createAccountTextChanged);
    connect(m_ui->createPasswordRepeat, &QLineEdit::textChanged, this, &PeltoSetup::createAccountTextChanged);
    connect(m_ui->createAccountLicenseCheckbox, &QCheckBox::clicked, this, &PeltoSetup::createAccountLicenseClicked);
    connect(m_ui->radioAlreadyHaveAccount, &QRadioButton::clicked, this, &PeltoSetup::checkRadioButtonStatus);
    connect(m_ui->radioDontHaveAccount, &QRadioButton::clicked, this, &PeltoSetup::checkRadioButtonStatus);
    // validateLoginInput() has two overloads, so the one that takes the text has to be picked by
    // its type before connect() can use its address.
    const auto loginChanged = qOverload<const QString &>(&PeltoSetup::validateLoginInput);
    connect(m_ui->loginPasswordValue, &QLineEdit::textChanged, this, loginChanged);
    connect(m_ui->loginUsernameValue, &QLineEdit::textChanged, this, loginChanged);

    // preparePage() works on the current step, so the page has to be chosen first.
    showPage(LoginStep);
    preparePage();
    setBrandTexts();
}

// Defined here, where the form's class is complete: unique_ptr cannot delete a type that the
// header only declares.
PeltoSetup::~PeltoSetup() = default;

// Called once by the constructor, after setupUi() has made the widgets. The patterns are
// translated first and get the product name afterwards, so a translation can put the name where
// its grammar wants it.
void PeltoSetup::dress()
{
    const QString product = brand()->productName();
    Ui::PeltoSetup &ui = *m_ui;
    ui.createAccountErrorLabel->clear();

    ui.AddSyncFolderExplanationLabel->setText(tr("Choose %1 sync folder location:").arg(product));
    ui.FinalPageOpenSyncFolderCheckbox->setText(tr("Open %1 sync folder when finished").arg(product));
    ui.createAccountEmailSpamOk->setText(tr("Send me information by email"));
    ui.ChoseSyncFolderExplantionLabel->setText(
        tr("The %1 sync folder is a unique folder that is automatically synchronized to all your computers.").arg(product));
    ui.ChoseFolderTitleLabel->setText(tr("Choose folders to backup to %1:").arg(product));

    // The tour's four pictures and their captions.
    const struct
    {
        QLabel *picture;
        const char *resource;
        QLabel *caption;
        QString text;
    } tour[] = {
        {ui.TourPage1Pixmap, ":/setup/tour4_win", ui.TourPage1Subtitle,
         tr("Click on the %1 menu bar icon to open your %1 folder, share folders, access the %1 website or change your %1 "
            "preferences.")},
        {ui.TourPage2Pixmap, ":/setup/tour3_win", ui.TourPage2Subtitle,
         tr("The %1 folder can be found by simply clicking the %1 shortcut we have added to your favorites side bar.")},
        {ui.TourPage3Pixmap, ":/setup/tour5_win", ui.TourPage3Subtitle,
         tr("%1 also lets you backup any folder on your computer. Simply open the %1 settings and drag folders into the "
            "backup list")},
        {ui.TourPage4Pixmap, ":/setup/tour1_win", ui.TourPage4Subtitle,
         tr("%1 shared folders lets you and your friends collaborate on the same files. Changes are automatically "
            "synchronized between your computers")},
    };
    // One arg() call fills every %1 of a caption, four of them on the first page. The table alone
    // pairs pages with pictures, and their numbers differ: page 1 shows tour4_win, page 2
    // tour3_win.
    for (const auto &page : tour) {
        page.picture->setPixmap(QPixmap(QLatin1String(page.resource)));
        page.caption->setText(page.text.arg(product));
    }
    ui.TourFinalPixmap->setPixmap(QPixmap(QStringLiteral(":/setup/tour_finalwin")));
    ui.tour_sync_pixmap->setPixmap(QPixmap(QStringLiteral(":/setup/tour_sync_win")));

    ui.AcceptTermsLabel->setTextFormat(Qt::RichText);
    ui.AcceptTermsCheckboxLabel->setText(tr("I accept the"));

    // The lead-in is escaped here because linkDocument() takes markup, while link() escapes the
    // rest. The click is reported through the label's clicked() signal, not through the "#"
    // target.
    ui.UpgradeAccountLabel->setText(
        linkDocument(tr("To create aditional devices you need to ").toHtmlEscaped()
                     + link(QStringLiteral("#"), tr("upgrade your account"))));
    ui.UpgradeAccountLabel->hide();

    // The bar's left part was given 277 px for a narrower font; here the final page's
    // "Start <product>" needs that room, and the left part keeps what its contents need.
    ui.BottomLeftStretchWidget->setMinimumWidth(0);

    // Made without a parent: addWidget() hands it to SpinnBox, which then deletes it, so the
    // wizard keeps a plain pointer. SpinnBox must have its layout from the form.
    m_busyIndicator = new QProgressIndicator;
    m_busyIndicator->setAnimationDelay(kBusyIndicatorDelayMs);
    ui.SpinnBox->layout()->addWidget(m_busyIndicator);
    ui.ActionStateLabel->hide();

    ui.loginForgotLabel->setText(linkDocument(link(brand()->forgotPasswordUrl(), tr("Forgot password?"))));
    ui.AcceptTermsLabel->setText(linkDocument(link(brand()->termsOfUseUrl(), tr("Terms of Use"))));
    ui.loginErrorLabel->hide();

    ui.createPassword->setEchoMode(QLineEdit::Password);
    ui.createPasswordRepeat->setEchoMode(QLineEdit::Password);
    ui.loginPasswordValue->setEchoMode(QLineEdit::Password);
    ui.DeviceComputerNameValue->setEnabled(false);

    PNSettings *settings = PNSettings::instance();
    const QString user = settings->uname();
    // The stored user name decides for both fields: with one, name and password are filled in;
    // without one, the password is not read and the placeholders say what to enter.
    if (!user.isEmpty()) {
        ui.loginUsernameValue->setText(user);
        ui.loginPasswordValue->setText(settings->passwd());
    } else {
        ui.loginPasswordValue->setPlaceholderText(tr("Password"));
        ui.loginUsernameValue->setPlaceholderText(tr("Email"));
    }

    ui.createPassword->setPlaceholderText(tr("Password"));
    ui.createEmail->setPlaceholderText(tr("Email"));
    ui.createUsername->setPlaceholderText(tr("Username"));
    ui.createPasswordRepeat->setPlaceholderText(tr("Verify Password"));
    ui.DeviceComputerNameValue->setPlaceholderText(tr("Choose a name for your computer"));

    fillLanguageList();

    // A braced list needs elements of one type, so the scroll area is cast to QWidget; the second
    // entry is one already.
    for (QWidget *transparent : {static_cast<QWidget *>(ui.DeviceConnectScrollArea), ui.scrollAreaWidgetContents}) {
        transparent->setAutoFillBackground(false);
        transparent->setAttribute(Qt::WA_TranslucentBackground);
    }

    for (QWidget *field : {static_cast<QWidget *>(ui.DeviceComputerNameValue), static_cast<QWidget *>(ui.createPassword),
                           static_cast<QWidget *>(ui.createEmail), static_cast<QWidget *>(ui.createPasswordRepeat),
                           static_cast<QWidget *>(ui.createUsername)})
        field->setFocusPolicy(Qt::StrongFocus);
    // They take the focus from the keyboard once the window is shown.
    ui.loginPasswordValue->setFocusPolicy(Qt::ClickFocus);
    // ClickFocus keeps the two log-in fields out of the Tab chain for now, while the create and
    // device fields above take both Tab and click.
    ui.loginUsernameValue->setFocusPolicy(Qt::ClickFocus);
    setTabOrder(ui.loginUsernameValue, ui.loginPasswordValue);

    ui.ChoseDeviceShutfTitleLabel->setText(deviceChoiceTitle());
}

// Works in two passes: the first adds an entry without text for each code, kept as its user data;
// the second finds each entry by that code and gives it its translated name. Entries are appended
// without clearing the box, so a second call would list each language twice.
void PeltoSetup::fillLanguageList()
{
    QComboBox *combo = m_ui->comboBox;
    for (const auto &language : languages())
        combo->addItem(QString(), language.first);
    for (const auto &language : languages()) {
        const int index = combo->findData(language.first, Qt::UserRole);
        if (index >= 0)
            combo->setItemText(index, tr(language.second));
    }
    // A language only the main window offers leaves no entry current.
    combo->setCurrentIndex(combo->findData(PNSettings::instance()->language(), Qt::UserRole));
}

void PeltoSetup::on_comboBox_activated(int index)
{
    // activated comes only when the user picks an entry, so fillLanguageList() choosing the
    // current one does not write the setting. What is stored is the code, such as "nb", not the
    // name shown.
    PNSettings::instance()->setLanguage(m_ui->comboBox->itemData(index, Qt::UserRole).toString());
}

// Only switches the page; its texts and buttons come from preparePage(), which has to be called
// separately. The step must be the index of a page, one of the Step values.
void PeltoSetup::showPage(int step)
{
    // Set before the page changes, so code that the change sets off at once already sees the new
    // step.
    m_step = step;
    m_ui->Pages->setCurrentIndex(step);
}

// Translates the patterns at each call, so running it again after a change of language simply
// replaces the old texts.
void PeltoSetup::setBrandTexts()
{
    const QString product = brand()->productName();
    setWindowTitle(tr("%1 setup").arg(product));
    m_ui->radioDontHaveAccount->setText(tr("I don't have a %1 account").arg(product));
    m_ui->radioAlreadyHaveAccount->setText(tr("I already have a %1 account").arg(product));
}

void PeltoSetup::startSetup()
{
    show();
    setBrandTexts();
}

void PeltoSetup::termsAcceptClicked()
{
    // setChecked() emits stateChanged but not clicked, so the terms mark and the check follow
    // through on_createAccountLicenseCheckbox_stateChanged(), not through
    // createAccountLicenseClicked().
    m_ui->createAccountLicenseCheckbox->setChecked(!m_ui->createAccountLicenseCheckbox->isChecked());
}

void PeltoSetup::changeEvent(QEvent *event)
{
    // Only the brand texts follow the language at once; the others when their page is
    // entered again.
    if (event->type() == QEvent::LanguageChange)
        setBrandTexts();
    // The base class gets the event in either case. Setting the title above sends a change event
    // of another type through here, which the type test lets pass without a second round.
    QWidget::changeEvent(event);
}
