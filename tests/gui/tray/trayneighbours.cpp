// The tray's partner links and its web page requests, reached by queued calls by name as
// the link fetcher and the token store make them.
#include "pnsystemtray.h"
#include "requesthandler.h"

#include "pnsettings.h"
#include "ptoken.h"

#include "clientenv.h"
#include "plog.h"

#include <QUrlQuery>
#include <QXmlStreamReader>
#include <QtTest>

namespace {

// Returns the record even when the XML is cut short, so callers check isValid() themselves;
// invalidLinksAreLogged() relies on getting such a broken record back.
PeltoLinks linksOf(const QByteArray &xml)
{
    QXmlStreamReader reader(xml);
    return PeltoLinks::readXml(&reader);
}

// The text goes into the XML unescaped, so it must hold no "<" or "&". The user name is the one
// init() stores in the credentials.
PToken tokenOf(const QByteArray &text)
{
    QXmlStreamReader reader(QByteArray("<token><authToken>") + text + "</authToken><username>anna</username></token>");
    return PToken(&reader);
}

// A failed QVERIFY in here returns from this helper only; the calling test runs on and meets the
// failure in its own checks.
void deliverLinks(PNSystemTray *tray, const PeltoLinks &links)
{
    // Queued, so the slot has not run yet when this returns. The result is false if no method of
    // that name takes a PeltoLinks, which catches a renamed slot that the compiler cannot see.
    QVERIFY(QMetaObject::invokeMethod(tray, "receiveLinks", Qt::QueuedConnection, Q_ARG(PeltoLinks, links)));
    QCoreApplication::processEvents();
}

}

class TrayNeighboursTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void linksMakeEntries_data();
    void linksMakeEntries();
    void firstValidLinksStay();
    void invalidLinksAreLogged();
    void trayRequestOpensWithToken();

private:
    // Addresses caught by the opener from initTestCase(), in the order they were opened; emptied
    // before each test and data row.
    QList<QUrl> m_opened;
};

void TrayNeighboursTest::initTestCase()
{
    ClientEnv::setUp();
    plog::setLevel(plog::Level::Trace);
    // A queued call copies its arguments by their registered type name; without these two
    // registrations invokeMethod() would return false.
    qRegisterMetaType<PeltoLinks>("PeltoLinks");
    qRegisterMetaType<PToken>("PToken");
    PTray::RequestHandler::setUrlOpener([this](const QUrl &url) { m_opened << url; });
}

void TrayNeighboursTest::init()
{
    ClientEnv::freshStore();
    PNSettings::instance()->setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    m_opened.clear();
}

void TrayNeighboursTest::linksMakeEntries_data()
{
    QTest::addColumn<QByteArray>("xml");
    QTest::addColumn<QStringList>("texts");
    QTest::addColumn<QStringList>("slotNames");
    QTest::addColumn<bool>("homePage");

    // The XML gives support, home page, forum, faq, facebook, while facebook, faq, forum, support
    // is expected, so entries in document order would fail. Five links make four entries: the home
    // page only sets its flag.
    QTest::newRow("all kinds, menu order")
        << QByteArray("<links><supportLink>s</supportLink><homePageLink>h</homePageLink><forumLink>o</forumLink>"
                      "<faqLink>q</faqLink><facebookLink>f</facebookLink></links>")
        << QStringList{"pnsystray.facebookLink", "pnsystray.support.faq", "pnsystray.support.forum",
                       "pnsystray.support.supportweb"}
        << QStringList{"openFacebook()", "openFaq()", "openForum()", "openSupportLink()"} << true;
    // The record is valid although it yields no entry, so an empty entry list alone does not mean
    // that links are missing.
    QTest::newRow("only home page") << QByteArray("<links><homePageLink>h</homePageLink></links>") << QStringList()
                                    << QStringList() << true;
    QTest::newRow("forum and support") << QByteArray("<links><forumLink>o</forumLink><supportLink>s</supportLink></links>")
                                       << QStringList{"pnsystray.support.forum", "pnsystray.support.supportweb"}
                                       << QStringList{"openForum()", "openSupportLink()"} << false;
}

void TrayNeighboursTest::linksMakeEntries()
{
    QFETCH(QByteArray, xml);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, slotNames);
    QFETCH(bool, homePage);

    PNSystemTray tray;
    const PeltoLinks links = linksOf(xml);
    QVERIFY(links.isValid());
    deliverLinks(&tray, links);
    QVERIFY(tray.links().isValid());
    QStringList gotTexts;
    QStringList gotSlots;
    // Texts and slot names are gathered in entry order, so the comparisons below check the order
    // as well as the content. The names are plain signatures, without the digit that SLOT() puts
    // in front.
    for (const PNSystemTray::LinkEntry &entry : tray.linkEntries()) {
        gotTexts << entry.text;
        gotSlots << QString::fromLatin1(entry.slot);
    }
    QCOMPARE(gotTexts, texts);
    QCOMPARE(gotSlots, slotNames);
    QCOMPARE(tray.isHomePageEnabled(), homePage);
}

// The second record is valid too and brings an extra support link, so a single entry with "first"
// rules out both replacing and merging.
void TrayNeighboursTest::firstValidLinksStay()
{
    PNSystemTray tray;
    deliverLinks(&tray, linksOf("<links><faqLink>first</faqLink></links>"));
    deliverLinks(&tray, linksOf("<links><faqLink>second</faqLink><supportLink>s</supportLink></links>"));
    QCOMPARE(tray.links().link(PeltoLinks::FaqLink), QStringLiteral("first"));
    QCOMPARE(tray.linkEntries().size(), 1);
    QCOMPARE(tray.linkEntries().first().link, QStringLiteral("first"));
}

void TrayNeighboursTest::invalidLinksAreLogged()
{
    plog::Capture log;
    PNSystemTray tray;
    // The closing links tag is missing, so the reader hits a premature end after it has already
    // read a faq link; that link must not reach the tray.
    const PeltoLinks broken = linksOf("<links><faqLink>q</faqLink>");
    QVERIFY(!broken.isValid());
    deliverLinks(&tray, broken);
    QVERIFY(!tray.links().isValid());
    QVERIFY(tray.linkEntries().isEmpty());
    // The expected text is built from this record's own error, so the error has to survive the
    // trip through the queued call.
    QVERIFY2(log.contains(QStringLiteral("invalid links returned '%1'").arg(broken.errorString())),
             qPrintable(log.lines().join('\n')));

    // A valid record after an invalid one is still taken.
    deliverLinks(&tray, linksOf("<links><faqLink>q</faqLink></links>"));
    QCOMPARE(tray.linkEntries().size(), 1);
}

void TrayNeighboursTest::trayRequestOpensWithToken()
{
    PNSystemTray tray;
    QVERIFY(tray.requestHandler());
    QCOMPARE(tray.requestHandler()->parent(), &tray);
    const QUrl page(QStringLiteral("https://home.example/upgrade"));
    QVERIFY(QMetaObject::invokeMethod(&tray, "StartTrayRequest", Qt::QueuedConnection, Q_ARG(QUrl, page)));
    // The same page again, before the first call has run: the checks at the end expect one opening
    // and one remembered request for the two calls.
    QVERIFY(QMetaObject::invokeMethod(&tray, "StartTrayRequest", Qt::QueuedConnection, Q_ARG(QUrl, page)));
    QCoreApplication::processEvents();
    QVERIFY(m_opened.isEmpty()); // waits for its token

    // The token store's answer reaches the tray's handler by name.
    QVERIFY(QMetaObject::invokeMethod(tray.requestHandler(), "receiveToken", Qt::QueuedConnection,
                                      Q_ARG(PToken, tokenOf("tk"))));
    QTRY_COMPARE(m_opened.size(), 1);
    // Only the path is compared, because the opened address also carries the token in its query;
    // requests() below still holds the page without it.
    QCOMPARE(m_opened.first().path(), page.path());
    QCOMPARE(QUrlQuery(m_opened.first()).queryItemValue(QStringLiteral("token")), QStringLiteral("tk"));
    QCOMPARE(tray.requests(), QList<QUrl>{page});
}

QTEST_MAIN(TrayNeighboursTest)
#include "trayneighbours.moc"
