// The backup-folder view over the controller's own list, in process against the local
// service: a folder with two files dropped on the view is created on the service, shows
// "Initializing..." until its first backup starts, and ends "Up to date" once the real
// scanner and uploader have put both files on the service (read there by the sqlite3
// command line). The controller runs its whole start-up first, as the program does.
#include "pnfolderdelegate.h"
#include "pnfolderview.h"
#include "pnmountpointitem.h"
#include "pnmountpointmodel.h"

#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "homeexclusions.h"
#include "servicecontroller.h"
#include "settingsfixture.h"

#include "applicationstate.h"
#include "clientupdater.h"
#include "pnsettings.h"
#include "ptokenstore.h"
#include "reuploadtask.h"
#include "startuptasks.h"

#include "launcher/fakelauncher.h"
#include "localservice.h"
#include "sqlitecli.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QTimer>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("dropper@example.com");
const QString kPassword = QStringLiteral("drop-pass");
const QString kDevice = QStringLiteral("testhost");
constexpr int kWaitMs = 60000;

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

}

class FolderViewServiceTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void droppedFolderIsBackedUpFromInitializingToUpToDate();

private:
    // "dir/name md5" of the files of the user's backup folders on the service.
    QString serviceFiles() const;

    LocalService m_service;
    Platform::FakeLauncher m_launcher;
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    std::unique_ptr<PNController> m_controller;
};

void FolderViewServiceTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QVERIFY(m_service.createAccount(kUser, kPassword));
    Platform::setScriptLauncher(&m_launcher);
    m_dialogs = std::make_shared<FakeDialogs>();
    QVERIFY(startBackupClient(m_controller, m_dialogs, m_service, m_tokens, kUser, kPassword, kDevice, kWaitMs,
                              [] { QVERIFY(dropExclusionsCovering(QDir::homePath())); }));
}

void FolderViewServiceTest::cleanupTestCase()
{
    Platform::setScriptLauncher(nullptr);
}

QString FolderViewServiceTest::serviceFiles() const
{
    return sqliteCli(m_service.dataDir() + QStringLiteral("/service.db"),
                     QStringLiteral("SELECT e.dir || '/' || e.name || ' ' || r.md5 FROM entries e "
                                    "JOIN revisions r ON r.id = e.current_rev "
                                    "JOIN mountpoints m ON e.mountpoint_id = m.id JOIN devices d ON m.device_id = d.id "
                                    "JOIN users u ON d.user_id = u.id WHERE u.name = '%1' AND e.is_folder = 0 "
                                    "AND r.state = 'COMPLETED' ORDER BY e.name;")
                         .arg(kUser));
}

// Faults caught: a drop that never reaches the list, a row that skips its first backup (or
// shows up to date before its files are on the service), a backup whose files never arrive.
void FolderViewServiceTest::droppedFolderIsBackedUpFromInitializingToUpToDate()
{
    // The notification connection of the sync side would mark the client connected; no sync
    // folder is set up here.
    Pelto::ApplicationState::setNetConnected(true);
    pnMountPointModel *model = pnMountPointModel::instance();
    QTRY_VERIFY(model->isConnected());

    pnFolderView view;
    pnFolderDelegate delegate(&view);
    view.setModel(model);
    view.setItemDelegate(&delegate);
    // As the main window wires them.
    connect(&view, &pnFolderView::pathDropped, model, &pnMountPointModel::folderDropped);
    view.resize(745, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));

    const QString folder = QDir::homePath() + QStringLiteral("/Dropped Docs");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray first("the first file's words\n");
    const QByteArray second(5000, 's');
    for (const auto &file : {qMakePair(QStringLiteral("a notes.txt"), first), qMakePair(QStringLiteral("b data.bin"), second)}) {
        QFile out(folder + QLatin1Char('/') + file.first);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(file.second) == file.second.size());
    }

    // What the row shows, every few milliseconds from the drop on.
    QStringList shown;
    QTimer watch;
    watch.setInterval(5);
    connect(&watch, &QTimer::timeout, this, [&] {
        const pnMountPointItem *row = model->itemAt(0);
        if (!row)
            return;
        const auto layout = pnFolderDelegate::layoutRow(row, QRect(0, 0, 705, 50), false, view.size());
        const QString text = pnFolderDelegate::statusText(row)
            + (layout.blocks.size() > 2 && layout.blocks.last().html.contains(QLatin1String("Up to date")) ? QStringLiteral(" | Up to date") : QString());
        if (shown.isEmpty() || shown.last() != text)
            shown << text;
    });
    watch.start();

    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(folder)});
    const QPoint at(100, 20);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &drop);

    const bool upToDate = QTest::qWaitFor(
        [&] { return !shown.isEmpty() && shown.last().endsWith(QLatin1String("| Up to date")); }, kWaitMs);
    watch.stop();
    QVERIFY2(upToDate, qPrintable(shown.join(QLatin1String(" / "))));
    QCOMPARE(model->folderCount(), 1);
    QCOMPARE(model->itemAt(0)->path(), folder);
    // The row comes while the creation runs, then waits for its first backup, which scans and
    // uploads: nothing else shows on the way.
    const QString seen = shown.join(QLatin1String(" / "));
    QStringList way = shown.mid(0, shown.size() - 1);
    if (!way.isEmpty() && way.first() == QLatin1String("Adding..."))
        way.removeFirst();
    QVERIFY2(!way.isEmpty() && way.first() == QLatin1String("Initializing..."), qPrintable(seen));
    for (const QString &step : way) {
        QVERIFY2(step == QLatin1String("Initializing...") || step == QLatin1String("Scanning...")
                     || step.startsWith(QLatin1String("Uploading... ")),
                 qPrintable(seen));
    }
    // Up to date comes only after the first backup: both files are on the service by then.
    QCOMPARE(serviceFiles(), QStringLiteral("/a notes.txt %1\n/b data.bin %2").arg(md5Of(first), md5Of(second)));
    QVERIFY2(shown.last().startsWith(QLatin1String(" ")) && shown.last().contains(QLatin1String("in 2 files")),
             qPrintable(shown.last()));
    QVERIFY(m_dialogs->requests.isEmpty());
}

QTEST_MAIN(FolderViewServiceTest)
#include "folderviewservice.moc"
