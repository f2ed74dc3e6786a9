// The upload-error window and the exclusion dialog with the controller's components behind
// them, in process: one real controller start, then both windows as top-level windows with no
// main window. The exclusion set holds the stored path rules the start loaded, the dialog's
// apply reaches db/main.db (read by the sqlite3 command line) through the controller's wiring
// and from there the backup-folder list, and the error window is answered by the controller's
// upload queue manager on the engine thread.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "settingsfixture.h"

#include "excludelist.h"
#include "pexcludelist.h"
#include "pexcludewidget.h"
#include "pfilesystemmodel.h"
#include "pfilesystemproxymodel.h"
#include "pmanagedmountpoint.h"
#include "pndao.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "pnsettings.h"
#include "showerrorlistgui.h"
#include "sqlitecli.h"

#include "plog.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTreeView>
#include <QtTest>

#include <memory>

class ControllerWindowsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void startLoadsTheStoredPathRulesIntoTheExclusionSet();
    void appliedExclusionReachesTheDatabaseAndTheFolderList();
    void errorWindowIsAnsweredByTheUploadQueueManager();

private:
    QString rules() const
    {
        return sqliteCli(PNDAO::databaseFilePath(),
                         QStringLiteral("SELECT pnc_string FROM pnt_excludes WHERE pnc_type = 'path' ORDER BY pnc_id;"));
    }

    QString m_home;
    std::unique_ptr<PNController> m_controller;
};

void ControllerWindowsTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    m_home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    PNSettings::instance()->setAppDirLocationHint(AppDataRoaming);
    m_controller = std::make_unique<PNController>();
    m_controller->setDialogs(std::make_shared<FakeDialogs>());
    m_controller->setQuitFunction([] {});
    m_controller->setSystemProxyQuery([](const QNetworkProxyQuery &) {
        return QList<QNetworkProxy>{QNetworkProxy(QNetworkProxy::NoProxy)};
    });
    m_controller->setStartupTaskFactory([] { return QList<PFTP::PftpTask *>{}; });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY(m_controller->isStartupCompleted());
    if (isSetupRunning())
        QVERIFY(stopSetupComponent());
    // The home stands in for the drives: the walks to the system folders' rules stay in it.
    PFileSystemModel::setDrives({m_home});
    PNSettings::instance()->setIncludeHidden(true);
}

void ControllerWindowsTest::cleanupTestCase()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Fault caught: a start that loads no rule into the set, so that the next commit of the
// exclusion dialog deletes every stored one.
void ControllerWindowsTest::startLoadsTheStoredPathRulesIntoTheExclusionSet()
{
    QStringList stored = rules().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    stored.removeAll(QStringLiteral("__MACOSX"));
    QVERIFY(!stored.isEmpty());
    QCOMPARE(PExcludeList::instance()->paths(), stored);
}

// Faults caught: an apply that the controller does not hand to the database (on its thread),
// and a stored rule that the backup-folder list does not follow.
void ControllerWindowsTest::appliedExclusionReachesTheDatabaseAndTheFolderList()
{
    const QString folder = m_home + QStringLiteral("/Windows Folder");
    QVERIFY(QDir().mkpath(folder + QStringLiteral("/skip")));
    PNMPL row(QStringLiteral("Windows Folder"), folder, QStringLiteral("pc"));
    QVERIFY(PNDAO::insertMountpoint(row));
    pnMountPointModel *folders = pnMountPointModel::instance();
    QTRY_VERIFY(folders->folderCount() > 0 && folders->itemAt(folders->folderCount() - 1)->name() == row.name());
    pnMountPointItem *item = folders->itemAt(folders->folderCount() - 1);
    auto *folderRules = folders->findChild<excludeList *>();
    QVERIFY(folderRules);

    QPointer<PExcludeWidget> dialog = new PExcludeWidget(m_home, PNDAO::selectMountpoints());
    dialog->show();
    QVERIFY(QTest::qWaitForWindowExposed(dialog));
    auto *view = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
    QTRY_VERIFY(view->rootIndex().isValid() && !dialog->fileSystemModel()->isLoading());
    const QModelIndex shown = dialog->proxyModel()->mapFromSource(dialog->fileSystemModel()->indexForPath(folder));
    QVERIFY(shown.isValid());
    view->setCurrentIndex(shown);
    QTest::keyClick(view, Qt::Key_Space);
    QCOMPARE(dialog->addedPaths(), QStringList{folder});
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("applyButton")), Qt::LeftButton);
    QTRY_VERIFY(rules().split(QLatin1Char('\n')).contains(folder));
    QTRY_VERIFY(item->isExcluded());
    QVERIFY(folderRules->isExcluded(folder + QStringLiteral("/skip")));
    dialog->close();
    QTRY_VERIFY(!dialog);
}

// Fault caught: a window whose requests the controller's upload queue manager never sees.
void ControllerWindowsTest::errorWindowIsAnsweredByTheUploadQueueManager()
{
    pnMountPointModel *folders = pnMountPointModel::instance();
    QVERIFY(folders->folderCount() > 0);
    pnMountPointItem *item = folders->itemAt(0);
    QPointer<showErrorListGui> window = new showErrorListGui(item->name(), item->mountpointId());
    window->show();
    QTRY_COMPARE(window->findChild<QLabel *>(QStringLiteral("label"))->text(), QStringLiteral("Errors loaded..."));
    QCOMPARE(window->findChild<QListView *>(QStringLiteral("listView"))->model()->rowCount(), 0);
    window->close();
    QTRY_VERIFY(!window);
}

QTEST_MAIN(ControllerWindowsTest)
#include "controllerwindows.moc"
