// The main window's page slots, driven on the offscreen platform over fakes (dialogs, URL
// opener, start request): the page buttons and their pictures, the overlay lock and the child
// windows over the pages, pause and the transfer footers, the account line's links, the
// Restore page's context entries, clearing downloads, and the Backup page's folder menu,
// add and delete over a real backup-folder list fed by masters of its own. Pictures of the
// maintenance overlay and of the folder menu.
#include "pngui.h"
#include "ui_pngui.h"

#include "pnfiledetaildialog.h"
#include "pnmainlabel.h"
#include "pnmaintoolbutton.h"
#include "pnmainwbutton.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "psharedfiledialog.h"
#include "treeitem.h"
#include "treemodel.h"

#include "pdownloadguimodel.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "puploadmodel.h"
#include "sizetotext.h"
#include "syncfilesystem.h"

#include "appstatefixture.h"
#include "clientenv.h"
#include "desktop/fakeurlopener.h"
#include "fakedialogs.h"
#include "listingfixture.h"
#include "maintainancewindow.h"
#include "pexcludewidget.h"
#include "pfilesystemmodel.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "screenshot.h"

#include <QAction>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

using namespace treelisting;

namespace {

// Incremented before use, so the first master gets 901. The counter runs on through the whole
// program and is not reset between tests, so no two masters share an id even when they share a
// folder name.
qint64 s_nextMasterId = 900;

// A master of a backup folder; the list's copy of it follows.
std::unique_ptr<PManagedMountpoint> makeFolderMaster(const QString &name, const QString &path, int errors)
{
    // The device name "pc" is the same for every master, so within the list the rows differ only
    // by name, path and id.
    PNMPL row(name, path, QStringLiteral("pc"));
    row.setId(++s_nextMasterId);
    auto master = std::make_unique<PManagedMountpoint>(row);
    master->setState(Pn::MountpointCreated);
    master->setFiles(3, 3000);
    // Each pass adds one entry of the same kind, so the row's error count ends at `errors`, the
    // figure addFolder waits for. Zero adds nothing and leaves a folder without errors.
    for (int i = 0; i < errors; ++i)
        master->addError(Pn::OtherError, 1024);
    return master;
}

// A remote tree with PC/Docs holding `files` and `folders`, installed in the window; Docs.
treeItem *installDocsTree(pnGui *window, const QStringList &folders, const QList<ListedFile> &files)
{
    // The tree is filled from the top down, because each listing is applied to an item the one
    // before it created: the account listing makes PC, the device listing makes Docs below it, and
    // only then can Docs take its folders and files. The model is installed first and goes on
    // being used here through the same pointer, so the window must keep this very object.
    auto *model = new treeModel(accountListing({{QStringLiteral("PC"), QStringLiteral("WORKSTATION")}}));
    window->installRemoteTree(model);
    treeItem *pc = childNamed(model->rootItem(), QStringLiteral("PC"));
    model->applyListing(pc, model->indexOf(pc), deviceListing({QStringLiteral("Docs")}, {}));
    treeItem *docs = childNamed(pc, QStringLiteral("Docs"));
    model->applyListing(docs, model->indexOf(docs), folderListing(folders, files));
    return docs;
}

}

// Every test function, and every data row, runs between init() and cleanup() with new transfer
// models, a new folder list and new fake dialogs. The window is made inside the test as a local,
// so it is gone before cleanup() destroys the models it points to. The temporary tree, the
// database and the URL opener last for the whole run.
class MainWindowPagesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void buttonPictureForEachNameAndState_data();
    void buttonPictureForEachNameAndState();
    void oneButtonSelectedAndTheSelectedOneIsInert();
    void footerClickShowsItsTransferTab();
    void overlayLocksTheWindowAndOffRestoresIt();
    void childWindowsOpenOnceAndUnlockOnClose();
    void footersShowTheFigures_data();
    void footersShowTheFigures();
    void pauseAndDisconnectHideTheFooters();
    void linksOpenOnlyTheBrandsHttpsPages_data();
    void linksOpenOnlyTheBrandsHttpsPages();
    void upgradeLinkOnlyForAValidLimitedAccount();
    void restoreEntriesCopyAndDetails();
    void clearDownloadsAsksAndWaitsForTheQueue();
    void folderMenuEntriesFollowTheRow();
    void scanDisabledWhileBusy_data();
    void scanDisabledWhileBusy();
    void deleteAsksAndAddTakesOnlyAnExistingFolder();
    void errorBoxesCarryTheTexts();
    void removalButtonAsksAndQueuesTheFirstSelectedRow();
    void exclusionDialogOpensAtTheFolderOncePerCall();

private:
    // The caller owns the window, but the window holds plain pointers to m_downloads, m_uploads
    // and m_folders. It must therefore die within the test and not be kept in a member.
    std::unique_ptr<pnGui> makeWindow();
    // Gives the row inside m_folders, not the master, or null if the directory could not be made
    // or the row never came. The pointer is good only as long as m_folders keeps the row.
    pnMountPointItem *addFolder(const QString &name, int errors);
    QString product() const { return wl_tovena::instance()->productName(); }
    // Only builds the path, creating nothing: dir("gone") names a folder that does not exist until
    // somebody calls mkpath on it. The deletion of a non-existing choice is tested with exactly
    // such a path.
    QString dir(const QString &name) const { return m_tree.path() + QLatin1Char('/') + name; }

    std::unique_ptr<PDownload::PDownloadGuiModel> m_downloads;
    std::unique_ptr<PUpload::PUploadModel> m_uploads;
    std::unique_ptr<pnMountPointModel> m_folders;
    // Held by pointer so that adding a second master does not move the first one. back() is the
    // master of the folder added last, which the menu test uses to add and clear errors.
    std::vector<std::unique_ptr<PManagedMountpoint>> m_masters;
    // Tests put the answers in before the click and read the recorded requests after it. No box
    // appears on the screen while this one is current.
    std::shared_ptr<FakeDialogs> m_dialogs;
    // A member and not a local of initTestCase, since its address is handed over once and used in
    // all tests that follow.
    Platform::FakeUrlOpener m_opener;
    // Filled by the startRequest function of makeWindow, so it holds the pages asked for through a
    // start request, apart from those that reach m_opener directly.
    QList<QUrl> m_started;
    // The spaces in the template put a space into every backup-folder path used here, so a path
    // split or escaped at blanks shows up. QTemporaryDir replaces the six X and removes the tree
    // when the test object goes.
    QTemporaryDir m_tree{QDir::tempPath() + QStringLiteral("/pelto pages XXXXXX")};
};

void MainWindowPagesTest::initTestCase()
{
    // Runs before anything else, ahead of the settings, the application state and the database
    // that the later steps touch.
    ClientEnv::setUp();
    QVERIFY(m_tree.isValid());
    QVERIFY(testApplicationState());
    // The types travel as signal arguments. A queued connection and QSignalSpy need them
    // registered by name to store a value; clearDownloadsAsksAndWaitsForTheQueue reads a
    // DownloadType back out of its spy this way.
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    qRegisterMetaType<PDownload::DownloadType>("PDownload::DownloadType");
    // The directory has to exist before the database is opened: init() below works in the data
    // folder set just before it, so the order is mkpath, setDataFolder, init.
    QVERIFY(QDir().mkpath(dir(QStringLiteral("data/db"))));
    PNDAO::setDataFolder(dir(QStringLiteral("data")));
    QVERIFY2(PNDAO::init(), qPrintable(PNDAO::initErrorText()));
    Platform::Desktop::setUrlOpener(&m_opener);
}

void MainWindowPagesTest::init()
{
    // Comes before the user name is written, so that "anna" lands in the new store. The Restore
    // test expects that name in the copied address.
    ClientEnv::freshStore();
    PNSettings::instance()->setUname(QStringLiteral("anna"));
    // The pause flag and the account info are shared by the whole program and survive a test's
    // window. Without this reset a test that ends paused, or with a valid account set, would
    // change the starting point of the next one.
    testApplicationState()->setPaused(false);
    Pelto::ApplicationState::setAccountInfo(Pelto::AccountInfo());
    // In place before any window exists, so a question raised by a click is answered at once from
    // the list and does not hold up the test in a modal box.
    m_dialogs = FakeDialogs::install();
    m_opener.clear();
    m_started.clear();
    m_downloads = std::make_unique<PDownload::PDownloadGuiModel>();
    m_uploads = std::make_unique<PUpload::PUploadModel>();
    m_folders = std::make_unique<pnMountPointModel>();
}

void MainWindowPagesTest::cleanup()
{
    // Objects given to deleteLater() wait for an event of this type. Sending it here destroys them
    // while the models and masters they may still refer to exist; the second call at the end takes
    // those the resets themselves have scheduled.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The list goes before the masters, so no row is left that follows a destroyed master.
    m_folders.reset();
    m_masters.clear();
    m_uploads.reset();
    m_downloads.reset();
    // Also drops the real message boxes that the removal test installs in place of the fakes,
    // which would otherwise stay current after it.
    Pelto::ControllerDialogs::setCurrent(nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Builds a window over this test's own models. Nothing is shown yet: tests that need geometry,
// focus or visible children call show() and wait for the window themselves, the others read the
// form of a hidden window.
std::unique_ptr<pnGui> MainWindowPagesTest::makeWindow()
{
    pnGui::Environment environment;
    environment.mountPoints = m_folders.get();
    // Records the address in place of sending a request. It captures this, so the window may not
    // outlive the test object.
    environment.startRequest = [this](const QUrl &url) { m_started << url; };
    return std::make_unique<pnGui>(nullptr, m_downloads.get(), m_uploads.get(), nullptr, environment);
}

pnMountPointItem *MainWindowPagesTest::addFolder(const QString &name, int errors)
{
    // The directory is made on disk first, so that the folder the row stands for really exists. An
    // existing one is fine too, since mkpath succeeds on it.
    if (!QDir().mkpath(dir(name)))
        return nullptr;
    m_masters.push_back(makeFolderMaster(name, dir(name), errors));
    pnMountPointItem *row = nullptr;
    // A row that never arrives is the caller's failure: it gets the null row.
    (void)QTest::qWaitFor([&] {
        // The list takes the master over in its own time, so each poll searches by name. Once
        // found, row is kept and the search is skipped; from then on only the error count is
        // awaited, since it can arrive after the row does.
        for (int i = 0; i < m_folders->folderCount() && !row; ++i) {
            if (m_folders->itemAt(i)->name() == name)
                row = m_folders->itemAt(i);
        }
        return row && row->errorCount() == qint64(errors);
    });
    if (row) {
        // Gives all rows the same start, connected and not paused, whatever the list made of them
        // on arrival. Scanning is offered in this state, which the menu tests rely on.
        row->setConnected(true);
        row->setPaused(false);
    }
    return row;
}

// The picture stem is not always the button's name: Browse uses "folders" and Downloads uses
// "status". A state is added after an underscore, a null one adds nothing, and "settings" in small
// letters gives the same stem as "Settings".
void MainWindowPagesTest::buttonPictureForEachNameAndState_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("picture");
    QTest::newRow("General") << "General" << QString() << ":/images/gui_button_general";
    QTest::newRow("Browse over") << "Browse" << "over" << ":/images/gui_button_folders_over";
    QTest::newRow("Downloads selected") << "Downloads" << "selected" << ":/images/gui_button_status_selected";
    QTest::newRow("Settings") << "Settings" << QString() << ":/images/gui_button_settings";
    QTest::newRow("settings over") << "settings" << "over" << ":/images/gui_button_settings_over";
}

// Faults caught: a stem mapped wrongly, "_" added for the null status, a picture missing from
// the resources (a button without icon).
void MainWindowPagesTest::buttonPictureForEachNameAndState()
{
    QFETCH(QString, name);
    QFETCH(QString, status);
    QFETCH(QString, picture);
    PNMainWButton button(name);
    QCOMPARE(button.getIconForStatus(status), picture);
    // getIconForStatus() only puts a path together and would return a wrong one just as readily.
    // Loading the picture proves that the resource is there, because QIcon accepts an unknown path
    // silently and then yields a null pixmap.
    QVERIFY2(!QIcon(picture).pixmap(86, 46).isNull(), qPrintable(picture));
    QCOMPARE(button.maximumSize(), QSize(86, 71));
    QCOMPARE(button.toolButton()->size(), QSize(86, 46));
    QCOMPARE(button.label()->minimumSize(), QSize(86, 26));
}

// Faults caught: two buttons selected, a click on the selected one emitting again, hovering
// the selected one dropping its look, showPage taking Transfers for 2.
void MainWindowPagesTest::oneButtonSelectedAndTheSelectedOneIsInert()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    const QList<PNMainWButton *> buttons = window->pageButtons();
    // Counts over all the buttons, so a second one left selected gives 2 and none at all gives 0.
    // Looking at the expected button alone would notice neither.
    const auto selected = [&buttons] {
        int count = 0;
        for (PNMainWButton *button : buttons)
            count += button->isSelected() ? 1 : 0;
        return count;
    };
    // The list of buttons is indexed with the same page numbers as the stacked widget, so one enum
    // value serves for both.
    PNMainWButton *transfers = buttons.at(pnGui::TransfersPage);
    QSignalSpy clicked(transfers, &PNMainWButton::mouseClicked);
    QTest::mouseClick(transfers->toolButton(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), int(pnGui::TransfersPage));
    QCOMPARE(selected(), 1);
    const QString selectedLook = transfers->label()->styleSheet();
    QVERIFY(selectedLook.contains(QLatin1String("gui_button_textbar_selected")));

    // Picture and label are separate widgets that both count as the button, so both are clicked.
    // The count staying at 1 shows that neither half emits again once selected.
    QTest::mouseClick(transfers->toolButton(), Qt::LeftButton);
    QTest::mouseClick(transfers->label(), Qt::LeftButton);
    QCOMPARE(clicked.count(), 1);
    // The hover signals are emitted by hand, since a mouse move on the offscreen platform is not
    // needed to reach the handler. Entering by one half and leaving by the other must both leave
    // the selected look as it was, character for character.
    emit transfers->toolButton()->mouseEnter();
    emit transfers->label()->mouseLeave();
    QCOMPARE(transfers->label()->styleSheet(), selectedLook);

    // An unselected one hovers and comes back.
    PNMainWButton *restore = buttons.at(pnGui::RestorePage);
    emit restore->label()->mouseEnter();
    QVERIFY(restore->label()->styleSheet().contains(QLatin1String("gui_button_textbar_over")));
    emit restore->toolButton()->mouseLeave();
    // The closing bracket and semicolon belong to the check. Without them the text would also
    // match the "_over" and "_selected" pictures, which begin with the same name.
    QVERIFY(restore->label()->styleSheet().contains(QLatin1String("url(:/images/gui_button_textbar);")));

    // The request for Transfers ends on the first page. Transfers was the selected button until
    // now, so a count of 1 afterwards shows that its selection was taken away and not just added
    // to.
    window->showPage(pnGui::TransfersPage);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), int(pnGui::FirstPage));
    QVERIFY(buttons.at(pnGui::FirstPage)->isSelected());
    QCOMPARE(selected(), 1);
    window->showPage(pnGui::SettingsPage);
    QCOMPARE(window->form()->stackedWidget->currentIndex(), int(pnGui::SettingsPage));
    QCOMPARE(selected(), 1);
}

// Faults caught: the footer switching the page without its tab, or the tabs swapped.
void MainWindowPagesTest::footerClickShowsItsTransferTab()
{
    auto window = makeWindow();
    Ui::pnGui *ui = window->form();
    // The footers are custom widgets with a click signal of their own, so emitting it is enough
    // and the window need not be shown. Tab 1 belongs to the download footer and tab 0 to the
    // upload footer.
    emit ui->footerParentWidget->mouseClicked();
    QCOMPARE(ui->stackedWidget->currentIndex(), int(pnGui::TransfersPage));
    QVERIFY(window->pageButtons().at(pnGui::TransfersPage)->isSelected());
    QCOMPARE(ui->tabWidget->currentIndex(), 1);
    // Sent while Transfers is already open: the page must stay where it is and only the tab may
    // change.
    emit ui->footerParentWidgetUpload->mouseClicked();
    QCOMPARE(ui->tabWidget->currentIndex(), 0);
    QCOMPARE(ui->stackedWidget->currentIndex(), int(pnGui::TransfersPage));
}

// Faults caught: the window resizable under a child window, Escape closing it under one, two
// Escape actions after a second unlock (two close requests per key).
void MainWindowPagesTest::overlayLocksTheWindowAndOffRestoresIt()
{
    auto window = makeWindow();
    // Gives the lock a known size, larger than the window's own minimum of 745 by 550, so that a
    // lock to the minimum cannot pass for a lock to the current size.
    window->resize(800, 600);
    window->show();
    window->activateWindow();
    // Key presses reach the Escape action only in an active window. If this wait were left out,
    // the check that Escape does nothing under the overlay could pass for the wrong reason.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    QSignalSpy closed(window.get(), &pnGui::windowClosedByUser);

    window->setOverlayMode(true);
    // Minimum and maximum both equal to the current size is how the window is kept from being
    // resized. Other tests recognise the lock by the maximum alone.
    QCOMPARE(window->minimumSize(), QSize(800, 600));
    QCOMPARE(window->maximumSize(), QSize(800, 600));
    QVERIFY(!window->form()->tableView->alternatingRowColors());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 0);

    // The second unlock comes without a lock before it. It must change nothing, which the exact
    // count of one close request below makes visible.
    window->setOverlayMode(false);
    window->setOverlayMode(false);
    QCOMPARE(window->minimumSize(), QSize(745, 550));
    // 16777215 is the largest size Qt gives a widget, that is, no limit. Tests further down use
    // the same value to tell that the window has been unlocked.
    QCOMPARE(window->maximumSize(), QSize(16777215, 16777215));
    QVERIFY(window->form()->tableView->alternatingRowColors());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    QCOMPARE(closed.count(), 1);
}

// Faults caught: a second share or detail dialog stacked over the first, the maintenance
// overlay made twice or left behind, the wizard's close leaving the window locked or the
// wizard alive.
void MainWindowPagesTest::childWindowsOpenOnceAndUnlockOnClose()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    // The chain gives a null item if the file did not get into the tree, which is checked before
    // the item is used.
    treeItem *file = childNamed(installDocsTree(window.get(), {}, {ListedFile(QStringLiteral("a.txt"))}), QStringLiteral("a.txt"));
    treeModel *model = window->remoteTree();
    QVERIFY(file);

    window->shareDialogWindowLaunchRequested(model->indexOf(file), file);
    window->shareDialogWindowLaunchRequested(model->indexOf(file), file);
    QCOMPARE(window->findChildren<PSharedFileDialog *>().size(), 1);
    QCOMPARE(window->maximumSize(), window->size());
    // Closing only schedules the dialog's deletion, so findChildren() would still find it. The
    // posted deletion is delivered before counting.
    window->shareDialogWindowClosedByUser();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window->findChildren<PSharedFileDialog *>().size(), 0);
    QCOMPARE(window->maximumSize(), QSize(16777215, 16777215));

    window->launchFileDetailWindow(model->indexOf(file), file);
    window->launchFileDetailWindow(model->indexOf(file), file);
    QCOMPARE(window->findChildren<pnFileDetailDialog *>().size(), 1);
    pnFileDetailDialog *detail = window->findChild<pnFileDetailDialog *>();
    // The slot is called by its name, as Qt's automatic connection does, so it need not be
    // accessible from here. invokeMethod returns false for an unknown name, and a renamed slot
    // therefore fails the test here.
    QVERIFY(QMetaObject::invokeMethod(detail, "on_pushButton_clicked"));
    // Checked before the dialog is destroyed: the unlock has to come from the close itself and not
    // from the deletion that follows later.
    QCOMPARE(window->maximumSize(), QSize(16777215, 16777215));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // Closed, a new one may open.
    window->launchFileDetailWindow(model->indexOf(file), file);
    QCOMPARE(window->findChildren<pnFileDetailDialog *>().size(), 1);
    QVERIFY(QMetaObject::invokeMethod(window->findChild<pnFileDetailDialog *>(), "on_pushButton_clicked"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The service may report the same state more than once. The second report finds the overlay
    // already there and must not add another over it.
    window->maintainanceChanged(true);
    window->maintainanceChanged(true);
    QCOMPARE(window->findChildren<MaintainanceWindow *>().size(), 1);
    QVERIFY(window->findChild<MaintainanceWindow *>()->isVisible());
    QCOMPARE(window->maximumSize(), window->size());
    QVERIFY(saveScreenshot(window.get(), QStringLiteral("maintenance-overlay")));
    window->maintainanceChanged(false);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(window->findChildren<MaintainanceWindow *>().size(), 0);
    QCOMPARE(window->maximumSize(), QSize(16777215, 16777215));

    // The wizard is what sends its close.
    window->setOverlayMode(true);
    // A plain button will do for the wizard, because the slot works on whichever object sent the
    // signal. That is also why it goes through a connection and is not called directly, which
    // would leave it without a sender.
    QPointer<QPushButton> wizard = new QPushButton(window.get());
    wizard->show();
    connect(wizard, &QPushButton::clicked, window.get(), &pnGui::downloadContinueWindowClosedByUser);
    wizard->click();
    // Two stages are told apart: the wizard is hidden and the window unlocked at once, while the
    // object itself lives until the deferred deletion is delivered. The QPointer turns null at
    // that moment.
    QVERIFY(wizard->isHidden());
    QCOMPARE(window->maximumSize(), QSize(16777215, 16777215));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!wizard);
}

void MainWindowPagesTest::footersShowTheFigures_data()
{
    QTest::addColumn<qint64>("filesDone");
    QTest::addColumn<qint64>("bytesDone");
    QTest::addColumn<qint64>("filesTotal");
    QTest::addColumn<qint64>("bytesTotal");
    QTest::addColumn<QString>("totals");
    QTest::addColumn<int>("bar");
    // The bar follows the bytes: 1048576 of 4194304 is 25 percent, although 3 of 10 files would be
    // 30. The %1 stays in the text and is filled with the direction when compared.
    QTest::newRow("quarter") << qint64(3) << qint64(1048576) << qint64(10) << qint64(4194304)
                             << "%1 :: 3/10 files 1.00 MB/4.00 MB" << 25;
    // 33.33 shown as 33, 99.99 as 99: truncated, not rounded.
    QTest::newRow("third") << qint64(1) << qint64(1) << qint64(3) << qint64(3) << "%1 :: 1/3 files 0.00 KB/0.00 KB" << 33;
    // The texts round where the bar truncates: 9999 / 1024 is 9.7646 and shows as 9.76, 10000 /
    // 1024 is 9.7656 and shows as 9.77, while 99.99 percent stays at 99. Files alone would give
    // 90.
    QTest::newRow("almost") << qint64(9) << qint64(9999) << qint64(10) << qint64(10000)
                            << "%1 :: 9/10 files 9.76 KB/9.77 KB" << 99;
    // A bar of -1 marks the case where nothing may be shown. The bytes are there on purpose: 500
    // of 900 would make 55 percent if only the byte total were looked at.
    QTest::newRow("no files, bytes") << qint64(0) << qint64(500) << qint64(0) << qint64(900) << QString() << -1;
}

// Faults caught: the bar shown for a count of 0 with bytes, rounding instead of truncation,
// the directions crossed, the rate key shown as it stands.
void MainWindowPagesTest::footersShowTheFigures()
{
    QFETCH(qint64, filesDone);
    QFETCH(qint64, bytesDone);
    QFETCH(qint64, filesTotal);
    QFETCH(qint64, bytesTotal);
    QFETCH(QString, totals);
    QFETCH(int, bar);
    auto window = makeWindow();
    Ui::pnGui *ui = window->form();
    // A bar shown before: a count of 0 hides it again.
    window->downloadProgressSlot(1, 1, 2, 2, 0);
    window->uploadProgressSlot(1, 1, 2, 2, 0);
    // The two directions get the same counts but different rates, so figures written to the other
    // footer show up in the rate labels, while the totals are told apart by their first word.
    window->downloadProgressSlot(filesDone, bytesDone, filesTotal, bytesTotal, 2048);
    window->uploadProgressSlot(filesDone, bytesDone, filesTotal, bytesTotal, 4096);
    if (bar < 0) {
        // Hiding the bars is not enough: the texts must be emptied as well, or the figures of the
        // call before would be back as soon as a bar is shown again.
        for (QWidget *footer : {static_cast<QWidget *>(ui->downloadBar), static_cast<QWidget *>(ui->uploadbar)})
            QVERIFY(footer->isHidden());
        for (QLabel *label : {ui->totalProgressValueLabel, ui->currentBpsLabel, ui->totalProgressValueLabel_up,
                              ui->currentBpsLabel_up})
            QCOMPARE(label->text(), QString());
        return;
    }
    QVERIFY(!ui->downloadBar->isHidden());
    QVERIFY(!ui->uploadbar->isHidden());
    QCOMPARE(ui->totalProgressValueLabel->text(), totals.arg(QStringLiteral("Downloaded")));
    QCOMPARE(ui->totalProgressValueLabel_up->text(), totals.arg(QStringLiteral("Uploaded")));
    QCOMPARE(ui->totalProgressbar->value(), bar);
    QCOMPARE(ui->totalProgressbar_up->value(), bar);
    QCOMPARE(ui->currentBpsLabel->text(), transferSpeedText(2048) + QLatin1Char('s'));
    QCOMPARE(ui->currentBpsLabel_up->text(), transferSpeedText(4096) + QLatin1Char('s'));
}

// Faults caught: a paused window still showing moving figures, the button's text not
// following, the pause button writing the flag as it is instead of its inverse.
void MainWindowPagesTest::pauseAndDisconnectHideTheFooters()
{
    auto window = makeWindow();
    Ui::pnGui *ui = window->form();
    PNSettings *settings = PNSettings::instance();
    // Uses its own call and check each time, so the emptiness tested afterwards is known to come
    // from the step in between and not from footers that were never filled.
    const auto moving = [&] {
        window->downloadProgressSlot(1, 10, 2, 20, 100);
        window->uploadProgressSlot(1, 10, 2, 20, 100);
        QVERIFY(!ui->downloadBar->isHidden() && !ui->uploadbar->isHidden());
    };
    const auto stillAndEmpty = [&] {
        QVERIFY(ui->downloadBar->isHidden());
        QVERIFY(ui->uploadbar->isHidden());
        for (QLabel *label : {ui->totalProgressValueLabel, ui->currentBpsLabel, ui->totalProgressValueLabel_up,
                              ui->currentBpsLabel_up})
            QCOMPARE(label->text(), QString());
    };

    QVERIFY(!settings->isPaused());
    ui->pauseButton->click();
    QVERIFY(settings->isPaused());
    // The setting is already "paused" here and the footers still show. They are hidden by
    // ApplicationPaused(), which the test calls itself, and not by the flag the button wrote.
    moving();
    window->ApplicationPaused();
    stillAndEmpty();
    QCOMPARE(ui->pauseButton->text(), QStringLiteral("Resume %1...").arg(product()));
    ui->pauseButton->click();
    QVERIFY(!settings->isPaused());
    window->ApplicationResumed();
    QCOMPARE(ui->pauseButton->text(), QStringLiteral("Pause %1...").arg(product()));

    moving();
    // A lost connection clears the footers as a pause does but is no pause, so the button goes on
    // offering "Pause".
    window->NetDisconnected();
    stillAndEmpty();
    QCOMPARE(ui->pauseButton->text(), QStringLiteral("Pause %1...").arg(product()));
}

void MainWindowPagesTest::linksOpenOnlyTheBrandsHttpsPages_data()
{
    const WhiteLabel *brand = wl_tovena::instance();
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("opened");
    const QString upgrade = brand->upgradeUrl();
    // The C++ escapes leave a backslash and a quote on either side of the address, the form in
    // which such a link can come out of the service's text. Both characters have to be stripped
    // before the address is judged.
    QTest::newRow("escaped quotes") << QStringLiteral("\\\"%1\\\"").arg(upgrade) << upgrade;
    QTest::newRow("web host") << QStringLiteral("https://%1/p/x").arg(brand->webHost())
                              << QStringLiteral("https://%1/p/x").arg(brand->webHost());
    QTest::newRow("local file") << "file:///etc/passwd" << QString();
    QTest::newRow("plain http") << QStringLiteral("http://%1/").arg(brand->webHost()) << QString();
    QTest::newRow("other host") << "https://example.invalid/upgrade" << QString();
    // The brand's host is only the beginning of this one. A check by prefix or by "contains" would
    // let it through; only comparing the whole host refuses it.
    QTest::newRow("look-alike host") << QStringLiteral("https://%1.example.invalid/").arg(brand->webHost()) << QString();
    QTest::newRow("other scheme") << "ssh://host/" << QString();
}

// Faults caught: `\"` left in the link, any link of the service's text opened (a local file,
// another program's scheme, another site).
void MainWindowPagesTest::linksOpenOnlyTheBrandsHttpsPages()
{
    QFETCH(QString, link);
    QFETCH(QString, opened);
    auto window = makeWindow();
    // Links are refused without a message, so there is no signal to wait for. The marker below
    // gives the wait an end in the refused cases too.
    window->linkClicked(link);
    // A marker opened after it: whatever the link opened arrives before it.
    Platform::Desktop::openUrl(QUrl(QStringLiteral("https://marker.invalid/")));
    QTRY_VERIFY(!m_opener.urls().isEmpty() && m_opener.urls().last().host() == QLatin1String("marker.invalid"));
    // With the marker taken off, the whole list is compared. A refused link must leave it empty,
    // and an accepted one must be in it exactly once.
    QList<QUrl> urls = m_opener.urls();
    urls.removeLast();
    QCOMPARE(urls, opened.isEmpty() ? QList<QUrl>() : QList<QUrl>{QUrl(opened)});
}

// Faults caught: the upgrade page asked for an unlimited or invalid account, or opened
// without the fresh login of the start request.
void MainWindowPagesTest::upgradeLinkOnlyForAValidLimitedAccount()
{
    auto window = makeWindow();
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("anna"));
    // A capacity of -1 stands for an unlimited account. This account has no error, so its capacity
    // is the only reason to refuse the link.
    account.setCapacity(-1);
    Pelto::ApplicationState::setAccountInfo(account);
    window->on_UpgradeLinkLabel_clicked();
    account.setCapacity(5368709120);
    // Now the reverse: the capacity is a real limit of 5 * 1024^3 bytes and only the error stands
    // in the way. Clearing it below changes one thing, and the link then works.
    account.setError(3);
    Pelto::ApplicationState::setAccountInfo(account);
    window->on_UpgradeLinkLabel_clicked();
    QCOMPARE(m_started, QList<QUrl>());
    account.setError(0);
    Pelto::ApplicationState::setAccountInfo(account);
    window->on_UpgradeLinkLabel_clicked();
    QCOMPARE(m_started, QList<QUrl>{QUrl(wl_tovena::instance()->upgradeUrl())});
    // The page went out through the start request and not also straight to the opener, which would
    // show it a second time.
    QCOMPARE(m_opener.urls(), QList<QUrl>());
}

// Faults caught: a folder row's (empty) link copied, the address with a scheme or without the
// user, details opened for another row than the current one.
void MainWindowPagesTest::restoreEntriesCopyAndDetails()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    ListedFile shared(QStringLiteral("a.txt"));
    // Only the file has a public link. Sub has none, which makes it the row that must leave the
    // clipboard alone.
    shared.publicUri = QStringLiteral("Xy12");
    treeItem *docs = installDocsTree(window.get(), {QStringLiteral("Sub")}, {shared});
    treeModel *model = window->remoteTree();
    treeItem *file = childNamed(docs, QStringLiteral("a.txt"));
    treeItem *folder = childNamed(docs, QStringLiteral("Sub"));
    QVERIFY(file && folder);
    QTableView *table = window->form()->tableView;
    // The table is set straight onto the tree model with Docs as its root, so indexes of the model
    // are valid in the table and the two rows shown are Sub and a.txt.
    table->setModel(model);
    table->setRootIndex(model->indexOf(docs));

    // A known text put in beforehand tells "nothing copied" from "an empty link copied", which
    // would both look empty otherwise.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    table->setCurrentIndex(model->indexOf(folder));
    window->menuRequestCopyPublicUrl();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    table->setCurrentIndex(model->indexOf(file));
    window->menuRequestCopyPublicUrl();
    QCOMPARE(QGuiApplication::clipboard()->text(), wl_tovena::instance()->webHost() + QStringLiteral("/p/anna/Xy12"));

    window->menuRequestViewDetails();
    pnFileDetailDialog *detail = window->findChild<pnFileDetailDialog *>();
    QVERIFY(detail);
    QVERIFY(detail->isVisible());
    QCOMPARE(window->maximumSize(), window->size());
    QVERIFY(QMetaObject::invokeMethod(detail, "on_pushButton_clicked"));

    // Emptied first, so that the rows counted come from the Select all entry and not from the
    // current row set earlier. Docs has two entries, hence at least 2.
    table->selectionModel()->clear();
    window->menuRequestSelectAll();
    QVERIFY(table->selectionModel()->selectedRows().size() >= 2);
}

// Faults caught: the queue cleared without asking or after Cancel, the button enabled before
// the queue reports, the wrong queue named.
void MainWindowPagesTest::clearDownloadsAsksAndWaitsForTheQueue()
{
    auto window = makeWindow();
    QPushButton *clear = window->form()->clearDownloadsButton;
    QSignalSpy requested(window.get(), &pnGui::clearDownloadsRequested);
    // One answer is used per question. 0 is the first button, the one that confirms, 1 is the
    // second, and -1 stands for a box closed without a choice; the last two must have the same
    // effect.
    m_dialogs->answers = {1, -1, 0};
    clear->click();
    clear->click();
    QCOMPARE(requested.count(), 0);
    QVERIFY(clear->isEnabled());
    clear->click();
    QCOMPARE(requested.count(), 1);
    QCOMPARE(requested.first().first().value<PDownload::DownloadType>(), PDownload::UserDownload);
    // The button stays off from the confirmed request until the queue reports back, so the same
    // clearing cannot be asked for twice. In this test nothing answers the signal, so the report
    // is given by hand below.
    QVERIFY(!clear->isEnabled());
    const Pelto::MessageBoxRequest &box = m_dialogs->requests.last();
    QCOMPARE(box.title, product());
    QCOMPARE(box.text, QStringLiteral("Do you want to clear the download queue?"));
    QVERIFY(box.informativeText.startsWith(QLatin1String("\nThis will cancel all current downloads.")));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons.size(), 2);
    window->clearDownloadQueueCompleted(PDownload::UserDownload);
    QVERIFY(clear->isEnabled());
}

// Faults caught: a menu on the empty area, the entries in another order or without the
// folder's name, "Show errors" left after the errors went, separators piling up.
void MainWindowPagesTest::folderMenuEntriesFollowTheRow()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    pnMountPointItem *row = addFolder(QStringLiteral("Photos"), 0);
    QVERIFY(row);
    QListView *view = window->form()->folderView;
    // Writes the menu as a list of texts with "|" for a separator, so that order, wording and the
    // number of separators are covered by one comparison. No menu gives an empty list.
    const auto shownEntries = [view] {
        QStringList texts;
        const QMenu *menu = view->findChild<QMenu *>(QStringLiteral("folderMenu"));
        for (QAction *action : menu ? menu->actions() : QList<QAction *>())
            texts << (action->isSeparator() ? QStringLiteral("|") : action->text());
        return texts;
    };

    // Two pixels above the lower edge of the view lies below its only row, so no folder is under
    // the pointer. The menu is not even created, which is why the search by name gives null.
    window->on_folderView_customContextMenuRequested(QPoint(5, view->viewport()->height() - 2));
    QCOMPARE(view->findChild<QMenu *>(QStringLiteral("folderMenu")), nullptr);

    const QPoint onRow = view->visualRect(m_folders->index(0, 0)).center();
    window->on_folderView_customContextMenuRequested(onRow);
    QMenu *menu = view->findChild<QMenu *>(QStringLiteral("folderMenu"));
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(shownEntries(), (QStringList{"Scan 'Photos'", "Exclude subfolders in 'Photos'", "Delete 'Photos'"}));
    menu->hide();

    // The error is given to the master, and the row in the list learns of it later. The menu is
    // opened only after the row has caught up, since its entries follow the row.
    m_masters.back()->addError(Pn::OtherError, 1024);
    QTRY_COMPARE(row->errorCount(), qint64(1));
    // Opened twice in succession: entries or separators that were added to the old ones and not
    // rebuilt would appear double in the comparison.
    window->on_folderView_customContextMenuRequested(onRow);
    window->on_folderView_customContextMenuRequested(onRow);
    QCOMPARE(shownEntries(),
             (QStringList{"Scan 'Photos'", "Exclude subfolders in 'Photos'", "Delete 'Photos'", "|", "Show errors"}));
    QTRY_VERIFY(menu->isVisible());
    QVERIFY(saveScreenshot(menu, QStringLiteral("folder-menu")));
    menu->hide();

    m_masters.back()->clearErrors();
    QTRY_COMPARE(row->errorCount(), qint64(0));
    window->on_folderView_customContextMenuRequested(onRow);
    QCOMPARE(shownEntries(), (QStringList{"Scan 'Photos'", "Exclude subfolders in 'Photos'", "Delete 'Photos'"}));
    menu->hide();

    // The buttons wait for the first selection, then stay.
    QVERIFY(!window->form()->pushButton_2->isEnabled());
    view->setCurrentIndex(m_folders->index(0, 0));
    QVERIFY(window->form()->pushButton_2->isEnabled());
    QVERIFY(window->form()->pushButton_3->isEnabled());
    view->selectionModel()->clear();
    QVERIFY(window->form()->pushButton_2->isEnabled());
    QVERIFY(window->form()->pushButton_3->isEnabled());
}

// Each letter switches on one departure from an idle folder, and an empty string none. A
// disconnected folder and one that is not found keep their scan entry, so only the middle four
// rows expect false.
void MainWindowPagesTest::scanDisabledWhileBusy_data()
{
    QTest::addColumn<QString>("flags");
    QTest::addColumn<bool>("scannable");
    QTest::newRow("up to date") << "" << true;
    QTest::newRow("paused") << "p" << false;
    QTest::newRow("deleting") << "d" << false;
    QTest::newRow("scanning") << "c" << false;
    QTest::newRow("account full") << "o" << false;
    QTest::newRow("disconnected") << "x" << true;
    QTest::newRow("not found") << "n" << true;
}

// Faults caught: a scan offered while the folder is deleted, scanned, paused or full; scan
// withheld from an idle folder.
void MainWindowPagesTest::scanDisabledWhileBusy()
{
    QFETCH(QString, flags);
    QFETCH(bool, scannable);
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    pnMountPointItem *row = addFolder(QStringLiteral("Busy"), 0);
    QVERIFY(row);
    // All the setters are called for every row, also with their normal value, so that exactly one
    // state differs from an idle folder. The flags for connected and present are inverted, since
    // their letters mean the opposite.
    row->setPaused(flags.contains(QLatin1Char('p')));
    row->setDeleting(flags.contains(QLatin1Char('d')));
    row->setScanning(flags.contains(QLatin1Char('c')));
    // The full account has no setter of its own here but is carried by the status mark: 13 with
    // the letter "o", 2 in all other rows.
    row->setStatusMark(flags.contains(QLatin1Char('o')) ? 13 : 2);
    row->setConnected(!flags.contains(QLatin1Char('x')));
    row->setPresent(!flags.contains(QLatin1Char('n')));
    const QPoint onRow = window->form()->folderView->visualRect(m_folders->index(0, 0)).center();
    window->on_folderView_customContextMenuRequested(onRow);
    QMenu *menu = window->form()->folderView->findChild<QMenu *>(QStringLiteral("folderMenu"));
    QVERIFY(menu);
    // Scan is the first entry of the menu, as the test of the entries fixes it. The states are set
    // before the menu is opened, and no event loop runs between opening and checking.
    QCOMPARE(menu->actions().first()->isEnabled(), scannable);
    menu->hide();
}

// Faults caught: a folder removed without asking or after Cancel, another row removed, a
// cancelled or vanished choice added, the add made inside the click instead of queued.
void MainWindowPagesTest::deleteAsksAndAddTakesOnlyAnExistingFolder()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(addFolder(QStringLiteral("First"), 0));
    QVERIFY(addFolder(QStringLiteral("Second"), 0));
    QListView *view = window->form()->folderView;
    // The two folders can reach the list in either order, so the row is looked up by name. The
    // second folder is chosen so that code always taking one fixed folder does not pass by luck.
    int secondRow = m_folders->itemAt(0)->name() == QLatin1String("Second") ? 0 : 1;
    view->setCurrentIndex(m_folders->index(secondRow, 0));
    QStringList deleteTasks;
    // Writes down the name of the folder to be removed and gives back no task, so nothing goes to
    // a server. The factory being called is what counts as a removal here.
    m_folders->setDeleteTaskFactory([&deleteTasks](const QString &, const QString &name, const QString &,
                                                   QNetworkAccessManager *) -> PFTP::PftpTask * {
        deleteTasks << name;
        return nullptr;
    });

    m_dialogs->answers = {1, -1};
    window->menuRequestDeleteMountpoint();
    window->menuRequestDeleteMountpoint();
    QCOMPARE(m_dialogs->requests.size(), 2);
    const Pelto::MessageBoxRequest &box = m_dialogs->requests.first();
    QCOMPARE(box.text, QStringLiteral("Do you really want to remove this folder from backup?"));
    QVERIFY(box.informativeText.endsWith(QStringLiteral("by logging on to %1").arg(product())));
    QVERIFY(box.windowModal);
    QCOMPARE(deleteTasks, QStringList());

    m_dialogs->answers = {0};
    window->menuRequestDeleteMountpoint();
    // Compared straight after the call: from the menu the removal starts within the slot. The
    // button on the page queues it, which the removal test checks separately.
    QCOMPARE(deleteTasks, QStringList{"Second"});

    // Add: cancelled, vanished, then a real one, which reaches the list after the click.
    PNSettings::instance()->setupCompleted();
    Pelto::AccountInfo account;
    account.setUserName(QStringLiteral("anna"));
    account.setCapacity(5368709120);
    m_folders->AccountInfoChanged(account);
    QStringList created;
    // Records the path of each folder to be added and gives back no event. As with the removals,
    // the call itself is the thing tested.
    m_folders->setCreateEventFactory([&created](const QString &path, bool, const QString &, const QStringList &,
                                                const QStringList &) -> createMountpointEvent * {
        created << path;
        return nullptr;
    });
    const QString gone = dir(QStringLiteral("gone"));
    const QString fresh = dir(QStringLiteral("fresh folder"));
    QVERIFY(QDir().mkpath(fresh));
    // One answer per click: a null string for a cancelled choice, a path that was never created,
    // and a real directory. Just the third may reach the factory.
    m_dialogs->folderAnswers = QStringList{QString(), gone, fresh};
    window->form()->addFolderButtpn->click();
    window->form()->addFolderButtpn->click();
    window->form()->addFolderButtpn->click();
    QCOMPARE(m_dialogs->folderRequests.size(), 3);
    QCOMPARE(m_dialogs->folderRequests.first().title, QStringLiteral("Choose a folder to backup"));
    QCOMPARE(m_dialogs->folderRequests.first().startFolder, QDir::home().absolutePath());
    // Still empty after all three clicks, because the add is queued. The line below lets events
    // run and wants exactly one path, so a late add of one of the refused choices fails as well.
    QCOMPARE(created, QStringList());
    QTRY_COMPARE(created, QStringList{fresh});
}

// Faults caught: the boxes without the product's name or the retry hint, the message lost.
void MainWindowPagesTest::errorBoxesCarryTheTexts()
{
    auto window = makeWindow();
    window->mountPointAddError(createMountpointEvent::createError(), QStringLiteral("The folder is in use."));
    window->mountPointDeleteError(QStringLiteral("No answer."));
    QCOMPARE(m_dialogs->requests.size(), 2);
    // Copied out of the list, as is the second one below, so the checks do not depend on what
    // happens to the list afterwards.
    const Pelto::MessageBoxRequest add = m_dialogs->requests.at(0);
    QCOMPARE(add.text, QStringLiteral("%1 encountered an error while trying to add the folder to backup").arg(product()));
    QCOMPARE(add.informativeText, QStringLiteral("The folder is in use.\n\nPlease try again later"));
    QCOMPARE(add.icon, QMessageBox::Critical);
    QCOMPARE(add.title, product());
    QCOMPARE(add.buttons.size(), 1);
    const Pelto::MessageBoxRequest remove = m_dialogs->requests.at(1);
    QCOMPARE(remove.text,
             QStringLiteral("%1 encountered an error while trying to remove the folder from backup").arg(product()));
    QCOMPARE(remove.informativeText, QStringLiteral("No answer.\n\nPlease try again later"));
}

// Faults caught: a removal without a selection, without asking or after Cancel, of another
// or of every selected row, made inside the click instead of queued, the box's texts mended.
void MainWindowPagesTest::removalButtonAsksAndQueuesTheFirstSelectedRow()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(addFolder(QStringLiteral("First"), 0));
    QVERIFY(addFolder(QStringLiteral("Second"), 0));
    QStringList deleteTasks;
    m_folders->setDeleteTaskFactory([&deleteTasks](const QString &, const QString &name, const QString &,
                                                   QNetworkAccessManager *) -> PFTP::PftpTask * {
        deleteTasks << name;
        return nullptr;
    });
    QPushButton *remove = window->form()->pushButton_2;
    QListView *view = window->form()->folderView;
    view->setCurrentIndex(m_folders->index(0, 0));
    // Setting a current row and clearing it again leaves the button enabled with nothing selected.
    // The slot must then return before asking, which the empty list of requests shows.
    view->selectionModel()->clear();
    window->on_pushButton_2_clicked();
    QVERIFY(m_dialogs->requests.isEmpty());

    const int second = m_folders->itemAt(0)->name() == QLatin1String("Second") ? 0 : 1;
    // Lets two rows be selected together. Second is selected before First, and "first selected"
    // must mean that order: where Second stands in row 1, code taking the topmost row would remove
    // First.
    view->setSelectionMode(QAbstractItemView::MultiSelection);
    view->selectionModel()->select(m_folders->index(second, 0), QItemSelectionModel::Select);
    view->selectionModel()->select(m_folders->index(1 - second, 0), QItemSelectionModel::Select);
    m_dialogs->answers = {1, -1, 0};
    remove->click();
    remove->click();
    // A removal queued by one of the two refused clicks would run now. Without this the empty list
    // would prove nothing, since a queued removal has not happened yet anyway.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(deleteTasks, QStringList());
    remove->click();
    QCOMPARE(m_dialogs->requests.size(), 3);
    const Pelto::MessageBoxRequest box = m_dialogs->requests.last();
    QCOMPARE(box.title, product());
    QCOMPARE(box.text, QStringLiteral("Do you really want to remove this folder from backup?"));
    QCOMPARE(box.informativeText, QStringLiteral("\nAny files that have already been uploaded from this folder will be "
                                                 "put in the Trash can on our servers. You can permanetly delete them "
                                                 "by logging on to %1")
                                      .arg(product()));
    QCOMPARE(box.icon, QMessageBox::Question);
    QCOMPARE(box.buttons.size(), 2);
    QVERIFY(box.windowModal);
    QCOMPARE(deleteTasks, QStringList());
    QTRY_COMPARE(deleteTasks, QStringList{"Second"});

    // The question as the program's own boxes show it, answered Cancel.
    Pelto::ControllerDialogs::setCurrent(std::make_shared<Pelto::MessageBoxDialogs>());
    bool saved = false;
    QStringList shown;
    QTimer poll;
    // Runs inside the box's own event loop every 5 ms and does nothing until the box is visible.
    // It then stops itself first, so that a further tick during the screenshot cannot answer
    // twice, and presses Cancel, or the last button where the box has no standard Cancel.
    connect(&poll, &QTimer::timeout, this, [&] {
        auto *question = window->findChild<QMessageBox *>();
        if (!question || !question->isVisible())
            return;
        poll.stop();
        for (QAbstractButton *button : question->buttons())
            shown << button->text();
        saved = saveScreenshot(question, QStringLiteral("folder-removal-question"));
        question->button(QMessageBox::Cancel) ? question->button(QMessageBox::Cancel)->click()
                                              : question->buttons().last()->click();
    });
    poll.start(5);
    remove->click();
    QTRY_VERIFY(!shown.isEmpty());
    QVERIFY(saved);
    // The list still holds only the removal confirmed earlier, so Cancel in the real box counts as
    // a refusal just as the fake's answers do.
    QCOMPARE(deleteTasks, QStringList{"Second"});
}

// Faults caught: a dialog without a selected or current folder (or a crash on the missing
// item), at another folder's path, one dialog reused for a second call.
void MainWindowPagesTest::exclusionDialogOpensAtTheFolderOncePerCall()
{
    auto window = makeWindow();
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    QVERIFY(addFolder(QStringLiteral("Photos"), 0));
    // The dialogs have no parent and so are not among the window's children. They are found
    // through the application's top-level widgets, including closed ones that have not been
    // destroyed yet.
    const auto dialogs = [] {
        QList<PExcludeWidget *> out;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (auto *dialog = qobject_cast<PExcludeWidget *>(top))
                out << dialog;
        }
        return out;
    };
    QListView *view = window->form()->folderView;
    view->setCurrentIndex(QModelIndex());
    view->selectionModel()->clear();
    // The button's slot and the menu's slot are two ways in, and one goes by the selection, the
    // other by the current row. Both are emptied above, so both have to stop without a dialog.
    window->on_pushButton_3_clicked();
    window->menuRequestExcludeMountpoint();
    QCOMPARE(dialogs().size(), 0);

    view->setCurrentIndex(m_folders->index(0, 0));
    // Three calls, two by the button and one by the menu, make three separate dialogs. They are
    // compared one by one below, so each has to show the folder's own path.
    window->form()->pushButton_3->click();
    window->form()->pushButton_3->click();
    window->menuRequestExcludeMountpoint();
    const QList<PExcludeWidget *> opened = dialogs();
    QCOMPARE(opened.size(), 3);
    for (PExcludeWidget *dialog : opened) {
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->parentWidget(), nullptr);
        QCOMPARE(dialog->fileSystemModel()->currentPath(), dir(QStringLiteral("Photos")));
        // Closing is enough to have the dialog destroyed: after the deferred deletions no
        // top-level widget of this type is left, so nothing carries over into another test.
        dialog->close();
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(dialogs().size(), 0);
}

// Makes the QApplication and runs the slots in the order of their declaration. The moc file is
// included after it because the class with Q_OBJECT is declared in this source and not in a
// header.
QTEST_MAIN(MainWindowPagesTest)
#include "mainwindowpages.moc"
