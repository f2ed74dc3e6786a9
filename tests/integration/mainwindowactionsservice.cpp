// The main window's actions as the controller opens them, in process, against the local
// service over TLS: a folder added with "Add folder" is backed up by the upload engine; on the
// Restore page a right click on that backup folder and the menu's "Download" open the real
// download wizard, whose restore writes the files below a folder of that name in a target of
// the test's own, each with the MD5 the service lists; "Delete folder" removes the backup
// folder on the service (its POST with dl=true) and from the list; Apply on the schedule tab
// makes the scheduler announce its next run and answer the change of mode.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "homeexclusions.h"
#include "screenshot.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "listingfixture.h"
#include "pndownloadwizardcontinue.h"
#include "pngui.h"
#include "pnmodelfilterproxy.h"
#include "pnmainwbutton.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "treeitem.h"
#include "treemodel.h"
#include "ui_pngui.h"

#include "pbackupscheduler.h"
#include "puploadmodel.h"

#include "applicationstate.h"
#include "pnsettings.h"

#include "localservice.h"

#include <QCryptographicHash>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-secret");
const QString kDevice = QStringLiteral("testhost");
const QString kFolderName = QStringLiteral("My Documents");
const QStringList kFileNames{QStringLiteral("letter.txt"), QStringLiteral("notes.txt")};
constexpr int kWaitMs = 60000;

QString md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

}

class MainWindowActionsServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void restoresABackupFolderIntoAFolderOfItsName();
    void deleteFolderRemovesTheBackupFolderOnTheService();
    void applyMakesTheSchedulerAnnounceTheNextRun();

private:
    QModelIndex rowNamed(const QString &name) const { return shownRowNamed(m_window->form()->tableView, name); }

    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QString m_home;
    QString m_folder;
    pnGui *m_window = nullptr;
};

void MainWindowActionsServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    m_home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    m_folder = m_home + QLatin1Char('/') + kFolderName;
    QVERIFY(QDir().mkpath(m_folder));
    for (const QString &name : kFileNames) {
        QFile file(m_folder + QLatin1Char('/') + name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray("the words of ").repeated(50) + name.toUtf8()) > 0);
    }
    m_dialogs = std::make_shared<FakeDialogs>();
    // The home may lie below a folder a first run excludes (a build below /tmp).
    QVERIFY(startBackupClient(m_controller, m_dialogs, m_service, m_tokens, kUser, kPassword, kDevice, kWaitMs,
                              [] { QVERIFY(dropExclusionsCovering(QDir::homePath())); }));
    Pelto::ApplicationState::setNetConnected(true);
    m_controller->showMainGui();
    m_window = m_controller->mainWindowInstance();
    QVERIFY(m_window);
    QVERIFY(QTest::qWaitForWindowExposed(m_window));

    // The folder is added from the Backup page and backed up by the upload engine.
    m_dialogs->folderAnswers = QStringList{m_folder};
    QTest::mouseClick(m_window->form()->addFolderButtpn, Qt::LeftButton);
    const QString uploads = QStringLiteral("/pfs/%1/%2/%3/").arg(kUser, kDevice, kFolderName);
    const auto uploaded = [&] {
        int count = 0;
        for (const LocalService::Request &request : m_service.requests()) {
            if (request.method == QLatin1String("POST") && request.status / 100 == 2 && request.path.startsWith(uploads))
                ++count;
        }
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(uploaded() >= kFileNames.size(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(uploadModelInstance()->rowCount(), 0, kWaitMs);
}

// Faults caught: no menu on the backup folder's row, the menu's "Download" opening nothing or
// a wizard without the sub-folder, the restore missing a file or writing other bytes than the
// service holds, the window left locked after the wizard.
void MainWindowActionsServiceTest::restoresABackupFolderIntoAFolderOfItsName()
{
    QTest::mouseClick(m_window->pageButtons().at(pnGui::RestorePage), Qt::LeftButton);
    QTableView *table = m_window->form()->tableView;
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(kDevice).isValid(), kWaitMs);
    m_window->listDoubleclicked(rowNamed(kDevice));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(kFolderName).isValid(), kWaitMs);

    // What the service lists for the folder's files.
    QMap<QString, QString> listed;
    treeItem *folder = m_window->remoteProxy()->itemForIndex(rowNamed(kFolderName));
    QVERIFY(folder);
    m_window->getPath(folder->path(), m_window->remoteTree()->indexOf(folder));
    QTRY_VERIFY_WITH_TIMEOUT(folder->isPopulated(), kWaitMs);
    for (const treeItem *file : folder->children()) {
        if (file->hasDetails())
            listed.insert(file->name(), file->md5());
    }
    QCOMPARE(listed.keys(), kFileNames);
    m_window->updateListModel(folder->parent(), m_window->remoteTree()->indexOf(folder->parent()));
    QTRY_VERIFY_WITH_TIMEOUT(rowNamed(kFolderName).isValid(), kWaitMs);

    const QString target = m_home + QStringLiteral("/restored here");
    QVERIFY(QDir().mkpath(target));
    PNSettings::instance()->setLastDownloadLocation(target);
    const QModelIndex row = rowNamed(kFolderName);
    table->selectionModel()->select(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const QPoint at = table->visualRect(row).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, table->viewport()->mapToGlobal(at));
    QApplication::sendEvent(table->viewport(), &click);
    QMenu *menu = m_window->remoteListMenu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    QCOMPARE(menu->actions().first()->text(), QStringLiteral("Download the 1 files and/or folders you have selected"));
    menu->hide();
    menu->actions().first()->trigger();

    QPointer<pnDownloadWizardContinue> wizard = m_window->findChild<pnDownloadWizardContinue *>();
    QVERIFY(wizard);
    QVERIFY(wizard->isVisible());
    QCOMPARE(wizard->intermediatePath(), kFolderName);
    QCOMPARE(wizard->backupFolderPaths(), QStringList{m_folder});
    QCOMPARE(m_window->maximumSize(), m_window->size());
    QTRY_VERIFY_WITH_TIMEOUT(wizard->isReady(), kWaitMs);
    auto *start = wizard->findChild<QPushButton *>(QStringLiteral("startDownloadButton"));
    QTRY_VERIFY_WITH_TIMEOUT(start->isEnabled(), kWaitMs);
    QVERIFY(saveScreenshot(m_window, QStringLiteral("restore-wizard-for-one-folder")));
    QTest::mouseClick(start, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!wizard, kWaitMs);
    QCOMPARE(m_window->maximumSize(), QSize(16777215, 16777215));

    for (const QString &name : kFileNames) {
        const QString restored = target + QLatin1Char('/') + kFolderName + QLatin1Char('/') + name;
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(restored) && md5Of(restored) == listed.value(name),
                                  qPrintable(restored), kWaitMs);
        QCOMPARE(md5Of(restored), md5Of(m_folder + QLatin1Char('/') + name));
    }
}

// Faults caught: "Delete folder" not reaching the service, a delete that keeps the files
// (no dl=true), the row left in the list.
void MainWindowActionsServiceTest::deleteFolderRemovesTheBackupFolderOnTheService()
{
    m_window->showPage(pnGui::FirstPage);
    pnMountPointModel *folders = m_window->mountPointModel();
    int row = -1;
    for (int i = 0; i < folders->folderCount(); ++i) {
        if (folders->itemAt(i)->path() == m_folder)
            row = i;
    }
    QVERIFY(row >= 0);
    const int before = folders->folderCount();
    QListView *view = m_window->form()->folderView;
    view->setCurrentIndex(folders->index(row, 0));
    QVERIFY(m_window->form()->pushButton_2->isEnabled());
    m_dialogs->answers = {0};
    const qint64 since = m_service.requests().isEmpty() ? 0 : m_service.requests().last().seq;
    QTest::mouseClick(m_window->form()->pushButton_2, Qt::LeftButton);
    QCOMPARE(m_dialogs->requests.last().text, QStringLiteral("Do you really want to remove this folder from backup?"));
    const QString path = QStringLiteral("/pfs/%1/%2/%3").arg(kUser, kDevice, kFolderName);
    const auto deleted = [&] {
        for (const LocalService::Request &request : m_service.requests(since)) {
            if (request.method == QLatin1String("POST") && request.path == path
                && request.queryItem(QStringLiteral("dl")) == QLatin1String("true") && request.status / 100 == 2)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(deleted(), kWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(folders->folderCount(), before - 1, kWaitMs);
}

// Faults caught: Apply not saving the schedule or not announcing its next run, the mode not
// handed to the scheduler, the tab left disabled after the scheduler's answer.
void MainWindowActionsServiceTest::applyMakesTheSchedulerAnnounceTheNextRun()
{
    PBackupScheduler *scheduler = backupSchedulerInstance();
    QVERIFY(scheduler);
    m_window->showPage(pnGui::SettingsPage);
    Ui::pnGui *form = m_window->form();
    for (int tab = 0; tab < form->tabWidget_2->count(); ++tab) {
        if (form->tabWidget_2->widget(tab)->isAncestorOf(form->s_ScheduledBackupBox))
            form->tabWidget_2->setCurrentIndex(tab);
    }
    QSignalSpy announced(scheduler, &PBackupScheduler::scheduleUpdated);
    QSignalSpy answered(scheduler, &PBackupScheduler::schedulingChangeOk);
    QTest::mouseClick(form->s_p_scheduledBackup, Qt::LeftButton, Qt::NoModifier,
                      QPoint(6, form->s_p_scheduledBackup->height() / 2));
    QVERIFY(form->s_ScheduledBackupBox->isVisible());
    form->s_ScheduledStartAtTimeEdit->setTime(QTime(23, 45));
    form->s_ScheduledBackupApplyButton->click();
    QVERIFY(announced.count() >= 1);
    const QDateTime next = announced.first().first().toDateTime();
    QVERIFY(next > QDateTime::currentDateTime());
    QCOMPARE(next.time().hour(), 23);
    QCOMPARE(next.time().minute(), 45);
    QVERIFY(PNSettings::instance()->useScheduledBackup());
    QTRY_VERIFY_WITH_TIMEOUT(!answered.isEmpty(), kWaitMs);
    QCOMPARE(answered.last().first().toBool(), true);
    QTRY_VERIFY(form->s_p_automaticBackup->isEnabled());
    QVERIFY(form->s_ScheduledStartAtTimeEdit->isEnabled());
    QVERIFY(scheduler->isScheduledMode());
    QFile file(scheduler->scheduleFile().absoluteFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().contains("23:45"));
}

QTEST_MAIN(MainWindowActionsServiceTest)
#include "mainwindowactionsservice.moc"
