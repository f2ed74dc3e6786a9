// The main window as the controller opens it, in process, with the real start-up run against
// the local service over TLS: the window comes up on its Backup page, its upgrade link follows
// demo's limited account, a folder dropped on the Backup page becomes a backup folder whose
// files upload, and the Transfers page shows the upload rows with their progress bars while
// the service takes the bodies slowly; afterwards the files are on the service.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "screenshot.h"
#include "homeexclusions.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "pnmainwbutton.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"
#include "pngui.h"
#include "puploadmodel.h"
#include "ui_pngui.h"

#include "applicationstate.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "localservice.h"

#include <QJsonObject>
#include <QMimeData>
#include <QProxyStyle>
#include <QStyleOptionProgressBar>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-secret");
const QString kDevice = QStringLiteral("testhost");
constexpr qint64 kCapacity = 5368709120LL; // 5 GB: a limited account
constexpr int kFiles = 3;
constexpr int kFileSize = 4 * 1024 * 1024;
// Slow enough that every upload is still under way when the page is looked at.
constexpr double kBodyRate = 512 * 1024;
constexpr int kWaitMs = 60000;

// Counts the progress bars the transfer delegates ask the application's style for.
class BarCountingStyle : public QProxyStyle
{
public:
    BarCountingStyle() : QProxyStyle(QStringLiteral("Fusion")) {}

    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget) const override
    {
        if (element == CE_ProgressBar && !widget)
            bars << qstyleoption_cast<const QStyleOptionProgressBar *>(option)->text;
        QProxyStyle::drawControl(element, option, painter, widget);
    }

    mutable QStringList bars;
};

}

class MainWindowServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void droppedFolderUploadsAndTheTransfersPageShowsItsRows();

private:
    LocalService m_service;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    QString m_folder;
};

void MainWindowServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QString home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword, {{"capacity", kCapacity}}));

    // The folder the user drops on the Backup page, with a few files in it.
    m_folder = home + QStringLiteral("/My Documents");
    QVERIFY(QDir().mkpath(m_folder));
    for (int i = 0; i < kFiles; ++i) {
        QFile file(m_folder + QStringLiteral("/report %1.txt").arg(i + 1));
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write(QByteArray(kFileSize, char('a' + i))) == kFileSize);
    }

    m_dialogs = std::make_shared<FakeDialogs>();
    QVERIFY(startBackupClient(m_controller, m_dialogs, m_service, m_tokens, kUser, kPassword, kDevice, kWaitMs,
                              [] { QVERIFY(dropExclusionsCovering(QDir::homePath())); }));
    // Without a sync folder nothing in the program reports the connection yet; the sync
    // side's notification connection would.
    Pelto::ApplicationState::setNetConnected(true);
}

void MainWindowServiceTest::cleanupTestCase()
{
    m_service.clearFaults();
}

// Faults caught: a controller that opens no window or another page first, an upgrade link
// shown for the wrong accounts, a drop on the Backup page that never becomes a backup folder,
// an upload table not set on the Transfers page or painted without its bars.
void MainWindowServiceTest::droppedFolderUploadsAndTheTransfersPageShowsItsRows()
{
    m_controller->showMainGui();
    pnGui *window = m_controller->mainWindowInstance();
    QVERIFY(window);
    QVERIFY(QTest::qWaitForWindowExposed(window));
    Ui::pnGui *form = window->form();
    QCOMPARE(form->stackedWidget->currentIndex(), int(pnGui::FirstPage));

    // The account check's record reached the window: demo's account is limited.
    QTRY_VERIFY_WITH_TIMEOUT(window->account().isValid(), kWaitMs);
    QCOMPARE(window->account().userName(), kUser);
    QVERIFY(form->UpgradeLinkLabel->isVisible());
    QVERIFY(form->UpgradeLinkLabel->text().contains(QStringLiteral("href=\"%1\"").arg(wl_tovena::instance()->upgradeUrl())));

    // The uploads' bodies are taken slowly, so the rows stay on the page for a while.
    const int slow = m_service.setFault({{"kind", "slow-request"},
                                         {"method", "POST"},
                                         {"path", QStringLiteral("/pfs/%1/%2/*").arg(kUser, kDevice)},
                                         {"rate", kBodyRate}});
    QVERIFY(slow >= 0);

    // The folder dropped on the Backup page's list, as from a file manager.
    QWidget *list = form->folderView->viewport();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(m_folder)});
    const QPoint at(40, 40);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &enter);
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list, &drop);
    pnMountPointModel *folders = window->mountPointModel();
    QTRY_COMPARE_WITH_TIMEOUT(folders->folderCount(), 1, kWaitMs);
    QCOMPARE(folders->itemAt(0)->path(), m_folder);

    // Its files reach the upload table and start moving.
    PUpload::PUploadModel *uploads = uploadModelInstance();
    QTRY_VERIFY_WITH_TIMEOUT(uploads->rowCount() >= 1, kWaitMs);
    const auto moving = [uploads] {
        for (int row = 0; row < uploads->rowCount(); ++row) {
            if (uploads->progressAt(row) > 0.0)
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(moving(), kWaitMs);

    // The Transfers page, opened by its button, shows the rows with a bar in each.
    PNMainWButton *transfers = window->pageButtons().at(pnGui::TransfersPage);
    QTest::mouseClick(transfers, Qt::LeftButton);
    QCOMPARE(form->stackedWidget->currentIndex(), int(pnGui::TransfersPage));
    QCOMPARE(form->tabWidget->currentWidget(), form->uploadTab);
    QCOMPARE(form->uploadTableView->model(), uploads);
    // The delegates draw with the application's style; the application owns this one.
    auto *style = new BarCountingStyle;
    QApplication::setStyle(style);
    form->uploadTableView->viewport()->repaint();
    const int rows = uploads->rowCount();
    QVERIFY(rows >= 1);
    QVERIFY2(style->bars.size() >= rows, qPrintable(style->bars.join(QLatin1Char(' '))));
    for (const QString &text : style->bars)
        QVERIFY2(text.endsWith(QLatin1Char('%')), qPrintable(text));
    QVERIFY(saveScreenshot(window, QStringLiteral("transfers-uploading")));

    // Once the service takes the bodies at full speed, every file is uploaded and the rows go.
    QVERIFY(m_service.removeFault(slow));
    QTRY_COMPARE_WITH_TIMEOUT(uploads->rowCount(), 0, kWaitMs);
    int uploaded = 0;
    for (const LocalService::Request &request : m_service.requests()) {
        if (request.method == QLatin1String("POST") && request.status / 100 == 2
            && request.path.startsWith(QStringLiteral("/pfs/%1/%2/My Documents/report ").arg(kUser, kDevice))
            && request.queryItem(QStringLiteral("cphash")).isEmpty())
            ++uploaded;
    }
    QVERIFY2(uploaded >= kFiles, qPrintable(QString::number(uploaded)));
    QVERIFY(m_dialogs->requests.isEmpty());
}

QTEST_MAIN(MainWindowServiceTest)
#include "mainwindowservice.moc"
