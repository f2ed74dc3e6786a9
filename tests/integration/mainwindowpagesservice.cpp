// The main window's pages as the controller opens them, in process, with the real start-up
// run and engines against the local service over TLS: three files restored through the
// download wizard (opened here as the Restore page would) move the download footer through
// their counts and it hides again once the queue is done; the account line shows the account; a folder
// added with "Add folder" becomes a row, its menu's "Show errors" lists the upload the
// service refused, and its menu's delete removes the row.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "homeexclusions.h"
#include "screenshot.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "pndownloadwizardcontinue.h"
#include "pngui.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "showerrorlistgui.h"
#include "treeitem.h"
#include "treemodel.h"
#include "ui_pngui.h"

#include "pdownloadguimodel.h"
#include "sizetotext.h"

#include "applicationstate.h"
#include "pnsettings.h"

#include "localservice.h"
#include "servicelisting.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-secret");
const QString kDevice = QStringLiteral("testhost");
constexpr qint64 kCapacity = 5368709120LL;
constexpr int kWaitMs = 60000;

treeItem *childOf(treeItem *node, const QString &name)
{
    for (treeItem *item : node ? node->children() : QList<treeItem *>()) {
        if (item->name() == name)
            return item;
    }
    return nullptr;
}

}

class MainWindowPagesServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void accountLineShowsTheAccount();
    void restoreMovesTheDownloadFooterUntilDone();
    void addedFolderShowsItsFailedUploadAndIsDeleted();

private:
    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QString m_home;
    pnGui *m_window = nullptr;
};

void MainWindowPagesServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    m_home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword, {{"capacity", kCapacity}}));
    QJsonArray files;
    for (const char *name : {"a.txt", "b.txt", "c.txt"}) {
        files << QJsonObject{{"device", "PC"},
                             {"mountpoint", "Docs"},
                             {"path", QLatin1String(name)},
                             {"content_b64", QString::fromLatin1(QByteArray(name).repeated(1000).toBase64())},
                             {"modified", 1500000000}};
    }
    QVERIFY(m_service.addFiles(kUser, files));

    m_dialogs = std::make_shared<FakeDialogs>();
    // The home may lie below a folder a first run excludes (a build below /tmp).
    QVERIFY(startBackupClient(m_controller, m_dialogs, m_service, m_tokens, kUser, kPassword, kDevice, kWaitMs,
                              [] { QVERIFY(dropExclusionsCovering(QDir::homePath())); }));
    Pelto::ApplicationState::setNetConnected(true);
    m_controller->showMainGui();
    m_window = m_controller->mainWindowInstance();
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
}

void MainWindowPagesServiceTest::cleanupTestCase()
{
    m_service.clearFaults();
}

// Faults caught: the account line left at its first text, or filled from another record.
void MainWindowPagesServiceTest::accountLineShowsTheAccount()
{
    QLabel *line = m_window->form()->AccountInfoLabel;
    const QString expected = QStringLiteral("Account: %1 | ").arg(kUser);
    QTRY_VERIFY2_WITH_TIMEOUT(line->text().startsWith(expected), qPrintable(line->text()), kWaitMs);
    QVERIFY2(line->text().endsWith(QStringLiteral(" of %1 used |").arg(sizeToText(kCapacity))), qPrintable(line->text()));
}

// Faults caught: the footer not wired to the program's download table, stopping short of the
// last file, or left standing once the queue is done; the wizard's close leaving the window
// locked or the wizard alive.
void MainWindowPagesServiceTest::restoreMovesTheDownloadFooterUntilDone()
{
    Ui::pnGui *form = m_window->form();
    QStringList shown;
    PDownload::PDownloadGuiModel *downloads = downloadGuiModelInstance();
    QVERIFY(downloads);
    // After the window's own slot: what the footer shows after each report.
    connect(downloads, &PDownload::PDownloadGuiModel::bytesUpdated, this,
            [&] { shown << (form->downloadBar->isHidden() ? QStringLiteral("(hidden)") : form->totalProgressValueLabel->text()); });

    QNetworkAccessManager manager;
    PNFolder account;
    QVERIFY(fetchListing(kUser, &manager, &account));
    treeModel model(account);
    treeItem *pc = listedFromService(&model, childOf(model.rootItem(), QStringLiteral("PC")), &manager);
    QVERIFY(pc);
    treeItem *docs = childOf(pc, QStringLiteral("Docs"));
    QVERIFY(docs);

    const QString target = m_home + QStringLiteral("/restored here");
    QVERIFY(QDir().mkpath(target));
    PNSettings::instance()->setLastDownloadLocation(target);
    m_window->setOverlayMode(true);
    QPointer<pnDownloadWizardContinue> wizard = new pnDownloadWizardContinue(
        &model, QModelIndexList{model.indexOf(docs)}, m_window->width(), m_window->height(), m_window);
    connect(wizard, &pnDownloadWizardContinue::committedQueue, downloads, &PDownload::PDownloadGuiModel::queueComitted);
    connect(wizard, &pnDownloadWizardContinue::closedByUser, m_window, &pnGui::downloadContinueWindowClosedByUser);
    wizard->setMountPointList({});
    wizard->forceIntermediatePath(QStringLiteral("Docs"));
    wizard->prepareDownload();
    wizard->show();
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isReady(), kWaitMs);
    auto *start = wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY(start->isEnabled());
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!wizard, kWaitMs);
    QCOMPARE(m_window->maximumSize(), QSize(16777215, 16777215));

    // The footer counts the files as they complete up to three of three, then hides.
    const auto reached = [&] {
        return !shown.filter(QRegularExpression(QStringLiteral("^Downloaded :: 3/3 files "))).isEmpty();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reached(), qPrintable(shown.join(QLatin1String(" ; "))), kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(form->downloadBar->isHidden(), kWaitMs);
    QCOMPARE(form->totalProgressValueLabel->text(), QString());
    for (const QString &text : shown) {
        if (text != QLatin1String("(hidden)"))
            QVERIFY2(text.contains(QLatin1String("/3 files ")), qPrintable(text));
    }
    for (const char *name : {"a.txt", "b.txt", "c.txt"})
        QVERIFY2(QFileInfo::exists(target + QStringLiteral("/Docs/") + QLatin1String(name)), name);
}

// Faults caught: "Add folder" not reaching the list, "Show errors" missing while an upload
// failed or opening another folder's list, the delete not asked for or not removing the row.
void MainWindowPagesServiceTest::addedFolderShowsItsFailedUploadAndIsDeleted()
{
    Ui::pnGui *form = m_window->form();
    m_window->showPage(pnGui::FirstPage);
    const QString folder = m_home + QStringLiteral("/My Reports");
    QVERIFY(QDir().mkpath(folder));
    const QString refused = folder + QStringLiteral("/refused.txt");
    {
        QFile out(refused);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write("no room for this\n") > 0);
    }
    QVERIFY(m_service.failWithStatus(QStringLiteral("*/refused.txt"), 507) > 0);

    pnMountPointModel *folders = m_window->mountPointModel();
    const int before = folders->folderCount();
    m_dialogs->folderAnswers = QStringList{folder};
    QTest::mouseClick(form->addFolderButtpn, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(folders->folderCount(), before + 1, kWaitMs);
    int row = -1;
    for (int i = 0; i < folders->folderCount(); ++i) {
        if (folders->itemAt(i)->path() == folder)
            row = i;
    }
    QVERIFY(row >= 0);
    pnMountPointItem *item = folders->itemAt(row);
    QTRY_VERIFY_WITH_TIMEOUT(item->errorCount() > 0, kWaitMs);
    QVERIFY(saveScreenshot(m_window, QStringLiteral("backup-page-with-folder")));

    const QModelIndex index = folders->index(row, 0);
    form->folderView->setCurrentIndex(index);
    m_window->on_folderView_customContextMenuRequested(form->folderView->visualRect(index).center());
    auto *menu = form->folderView->findChild<QMenu *>(QStringLiteral("folderMenu"));
    QVERIFY(menu);
    QAction *errors = menu->actions().last();
    QCOMPARE(errors->text(), QStringLiteral("Show errors"));
    QVERIFY(saveScreenshot(menu, QStringLiteral("folder-menu-with-errors")));
    menu->hide();
    errors->trigger();
    showErrorListGui *list = nullptr;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        if (auto *candidate = qobject_cast<showErrorListGui *>(top))
            list = candidate;
    }
    QVERIFY(list);
    const auto lines = [list] {
        QStringList out;
        auto *view = list->findChild<QListView *>(QStringLiteral("listView"));
        for (int i = 0; view && view->model() && i < view->model()->rowCount(); ++i)
            out << view->model()->index(i, 0).data().toString();
        return out;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(lines().join(QLatin1Char('\n')).contains(refused), qPrintable(lines().join(QLatin1Char('\n'))),
                              kWaitMs);
    list->close();
    list->deleteLater();

    // Delete from the menu: asked, then removed.
    m_dialogs->answers = {0};
    const int asked = m_dialogs->requests.size();
    m_window->on_folderView_customContextMenuRequested(form->folderView->visualRect(index).center());
    menu->hide();
    menu->actions().at(2)->trigger();
    QCOMPARE(m_dialogs->requests.size(), asked + 1);
    QCOMPARE(m_dialogs->requests.last().text, QStringLiteral("Do you really want to remove this folder from backup?"));
    QTRY_COMPARE_WITH_TIMEOUT(folders->folderCount(), before, kWaitMs);
}

QTEST_MAIN(MainWindowPagesServiceTest)
#include "mainwindowpagesservice.moc"
