// Searches against the local service over TLS, through the real box and parser: the request
// as the service records it (the term encoded as python3's urllib quotes it, the common
// headers), the box while a search runs (disabled, the dots, refused second and same
// searches, a retranslation that leaves it alone), a failed search's box and an aborted
// one's silence, the parser's thread ending with it (or staying for a lazy load), a reply cut
// short, and 250 results loaded a page at a time as the main window loads them.
#include "focuslineedit.h"
#include "searchbutton.h"
#include "searchresultparser.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pnfile.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "appstatefixture.h"
#include "fakedialogs.h"
#include "listingfixture.h"
#include "localservice.h"
#include "screenshot.h"
#include "searchreply.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QPointer>
#include <QSet>
#include <QSignalSpy>
#include <QThread>
#include <QTreeView>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("secret words");
const QString kDevice = QStringLiteral("Anna's PC");
const QString kRoot = QStringLiteral("/pfs/anna");
constexpr int kReports = 250;

QJsonObject file(const QString &path)
{
    return QJsonObject{{"device", "PC"}, {"mountpoint", "Docs"}, {"path", path}, {"content", path}, {"mime", "text/plain"}};
}

// What python3's urllib makes of the term as a query value.
QString pythonQuoted(const QString &term)
{
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QStringLiteral("import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=''))"), term});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QString();
    return QString::fromUtf8(python.readAllStandardOutput()).trimmed();
}

// Each result of the parser as "success text" and the files' names, the files deleted.
void collectNames(searchResultParser *parser, QList<QStringList> *results)
{
    QObject::connect(parser, &searchResultParser::completedSearch, qApp,
                     [results](const QList<PNFile *> &found, bool success, const QString &text) {
                         QStringList names{QStringLiteral("%1 %2").arg(success).arg(text)};
                         for (const PNFile *f : found)
                             names << f->name();
                         qDeleteAll(found);
                         *results << names;
                     });
}

// Takes the box's results as the main window does: a new search node of the tree, whose
// further pages come from lazy parsers, one at a time per term.
class Presenter : public QObject
{
public:
    explicit Presenter(treeModel *model)
        : m_model(model)
    {
    }

    void present(const QList<PNFile *> &files, bool, const QString &term)
    {
        const int row = m_model->addSearch(files, term);
        node = m_model->rootItem()->child(row);
        if (node)
            connect(node, &treeItem::searchMorePlease, this, &Presenter::moreRequested);
    }

    void moreRequested()
    {
        auto *from = qobject_cast<treeItem *>(sender());
        if (!from || !from->isSearchNode() || pending.contains(from->searchTerm()))
            return;
        pending.insert(from->searchTerm());
        auto *parser = new searchResultParser;
        parser->setFirst(from->childCount());
        parser->setMax(searchResultParser::kDefaultMax);
        parser->setTerm(from->searchTerm());
        parser->setNode(from);
        connect(parser, &searchResultParser::completedSearch, this, &Presenter::moreArrived);
        firsts << parser->first();
        threads << searchResultParser::startOnOwnThread(parser);
    }

    void moreArrived(const QList<PNFile *> &files, bool, const QString &)
    {
        auto *parser = qobject_cast<searchResultParser *>(sender());
        pending.remove(parser->term());
        m_model->appendSearchResults(files, parser->term(), parser->node());
        parser->deleteLater();
    }

    treeItem *node = nullptr;
    QList<int> firsts;
    QSet<QString> pending;
    QList<QPointer<QThread>> threads;

private:
    treeModel *m_model;
};

}

class SearchServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void requestCarriesTheEncodedTermAndTheCommonHeaders();
    void boxWhileSearching();
    void failedSearchShowsTheErrorAndFreesTheBox();
    void abortedSearchReportsNothingAndEndsItsThread();
    void lazyParserStaysForItsCaller();
    void replyCutShortDeliversTheWholeFiles();
    void reportSearchLoadsPagesUntilTheLast();

private:
    // Types the term into the box as a user does (the focus comes in first) and presses Return.
    void search(searchButton *box, const QString &term);
    QList<LocalService::Request> searches();

    std::unique_ptr<LocalService> m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
};

void SearchServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess(false));
    testApplicationState();
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QJsonArray files{file("Letters/a b&c.txt"), file("Letters/other.txt")};
    for (int i = 1; i <= kReports; ++i)
        files.append(file(QStringLiteral("Reports/report-%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
    QVERIFY(m_service->addFiles(kUser, files));
    ClientEnv::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(m_service->apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(kUser);
    QCOMPARE(settings->baseUrl(), m_service->baseUrl());
    RequestIdentity::initialize(m_service->baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("cid-1"), QStringLiteral("sid-1"), kDevice);
}

void SearchServiceTest::init()
{
    QVERIFY(ServiceFixture::clearService(*m_service));
    m_dialogs = FakeDialogs::install();
}

void SearchServiceTest::cleanup()
{
    Pelto::ControllerDialogs::setCurrent(nullptr);
    m_dialogs.reset();
}

void SearchServiceTest::search(searchButton *box, const QString &term)
{
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(box->box(), &in);
    QTest::keyClicks(box->box(), term);
    QTest::keyClick(box->box(), Qt::Key_Return);
}

QList<LocalService::Request> SearchServiceTest::searches()
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &request : m_service->requestsTo(kRoot)) {
        if (!request.queryItem(QStringLiteral("search")).isNull())
            out << request;
    }
    return out;
}

// The term arrives percent-encoded as urllib quotes it, the items in their order, with the
// program's User-Agent, the account's Basic credentials, the API version and the device
// name; the result is the file whose name holds the term, handed over once.
void SearchServiceTest::requestCarriesTheEncodedTermAndTheCommonHeaders()
{
    const QString term = QStringLiteral("a b&c");
    QCOMPARE(pythonQuoted(term), QStringLiteral("a%20b%26c"));
    searchButton box;
    box.show();
    QVERIFY(saveScreenshot(&box, QStringLiteral("search-box-idle")));
    QList<QStringList> presented;
    connect(&box, &searchButton::searchResultNeedsPresentation, this,
            [&](const QList<PNFile *> &files, bool success, const QString &text) {
                QStringList lines{QStringLiteral("%1 %2").arg(success).arg(text)};
                for (const PNFile *f : files)
                    lines << f->path() + QLatin1Char('/') + f->name();
                qDeleteAll(files);
                presented << lines;
            });
    search(&box, term);
    QVERIFY(box.isSearching());
    QTRY_COMPARE_WITH_TIMEOUT(presented.size(), 1, 20000);
    QCOMPARE(presented.first(), (QStringList{"1 a b&c", "/anna/PC/Docs/Letters/a b&c.txt"}));
    QCOMPARE(box.box()->text(), term);
    QVERIFY(box.box()->isEnabled());
    QVERIFY(saveScreenshot(&box, QStringLiteral("search-box-term")));

    const QList<LocalService::Request> sent = searches();
    QCOMPARE(sent.size(), 1);
    const LocalService::Request &request = sent.first();
    QCOMPARE(request.method, QStringLiteral("GET"));
    QCOMPARE(request.rawPath, kRoot);
    QCOMPARE(request.json.value(QStringLiteral("raw_query")).toString(),
             QStringLiteral("search=%1&first=0&max=100&asc=true").arg(pythonQuoted(term)));
    QCOMPARE(request.status, 200);
    QCOMPARE(request.header("User-Agent"), RequestIdentity::current().userAgent());
    QVERIFY(!request.header("User-Agent").isEmpty());
    QCOMPARE(request.header("Authorization"), "Basic " + (kUser + QLatin1Char(':') + kPassword).toUtf8().toBase64());
    QCOMPARE(request.header("X-PeltoAPIVersion"), QByteArray("2.1"));
    QCOMPARE(QString::fromUtf8(request.header("X-Pfs-DeviceName")), kDevice);
    QCOMPARE(request.authUser, kUser);
}

// While the service holds the reply back the box is disabled and counts dots up to five and
// back; Return again searches nothing, nor does a retranslation touch the box. Once the
// result is in, the same term is not searched again until its search node is removed.
void SearchServiceTest::boxWhileSearching()
{
    QVERIFY(m_service->stall(kRoot, 2.0, 1) > 0);
    searchButton box(nullptr, searchButton::Timing{50, 40});
    box.show();
    QSignalSpy texts(box.box(), &QLineEdit::textChanged);
    QSignalSpy presented(&box, &searchButton::searchResultNeedsPresentation);
    connect(&box, &searchButton::searchResultNeedsPresentation, this,
            [](const QList<PNFile *> &files) { qDeleteAll(files); });
    search(&box, QStringLiteral("report-00"));
    QVERIFY(box.isSearching());
    QVERIFY(!box.box()->isEnabled());
    QTRY_VERIFY(texts.count() >= 10 + 8);
    QVERIFY(saveScreenshot(&box, QStringLiteral("search-box-searching")));
    emit box.box()->returnKeyPressed();
    box.retranslate();
    QVERIFY(box.box()->text().startsWith(QLatin1String("report-00")));
    QVERIFY(box.box()->text() != QLatin1String("Search"));
    QStringList animation;
    for (int i = 10; i < 18; ++i)
        animation << texts.at(i).at(0).toString();
    QCOMPARE(animation, (QStringList{"report-00.", "report-00..", "report-00...", "report-00....", "report-00.....",
                                     "report-00", "report-00.", "report-00.."}));

    QVERIFY(presented.wait(20000));
    QCOMPARE(presented.count(), 1);
    QCOMPARE(box.box()->text(), QStringLiteral("report-00"));
    QVERIFY(box.box()->isEnabled());
    QVERIFY(!box.isSearching());
    QCOMPARE(searches().size(), 1);

    emit box.box()->returnKeyPressed();
    QVERIFY(!box.isSearching());
    box.searchRemoved(QStringLiteral("another term"));
    emit box.box()->returnKeyPressed();
    QVERIFY(!box.isSearching());
    box.searchRemoved(QStringLiteral("report-00"));
    emit box.box()->returnKeyPressed();
    QVERIFY(box.isSearching());
    QVERIFY(presented.wait(20000));
    QCOMPARE(searches().size(), 2);
    QVERIFY(m_dialogs->requests.isEmpty());
}

// A 500 answer is told in a warning box titled with the service's name, with the reply's
// error text beneath "Searching error..."; the box is free again, shows the term and
// presents nothing. The failed term is not searched again; another one is.
void SearchServiceTest::failedSearchShowsTheErrorAndFreesTheBox()
{
    QVERIFY(m_service->failWithStatus(kRoot, 500, 1) > 0);
    searchButton box;
    QSignalSpy presented(&box, &searchButton::searchResultNeedsPresentation);
    connect(&box, &searchButton::searchResultNeedsPresentation, this,
            [](const QList<PNFile *> &files) { qDeleteAll(files); });
    search(&box, QStringLiteral("report"));
    QTRY_VERIFY_WITH_TIMEOUT(!box.isSearching(), 20000);
    QCOMPARE(presented.count(), 0);
    QCOMPARE(m_dialogs->requests.size(), 1);
    const Pelto::MessageBoxRequest &shown = m_dialogs->requests.first();
    QCOMPARE(shown.icon, QMessageBox::Warning);
    QCOMPARE(shown.title, wl_tovena::instance()->productTitle());
    QCOMPARE(shown.text, QStringLiteral("Searching error..."));
    QVERIFY2(shown.informativeText.contains(QLatin1String("Internal Server Error")), qPrintable(shown.informativeText));
    QCOMPARE(shown.parent.data(), &box);
    QVERIFY(box.box()->isEnabled());
    QCOMPARE(box.box()->text(), QStringLiteral("report"));

    emit box.box()->returnKeyPressed();
    QVERIFY(!box.isSearching());
    QCOMPARE(searches().size(), 1);
    box.box()->setText(QStringLiteral("other"));
    emit box.box()->returnKeyPressed();
    QVERIFY(presented.wait(20000));
    QCOMPARE(searches().size(), 2);
    QCOMPARE(m_dialogs->requests.size(), 1);
}

// A search stopped while the service holds its reply emits nothing; the parser of a new
// search deletes itself and its thread ends and goes. A box that goes while its search runs
// stops it and waits for its thread.
void SearchServiceTest::abortedSearchReportsNothingAndEndsItsThread()
{
    QVERIFY(m_service->stall(kRoot, 5.0, 2) > 0);
    auto *parser = new searchResultParser;
    parser->setTerm(QStringLiteral("report"));
    QSignalSpy completed(parser, &searchResultParser::completedSearch);
    QSignalSpy destroyed(parser, &QObject::destroyed);
    QPointer<QThread> thread = searchResultParser::startOnOwnThread(parser);
    QVERIFY(thread);
    QSignalSpy threadFinished(thread.data(), &QThread::finished);
    QVERIFY(QMetaObject::invokeMethod(parser, "stoprightnow", Qt::QueuedConnection));
    QVERIFY(destroyed.wait(10000));
    QTRY_COMPARE(threadFinished.count(), 1);
    QTRY_VERIFY(thread.isNull());
    QTest::qWait(100);
    QCOMPARE(completed.count(), 0);

    auto box = std::make_unique<searchButton>();
    search(box.get(), QStringLiteral("report"));
    QVERIFY(box->isSearching());
    QElapsedTimer clock;
    clock.start();
    box.reset();
    QVERIFY(clock.elapsed() < 4000);
    QVERIFY(m_dialogs->requests.isEmpty());
}

// A parser that fills a search node delivers its page and stays, on its running thread, for
// its caller to read; once the caller deletes it, the thread ends.
void SearchServiceTest::lazyParserStaysForItsCaller()
{
    treeModel model(parseListing("<user><username>anna</username><devices/></user>"));
    const int row = model.addSearch({}, QStringLiteral("report"));
    treeItem *node = model.rootItem()->child(row);
    QVERIFY(node && node->isSearchNode());

    auto *parser = new searchResultParser;
    parser->setFirst(240);
    parser->setTerm(QStringLiteral("report"));
    parser->setNode(node);
    QPointer<searchResultParser> alive(parser);
    QList<QStringList> pages;
    collectNames(parser, &pages);
    QPointer<QThread> thread = searchResultParser::startOnOwnThread(parser);
    QTRY_COMPARE_WITH_TIMEOUT(pages.size(), 1, 20000);
    QCOMPARE(pages.first().size(), 11);
    QCOMPARE(pages.first().at(1), QStringLiteral("report-241.txt"));
    QTest::qWait(100);
    QVERIFY(alive);
    QCOMPARE(alive->node(), node);
    QVERIFY(thread && thread->isRunning());
    QCOMPARE(searches().first().json.value(QStringLiteral("raw_query")).toString(),
             QStringLiteral("search=report&first=240&max=100&asc=true"));
    parser->deleteLater();
    QTRY_VERIFY(alive.isNull());
    QTRY_VERIFY(thread.isNull());
}

// A reply whose document ends inside a file still delivers the files before it, as a success.
void SearchServiceTest::replyCutShortDeliversTheWholeFiles()
{
    const QByteArray cut = SearchReply::truncatedReply();
    QVERIFY(!cut.isEmpty());
    QVERIFY(m_service->setFault(QJsonObject{{"kind", "status"}, {"path", kRoot}, {"status", 200},
                                            {"body", QString::fromUtf8(cut)}, {"content_type", "application/xml"}, {"times", 1}})
            > 0);
    auto *parser = new searchResultParser;
    parser->setTerm(QStringLiteral("anything"));
    QList<QStringList> results;
    collectNames(parser, &results);
    QPointer<QThread> thread = searchResultParser::startOnOwnThread(parser);
    QTRY_COMPARE_WITH_TIMEOUT(results.size(), 1, 20000);
    QCOMPARE(results.first(), (QStringList{"1 anything", "Tom & Jerry <1>.txt", "plain.txt"}));
    QTRY_VERIFY(thread.isNull());
}

// "REPORT" finds the 250 reports: the first 100 become a search node; drawing its last rows
// asks for the next pages from 100 and 200, and after the short last page nothing more.
void SearchServiceTest::reportSearchLoadsPagesUntilTheLast()
{
    treeModel model(parseListing("<user><username>anna</username><devices><device><name>PC</name><type>WORKSTATION</type>"
                                 "</device></devices></user>"));
    Presenter presenter(&model);
    searchButton box;
    connect(&box, &searchButton::searchResultNeedsPresentation, &presenter, &Presenter::present);
    connect(&model, &treeModel::removedSearch, &box, &searchButton::searchRemoved);
    search(&box, QStringLiteral("REPORT"));
    QTRY_VERIFY_WITH_TIMEOUT(presenter.node, 20000);
    treeItem *node = presenter.node;
    QCOMPARE(node->childCount(), 100);
    QCOMPARE(node->searchTerm(), QStringLiteral("REPORT"));

    QTreeView view;
    view.setModel(&model);
    view.setRootIndex(model.indexOf(node));
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    for (int page = 0; page < 4; ++page) {
        view.scrollToBottom();
        view.viewport()->repaint();
        QTest::qWait(50);
        QTRY_VERIFY_WITH_TIMEOUT(presenter.pending.isEmpty(), 20000);
    }
    QCOMPARE(node->childCount(), kReports);
    QCOMPARE(presenter.firsts, (QList<int>{100, 200}));
    QCOMPARE(node->child(0)->name(), QStringLiteral("report-001.txt"));
    QCOMPARE(node->child(kReports - 1)->name(), QStringLiteral("report-250.txt"));
    QCOMPARE(node->child(0)->path(), QStringLiteral("anna/PC/Docs/Reports/report-001.txt"));
    QCOMPARE(node->name(), QStringLiteral(" Search : REPORT "));
    QStringList firsts;
    for (const LocalService::Request &request : searches())
        firsts << request.queryItem(QStringLiteral("first"));
    QCOMPARE(firsts, (QStringList{"0", "100", "200"}));
    for (const QPointer<QThread> &thread : presenter.threads)
        QTRY_VERIFY(thread.isNull());

    // Removing the node lets the box search the same term anew.
    QVERIFY(model.setData(model.indexOf(node), QVariant(), treeModel::RemoveSearchRole));
    QCOMPARE(box.lastTerm(), QString());
}

QTEST_MAIN(SearchServiceTest)
#include "searchservice.moc"
