// The first run on a home that was never set up, from the wizard the controller opens to
// the first backup: the controller runs in process with the real start-up list and engines
// against the local service over TLS (its notification listener on the build's port), and
// the wizard is driven by clicks and keys: log in as demo, create the computer "Wizard PC",
// keep the sync folder, check Documents, Finish. The service's own store is read back by
// the sqlite3 command line.
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "homeexclusions.h"
#include "peltosetup.h"
#include "servicecontroller.h"
#include "settingsfixture.h"
#include "wizardkeys.h"

#include "applicationstate.h"
#include "deployment.h"
#include "pndao.h"
#include "pnsettings.h"
#include "reuploadtask.h"
#include "signuptask.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "pexcludelist.h"

#include "autostart/autostart.h"
#include "desktop/fakeurlopener.h"
#include "localservice.h"
#include "plog.h"
#include "sqlitecli.h"

#include <QCheckBox>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QtTest>

#include <memory>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-password");
const QString kComputer = QStringLiteral("Wizard PC");
constexpr int kStepWaitMs = 30000;
constexpr int kBackupWaitMs = 60000;

QString md5Of(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size() && file.flush();
}

void click(QAbstractButton *button)
{
    QTest::mouseClick(button, Qt::LeftButton, Qt::NoModifier, QPoint(8, button->height() / 2));
}

}

class FirstBackupTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void logInAndCreateTheComputer();
    void keepTheSyncFolder();
    void checkDocumentsAndFinish();
    void serviceListsComputerFolderAndSync();
    void documentsReachTheServiceWithTheirChecksums();
    void fileWrittenAfterwardsFollows();

private:
    PeltoSetup *wizard() const { return setupInstance(); }
    QPushButton *next() const { return child<QPushButton>(wizard(), QStringLiteral("nextButton")); }
    // "path md5 state" of each current file of the computer's backup folder on the service.
    QStringList storedDocuments();
    bool waitForStep(int step);

    LocalService m_service{{QStringLiteral("--notify-port"), QString::number(Deployment::kNotifyPort)}};
    std::shared_ptr<FakeDialogs> m_dialogs;
    std::unique_ptr<PNController> m_controller;
    std::unique_ptr<PSync::PTokenStore> m_tokens;
    std::unique_ptr<plog::Capture> m_log;
    Platform::FakeUrlOpener m_opener;
    QString m_documents;
    QStringList m_expected; // "path md5 COMPLETED", sorted
};

void FirstBackupTest::initTestCase()
{
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QString home = SettingsFixture::setUpEnvironment();
    SettingsFixture::freshStore();
    QVERIFY2(m_service.start(), qPrintable(m_service.errorString()));
    QCOMPARE(m_service.notifyPort(), Deployment::kNotifyPort);
    QVERIFY(m_service.createAccount(kUser, kPassword));
    // This is the version the service offers: the update check finds nothing to do.
    QVERIFY(m_service.putDownloadFile(QStringLiteral("versions.xml"),
                                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<versions>\n  <pc>\n"
                                      "    <number>3.0.21.201</number>\n  </pc>\n</versions>\n"));

    // Documents with three files, one in a sub-folder and one with a blank in its name.
    m_documents = home + QStringLiteral("/Documents");
    QVERIFY(QDir().mkpath(m_documents + QStringLiteral("/letters")));
    const QList<QPair<QString, QByteArray>> files{
        {QStringLiteral("notes.txt"), QByteArray("first notes\n")},
        {QStringLiteral("letters/to bank.txt"), QByteArray(70000, 'b')},
        {QStringLiteral("photo.jpg"), QByteArray(250000, '\x5a') + QByteArray("end")},
    };
    for (const auto &file : files) {
        QVERIFY(writeFile(m_documents + QLatin1Char('/') + file.first, file.second));
        m_expected << QStringLiteral("%1 %2 COMPLETED").arg(file.first, md5Of(file.second));
    }
    m_expected.sort();

    // A client of this service that has never been set up; the build's fixed addresses are
    // this service.
    PNSettings *settings = PNSettings::instance();
    settings->setPort(m_service.apiPort());
    QVERIFY(!settings->isSetupCompleted());
    PFTP::setServerTaskBase(m_service.origin());
    PFTP::setSignupEndpoints({m_service.hostAndPort(), QStringLiteral("validation-key"), m_service.hostAndPort(),
                              QStringLiteral("signup-key")});
    Platform::Desktop::setUrlOpener(&m_opener);

    m_dialogs = std::make_shared<FakeDialogs>();
    const QString versions = m_service.origin() + QStringLiteral("/download/versions.xml");
    m_controller = makeServiceController(m_dialogs, m_service, m_tokens, [versions](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(versions));
    });
    const Pelto::InitError initialized = m_controller->init();
    QVERIFY2(!initialized.failed, qPrintable(initialized.message));
    plog::setLevel(plog::Level::Trace);
    m_log = std::make_unique<plog::Capture>();
    // Wherever the build lies (below a hidden folder, /tmp or another folder the first run
    // excludes), the test's Documents may be backed up, as a user's would be.
    PNSettings::instance()->setIncludeHidden(true);
    QVERIFY(dropExclusionsCovering(home));
    const Pelto::InitError started = m_controller->start();
    QVERIFY2(!started.failed, qPrintable(started.message));
    QTRY_VERIFY_WITH_TIMEOUT(wizard(), kStepWaitMs);
    QVERIFY(QTest::qWaitForWindowExposed(wizard()));
    wizard()->activateWindow();
    QCOMPARE(wizard()->step(), int(PeltoSetup::LoginStep));
}

void FirstBackupTest::cleanupTestCase()
{
    Platform::Desktop::setUrlOpener(nullptr);
    if (QTest::currentTestFailed() && m_log) {
        for (const QString &line : m_log->lines())
            qInfo().noquote() << line;
    }
}

bool FirstBackupTest::waitForStep(int step)
{
    return QTest::qWaitFor([this, step] { return wizard() && wizard()->step() == step; }, kStepWaitMs);
}

QStringList FirstBackupTest::storedDocuments()
{
    const QString sql = QStringLiteral(
        "select trim(e.dir || '/' || e.name, '/') || ' ' || r.md5 || ' ' || r.state from entries e"
        " join mountpoints m on m.id = e.mountpoint_id join devices d on d.id = m.device_id"
        " join revisions r on r.id = e.current_rev"
        " where d.name = '%1' and m.name = 'Documents' and e.is_folder = 0 and e.deleted = 0 order by 1;")
                            .arg(kComputer);
    bool ok = false;
    const QString out = sqliteCli(m_service.dataDir() + QStringLiteral("/service.db"), sql, &ok);
    if (!ok)
        return {out};
    return out.isEmpty() ? QStringList() : out.split(QLatin1Char('\n'));
}

void FirstBackupTest::logInAndCreateTheComputer()
{
    typeAndLeave(wizard(), QStringLiteral("loginUsernameValue"), kUser);
    typeAndLeave(wizard(), QStringLiteral("loginPasswordValue"), kPassword);
    click(next());
    QVERIFY2(waitForStep(PeltoSetup::DeviceStep), qPrintable(m_log->lines().join('\n').right(3000)));
    // No computer yet: creating one is the only way, under a name of the user's.
    auto *create = child<QRadioButton>(wizard(), QStringLiteral("DeviceCreateComputerRadioButton"));
    QVERIFY(create->isChecked());
    typeAndLeave(wizard(), QStringLiteral("DeviceComputerNameValue"), kComputer);
    QVERIFY(next()->isEnabled());
    click(next());
    QVERIFY(waitForStep(PeltoSetup::SyncFolderStep));
    QCOMPARE(PNSettings::instance()->uname(), kUser);
}

void FirstBackupTest::keepTheSyncFolder()
{
    const QString location = QDir::homePath() + QLatin1Char('/') + wl_tovena::instance()->syncFolderName();
    QCOMPARE(child<QLineEdit>(wizard(), QStringLiteral("advancedSetupSyncLocationValue"))->text(),
             QDir::toNativeSeparators(location));
    QVERIFY(next()->isEnabled());
    click(next());
    QVERIFY2(waitForStep(PeltoSetup::BackupFoldersStep), qPrintable(m_log->lines().join('\n').right(3000)));
    QCOMPARE(PNSettings::instance()->syncFolderLocation(), location);
    QVERIFY(QFileInfo(location).isDir());
}

void FirstBackupTest::checkDocumentsAndFinish()
{
    QCheckBox *documents = nullptr;
    for (QCheckBox *box : child<QWidget>(wizard(), QStringLiteral("choseBackupFolderWidget"))->findChildren<QCheckBox *>()) {
        if (box->text() == QLatin1String("My Documents"))
            documents = box;
    }
    QVERIFY(documents);
    click(documents);
    QVERIFY(documents->isChecked());
    click(next());
    QVERIFY2(waitForStep(PeltoSetup::FinalStep), qPrintable(m_log->lines().join('\n').right(3000)));
    QVERIFY(next()->isEnabled());
    click(next());
    // The controller takes the result and closes the wizard.
    QTRY_VERIFY_WITH_TIMEOUT(!isSetupRunning(), kStepWaitMs);
    QVERIFY(PNSettings::instance()->isSetupCompleted());
    QVERIFY(PNSettings::instance()->isSyncSetupCompleted());
    QVERIFY(Platform::Autostart(wl_tovena::instance()->shortProductName()).exists());
    QCOMPARE(m_opener.urls(), QList<QUrl>{QUrl::fromLocalFile(PNSettings::instance()->syncFolderLocation())});
    QVERIFY(!m_controller->isQuitting());
    QVERIFY(m_dialogs->requests.isEmpty());
}

// Would catch a wizard that ends without the computer or its backup folder on the service,
// or a sync controller that never starts (then nothing is ever sent: the engines wait for
// its connection).
void FirstBackupTest::serviceListsComputerFolderAndSync()
{
    QStringList computers;
    QStringList folders;
    const QJsonArray devices = m_service.account(kUser).value(QStringLiteral("devices")).toArray();
    for (const QJsonValue &value : devices) {
        const QJsonObject device = value.toObject();
        computers << device.value(QStringLiteral("name")).toString() + QLatin1Char(' ')
                + device.value(QStringLiteral("type")).toString();
        for (const QJsonValue &folder : device.value(QStringLiteral("mountpoints")).toArray())
            folders << device.value(QStringLiteral("name")).toString() + QLatin1Char('/')
                    + folder.toObject().value(QStringLiteral("name")).toString();
    }
    QVERIFY2(computers.contains(kComputer + QStringLiteral(" LAPTOP")), qPrintable(computers.join(',')));
    QVERIFY2(folders.contains(kComputer + QStringLiteral("/Documents")), qPrintable(folders.join(',')));
    // The sync controller's notification connection, opened after the set-up was finished.
    QTRY_VERIFY_WITH_TIMEOUT(Pelto::ApplicationState::isNetConnected(), kStepWaitMs);
    bool subscribed = false;
    for (const LocalService::Request &request : m_service.requests())
        subscribed = subscribed
            || (request.listener == QLatin1String("notify") && request.path.startsWith(QStringLiteral("/ws/demo/"))
                && request.status == 101);
    QVERIFY(subscribed);
}

void FirstBackupTest::documentsReachTheServiceWithTheirChecksums()
{
    QTRY_COMPARE_WITH_TIMEOUT(storedDocuments(), m_expected, kBackupWaitMs);
}

// Would catch backup folders that are scanned once and then no longer watched.
void FirstBackupTest::fileWrittenAfterwardsFollows()
{
    const QByteArray content("written after the first backup\n");
    QVERIFY(writeFile(m_documents + QStringLiteral("/later.txt"), content));
    QStringList expected = m_expected;
    expected << QStringLiteral("later.txt %1 COMPLETED").arg(md5Of(content));
    expected.sort();
    QTRY_COMPARE_WITH_TIMEOUT(storedDocuments(), expected, kBackupWaitMs);
}

QTEST_MAIN(FirstBackupTest)
#include "firstbackup.moc"
