// The Restore page of the main window as the controller opens it, in process, against the
// local service over TLS: files that the upload engine backed up for demo from a folder
// dropped on the Backup page are browsed from the account through the computer and the backup
// folder to a file, whose revisions come with its listing (getFile, then modelRefreshed);
// sharing the file puts it under Links with the public link the service keeps.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "screenshot.h"
#include "homeexclusions.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "pbreadcrumb.h"
#include "pnmainwbutton.h"
#include "pnmodelfilterproxy.h"
#include "pnmountpointmodel.h"
#include "pngui.h"
#include "puploadmodel.h"
#include "treeitem.h"
#include "treemodel.h"
#include "ui_pngui.h"

#include "applicationstate.h"
#include "pnsettings.h"

#include "listingfixture.h"
#include "localservice.h"

#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-secret");
const QString kDevice = QStringLiteral("testhost");
const QString kFolderName = QStringLiteral("My Documents");
constexpr int kWaitMs = 60000;

}

class RestoreBrowserServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backedUpFilesAreBrowsedToTheirRevisionsAndShared();

private:
    QModelIndex rowNamed(const QString &name) const;
    bool open(const QString &name, int crumbs);

    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QString m_folder;
    pnGui *m_window = nullptr;
};

void RestoreBrowserServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QString home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    m_folder = home + QLatin1Char('/') + kFolderName;
    QVERIFY(QDir().mkpath(m_folder));
    for (const char *name : {"letter.txt", "notes.txt"}) {
        QFile file(m_folder + QLatin1Char('/') + QLatin1String(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray("first words of ") + name) > 0);
    }
    m_dialogs = std::make_shared<FakeDialogs>();
    // The home may lie below a folder a first run excludes (a build below /tmp).
    QVERIFY(startBackupClient(m_controller, m_dialogs, m_service, m_tokens, kUser, kPassword, kDevice, kWaitMs,
                              [] { QVERIFY(dropExclusionsCovering(QDir::homePath())); }));
    Pelto::ApplicationState::setNetConnected(true);
}

QModelIndex RestoreBrowserServiceTest::rowNamed(const QString &name) const
{
    return shownRowNamed(m_window->form()->tableView, name);
}

bool RestoreBrowserServiceTest::open(const QString &name, int crumbs)
{
    QTableView *table = m_window->form()->tableView;
    if (!QTest::qWaitFor([&] { return rowNamed(name).isValid(); }, kWaitMs)) {
        qWarning("no row %s", qPrintable(name));
        return false;
    }
    const QModelIndex index = rowNamed(name);
    QTest::mouseClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(index).center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, Qt::NoModifier, table->visualRect(index).center());
    return QTest::qWaitFor([&] { return m_window->crumbs().size() == crumbs; }, kWaitMs);
}

// Faults caught: a controller whose window never lists the account, folders that do not open
// from the table, a file's revisions never announced, a share that the service does not keep
// or that the Links folder does not show.
void RestoreBrowserServiceTest::backedUpFilesAreBrowsedToTheirRevisionsAndShared()
{
    m_controller->showMainGui();
    m_window = m_controller->mainWindowInstance();
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));
    QList<QPair<QString, QString>> launches;
    m_window->setLaunchersForTest(
        [&](const QModelIndex &index, treeItem *item) {
            // What the shared-file dialog does once shown.
            launches.append({QStringLiteral("share"), item->path()});
            m_window->setShareTarget(item, index.siblingAtColumn(9));
            m_window->getShareRequestPrepare(item->path(), true);
        },
        [&](const QModelIndex &, treeItem *item) { launches.append({QStringLiteral("detail"), item->path()}); });

    // The folder dropped on the Backup page is backed up.
    QWidget *list = m_window->form()->folderView->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(m_folder)});
    QDragEnterEvent enter(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    QDropEvent drop(QPoint(40, 40), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    const auto uploaded = [this] {
        int count = 0;
        for (const LocalService::Request &request : m_service.requests()) {
            if (request.method == QLatin1String("POST") && request.status / 100 == 2
                && request.path.startsWith(QStringLiteral("/pfs/%1/%2/%3/").arg(kUser, kDevice, kFolderName)))
                ++count;
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(uploaded() >= 2, kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(uploadModelInstance()->rowCount(), 0, kWaitMs);

    // The Restore page lists the account, the computer, the backup folder.
    QTest::mouseClick(m_window->pageButtons().at(pnGui::RestorePage), Qt::LeftButton);
    QCOMPARE(m_window->form()->stackedWidget->currentIndex(), int(pnGui::RestorePage));
    QTRY_COMPARE_WITH_TIMEOUT(m_window->crumbs().size(), 1, kWaitMs);
    QVERIFY(open(kDevice, 2));
    QVERIFY(open(kFolderName, 3));
    QStringList crumbs;
    for (const PBreadCrumb *crumb : m_window->crumbs())
        crumbs << crumb->name();
    QCOMPARE(crumbs, (QStringList{kUser, kDevice, kFolderName}));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("notes.txt")).isValid(), kWaitMs);
    QVERIFY(saveScreenshot(m_window, QStringLiteral("restore-backup-folder")));

    // A file: its detail window, and its revisions through its listing.
    const QModelIndex notesRow = rowNamed(QStringLiteral("notes.txt"));
    const QPoint notesAt = m_window->form()->tableView->visualRect(notesRow).center();
    QTest::mouseClick(m_window->form()->tableView->viewport(), Qt::LeftButton, Qt::NoModifier, notesAt);
    QTest::mouseDClick(m_window->form()->tableView->viewport(), Qt::LeftButton, Qt::NoModifier, notesAt);
    const QString notesPath = QStringLiteral("%1/%2/%3/notes.txt").arg(kUser, kDevice, kFolderName);
    QCOMPARE(launches.value(0), qMakePair(QStringLiteral("detail"), notesPath));
    treeItem *notes = m_window->remoteProxy()->itemForIndex(notesRow);
    QSignalSpy refreshed(m_window, &pnGui::modelRefreshed);
    m_window->getFile(notes->path(), m_window->remoteTree()->indexOf(notes));
    QVERIFY(refreshed.wait(kWaitMs));
    QCOMPARE(treeModel::itemAt(refreshed.first().first().toModelIndex()), notes);
    QVERIFY(notes->childCount() >= 1);
    QVERIFY(notes->child(0)->isRevision());

    // Shared from its button: the service keeps the link, Links shows it.
    m_window->shareLinkClicked(m_window->remoteProxy()->mapFromSource(m_window->remoteTree()->indexOf(notes)).row());
    QTRY_VERIFY_WITH_TIMEOUT(notes->isShared(), kWaitMs);
    const QString publicId = notes->publicUri();
    QCOMPARE(publicId.size(), 10);
    m_window->b_BreadCrumbClicked(0);
    QTRY_COMPARE_WITH_TIMEOUT(m_window->crumbs().size(), 1, kWaitMs);
    QVERIFY(open(QStringLiteral("Links"), 2));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(QStringLiteral("notes.txt")).isValid(), kWaitMs);
    treeItem *linked = m_window->remoteProxy()->itemForIndex(rowNamed(QStringLiteral("notes.txt")));
    QVERIFY(linked->isShared());
    QCOMPARE(linked->publicUri(), publicId);
    QCOMPARE(linked->path(), notesPath);
    QVERIFY(m_dialogs->requests.isEmpty());
}

QTEST_MAIN(RestoreBrowserServiceTest)
#include "restorebrowserservice.moc"
