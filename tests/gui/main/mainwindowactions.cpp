// The Restore page's context menu and restore launch of the main window, offscreen over a
// remote tree built from listings (anna's PC/Docs and a search set), fake dialogs, a backup
// database of the test's own and a server that takes connections and never answers (the
// wizard's folder listings stall there). The wizard is taken at the window's show seam.
#include "pngui.h"
#include "ui_pngui.h"

#include "pndownloadwizardcontinue.h"
#include "pnmainwbutton.h"
#include "pnmountpointmodel.h"
#include "pnmodelfilterproxy.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdlparser.h"
#include "pdownloadguimodel.h"
#include "pndao.h"
#include "puploadmodel.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "fakedialogs.h"
#include "listingfixture.h"
#include "plog.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "wl_tovena.h"

#include "screenshot.h"

#include <QAction>
#include <QMenu>
#include <QScreen>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using namespace treelisting;

namespace {

// A search result: a file named `name` found in `folder` below anna's Docs.
PNFile *foundFile(const QString &name, const QString &folder)
{
    ListedFile listed(name);
    listed.abspath = QStringLiteral("/anna/PC/Docs/") + folder;
    listed.pathElement = listed.abspath;
    QXmlStreamReader reader(fileXml(listed));
    reader.readNextStartElement();
    auto *file = new PNFile(&reader);
    file->setName(name);
    return file;
}

}

class MainWindowActionsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void menuEntriesFollowTheSelection_data();
    void menuEntriesFollowTheSelection();
    void clicksThatGetNoMenu();
    void downloadButtonFollowsTheWholeSelection();
    void nothingSelectedRestoresNothing();
    void sameNamesInASearchSetAreRefused();
    void wizardGetsTheSelection_data();
    void wizardGetsTheSelection();
    void wizardLocksTheWindowUntilClosed();
    void revisionRequestOpensTheWizardForItAlone();
    void pictures();

private:
    void makeWindow();
    QModelIndex rowNamed(const QString &name) const;
    QPoint centreOf(const QString &name, int column = 0) const;
    void select(const QStringList &names);
    QStringList menuEntries() const;
    treeItem *linksNode() const;
    QString folder(const QString &name) const { return m_data.path() + QLatin1Char('/') + name; }

    std::unique_ptr<PDownload::PDownloadGuiModel> m_downloads;
    std::unique_ptr<PUpload::PUploadModel> m_uploads;
    std::unique_ptr<pnMountPointModel> m_folders;
    std::unique_ptr<pnGui> m_window;
    std::shared_ptr<FakeDialogs> m_dialogs;
    QList<QPointer<pnDownloadWizardContinue>> m_wizards;
    QList<QPointer<QThread>> m_parsers;
    QTcpServer m_silent;
    QTemporaryDir m_data{QDir::tempPath() + QStringLiteral("/pelto actions XXXXXX")};
    treeItem *m_docs = nullptr;
};

void MainWindowActionsTest::initTestCase()
{
    ClientEnv::setUp();
    QVERIFY(m_data.isValid());
    QVERIFY(testApplicationState());
    QVERIFY(m_silent.listen(QHostAddress::LocalHost));
    QVERIFY(QDir().mkpath(folder(QStringLiteral("data/db"))));
    PNDAO::setDataFolder(folder(QStringLiteral("data")));
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
    // Inserted out of name order: the wizard must get them by id.
    for (const char *name : {"Zeta", "Alpha"}) {
        PNMPL row(QLatin1String(name), folder(QLatin1String(name)), QStringLiteral("pc"));
        QVERIFY(PNDAO::insertMountpoint(row));
    }
    // What the listing parser would queue goes nowhere.
    PDownload::PDownloadParser::setDownloadQueue([](const PDLq &) { return true; }, [](const QString &) {});
}

void MainWindowActionsTest::init()
{
    ClientEnv::freshStore();
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(m_silent.serverPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(QStringLiteral("anna"));
    settings->setupCompleted();
    RequestIdentity::initialize(settings->baseUrl());
    RequestIdentity::setCredentials(QStringLiteral("anna"), QStringLiteral("secret"));
    testApplicationState()->setPaused(false);
    m_dialogs = FakeDialogs::install();
    m_downloads = std::make_unique<PDownload::PDownloadGuiModel>();
    m_uploads = std::make_unique<PUpload::PUploadModel>();
    m_folders = std::make_unique<pnMountPointModel>();
    makeWindow();
}

void MainWindowActionsTest::cleanup()
{
    // Closing ends each wizard's listing parser, whose thread goes with it.
    for (const QPointer<pnDownloadWizardContinue> &wizard : qAsConst(m_wizards)) {
        if (wizard)
            emit wizard->closedByUser();
    }
    m_wizards.clear();
    for (const QPointer<QThread> &thread : qAsConst(m_parsers))
        QTRY_VERIFY_WITH_TIMEOUT(!thread, 20000);
    m_parsers.clear();
    m_window.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    m_folders.reset();
    m_uploads.reset();
    m_downloads.reset();
    Pelto::ControllerDialogs::setCurrent(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void MainWindowActionsTest::makeWindow()
{
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    m_window = std::make_unique<pnGui>(nullptr, m_downloads.get(), m_uploads.get(), nullptr, environment);
    m_window->setWizardShowForTest([this](pnDownloadWizardContinue *wizard) {
        m_wizards << wizard;
        m_parsers << wizard->parserThread();
    });
    m_window->move(0, 0);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QTest::mouseClick(m_window->pageButtons().at(pnGui::RestorePage), Qt::LeftButton);

    // The account's first listing builds the tree and the table's proxy; then PC and Docs.
    m_window->gotXmlForPath(accountListing({{QStringLiteral("PC"), QStringLiteral("WORKSTATION")}}));
    treeModel *model = m_window->remoteTree();
    QVERIFY(model);
    treeItem *pc = childNamed(model->rootItem(), QStringLiteral("PC"));
    QVERIFY(pc);
    model->applyListing(pc, model->indexOf(pc), deviceListing({QStringLiteral("Docs")}, {}));
    m_docs = childNamed(pc, QStringLiteral("Docs"));
    QVERIFY(m_docs);
    ListedFile shared(QStringLiteral("a.txt"));
    shared.publicUri = QStringLiteral("Xy12");
    model->applyListing(m_docs, model->indexOf(m_docs),
                        folderListing({QStringLiteral("Sub")},
                                      {shared, ListedFile(QStringLiteral("b.txt")), ListedFile(QStringLiteral("c.txt"))}));
    m_window->updateListModel(m_docs, model->indexOf(m_docs));
    QTRY_VERIFY(rowNamed(QStringLiteral("c.txt")).isValid());
}

QModelIndex MainWindowActionsTest::rowNamed(const QString &name) const
{
    return shownRowNamed(m_window->form()->tableView, name);
}

QPoint MainWindowActionsTest::centreOf(const QString &name, int column) const
{
    return m_window->form()->tableView->visualRect(rowNamed(name).siblingAtColumn(column)).center();
}

void MainWindowActionsTest::select(const QStringList &names)
{
    QItemSelectionModel *selection = m_window->form()->tableView->selectionModel();
    selection->clear();
    for (const QString &name : names)
        selection->select(rowNamed(name), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

treeItem *MainWindowActionsTest::linksNode() const
{
    for (treeItem *node : m_window->remoteTree()->rootItem()->children()) {
        if (node->kind() == treeItem::LinksNode)
            return node;
    }
    return nullptr;
}

// Each entry's text, "(off)" after a disabled one.
QStringList MainWindowActionsTest::menuEntries() const
{
    QStringList out;
    const QMenu *menu = m_window->remoteListMenu();
    for (const QAction *action : menu ? menu->actions() : QList<QAction *>())
        out << action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)"));
    return out;
}

void MainWindowActionsTest::menuEntriesFollowTheSelection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("clicked");
    QTest::addColumn<QStringList>("entries");
    const QString details = QStringLiteral("View detailed file information");
    QTest::newRow("one shared file") << QStringList{"a.txt"} << "a.txt"
                                     << QStringList{"Download \"a.txt\"", details, "Unshare file", "Copy public url",
                                                    "Select all"};
    QTest::newRow("one file") << QStringList{"b.txt"} << "b.txt"
                              << QStringList{"Download \"b.txt\"", details, "Share file", "Select all"};
    QTest::newRow("one folder") << QStringList{"Sub"} << "Sub"
                                << QStringList{"Download the 1 files and/or folders you have selected",
                                               details + " (off)", "Select all"};
    QTest::newRow("three rows") << QStringList{"Sub", "b.txt", "c.txt"} << "b.txt"
                                << QStringList{"Download the 3 files and/or folders you have selected",
                                               details + " (off)", "Share file (off)", "Select all"};
    QTest::newRow("every row") << QStringList{"..", "Sub", "a.txt", "b.txt", "c.txt"} << "a.txt"
                               << QStringList{"Download the 5 files and/or folders you have selected",
                                              details + " (off)", "Unshare file (off)", "Copy public url",
                                              "Select all (off)"};
}

// Faults caught: the file's name in a menu for several rows, details or share offered for a
// selection of several, the copy entry for an unshared file, "Select all" left on when all is
// selected, the popup over the clicked row instead of below the header's height.
void MainWindowActionsTest::menuEntriesFollowTheSelection()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, clicked);
    QFETCH(QStringList, entries);
    select(selected);
    const QPoint at = centreOf(clicked);
    m_window->contextMenuRequestedList(at);
    QCOMPARE(menuEntries(), entries);
    QMenu *menu = m_window->remoteListMenu();
    QTRY_VERIFY(menu->isVisible());
    // A popup that would leave the screen is moved back onto it (at 200 % the window is
    // larger than the offscreen screen).
    const QPoint expected = m_window->form()->tableView->mapToGlobal(at) + QPoint(0, 25);
    const bool fits = menu->screen()->geometry().contains(QRect(expected, menu->size()));
    QVERIFY(fits || !qEnvironmentVariableIsEmpty("QT_SCALE_FACTOR"));
    if (fits)
        QCOMPARE(menu->pos(), expected);
    menu->hide();
}

// Faults caught: a menu over a file's share button, over "..", or instead of opening a
// top-level row.
void MainWindowActionsTest::clicksThatGetNoMenu()
{
    QTableView *table = m_window->form()->tableView;
    select({QStringLiteral("a.txt")});
    m_window->contextMenuRequestedList(centreOf(QStringLiteral("a.txt"), 3));
    m_window->contextMenuRequestedList(centreOf(QStringLiteral("..")));
    m_window->contextMenuRequestedList(QPoint(5, table->viewport()->height() - 2));
    QCOMPARE(m_window->remoteListMenu(), nullptr);

    // At the account's level: a listed device opens with its crumb, an unlisted one is
    // asked for.
    m_window->b_BreadCrumbClicked(0);
    QTRY_VERIFY(rowNamed(QStringLiteral("PC")).isValid());
    QSignalSpy asked(m_window.get(), &pnGui::getXmlForPath);
    const treeItem *links = linksNode();
    QVERIFY(links && !links->isPopulated());
    m_window->contextMenuRequestedList(centreOf(links->name()));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(asked.first().first().toString(), links->path());
    m_window->contextMenuRequestedList(centreOf(QStringLiteral("PC")));
    QCOMPARE(m_window->remoteProxy()->itemForIndex(table->rootIndex())->name(), QStringLiteral("PC"));
    QCOMPARE(m_window->crumbs().size(), 2);
    QCOMPARE(m_window->remoteListMenu(), nullptr);
}

// Faults caught: the button judged by the rows just added (a row taken out of two leaves it
// off), a device restorable from the button, the button on with nothing selected.
void MainWindowActionsTest::downloadButtonFollowsTheWholeSelection()
{
    QPushButton *start = m_window->form()->startDownloadButton;
    QVERIFY(!start->isEnabled());
    select({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    QVERIFY(start->isEnabled());
    m_window->form()->tableView->selectionModel()->select(rowNamed(QStringLiteral("b.txt")),
                                                          QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
    QVERIFY(start->isEnabled());
    select({});
    QVERIFY(!start->isEnabled());

    m_window->b_BreadCrumbClicked(0);
    QTRY_VERIFY(rowNamed(QStringLiteral("PC")).isValid());
    select({linksNode()->name(), QStringLiteral("PC")});
    QVERIFY(!start->isEnabled());
    select({linksNode()->name()});
    QVERIFY(start->isEnabled());
}

// Faults caught: a crash or a wizard over an empty selection (the first of no rows), rows
// restored from a folder the user has left by its crumb.
void MainWindowActionsTest::nothingSelectedRestoresNothing()
{
    select({});
    m_window->menuRequestDirectDownload();
    m_window->on_startDownloadButton_clicked();
    select({QStringLiteral("a.txt")});
    // Up to PC, as its crumb goes there.
    treeItem *pc = m_docs->parent();
    m_window->updateListModel(pc, m_window->remoteTree()->indexOf(pc));
    QTRY_VERIFY(rowNamed(QStringLiteral("Docs")).isValid());
    QVERIFY(m_window->form()->tableView->selectionModel()->hasSelection());
    m_window->menuRequestDirectDownload();
    QCOMPARE(m_window->findChildren<pnDownloadWizardContinue *>().size(), 0);
    QVERIFY(m_dialogs->requests.isEmpty());
    QCOMPARE(m_window->maximumSize(), QSize(16777215, 16777215));
}

// Faults caught: two files of one name restored into one folder, the warning read as markup,
// a wizard opened anyway, distinct names refused.
void MainWindowActionsTest::sameNamesInASearchSetAreRefused()
{
    const QString marked = QStringLiteral("<b>same</b>.txt");
    m_window->search_searchResultReady({foundFile(marked, QStringLiteral("one")), foundFile(marked, QStringLiteral("two")),
                                        foundFile(QStringLiteral("other.txt"), QStringLiteral("two"))},
                                       true, QStringLiteral("same"));
    QTRY_VERIFY(rowNamed(QStringLiteral("other.txt")).isValid());
    QVERIFY(m_window->remoteProxy()->itemForIndex(m_window->form()->tableView->rootIndex())->isSearchNode());
    const QModelIndex first = rowNamed(marked);
    select({QStringLiteral("other.txt")});
    QItemSelectionModel *selection = m_window->form()->tableView->selectionModel();
    for (int row = 0; row < m_window->remoteProxy()->rowCount(first.parent()); ++row) {
        const QModelIndex index = first.siblingAtRow(row);
        if (index.data().toString() == marked)
            selection->select(index, QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    m_window->menuRequestDirectDownload();
    QCOMPARE(m_dialogs->requests.size(), 1);
    const Pelto::MessageBoxRequest box = m_dialogs->requests.first();
    QCOMPARE(box.title, wl_tovena::instance()->productName());
    QCOMPARE(box.text, QStringLiteral("You have chosen to download several files with the same name:\n\n%1\n").arg(marked));
    QCOMPARE(box.informativeText, QStringLiteral("You will have to download these separately and to a folder where no "
                                                 "file with such a name exists"));
    QCOMPARE(box.textFormat, Qt::PlainText);
    QCOMPARE(box.buttons.size(), 1);
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(m_wizards.size(), 0);

    select({marked, QStringLiteral("other.txt")});
    m_window->menuRequestDirectDownload();
    QCOMPARE(m_dialogs->requests.size(), 1);
    QCOMPARE(m_wizards.size(), 1);
    QCOMPARE(m_wizards.first()->totalFiles(), qint64(2));
}

void MainWindowActionsTest::wizardGetsTheSelection_data()
{
    QTest::addColumn<QStringList>("selected");
    QTest::addColumn<QString>("subFolder");
    QTest::addColumn<qint64>("files");
    QTest::newRow("one folder") << QStringList{"Sub"} << "Sub" << qint64(0);
    QTest::newRow("one file") << QStringList{"b.txt"} << "" << qint64(1);
    QTest::newRow("a folder and a file") << QStringList{"Sub", "b.txt"} << "" << qint64(1);
    QTest::newRow("two files") << QStringList{"a.txt", "c.txt"} << "" << qint64(2);
}

// Faults caught: a folder restored loose into the target (or a file into a folder of its
// name), the backup folders missing or by name instead of id, rows left out of the wizard.
void MainWindowActionsTest::wizardGetsTheSelection()
{
    QFETCH(QStringList, selected);
    QFETCH(QString, subFolder);
    QFETCH(qint64, files);
    select(selected);
    m_window->contextMenuRequestedList(centreOf(selected.first()));
    QMenu *menu = m_window->remoteListMenu();
    QVERIFY(menu);
    menu->hide();
    menu->actions().first()->trigger();
    QCOMPARE(m_wizards.size(), 1);
    pnDownloadWizardContinue *wizard = m_wizards.first();
    QCOMPARE(wizard->parentWidget(), m_window.get());
    QCOMPARE(wizard->intermediatePath(), subFolder);
    QCOMPARE(wizard->backupFolderPaths(), (QStringList{folder(QStringLiteral("Zeta")), folder(QStringLiteral("Alpha"))}));
    QCOMPARE(wizard->totalFiles(), files);
    QVERIFY(!wizard->isVisible());
}

// Faults caught: the window resizable or closed by Escape under the wizard, the totals not
// reaching the download table, the window left locked or the wizard alive after its close.
void MainWindowActionsTest::wizardLocksTheWindowUntilClosed()
{
    QSignalSpy closed(m_window.get(), &pnGui::windowClosedByUser);
    select({QStringLiteral("a.txt")});
    QTest::mouseClick(m_window->form()->startDownloadButton, Qt::LeftButton);
    QCOMPARE(m_wizards.size(), 1);
    QPointer<pnDownloadWizardContinue> wizard = m_wizards.first();
    QCOMPARE(m_window->maximumSize(), m_window->size());
    QCOMPARE(m_window->minimumSize(), m_window->size());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 0);

    emit wizard->committedQueue(2, 200);
    QVERIFY2(m_window->form()->totalProgressValueLabel->text().startsWith(QLatin1String("Downloaded :: 0/2 files ")),
             qPrintable(m_window->form()->totalProgressValueLabel->text()));

    emit wizard->closedByUser();
    QCOMPARE(m_window->maximumSize(), QSize(16777215, 16777215));
    QTRY_VERIFY(!wizard);
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
}

// Faults caught: a revision restored with its neighbours or into a folder of its name, the
// window left locked by the detail window, a crash on an index that left the tree.
void MainWindowActionsTest::revisionRequestOpensTheWizardForItAlone()
{
    select({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
    treeModel *model = m_window->remoteTree();
    const QModelIndex file = model->indexOf(childNamed(m_docs, QStringLiteral("b.txt")));
    m_window->setOverlayMode(true);
    m_window->downloadRevisionRequest(file);
    QCOMPARE(m_wizards.size(), 1);
    QCOMPARE(m_wizards.first()->totalFiles(), qint64(1));
    QCOMPARE(m_wizards.first()->intermediatePath(), QString());
    QCOMPARE(m_window->maximumSize(), m_window->size());
    emit m_wizards.first()->closedByUser();

    plog::setLevel(plog::Level::Trace);
    plog::Capture capture;
    m_window->setOverlayMode(true);
    m_window->downloadRevisionRequest(QModelIndex());
    QCOMPARE(m_wizards.size(), 1);
    QVERIFY2(capture.contains(QStringLiteral("Error getting item after revision request")),
             qPrintable(capture.lines().join(QLatin1Char('\n'))));
    QCOMPARE(m_window->maximumSize(), QSize(16777215, 16777215));
}

void MainWindowActionsTest::pictures()
{
    const auto picture = [this](const QString &clicked, const QString &scene) {
        m_window->contextMenuRequestedList(centreOf(clicked));
        QMenu *menu = m_window->remoteListMenu();
        // At 200 % the offscreen screen (800 x 600) is narrower than the menu, which a popup
        // is cut to; on a real screen it gets its whole width.
        menu->resize(menu->sizeHint());
        const bool saved = saveScreenshot(menu, scene);
        menu->hide();
        return saved;
    };
    select({QStringLiteral("a.txt")});
    QVERIFY(picture(QStringLiteral("a.txt"), QStringLiteral("context-menu-one-file")));
    select({QStringLiteral("Sub"), QStringLiteral("b.txt"), QStringLiteral("c.txt")});
    QVERIFY(picture(QStringLiteral("c.txt"), QStringLiteral("context-menu-several-rows")));
}

QTEST_MAIN(MainWindowActionsTest)
#include "mainwindowactions.moc"
