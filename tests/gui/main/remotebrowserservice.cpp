// The Restore page's remote browser of the real main window against the local service over
// TLS, its request record read back: the first listing after set-up and the model chain it
// builds, folders opened by double-clicks with their crumbs and share buttons, "..", the
// recent-files query items, failures and retries, the fixed nodes' crumbs and reloads,
// searches with their lazy pages, and sharing from the file table.
#include "pbreadcrumb.h"
#include "pngui.h"
#include "pnmainwbutton.h"
#include "pnmodelfilterproxy.h"
#include "pnmountpointmodel.h"
#include "focuslineedit.h"
#include "searchbutton.h"
#include "searchresultparser.h"
#include "treeitem.h"
#include "treemodel.h"
#include "ui_pngui.h"

#include "getpftptask.h"
#include "phttpconfig.h"
#include "pnfolder.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "plog.h"

#include "appstatefixture.h"
#include "fakedialogs.h"
#include "localservice.h"
#include "procstatus.h"
#include "screenshot.h"
#include "servicefixture.h"

#include <QJsonArray>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QThread>
#include <QtTest>

#include <memory>
#include <set>

// Named, not anonymous: the test class below holds these as members.
namespace remotebrowsertest {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo browse pass");
constexpr int kReports = 250;
constexpr int kWaitMs = 30000;

QJsonObject fileJson(const QString &mountpoint, const QString &path)
{
    return QJsonObject{{"device", "PC"}, {"mountpoint", mountpoint}, {"path", path}, {"content", path},
                       {"mime", "text/plain"}};
}

// "name=value" of each query item, in any order.
std::set<QString> querySet(const LocalService::Request &request)
{
    std::set<QString> out;
    for (const auto &item : request.query)
        out.insert(item.first + QLatin1Char('=') + item.second);
    return out;
}

int threadCount()
{
    return int(statusKb("Threads:"));
}

struct Launch
{
    QString kind;
    QString path;
};

}
using namespace remotebrowsertest;

class RemoteBrowserServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void listsTheAccountOnceAfterSetUpAndBuildsTheChainOnce();
    void foldersOpenOnceWithCrumbsAndShareButtons();
    void recentFilesCarryTheirQueryItems_data();
    void recentFilesCarryTheirQueryItems();
    void failedListingIsShownAndCanBeRetried_data();
    void failedListingIsShownAndCanBeRetried();
    void fixedNodesTakeOneCrumbAndReloadAfterLeaving_data();
    void fixedNodesTakeOneCrumbAndReloadAfterLeaving();
    void searchesReplaceTheSetAndLoadPagesOneAtATime();
    void windowGoneEndsTheThreadOfAPageOnItsWay();
    void sharingFromTheFileTable();
    void sharingFromTheDetailWindowAndFailures();

private:
    // The window with set-up done and the account's listing in, on the Restore page.
    std::unique_ptr<pnGui> openWindow();
    bool waitForCrumbs(pnGui *window, int count);
    // The computer's backup folder Photos opened from the account's root.
    bool openPhotos(pnGui *window);
    QModelIndex rowNamed(pnGui *window, const QString &name) const;
    bool doubleClickRow(pnGui *window, const QString &name);
    treeItem *itemNamed(pnGui *window, const QString &name) const;
    QList<LocalService::Request> requestsTo(const QString &path);

    std::unique_ptr<LocalService> m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<pnMountPointModel> m_folders;
    QList<Launch> m_launches;
};

void RemoteBrowserServiceTest::initTestCase()
{
    QVERIFY(ServiceFixture::setUpProcess());
    testApplicationState();
    QVERIFY(ServiceFixture::startWithAccount(m_service, kUser, kPassword));
    QJsonArray files{fileJson("Photos", "a.txt"), fileJson("Photos", "b.txt"), fileJson("Photos", "b.txt"),
                     fileJson("Photos", "shared.txt"), fileJson("Photos", "2014/c.txt")};
    for (int i = 1; i <= kReports; ++i)
        files.append(fileJson("Docs", QStringLiteral("report-%1.txt").arg(i, 3, 10, QLatin1Char('0'))));
    QVERIFY(m_service->addFiles(kUser, files));
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/public-links").arg(kUser),
                                  {{"device", "PC"}, {"mountpoint", "Photos"}, {"path", "shared.txt"},
                                   {"public_id", "Shared1234"}}),
             200);
}

void RemoteBrowserServiceTest::init()
{
    ClientEnv::freshStore();
    QVERIFY(ServiceFixture::pointTasksAt(*m_service, kUser, kPassword));
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(m_service->apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(kUser);
    QCOMPARE(settings->baseUrl(), m_service->baseUrl());
    if (!Pelto::PHttpConfig::instance()) {
        const Pelto::InitError http = Pelto::PHttpConfig::initialize();
        QVERIFY2(!http.failed, qPrintable(http.message));
    }
    QVERIFY(ServiceFixture::clearService(*m_service));
    m_dialogs = FakeDialogs::install();
    m_folders = std::make_unique<pnMountPointModel>();
    m_launches.clear();
}

void RemoteBrowserServiceTest::cleanup()
{
    Pelto::ControllerDialogs::setCurrent(nullptr);
    m_dialogs.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_folders.reset();
}

std::unique_ptr<pnGui> RemoteBrowserServiceTest::openWindow()
{
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    auto window = std::make_unique<pnGui>(nullptr, nullptr, nullptr, nullptr, environment);
    window->setRemoteRequestTimeoutMs(2000);
    window->setLaunchersForTest(
        [this](const QModelIndex &, treeItem *item) { m_launches.append({QStringLiteral("share"), item->path()}); },
        [this](const QModelIndex &, treeItem *item) { m_launches.append({QStringLiteral("detail"), item->path()}); });
    PNSettings::instance()->setupCompleted();
    window->init();
    window->show();
    window->pageButtons().at(pnGui::RestorePage)->forceClickEvent();
    if (!QTest::qWaitForWindowExposed(window.get()) || !waitForCrumbs(window.get(), 1))
        return nullptr;
    return window;
}

bool RemoteBrowserServiceTest::waitForCrumbs(pnGui *window, int count)
{
    QElapsedTimer clock;
    clock.start();
    while (window->crumbs().size() != count && clock.elapsed() < kWaitMs)
        QTest::qWait(10);
    if (window->crumbs().size() != count) {
        QStringList seen;
        for (const LocalService::Request &request : m_service->requests())
            seen << QStringLiteral("%1 %2").arg(request.path).arg(request.status);
        qWarning("%d crumbs, not %d; requests: %s", int(window->crumbs().size()), count, qPrintable(seen.join(", ")));
    }
    return window->crumbs().size() == count;
}

bool RemoteBrowserServiceTest::openPhotos(pnGui *window)
{
    return doubleClickRow(window, QStringLiteral("PC")) && waitForCrumbs(window, 2)
        && doubleClickRow(window, QStringLiteral("Photos")) && waitForCrumbs(window, 3);
}

QModelIndex RemoteBrowserServiceTest::rowNamed(pnGui *window, const QString &name) const
{
    QTableView *table = window->form()->tableView;
    pnModelFilterProxy *proxy = window->remoteProxy();
    for (int row = 0; proxy && row < proxy->rowCount(table->rootIndex()); ++row) {
        const QModelIndex index = proxy->index(row, 0, table->rootIndex());
        if (index.data().toString() == name)
            return index;
    }
    return QModelIndex();
}

treeItem *RemoteBrowserServiceTest::itemNamed(pnGui *window, const QString &name) const
{
    return window->remoteProxy() ? window->remoteProxy()->itemForIndex(rowNamed(window, name)) : nullptr;
}

bool RemoteBrowserServiceTest::doubleClickRow(pnGui *window, const QString &name)
{
    QTableView *table = window->form()->tableView;
    const QModelIndex index = rowNamed(window, name);
    if (!index.isValid()) {
        qWarning("no row %s", qPrintable(name));
        return false;
    }
    table->scrollTo(index);
    const QPoint at = table->visualRect(index).center();
    // The press of a double-click alone does not set the view's pressed row; a user's first
    // click does.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    return true;
}

QList<LocalService::Request> RemoteBrowserServiceTest::requestsTo(const QString &path)
{
    QList<LocalService::Request> out;
    for (const LocalService::Request &request : m_service->requests()) {
        if (request.path.compare(path, Qt::CaseInsensitive) == 0)
            out << request;
    }
    return out;
}

// Faults caught: a listing sent before set-up, one connection (and request) per early call
// of init(), a second proxy or trail from a second account reply, the first crumb linked.
void RemoteBrowserServiceTest::listsTheAccountOnceAfterSetUpAndBuildsTheChainOnce()
{
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    pnGui window(nullptr, nullptr, nullptr, nullptr, environment);
    QVERIFY(!PNSettings::instance()->isSetupCompleted());
    for (int i = 0; i < 3; ++i)
        window.init();
    QTest::qWait(200);
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo")).size(), 0);

    PNSettings::instance()->setupCompleted();
    QTRY_VERIFY_WITH_TIMEOUT(window.remoteProxy(), kWaitMs);
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo")).size(), 1);
    QCOMPARE(window.form()->tableView->model(), window.remoteProxy());
    QCOMPARE(window.remoteProxy()->sourceModel(), window.remoteTree());
    QCOMPARE(window.crumbs().size(), 1);
    PBreadCrumb *first = window.crumbs().first();
    QCOMPARE(first->name(), kUser);
    QVERIFY(first->isBold());
    QVERIFY(!first->isLinked());

    // A second reply for the account, and the network coming back, change nothing.
    pnModelFilterProxy *proxy = window.remoteProxy();
    treeModel *model = window.remoteTree();
    plog::Capture capture;
    PNFolder again;
    again.setPath(kUser);
    window.gotXmlForPath(again);
    window.NetConnected();
    window.init();
    QTest::qWait(200);
    QCOMPARE(window.remoteProxy(), proxy);
    QCOMPARE(window.remoteTree(), model);
    QCOMPARE(window.crumbs().size(), 1);
    QVERIFY(capture.contains(QStringLiteral("Error in returned folderobject demo")));
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo")).size(), 1);
    QVERIFY(m_dialogs->requests.isEmpty());
}

// Faults caught: a second request for a folder on its way, a folder shown without its crumb,
// ".." that leaves the crumb or goes to the wrong folder, share buttons on revision or folder
// rows (or none on files), a file's revisions never announced to the detail window.
void RemoteBrowserServiceTest::foldersOpenOnceWithCrumbsAndShareButtons()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("restore-root")));
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("PC")));
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("PC")));
    QVERIFY(waitForCrumbs(window.get(), 2));
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC")).size(), 1);
    QCOMPARE(window->crumbs().last()->name(), QStringLiteral("PC"));
    QVERIFY(window->crumbs().first()->isLinked());
    QVERIFY(!window->crumbs().last()->isLinked());

    QVERIFY(doubleClickRow(window.get(), QStringLiteral("Photos")));
    QVERIFY(waitForCrumbs(window.get(), 3));
    QTableView *table = window->form()->tableView;
    pnModelFilterProxy *proxy = window->remoteProxy();
    QStringList buttons;
    QTRY_VERIFY(table->isPersistentEditorOpen(rowNamed(window.get(), QStringLiteral("a.txt")).siblingAtColumn(3)));
    for (int row = 0; row < proxy->rowCount(table->rootIndex()); ++row) {
        const QModelIndex cell = proxy->index(row, 3, table->rootIndex());
        buttons << QStringLiteral("%1 %2").arg(proxy->index(row, 0, table->rootIndex()).data().toString())
                       .arg(table->isPersistentEditorOpen(cell));
    }
    QCOMPARE(buttons, (QStringList{".. 0", "2014 0", "a.txt 1", "b.txt 1", "shared.txt 1"}));
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("restore-folder")));

    // A file opens the detail window; its revisions come with getFile and modelRefreshed.
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("b.txt")));
    QCOMPARE(m_launches.size(), 1);
    QCOMPARE(m_launches.first().kind, QStringLiteral("detail"));
    QCOMPARE(m_launches.first().path, QStringLiteral("demo/PC/Photos/b.txt"));
    treeItem *file = itemNamed(window.get(), QStringLiteral("b.txt"));
    QSignalSpy refreshed(window.get(), &pnGui::modelRefreshed);
    const QModelIndex fileIndex = window->remoteTree()->indexOf(file);
    window->getFile(file->path(), fileIndex);
    window->getFile(file->path(), fileIndex);
    QVERIFY(refreshed.wait(kWaitMs));
    QCOMPARE(refreshed.first().first().toModelIndex(), fileIndex);
    QCOMPARE(file->childCount(), 2);
    QVERIFY(file->child(0)->isRevision());
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC/Photos/b.txt")).size(), 1);

    QVERIFY(doubleClickRow(window.get(), QStringLiteral("..")));
    QVERIFY(waitForCrumbs(window.get(), 2));
    QCOMPARE(window->crumbs().last()->name(), QStringLiteral("PC"));
    QVERIFY(rowNamed(window.get(), QStringLiteral("Photos")).isValid());
    // Loaded folders open again without a request.
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("Photos")));
    QVERIFY(waitForCrumbs(window.get(), 3));
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC/Photos")).size(), 1);
    // The first crumb goes back to the root.
    window->b_BreadCrumbClicked(0);
    QVERIFY(waitForCrumbs(window.get(), 1));
    QVERIFY(!table->rootIndex().isValid());
    QVERIFY(m_dialogs->requests.isEmpty());
}

void RemoteBrowserServiceTest::recentFilesCarryTheirQueryItems_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("latest");
    QTest::newRow("the recent files") << "demo/Pelto/Latest" << true;
    QTest::newRow("below them, in another case") << "DEMO/pelto/LATEST/x" << true;
    QTest::newRow("the links") << "demo/Pelto/Links" << false;
    QTest::newRow("a device") << "demo/PC" << false;
    QTest::newRow("a folder named Latest") << "demo/PC/Latest" << false;
}

// Faults caught: the recent files listed without their cap (or refused by the service), the
// prefix compared with its case, query items on other paths.
void RemoteBrowserServiceTest::recentFilesCarryTheirQueryItems()
{
    QFETCH(QString, path);
    QFETCH(bool, latest);
    auto window = openWindow();
    QVERIFY(window);
    window->getPath(path, QModelIndex());
    const QString recorded = QStringLiteral("/pfs/") + path;
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(recorded).size(), 1, kWaitMs);
    const std::set<QString> expected = latest ? std::set<QString>{"max=100", "sort=updated", "web=true"}
                                              : std::set<QString>{};
    QCOMPARE(querySet(requestsTo(recorded).first()), expected);
    if (path == QLatin1String("demo/Pelto/Latest"))
        QCOMPARE(requestsTo(recorded).first().status, 200);
}

void RemoteBrowserServiceTest::failedListingIsShownAndCanBeRetried_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("a fault of the service") << "status";
    QTest::newRow("a reply cut short") << "cut";
    QTest::newRow("a stall past the time-out") << "stall";
}

// Faults caught: a failure kept as a request in flight (the folder could never be opened
// again), no box, the service's message read as markup, a stalled reply waited for for ever.
void RemoteBrowserServiceTest::failedListingIsShownAndCanBeRetried()
{
    QFETCH(QString, fault);
    auto window = openWindow();
    QVERIFY(window);
    const QString path = QStringLiteral("/pfs/demo/PC");
    const QString message = QStringLiteral("<b>Storage</b> is down");
    if (fault == QLatin1String("status")) {
        QVERIFY(m_service->setFault({{"kind", "status"}, {"status", 500}, {"path", path}, {"times", 1},
                                     {"body", "<?xml version=\"1.0\"?><error><responseCode>500</responseCode><errorId>Down"
                                              "</errorId><code>500</code><message>&lt;b&gt;Storage&lt;/b&gt; is down</message>"
                                              "<reason>Down</reason><hostname>localservice</hostname></error>"}})
                >= 0);
    } else if (fault == QLatin1String("cut")) {
        QVERIFY(m_service->cutAfter(path, 20, 1) >= 0);
    } else {
        QVERIFY(m_service->stall(path, 3, 1) >= 0);
    }
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("PC")));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->requests.size(), 1, kWaitMs);
    const Pelto::MessageBoxRequest box = m_dialogs->requests.first();
    QCOMPARE(box.text, QStringLiteral("Network error..."));
    QCOMPARE(box.title, wl_tovena::instance()->productName());
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.minimumWidth, 800);
    QVERIFY(!box.parent);
    QVERIFY(!box.informativeText.isEmpty());
    if (fault == QLatin1String("status"))
        QVERIFY2(box.informativeText.contains(message), qPrintable(box.informativeText));
    QCOMPARE(window->crumbs().size(), 1);

    QVERIFY(doubleClickRow(window.get(), QStringLiteral("PC")));
    QVERIFY(waitForCrumbs(window.get(), 2));
    // A stalled request is recorded once the service has answered it.
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(path).size(), 2, kWaitMs);
    QCOMPARE(m_dialogs->requests.size(), 1);
}

void RemoteBrowserServiceTest::fixedNodesTakeOneCrumbAndReloadAfterLeaving_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("leave");
    QTest::addColumn<bool>("reloads");
    QTest::newRow("Recent files by ..") << "Recent files" << "up" << true;
    QTest::newRow("Links by the first crumb") << "Links" << "crumb" << true;
    QTest::newRow("Trash by ..") << "Trash" << "up" << false;
    QTest::newRow("Archive by the first crumb") << "Archive" << "crumb" << false;
}

// Faults caught: two crumbs for the two path parts of a fixed node (or trimming that takes its
// crumb away), recent files or links kept from their first listing for ever, or the other
// fixed nodes fetched anew every time.
void RemoteBrowserServiceTest::fixedNodesTakeOneCrumbAndReloadAfterLeaving()
{
    QFETCH(QString, name);
    QFETCH(QString, leave);
    QFETCH(bool, reloads);
    auto window = openWindow();
    QVERIFY(window);
    treeItem *node = itemNamed(window.get(), name);
    QVERIFY(node);
    const QString path = QStringLiteral("/pfs/") + node->path();
    QVERIFY(doubleClickRow(window.get(), name));
    QVERIFY(waitForCrumbs(window.get(), 2));
    QCOMPARE(window->crumbs().last()->name(), name);
    // Showing it again trims nothing.
    window->updateListModel(node, window->remoteTree()->indexOf(node));
    QCOMPARE(window->crumbs().size(), 2);
    if (name == QLatin1String("Recent files")) {
        QVERIFY(rowNamed(window.get(), QStringLiteral("report-250.txt")).isValid());
        QVERIFY(saveScreenshot(window.get(), QStringLiteral("restore-latest")));
    }

    if (leave == QLatin1String("up"))
        QVERIFY(doubleClickRow(window.get(), QStringLiteral("..")));
    else
        window->b_BreadCrumbClicked(0);
    QVERIFY(waitForCrumbs(window.get(), 1));
    QVERIFY(!window->form()->tableView->rootIndex().isValid());
    // The reload is queued: the rows the click came from stay until it runs.
    QTRY_COMPARE(node->isPopulated(), !reloads);
    QVERIFY(doubleClickRow(window.get(), name));
    QVERIFY(waitForCrumbs(window.get(), 2));
    QCOMPARE(requestsTo(path).size(), reloads ? 2 : 1);
}

// Faults caught: a second search shown beside the first (or its crumb added to the trail), a
// page asked again while one is on its way, pages from the wrong index, a failed page that
// stops the set from loading more, a late reply applied
// to a set that no longer waits for it, parser threads left running.
void RemoteBrowserServiceTest::searchesReplaceTheSetAndLoadPagesOneAtATime()
{
    auto window = openWindow();
    QVERIFY(window);
    window->pageButtons().at(pnGui::FirstPage)->forceClickEvent();
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("PC")));
    const int threadsBefore = threadCount();
    searchButton *box = window->searchBox();
    const auto search = [box](const QString &term) {
        QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
        QCoreApplication::sendEvent(box->box(), &in);
        box->box()->clear();
        QTest::keyClicks(box->box(), term);
        QTest::keyClick(box->box(), Qt::Key_Return);
    };
    search(QStringLiteral("shared"));
    QTRY_VERIFY_WITH_TIMEOUT(!window->crumbs().isEmpty() && window->crumbs().last()->isSearch(), kWaitMs);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), int(pnGui::RestorePage));
    QCOMPARE(window->crumbs().size(), 2);
    QTRY_VERIFY(!box->isSearching());

    search(QStringLiteral("report"));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(window.get(), QStringLiteral("report-001.txt")).isValid(), kWaitMs);
    QCOMPARE(window->crumbs().size(), 2);
    QVERIFY(window->crumbs().last()->isSearch());
    int searchNodes = 0;
    treeItem *node = nullptr;
    for (treeItem *child : window->remoteTree()->rootItem()->children()) {
        if (child->isSearchNode()) {
            ++searchNodes;
            node = child;
        }
    }
    QCOMPARE(searchNodes, 1);
    QCOMPARE(node->childCount(), 100);
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("restore-search")));

    // Scrolling to the end asks for the next page; a page at a time per text. The first try of
    // the second page fails: it is asked for again.
    QVERIFY(m_service->setFault({{"kind", "status"}, {"status", 500}, {"path", "/pfs/demo"},
                                 {"query", QJsonObject{{"first", "100"}}}, {"times", 1}})
            >= 0);
    QTableView *table = window->form()->tableView;
    for (int round = 0; round < 20 && node->childCount() < kReports; ++round) {
        table->scrollToBottom();
        table->viewport()->repaint();
        table->viewport()->repaint();
        QTest::qWait(50);
    }
    QTRY_COMPARE_WITH_TIMEOUT(node->childCount(), kReports, kWaitMs);
    QStringList firsts;
    for (const LocalService::Request &request : requestsTo(QStringLiteral("/pfs/demo"))) {
        if (request.queryItem(QStringLiteral("search")) == QLatin1String("report"))
            firsts << request.queryItem(QStringLiteral("first"));
    }
    QVERIFY2(firsts == (QStringList{"0", "100", "100", "200"}), qPrintable(firsts.join(QLatin1Char(' '))));

    // A reply for a text nobody waits for is dropped with its parser.
    plog::Capture capture;
    auto *late = new searchResultParser;
    late->setTerm(QStringLiteral("nobody waits"));
    late->setNode(node);
    QPointer<searchResultParser> watched(late);
    connect(late, &searchResultParser::completedSearch, window.get(), &pnGui::search_extraSearchResultReady);
    searchResultParser::startOnOwnThread(late);
    QTRY_VERIFY_WITH_TIMEOUT(watched.isNull(), kWaitMs);
    QVERIFY(capture.contains(QStringLiteral("Could not locate lazy search request on return...")));
    QCOMPARE(node->childCount(), kReports);
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);

    // The first crumb removes the set that is shown.
    window->b_BreadCrumbClicked(0);
    QVERIFY(waitForCrumbs(window.get(), 1));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (treeItem *child : window->remoteTree()->rootItem()->children())
        QVERIFY(!child->isSearchNode());
    QVERIFY(m_dialogs->requests.isEmpty());
}

// Faults caught: a parser (and its thread) left running for ever when the window goes while a
// further page of a search is on its way.
void RemoteBrowserServiceTest::windowGoneEndsTheThreadOfAPageOnItsWay()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(m_service->setFault({{"kind", "stall"}, {"seconds", 5}, {"path", "/pfs/demo"},
                                 {"query", QJsonObject{{"first", "100"}}}})
            >= 0);
    const int threadsBefore = threadCount();
    searchButton *box = window->searchBox();
    QFocusEvent in(QEvent::FocusIn, Qt::MouseFocusReason);
    QCoreApplication::sendEvent(box->box(), &in);
    QTest::keyClicks(box->box(), QStringLiteral("report"));
    QTest::keyClick(box->box(), Qt::Key_Return);
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(window.get(), QStringLiteral("report-001.txt")).isValid(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!box->isSearching(), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);
    QTableView *table = window->form()->tableView;
    table->scrollToBottom();
    table->viewport()->repaint();
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() > threadsBefore, kWaitMs);
    window.reset();
    QTRY_VERIFY_WITH_TIMEOUT(threadCount() <= threadsBefore, kWaitMs);
}

// Faults caught: a dialog for a file that is already shared (or none for one that is not),
// the answer's link not applied or not cleared, a row unshared inside Links left there, an
// answer for an unknown path applied, the second of two quick clicks lost.
void RemoteBrowserServiceTest::sharingFromTheFileTable()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(openPhotos(window.get()));
    treeItem *shared = itemNamed(window.get(), QStringLiteral("shared.txt"));
    treeItem *plain = itemNamed(window.get(), QStringLiteral("a.txt"));
    QVERIFY(shared && shared->isShared());
    QCOMPARE(shared->publicUri(), QStringLiteral("Shared1234"));
    QVERIFY(plain && !plain->isShared());
    const QString sharedPath = QStringLiteral("/pfs/demo/PC/Photos/shared.txt");

    // The share button of a shared file unshares it at once.
    QTableView *table = window->form()->tableView;
    const QModelIndex sharedCell = rowNamed(window.get(), QStringLiteral("shared.txt")).siblingAtColumn(3);
    QTRY_VERIFY(table->indexWidget(sharedCell));
    auto *button = qobject_cast<QPushButton *>(table->indexWidget(sharedCell));
    QVERIFY(button);
    QTest::mouseClick(button, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!shared->isShared(), kWaitMs);
    QVERIFY(shared->publicUri().isEmpty());
    QCOMPARE(requestsTo(sharedPath).size(), 1);
    QCOMPARE(requestsTo(sharedPath).first().queryItem(QStringLiteral("mode")), QStringLiteral("disableShare"));
    QVERIFY(m_launches.isEmpty());
    QVERIFY(window->pendingSharePaths().isEmpty());

    // Of an unshared file it opens the shared-file dialog; the dialog's share is answered
    // with the link the service keeps.
    window->shareLinkClicked(rowNamed(window.get(), QStringLiteral("a.txt")).row());
    QCOMPARE(m_launches.size(), 1);
    QCOMPARE(m_launches.first().kind, QStringLiteral("share"));
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC/Photos/a.txt")).size(), 0);
    // What the dialog does once shown: its target set by its launcher, it asks for the share.
    window->setShareTarget(plain, window->remoteTree()->indexOf(plain, 9));
    window->getShareRequestPrepare(plain->path(), true);
    QCOMPARE(window->pendingSharePaths(), QStringList(plain->path()));
    QTRY_VERIFY_WITH_TIMEOUT(plain->isShared(), kWaitMs);
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC/Photos/a.txt")).size(), 1);
    QCOMPARE(requestsTo(QStringLiteral("/pfs/demo/PC/Photos/a.txt")).first().queryItem(QStringLiteral("mode")),
             QStringLiteral("enableShare"));
    QCOMPARE(plain->publicUri().size(), 10);
    window->setShareTarget(nullptr, QModelIndex());
    QVERIFY(window->pendingSharePaths().isEmpty());

    // An answer for a path nobody asked for is only logged.
    plog::Capture capture;
    window->gotShareInformation(QStringLiteral("demo/PC/Photos/b.txt"), QStringLiteral("Nope123456"), true, false);
    QVERIFY(capture.contains(QStringLiteral("erroror demo/PC/Photos/b.txt")));
    QVERIFY(!itemNamed(window.get(), QStringLiteral("b.txt"))->isShared());

    // Two clicks before the answer: two requests; the second answer finds no entry.
    QVERIFY(m_service->stall(QStringLiteral("/pfs/demo/PC/Photos/a.txt"), 0.5, 1) >= 0);
    window->shareLinkClicked(rowNamed(window.get(), QStringLiteral("a.txt")).row());
    window->shareLinkClicked(rowNamed(window.get(), QStringLiteral("a.txt")).row());
    QTRY_COMPARE_WITH_TIMEOUT(requestsTo(QStringLiteral("/pfs/demo/PC/Photos/a.txt")).size(), 3, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(capture.contains(QStringLiteral("erroror demo/PC/Photos/a.txt")), kWaitMs);
    QVERIFY(!plain->isShared());

    // Inside Links a file unshared leaves the folder.
    window->b_BreadCrumbClicked(0);
    QVERIFY(waitForCrumbs(window.get(), 1));
    QCOMPARE(m_service->adminJson("POST", QStringLiteral("/admin/accounts/%1/public-links").arg(kUser),
                                  {{"device", "PC"}, {"mountpoint", "Photos"}, {"path", "b.txt"}, {"public_id", "Linked1234"}}),
             200);
    QVERIFY(doubleClickRow(window.get(), QStringLiteral("Links")));
    QVERIFY(waitForCrumbs(window.get(), 2));
    QVERIFY(rowNamed(window.get(), QStringLiteral("b.txt")).isValid());
    window->shareLinkClicked(rowNamed(window.get(), QStringLiteral("b.txt")).row());
    QTRY_VERIFY_WITH_TIMEOUT(!rowNamed(window.get(), QStringLiteral("b.txt")).isValid(), kWaitMs);
    QVERIFY(rowNamed(window.get(), QStringLiteral("..")).isValid());
    QVERIFY(m_dialogs->requests.isEmpty());
}

// Faults caught: a stop from the detail window that sends nothing (or twice while one is on
// its way), a failed share kept in flight so the file cannot be changed again.
void RemoteBrowserServiceTest::sharingFromTheDetailWindowAndFailures()
{
    auto window = openWindow();
    QVERIFY(window);
    QVERIFY(openPhotos(window.get()));
    treeItem *shared = itemNamed(window.get(), QStringLiteral("shared.txt"));
    QVERIFY(shared);
    // Shared again for the detail window's stop, whatever the tests before did.
    shared->setShared(true);
    const QString path = QStringLiteral("/pfs/demo/PC/Photos/shared.txt");
    QVERIFY(m_service->setFault({{"kind", "status"}, {"status", 500}, {"path", path}, {"times", 1}}) >= 0);

    plog::Capture capture;
    const QModelIndex index = window->remoteTree()->indexOf(shared);
    window->stopSharingRequested(index, shared);
    window->stopSharingRequested(index, shared);
    QVERIFY(capture.contains(QStringLiteral("double sharing request from filedetaildialog")));
    QTRY_COMPARE_WITH_TIMEOUT(m_dialogs->requests.size(), 1, kWaitMs);
    QCOMPARE(m_dialogs->requests.first().text, QStringLiteral("Network error..."));
    QCOMPARE(requestsTo(path).size(), 1);
    QVERIFY(window->pendingSharePaths().isEmpty());

    window->stopSharingRequested(index, shared);
    QTRY_VERIFY_WITH_TIMEOUT(!shared->isShared(), kWaitMs);
    QCOMPARE(requestsTo(path).size(), 2);
    QCOMPARE(requestsTo(path).last().queryItem(QStringLiteral("mode")), QStringLiteral("disableShare"));
    QCOMPARE(requestsTo(path).last().status, 200);
    QCOMPARE(m_dialogs->requests.size(), 1);

    // The detail window's Share opens the dialog for the file each time and records it once.
    window->shareDialogWindowLaunchRequestedByFiledetailDialog(index, shared);
    window->shareDialogWindowLaunchRequestedByFiledetailDialog(index, shared);
    QCOMPARE(m_launches.size(), 2);
    QCOMPARE(m_launches.last().kind, QStringLiteral("share"));
    QCOMPARE(m_launches.last().path, shared->path());
    QCOMPARE(window->pendingSharePaths(), QStringList(shared->path()));
    QCOMPARE(requestsTo(path).size(), 2);
}

QTEST_MAIN(RemoteBrowserServiceTest)
#include "remotebrowserservice.moc"
