// The tray menu: its entries before and after the set-up, by account kind and partner
// links, and what each entry does (pages, folders, signals, the share chooser, pause). Pages
// that would open are caught by a fake desktop; the dialogs are the fake ones.
#include "pnsystemtray.h"

#include "fakedialogs.h"
#include "trayfixture.h"

#include "desktop/fakeurlopener.h"
#include "plog.h"
#include "screenshot.h"
#include "wl_tovena.h"

#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

using TrayFixture::account;
using TrayFixture::entry;
using TrayFixture::kGiB;
using TrayFixture::menuLines;

namespace {

// Parses a literal record the way the tray's callers would hand it over. Malformed input does not
// fail here: it comes back as a record whose isValid() is false, so a test that needs a good one
// has to check that itself.
PeltoLinks linksOf(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PeltoLinks::readXml(&reader);
}

// Expected texts are built from the configured name instead of a literal, so they still match when
// the product is called something else.
QString product() { return wl_tovena::instance()->productName(); }

// The menu from the Settings entry on.
QStringList fromSettings(const PNSystemTray &tray)
{
    // Leaves out the entries above Settings, which depend on the set-up and not on the account
    // kind. If Settings were missing, indexOf() gives -1 and mid(-1) returns the whole list, which
    // then fails the comparison.
    const QStringList lines = menuLines(tray.contextMenu());
    return lines.mid(lines.indexOf(QStringLiteral("Settings...")));
}

}

// Each test builds its own tray and drives it from two sides: signals emitted on the one shared
// application state, and entries triggered by object name. Results are read back from the menu
// text, signal spies, the captured log and the two fakes. Because the state outlives the trays, a
// test must emit every signal its expectations rest on. QtTest runs the slots in the order
// declared here.
class TrayMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void menuBeforeAndAfterSetUp();
    void menuPicturesInEnglish();
    void setUpWithoutAccountPutsItsEntriesOnTop();
    void accountKindChoosesUpgradeEntries_data();
    void accountKindChoosesUpgradeEntries();
    void linksMakeSupportEntries_data();
    void linksMakeSupportEntries();
    void onlyTheFirstValidLinksCount();
    void directLinksOpenOnlyWebPages_data();
    void directLinksOpenOnlyWebPages();
    void entriesOpenTheirPages_data();
    void entriesOpenTheirPages();
    void entriesEmitTheirSignals();
    void doubleClickOpensMainWindowWhileSettingsEnabled();
    void computerDeletedRemovesPauseForGood();
    void shareChooserTakesOneSubfolder_data();
    void shareChooserTakesOneSubfolder();
    void commandErrorShowsABox();

private:
    // Comes from the fixture and is not deleted here. Emitting one of its signals stands for the
    // client reporting a change to the tray that exists at that moment.
    Pelto::ApplicationState *m_state = nullptr;
    // Registered with the desktop by address, so cleanupTestCase() has to unregister it before
    // this object is destroyed.
    Platform::FakeUrlOpener m_opener;
    // Holds the scripted folder answers and records the requests made. Tests compare exact request
    // counts, so init() installs it anew.
    std::shared_ptr<FakeDialogs> m_dialogs;
};

void TrayMenuTest::initTestCase()
{
    // Resources linked from a static library may not register themselves. Without this call the
    // catalogue under :/lang/ that menuPicturesInEnglish() loads could be missing.
    Q_INIT_RESOURCE(peltonest_lang);
    m_state = TrayFixture::setUpProcess();
    // Holds for the whole run; several tests assert on lines they read through plog::Capture.
    plog::setLevel(plog::Level::Trace);
    Platform::Desktop::setUrlOpener(&m_opener);
}

// QtTest calls this before each test and again before each data row, but after the _data function
// has filled its table. A table value read from the settings must therefore still hold after the
// store is replaced here.
void TrayMenuTest::init()
{
    // Set up is the default. Tests of the time before it call freshSettings(false) themselves,
    // before they build their tray.
    TrayFixture::freshSettings(true);
    // One opener serves the whole run, so addresses left from an earlier row would spoil the exact
    // counts.
    m_opener.clear();
    m_dialogs = FakeDialogs::install();
}

// Both registrations are global and refer to objects this class holds, so they are withdrawn while
// those objects still exist.
void TrayMenuTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
    Pelto::ControllerDialogs::setCurrent(nullptr);
}

// Would catch entries of a set-up client shown during the set-up (or missing after it), and
// the set-up's entries put below Quit.
void TrayMenuTest::menuBeforeAndAfterSetUp()
{
    TrayFixture::freshSettings(false);
    PNSystemTray tray;
    // No translator is installed here, so a text that is a catalogue key shows up as the key
    // itself, such as "pnsystray.quit", while texts written in English appear as they are.
    const QStringList before{"[Waiting for setup to complete...]", "Settings...", "-", "pnsystray.support >",
                             "pnsystray.about", "-", "pnsystray.quit"};
    QCOMPARE(menuLines(tray.contextMenu()), before);

    // An account record during the set-up brings its line and its upgrade entry already.
    emit m_state->AccountInfoChanged(account(5 * kGiB / 2, kGiB));
    emit m_state->NetConnected();
    // The capacity 5 * kGiB / 2 is 2684354560 bytes, or 2.5 GiB, and 1 GiB of that is 40 %, hence
    // "2.5_40". The line goes on top, above the one about the set-up.
    QCOMPARE(menuLines(tray.contextMenu()),
             (QStringList{"[pnsystray.connection.connected.limited.used_2.5_40]", "[Waiting for setup to complete...]",
                          "Settings...", "-", "pnsystray.support >", "pnsystray.getmore >", "pnsystray.about", "-",
                          "pnsystray.quit"}));

    // The second signal must change nothing; the full comparison below would show any entry added
    // twice.
    emit m_state->SetupCompleted();
    emit m_state->SetupCompleted();
    // The application and folder entries now stand above the account line, and the waiting line
    // has given way to the status. The website entry is there but disabled, because no links have
    // been received.
    const QStringList after{QStringLiteral("Open %1 application...").arg(product()),
                            QStringLiteral("Open %1 folder...").arg(product()),
                            "-",
                            QStringLiteral("[Open %1 website...]").arg(product()),
                            "Share folder...",
                            "-",
                            "[pnsystray.connection.connected.limited.used_2.5_40]",
                            "[Initializing...]",
                            "pnsystray.disconnect",
                            "-",
                            "Settings...",
                            "-",
                            "pnsystray.support >",
                            "pnsystray.getmore >",
                            "pnsystray.about",
                            "-",
                            "pnsystray.quit"};
    QCOMPARE(menuLines(tray.contextMenu()), after);
}

// The pictures, in the English catalogue: the menu during the set-up, and once set up with
// an account, partner links and running transfers. Would catch a dotted key without its
// English text, and a language switch that leaves entries in the old language.
void TrayMenuTest::menuPicturesInEnglish()
{
    TrayFixture::freshSettings(false);
    QTranslator english;
    QVERIFY(english.load(QStringLiteral(":/lang/peltonest_en.qm")));
    // Installed before the tray is built, so its first texts are already English. The translator
    // is also declared before the tray and so outlives it.
    QCoreApplication::installTranslator(&english);
    PNSystemTray tray;
    // popup() returns at once, where exec() would block until the menu closes, so the picture can
    // be taken while the menu is open. The result is kept until the menu is hidden again, so a
    // failed save does not leave it on the screen.
    const auto show = [&](const QString &scene) {
        tray.contextMenu()->popup(QPoint(20, 20));
        const bool saved = saveScreenshot(tray.contextMenu(), scene);
        tray.contextMenu()->hide();
        return saved;
    };
    QCOMPARE(entry(tray, "quitAction")->text(), QStringLiteral("Quit"));
    QVERIFY(show(QStringLiteral("menu-before-setup")));

    // 25 GiB of 100 GiB gives the "25 % of 100 GB used" checked below; the unit is counted in
    // steps of 1024 although it is written GB.
    emit m_state->AccountInfoChanged(account(100 * kGiB, 25 * kGiB));
    emit m_state->NetConnected();
    emit m_state->SetupCompleted();
    tray.receiveLinks(linksOf("<links><faqLink>https://help.example/faq</faqLink><forumLink>https://help.example/"
                              "forum</forumLink><homePageLink>https://home.example/</homePageLink></links>"));
    emit m_state->StartedSynching();
    // The second argument is a size in bytes: 7 MiB here, and 1.5 GiB for the upload.
    emit m_state->DownloadChanged(3, 7 * 1048576);
    emit m_state->UploadChanged(12, 3 * kGiB / 2);
    QCOMPARE(tray.accountText(), QStringLiteral("25 % of 100 GB used"));
    QCOMPARE(entry(tray, "pauseAction")->text(), QStringLiteral("Pause"));
    QVERIFY(show(QStringLiteral("menu-after-setup")));

    // The catalogue has to go before changeLanguage(), or the new lookups would still find the
    // English texts. The tray is kept, so this checks that entries already on show are given new
    // texts, from "Quit" back to the bare key.
    QCoreApplication::removeTranslator(&english);
    tray.changeLanguage(QStringLiteral("none"));
    QCOMPARE(entry(tray, "quitAction")->text(), QStringLiteral("pnsystray.quit"));
    QCOMPARE(tray.accountText(), QStringLiteral("pnsystray.connection.connected.limited.used_100_25"));
}

// Here the set-up ends without an account record having arrived, so there is no account line for
// the new entries to be placed around. They must still go above everything else, with Quit last.
void TrayMenuTest::setUpWithoutAccountPutsItsEntriesOnTop()
{
    TrayFixture::freshSettings(false);
    PNSystemTray tray;
    emit m_state->SetupCompleted();
    const QStringList lines = menuLines(tray.contextMenu());
    QCOMPARE(lines.first(), QStringLiteral("Open %1 application...").arg(product()));
    QCOMPARE(lines.last(), QStringLiteral("pnsystray.quit"));
    // Two positions apart, because one separator stands between the pause entry and Settings.
    QCOMPARE(lines.indexOf(QStringLiteral("pnsystray.disconnect")) + 2, lines.indexOf(QStringLiteral("Settings...")));
}

// The records of a row go to the same tray one after another, so rows with two of them test the
// change from one kind to the next and not just the final kind.
void TrayMenuTest::accountKindChoosesUpgradeEntries_data()
{
    // Each record: capacity in GiB (-1 unlimited), business role, business name.
    QTest::addColumn<QList<QVariantList>>("records");
    QTest::addColumn<QStringList>("menu"); // from Settings on

    const QString support = QStringLiteral("pnsystray.support >");
    const QString business = QStringLiteral("Open Acme business settings...");
    const QStringList head{"Settings...", "-", support};
    const QStringList tail{"pnsystray.about", "-", "pnsystray.quit"};
    // With limited space the upgrade is offered inside the "get more" submenu; with unlimited
    // space, in the next row, it is a single entry of its own.
    QTest::newRow("limited private") << QList<QVariantList>{{100, 0, ""}} << head + QStringList{"pnsystray.getmore >"} + tail;
    QTest::newRow("unlimited private") << QList<QVariantList>{{-1, 0, ""}}
                                       << head + QStringList{"pnsysttray.UpgradeAccount"} + tail;
    // Compare this with the next row: the member role is the same, and it is the limited capacity
    // that takes the upgrade entry away. A member record with unlimited capacity leaves the menu
    // as the private record made it.
    QTest::newRow("limited business member drops the upgrade")
        << QList<QVariantList>{{-1, 0, ""}, {100, 2, "Acme"}} << head + tail;
    QTest::newRow("unlimited business member changes nothing")
        << QList<QVariantList>{{-1, 0, ""}, {-1, 2, "Acme"}} << head + QStringList{"pnsysttray.UpgradeAccount"} + tail;
    // The administrator's business entry takes the place of the upgrade entry, but in the next row
    // it is added beside an existing "get more" submenu.
    QTest::newRow("administrator") << QList<QVariantList>{{-1, 0, ""}, {-1, 1, "Acme"}}
                                   << head + QStringList{business} + tail;
    QTest::newRow("limited private turning administrator keeps get more")
        << QList<QVariantList>{{100, 0, ""}, {100, 1, "Acme"}} << head + QStringList{"pnsystray.getmore >", business} + tail;
    QTest::newRow("the same record twice") << QList<QVariantList>{{-1, 0, ""}, {-1, 0, ""}}
                                           << head + QStringList{"pnsysttray.UpgradeAccount"} + tail;
}

// Would catch an upgrade offered to a business member, the business entry missing for an
// administrator, or entries added again with each record.
void TrayMenuTest::accountKindChoosesUpgradeEntries()
{
    QFETCH(QList<QVariantList>, records);
    QFETCH(QStringList, menu);
    PNSystemTray tray;
    for (const QVariantList &record : records) {
        // Unlimited must stay exactly -1 and not be scaled; 100 becomes 100 * 1073741824 bytes.
        const qint64 capacity = record.at(0).toInt() < 0 ? -1 : record.at(0).toLongLong() * kGiB;
        emit m_state->AccountInfoChanged(account(capacity, kGiB, record.at(1).toInt(), record.at(2).toString()));
    }
    QCOMPARE(fromSettings(tray), menu);
    // Found by name in every row, also where the menu has no "get more" submenu: the action exists
    // whether or not it can be reached at the moment.
    QCOMPARE(entry(tray, "getMoreUpgradeAction")->text(), QStringLiteral("pnsystray.getmoreUpgrade"));
}

void TrayMenuTest::linksMakeSupportEntries_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("website");

    // The record lists its links in the reverse of the expected order, so entries added as they
    // are read would fail. The home page makes no support entry; it shows only in the website
    // flag.
    QTest::newRow("all kinds, in menu order")
        << QByteArray("<links><supportLink>https://s.example/</supportLink><homePageLink>https://h.example/</homePageLink>"
                      "<forumLink>https://o.example/</forumLink><faqLink>https://q.example/</faqLink>"
                      "<facebookLink>https://f.example/</facebookLink></links>")
        << QStringList{"pnsystray.facebookLink", "pnsystray.support.faq", "pnsystray.support.forum",
                       "pnsystray.support.supportweb"}
        << true;
    QTest::newRow("only the home page") << QByteArray("<links><homePageLink>https://h.example/</homePageLink></links>")
                                        << QStringList() << true;
    // Without a home page link the website entry stays disabled, however many other links there
    // are.
    QTest::newRow("forum and support") << QByteArray("<links><forumLink>https://o.example/</forumLink>"
                                                     "<supportLink>https://s.example/</supportLink></links>")
                                       << QStringList{"pnsystray.support.forum", "pnsystray.support.supportweb"} << false;
}

// Would catch entries in another order than the fixed one, or a website entry enabled
// without a home page.
void TrayMenuTest::linksMakeSupportEntries()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, entries);
    QFETCH(bool, website);
    PNSystemTray tray;
    const PeltoLinks links = linksOf(xml);
    QVERIFY(links.isValid());
    // As the link fetcher delivers them: queued, by name.
    QVERIFY(QMetaObject::invokeMethod(&tray, "receiveLinks", Qt::QueuedConnection, Q_ARG(PeltoLinks, links)));
    // A queued call is delivered by the event loop, which this macro runs while it waits. A plain
    // check here would come before the links.
    QTRY_VERIFY(tray.links().isValid());
    // Searched for among the menu's own entries instead of with findChild(), so a submenu that
    // exists but was not put into the menu does not count.
    QMenu *support = nullptr;
    for (QAction *action : tray.contextMenu()->actions()) {
        if (action->menu() && action->menu()->objectName() == QLatin1String("supportMenu"))
            support = action->menu();
    }
    // Stops the test before menuLines() would follow a null pointer.
    QVERIFY(support);
    QCOMPARE(menuLines(support), entries);
    QCOMPARE(entry(tray, "websiteAction")->isEnabled(), website);
}

// Would catch a later record replacing the entries (or adding to them), and an invalid
// record that is not logged or that blocks the first valid one.
void TrayMenuTest::onlyTheFirstValidLinksCount()
{
    plog::Capture log;
    PNSystemTray tray;
    // The closing </links> is missing, so the reader reaches the end too early and the record
    // carries an error text, which the log line must quote.
    const PeltoLinks broken = linksOf("<links><faqLink>q</faqLink>");
    QVERIFY(!broken.isValid());
    tray.receiveLinks(broken);
    QVERIFY(!tray.links().isValid());
    QVERIFY2(log.contains(QStringLiteral("invalid links returned '%1'").arg(broken.errorString())),
             qPrintable(log.lines().join('\n')));

    // This comes after the rejected record, so it also shows that an invalid one does not use up
    // the single chance.
    tray.receiveLinks(linksOf("<links><faqLink>https://q.example/first</faqLink></links>"));
    tray.receiveLinks(linksOf("<links><faqLink>https://q.example/second</faqLink>"
                              "<supportLink>https://s.example/</supportLink></links>"));
    QCOMPARE(tray.links().link(PeltoLinks::FaqLink), QStringLiteral("https://q.example/first"));
    // The second record alone had a support link, so a null result means that none of it was
    // merged in.
    QVERIFY(!entry(tray, "supportWebAction"));
    entry(tray, "faqAction")->trigger();
    QCOMPARE(m_opener.urls(), QList<QUrl>{QUrl(QStringLiteral("https://q.example/first"))});
}

// The links are pasted unescaped into XML by the test, so a row must not contain "&" or "<"; the
// record would then no longer parse.
void TrayMenuTest::directLinksOpenOnlyWebPages_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<bool>("opens");
    QTest::newRow("https") << "https://help.example/faq?x=1" << true;
    QTest::newRow("http") << "http://help.example/faq" << true;
    QTest::newRow("a local file") << "file:///etc/passwd" << false;
    QTest::newRow("another handler") << "smb://host/share" << false;
    // QUrl reads this as a relative path with an empty scheme, not as a host name, so it must be
    // refused like the foreign schemes.
    QTest::newRow("no scheme") << "help.example/faq" << false;
}

// Would catch a link from the service handed to whatever local handler its scheme names.
void TrayMenuTest::directLinksOpenOnlyWebPages()
{
    QFETCH(QString, link);
    QFETCH(bool, opens);
    PNSystemTray tray;
    // The same address goes into all four kinds, so an entry that skips the scheme check is caught
    // whichever one it is.
    tray.receiveLinks(linksOf("<links><facebookLink>" + link.toUtf8() + "</facebookLink><faqLink>" + link.toUtf8()
                              + "</faqLink><forumLink>" + link.toUtf8() + "</forumLink><supportLink>" + link.toUtf8()
                              + "</supportLink></links>"));
    // Started after the links are received, so the count below covers only what the triggered
    // entries write.
    plog::Capture log;
    for (const char *name : {"facebookAction", "faqAction", "forumAction", "supportWebAction"})
        entry(tray, name)->trigger();
    QCOMPARE(m_opener.urls().size(), opens ? 4 : 0);
    if (opens)
        QCOMPARE(m_opener.urls().first(), QUrl(link));
    const QString expected = (opens ? QStringLiteral("Opened: ") : QStringLiteral("Failed to open: ")) + link;
    int lines = 0;
    // Compared from the end, so anything the log puts before the message does not matter. The
    // total must be exactly four, one line for each entry, whether opened or refused.
    for (const QString &line : log.lines())
        lines += line.endsWith(expected) ? 1 : 0;
    QCOMPARE(lines, 4);
}

// Two kinds of row: folders fill in "opened", signed-in pages fill in "page". The test takes its
// path by which of the two is set, so a row must not fill both.
void TrayMenuTest::entriesOpenTheirPages_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QUrl>("opened"); // at once, without a token; empty when it waits for one
    QTest::addColumn<QString>("page"); // opened signed in once a token comes; empty when none

    const QString home = wl_tovena::instance()->homeHost();
    const QString web = wl_tovena::instance()->webHost();
    const QString homePage = QStringLiteral("https://%1/home").arg(home);
    const QString businessPage = QStringLiteral("https://%1/business/dashboard").arg(web);
    const QString upgradePage = wl_tovena::instance()->upgradeUrl();
    QTest::newRow("website, signed in") << "websiteAction" << "Adding " + homePage << QUrl() << homePage;
    QTest::newRow("business settings, signed in")
        << "businessAction" << "Adding " + businessPage << QUrl() << businessPage;
    QTest::newRow("upgrade, signed in") << "upgradeAction" << "Adding " + upgradePage << QUrl() << upgradePage;
    QTest::newRow("get more, signed in") << "getMoreUpgradeAction" << "Adding " + upgradePage << QUrl() << upgradePage;
    QTest::newRow("sync folder")
        << "openFolderAction" << QStringLiteral("Opening file://") + PNSettings::instance()->syncFolderLocation()
        << QUrl::fromLocalFile(PNSettings::instance()->syncFolderLocation()) << QString();
    // The log line names the data folder, while the address opened is its log subfolder, with a
    // closing slash.
    QTest::newRow("log folder") << "showLogAction" << QStringLiteral("Opened log file location file://") + dataFolderPath()
                                << QUrl::fromLocalFile(dataFolderPath() + QStringLiteral("/log/")) << QString();
}

// Would catch an entry wired to the wrong page, a folder address built by pasting a path
// after "file:///", a page that needs the login token opened without the handler, and a
// signed-in page (the upgrade page included) that never opens or opens without the token.
void TrayMenuTest::entriesOpenTheirPages()
{
    QFETCH(QString, action);
    QFETCH(QString, logged);
    QFETCH(QUrl, opened);
    QFETCH(QString, page);
    // Stored before the tray is built. The token delivered further down carries the same user
    // name.
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    PNSystemTray tray;
    tray.receiveLinks(linksOf("<links><homePageLink>https://h.example/</homePageLink></links>"));
    plog::Capture log;
    entry(tray, action.toLatin1().constData())->trigger();
    QVERIFY2(log.contains(logged), qPrintable(log.lines().join('\n')));
    if (!opened.isEmpty()) {
        QTRY_COMPARE(m_opener.urls(), QList<QUrl>{opened});
        return;
    }
    // Lets queued calls run first, so a page opened too early through the event loop is noticed as
    // well as one opened directly.
    QCoreApplication::processEvents();
    QVERIFY(m_opener.urls().isEmpty()); // a signed-in page waits for its token
    QXmlStreamReader token("<token><authToken>tok-1</authToken><username>anna</username></token>");
    // Plays the service's answer by handing a token straight to the tray's request handler, which
    // must then open the page that was waiting.
    tray.requestHandler()->receiveToken(PToken(&token));
    QTRY_COMPARE(m_opener.urls().size(), 1);
    const QUrl signedIn = m_opener.urls().first();
    QCOMPARE(signedIn.scheme(), QStringLiteral("https"));
    // The page is compared without its query and the query on its own, so a failure tells a wrong
    // page from a missing or wrong token.
    QCOMPARE(signedIn.adjusted(QUrl::RemoveQuery), QUrl(page));
    QCOMPARE(signedIn.query(), QStringLiteral("username=anna&token=tok-1"));
}

// Would catch an entry connected to the wrong signal, or pause not reaching the setting.
void TrayMenuTest::entriesEmitTheirSignals()
{
    PNSystemTray tray;
    QSignalSpy application(&tray, &PNSystemTray::openGuiActionSignal);
    QSignalSpy settings(&tray, &PNSystemTray::showMainGui);
    QSignalSpy about(&tray, &PNSystemTray::showAbout);
    QSignalSpy quit(&tray, &PNSystemTray::quit);
    QSignalSpy shares(&tray, &PNSystemTray::GotViewSharesCommand);
    entry(tray, "openApplicationAction")->trigger();
    entry(tray, "settingsAction")->trigger();
    entry(tray, "aboutAction")->trigger();
    entry(tray, "quitAction")->trigger();
    // Called directly, not through an entry of the menu.
    tray.TrayViewSharesTriggered();
    // Counted together after all five steps: an entry wired to another's signal shows up as a 2
    // beside a 0, which separate checks for "at least one" would miss.
    QCOMPARE((QList<int>{application.count(), settings.count(), about.count(), quit.count(), shares.count()}),
             (QList<int>{1, 1, 1, 1, 1}));
    QCOMPARE(entry(tray, "settingsAction")->shortcut(), QKeySequence(QKeySequence::Preferences));

    // The store is new for each test, so pause starts out off and the change below can come only
    // from the entry.
    QVERIFY(!PNSettings::instance()->isPaused());
    entry(tray, "pauseAction")->trigger();
    QVERIFY(PNSettings::instance()->isPaused());
}

// Would catch the main window opened by a single click, or while Settings is disabled.
void TrayMenuTest::doubleClickOpensMainWindowWhileSettingsEnabled()
{
    PNSystemTray tray;
    QSignalSpy opened(&tray, &PNSystemTray::prefWindowStart);
    // The icon's own signal is emitted by hand, so no real tray or mouse click is needed.
    emit tray.activated(QSystemTrayIcon::Trigger);
    emit tray.activated(QSystemTrayIcon::Context);
    QCOMPARE(opened.count(), 0);
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(opened.count(), 1);
    // The disabled entry also blocks the double click: the count stays at 1, and
    // enableSettingsEntry() brings both back.
    entry(tray, "settingsAction")->setEnabled(false);
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(opened.count(), 1);
    tray.enableSettingsEntry();
    emit tray.activated(QSystemTrayIcon::DoubleClick);
    QCOMPARE(opened.count(), 2);
}

// Would catch the pause entry coming back once the computer is known again, or the
// progress lines sliding below Quit without it.
void TrayMenuTest::computerDeletedRemovesPauseForGood()
{
    PNSystemTray tray;
    emit m_state->NetConnected();
    emit m_state->StartedSynching();
    emit m_state->StoppedSynching();
    // The last argument puts only a device called "another" in the list, while the record's own
    // device name stays "testhost". That mismatch is what makes this computer count as deleted.
    emit m_state->AccountInfoChanged(account(100 * kGiB, kGiB, 0, QString(), false));
    // Activity reported after the deletion must not replace the status text.
    emit m_state->StartedScanning();
    QCOMPARE(tray.statusText(), QStringLiteral("This computer has been deleted"));
    QVERIFY(!menuLines(tray.contextMenu()).contains(QStringLiteral("pnsystray.disconnect")));

    emit m_state->AccountInfoChanged(account(100 * kGiB, kGiB));
    emit m_state->StoppedScanning();
    // Pausing and resuming are the changes most likely to bring the entry back, so they are sent
    // once the computer is listed again.
    emit m_state->ApplicationPaused();
    emit m_state->ApplicationResumed();
    QCOMPARE(tray.statusText(), QStringLiteral("All is good :)"));
    QStringList lines = menuLines(tray.contextMenu());
    // Both texts are looked for, since the entry could return under either of them.
    QVERIFY(!lines.contains(QStringLiteral("pnsystray.connect")));
    QVERIFY(!lines.contains(QStringLiteral("pnsystray.disconnect")));

    emit m_state->UploadChanged(1, 1024);
    lines = menuLines(tray.contextMenu());
    // The progress line must sit right above the separator before Settings, hence the 2, although
    // the pause entry is no longer there to mark the place. 1024 bytes read as "1.00 KB".
    QCOMPARE(lines.indexOf(QStringLiteral("[Uploading: 1.00 KB]")) + 2, lines.indexOf(QStringLiteral("Settings...")));
}

void TrayMenuTest::shareChooserTakesOneSubfolder_data()
{
    QTest::addColumn<QStringList>("chosen"); // below the home; "SYNC" stands for the sync folder
    QTest::addColumn<QString>("shared");     // the path emitted; empty when none
    QTest::addColumn<QString>("refusal");    // the box's text; empty when none

    const QString invalid = QStringLiteral("Invalid folder");
    // An empty choice means the user closed the chooser: no signal and no box.
    QTest::newRow("cancelled") << QStringList() << "" << "";
    QTest::newRow("the sync folder itself") << QStringList{"SYNC"} << "" << invalid;
    QTest::newRow("one level below") << QStringList{"SYNC/Photos"} << "SYNC/Photos" << "";
    QTest::newRow("deeper") << QStringList{"SYNC/a/b c"} << "SYNC/a/b c" << "";
    // Once expanded, this path begins with the same characters as the sync folder. A prefix test
    // that ignores the path separator would take it for a subfolder.
    QTest::newRow("beside, sharing its name") << QStringList{"SYNC 2/Photos"} << "" << invalid;
    QTest::newRow("outside") << QStringList{"Documents"} << "" << invalid;
    // Each of the two would be accepted alone, so the refusal can come only from their number.
    QTest::newRow("two folders") << QStringList{"SYNC/a", "SYNC/b"} << ""
                                 << "You can only share one folder at a time";
}

// Would catch the sync folder itself shared, a folder beside it taken for one inside it,
// or several folders shared at once.
void TrayMenuTest::shareChooserTakesOneSubfolder()
{
    QFETCH(QStringList, chosen);
    QFETCH(QString, shared);
    QFETCH(QString, refusal);
    const QString sync = PNSettings::instance()->syncFolderLocation();
    // Takes its argument by value because replace() edits it in place. Only the first four
    // characters are exchanged, so "SYNC 2/Photos" becomes the sync path followed by " 2/Photos",
    // while "Documents" is put below the home folder.
    const auto path = [&](QString text) {
        return text.startsWith(QLatin1String("SYNC")) ? text.replace(0, 4, sync) : QDir::homePath() + '/' + text;
    };
    QStringList answer;
    for (const QString &folder : chosen)
        answer << path(folder);
    // The outer list has one answer for each time the chooser opens; the inner one holds the
    // folders picked in it, none when cancelled.
    m_dialogs->folderListAnswers = {answer};

    PNSystemTray tray;
    QSignalSpy share(&tray, &PNSystemTray::GotShareCommand);
    entry(tray, "shareAction")->trigger();

    // Holds for each row, the cancelled one too: the chooser opens exactly once and starts in the
    // sync folder.
    QCOMPARE(m_dialogs->folderRequests.size(), 1);
    QCOMPARE(m_dialogs->folderRequests.first().title, QStringLiteral("Chose a folder to share"));
    QCOMPARE(m_dialogs->folderRequests.first().startFolder, sync);
    QCOMPARE(share.count(), shared.isEmpty() ? 0 : 1);
    // The first argument of the first emission is a list, and it must hold just the one path.
    if (!shared.isEmpty())
        QCOMPARE(share.first().first().toStringList(), QStringList{path(shared)});
    // Message boxes are recorded apart from folder requests, so an accepted or cancelled choice
    // must leave this list empty.
    QCOMPARE(m_dialogs->requests.size(), refusal.isEmpty() ? 0 : 1);
    if (!refusal.isEmpty()) {
        const Pelto::MessageBoxRequest box = m_dialogs->requests.first();
        QCOMPARE(box.icon, QMessageBox::Warning);
        QCOMPARE(box.text, refusal);
        QCOMPARE(box.informativeText,
                 refusal == QLatin1String("Invalid folder")
                     ? QStringLiteral("You can only share subfolders of your %1 folder").arg(product())
                     : QStringLiteral("Try selecting only one folder when sharing. You can repeat the process if you "
                                      "want to share multiple folders"));
    }
}

void TrayMenuTest::commandErrorShowsABox()
{
    plog::Capture log;
    PNSystemTray tray;
    // Called by name and queued, so both the slot's name and the argument type must be known to
    // Qt's meta-object system; otherwise invokeMethod() returns false and the test stops here.
    QVERIFY(QMetaObject::invokeMethod(&tray, "DisplayCommandError", Qt::QueuedConnection,
                                      Q_ARG(PError::Error, PError::Error(PError::Error::Sharer, QStringLiteral("No share")))));
    // Waits for the queued call to arrive; the checks after it rely on the first request being
    // there.
    QTRY_COMPARE(m_dialogs->requests.size(), 1);
    QCOMPARE(m_dialogs->requests.first().text, QStringLiteral("Error"));
    QCOMPARE(m_dialogs->requests.first().informativeText, QStringLiteral("No share"));
    QCOMPARE(m_dialogs->requests.first().icon, QMessageBox::Warning);
    QVERIFY(log.contains(QStringLiteral("Got component error Error from Sharer - Message No share")));
}

// Supplies main() with the application object that menus need. The .moc include after it is
// required because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TrayMenuTest)
#include "traymenu.moc"
