/*
 * Drives a PNController through start-up, damaged files, account records, proxies, languages and
 * windows, and checks what it shows, stores and leaves on disk. Nearly all tests begin with
 * freshHome(), which replaces the home, the settings store, the fake dialogs and the controller in
 * that order. A test then puts button numbers into dialogs->answers, calls the controller, and
 * reads dialogs->requests, the reset counter, the log capture or the files. The application proxy,
 * the log level and the account lock are shared by the whole process, so the tests that depend on
 * them set them first.
 */
#include "controller/components.h"
#include "controller/pncontroller.h"
#include "controller/pstyle.h"
#include "fakedialogs.h"

#include "../../backup/scan/pbackupscheduler.h"
#include "../../gui/main/pnaboutwindow.h"
#include "../../gui/main/pngui.h"
#include "../../gui/tray/pnsystemtray.h"
#include "applicationstate.h"
#include "pnsettings.h"
#include "settingsfixture.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "pndao.h"
#include "plog.h"

#include "pnmpl.h"
#include "settings/settingsbackend.h"

#include <QApplication>
#include <QDirIterator>
#include <QLabel>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QThread>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The permission bits of the path itself, or -1 when it cannot be examined. lstat does not follow
// a symbolic link, so a link is judged by its own mode. The mask drops the file type, so a folder
// and a file both compare as plain octal, such as 0700 or 0600.
int modeOf(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

// Empty for a file that cannot be opened as well as for one without content. A comparison with it
// therefore proves that the file exists only when the expected bytes are not empty.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the folders above the file, then replaces whatever the file held. A failed mkpath needs no
// check of its own, because the open fails then. Empty content is a success too (0 bytes written,
// 0 wanted) and leaves an empty file. The file is closed on return, so the code under test finds
// the bytes on disk.
bool writeFile(const QString &path, const QByteArray &content)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

}

// One object serves all the tests, so these members carry over from one test to the next until
// freshHome() or freshController() replaces them.
class ControllerTest : public QObject
{
    Q_OBJECT

private:
    // Shared with the controller, so a test can add answers and read requests after handing it
    // over. Declared before the controller, it is released after it when the test object goes.
    std::shared_ptr<FakeDialogs> dialogs;
    std::unique_ptr<PNController> controller;
    // How often the controller has called its reset function since freshController(). Tests with a
    // local column named resets must write this->resets to reach it.
    int resets = 0;

    // Replaces only the dialogs and the controller. The settings, the database and the files stay,
    // so a test can play the next start of the program in the same home. The new controller is
    // constructed before the assignment deletes the old one.
    void freshController()
    {
        dialogs = std::make_shared<FakeDialogs>();
        controller = std::make_unique<PNController>();
        controller->setDialogs(dialogs);
        resets = 0;
        controller->setResetFunction([this] { ++resets; return true; });
        controller->setQuitFunction([] {});
    }

    // The order matters: the database of the previous home is let go first, then the environment
    // and the settings store are set up, and the controller comes last, so that it starts out with
    // the new home.
    void freshHome()
    {
        PNDAO::destroy();
        SettingsFixture::setUpEnvironment();
        SettingsFixture::freshStore();
        freshController();
    }

    // A fresh home whose main.db holds 8 KiB of garbage.
    bool homeWithACorruptDatabase()
    {
        // Returns false rather than using QVERIFY, which would only leave this helper and let the
        // calling test run on. Callers check the result themselves.
        freshHome();
        if (!controller->initDataFolder(true))
            return false;
        // dataFolderPath() is asked only after initDataFolder() has settled which folder is used.
        // The later init() must then cope with a data folder that is already there.
        return writeFile(dataFolderPath() + QStringLiteral("/db/main.db"), QByteArray(8192, 'x'));
    }

    // Builds a record without a device name. Sizes are in bytes, and the full flag is independent
    // of them: account(100, 10, true) is over its quota although only 10 of 100 are used.
    Pelto::AccountInfo account(qint64 capacity, qint64 usage, bool full)
    {
        Pelto::AccountInfo info;
        info.setUserName(QStringLiteral("user@example.com"));
        info.setCapacity(capacity);
        info.setUsage(usage);
        info.setFull(full);
        return info;
    }

private slots:
    // With neither candidate folder present, a start must choose the roaming one, make the
    // database there and ask the user nothing.
    void initOnEmptyHome()
    {
        freshHome();
        const Pelto::InitError result = controller->init();
        QVERIFY2(!result.failed, qPrintable(result.message));
        QCOMPARE(PNSettings::instance()->appDirLocationHint(), AppDataRoaming);
        QCOMPARE(dataFolderPath(), roamingAppDataFolder());
        QVERIFY(QDir(roamingAppDataFolder() + QStringLiteral("/db")).exists());
        QVERIFY(QFile::exists(roamingAppDataFolder() + QStringLiteral("/db/main.db")));
        // The language setting stays the user's, whether a catalogue for it is built in or
        // English stands in.
        QCOMPARE(controller->language(), PNSettings::instance()->language());
        QVERIFY(Pelto::ApplicationState::instance());
        QVERIFY(dialogs->requests.isEmpty());
    }

    // Would catch windows asking other dialogs than the controller's (a test's fake would
    // then be bypassed), or the controller's staying installed after it is gone.
    void windowsAskThroughTheControllersDialogs()
    {
        freshHome();
        // Held as a pointer to the base type, because QCOMPARE needs the same type on both sides.
        const std::shared_ptr<Pelto::ControllerDialogs> mine = dialogs;
        // setDialogs() alone does not make the dialogs current. init() does that, and after it a
        // further setDialogs() takes effect at once, as the check with the second fake shows.
        QVERIFY(Pelto::ControllerDialogs::current() != mine);
        QVERIFY2(!controller->init().failed, "init");
        QCOMPARE(Pelto::ControllerDialogs::current(), mine);
        auto other = std::make_shared<FakeDialogs>();
        controller->setDialogs(other);
        QCOMPARE(Pelto::ControllerDialogs::current(), std::shared_ptr<Pelto::ControllerDialogs>(other));
        // Once the controller is gone, the real message boxes must be current again. The member
        // stays null until the next freshHome() makes another controller.
        controller.reset();
        QVERIFY(dynamic_cast<Pelto::MessageBoxDialogs *>(Pelto::ControllerDialogs::current().get()));
    }

    // Would catch a type registered under a spelling that differs from the signatures that
    // queued connections and invocations use: they then fail at run time, silently.
    void metaTypeNames_data()
    {
        QTest::addColumn<QString>("name");
        for (const char *name : {"QWaitCondition*", "Pelto::InitError*", "scanDeleteEvent", "PToken", "PNMPL",
                                 "Pn::Error", "PNSettings*const", "downloadQueueParserItem::ParsingError",
                                 "QList<PNMPL*>", "QList<PNFLq*>", "PNMountPoint*", "QList<scanDeleteEvent*>",
                                 "scanDeleteEvent*", "QList<PNFile*>", "Pn::UploadError", "PNFLq", "PNFileRevision",
                                 "QList<QPair<Pn::UploadError,QString> >", "QList<PDLq>", "QList<PNFL>",
                                 "QList<BackupConfirmDbFile>", "PDownload::DownloadFileAction",
                                 "PDownload::DownloadType", "PDownload::DownloadError", "PSync::SetupResponse", "PDLq",
                                 "PeltoLinks"})
            QTest::newRow(name) << QString::fromLatin1(name);
    }

    // Runs once for each row, but the type registry belongs to the process, so the first row that
    // runs registers the types and the others only look theirs up. A single row run by itself does
    // the registration too.
    void metaTypeNames()
    {
        QFETCH(QString, name);
        static bool registered = false;
        if (!registered) {
            freshHome();
            controller->registerMetaTypes();
            registered = true;
        }
        QVERIFY2(QMetaType::type(name.toLatin1().constData()) != QMetaType::UnknownType, qPrintable(name));
    }

    // An InitError made without arguments means success, and one made with a text means failure. A
    // second argument takes the place of %1, so "x y" ends up at the end of the message.
    void initErrorTexts()
    {
        QCOMPARE(Pelto::InitError().errorString(), QStringLiteral("No error"));
        QVERIFY(!Pelto::InitError().failed);
        const Pelto::InitError plain(QStringLiteral("Already initialized"));
        QVERIFY(plain.failed);
        QCOMPARE(plain.errorString(), QStringLiteral("Already initialized"));
        const Pelto::InitError formatted(QStringLiteral("Unable to initialize application %1"), QStringLiteral("x y"));
        QVERIFY(formatted.failed);
        QCOMPARE(formatted.message, QStringLiteral("Unable to initialize application x y"));
    }

    // Would catch a data folder, database or log readable by other users because of a loose
    // umask: everything init makes there is the user's alone.
    void initMakesItsFilesPrivateWhateverTheUmask()
    {
        freshHome();
        // With a umask of 0 the system takes no bits away, so the modes found later are exactly
        // those the program asked for: a file created with 0666 would show up as 666. It is set
        // after freshHome(), so that it covers init() alone, and put back before the first check,
        // because a failing check leaves the function.
        const mode_t previous = ::umask(0);
        const Pelto::InitError result = controller->init();
        ::umask(previous);
        QVERIFY2(!result.failed, qPrintable(result.message));
        const QString data = dataFolderPath();
        // Each entry is a relative path and an octal mode, such as "db 700". The data folder
        // itself is added by hand as ".", since the iterator yields only what is inside it.
        QStringList modes{QStringLiteral(". %1").arg(modeOf(data), 0, 8)};
        QDirIterator it(data, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            modes << QStringLiteral("%1 %2").arg(QDir(data).relativeFilePath(path)).arg(modeOf(path), 0, 8);
        }
        modes.sort();
        // The complete list of what may exist. An extra file in the data folder fails the
        // comparison just as a wrong mode does.
        QStringList expected{". 700", "db 700", "db/main.db 600", "log 700",
                             "log/" + wl_tovena::instance()->logFileName() + " 600"};
        // Files that the database keeps beside main.db may or may not exist at this moment. Each
        // one found is added to the expected list with mode 600, so its absence is accepted, but
        // one listed as 644 still makes the lists differ.
        for (const QString &line : qAsConst(modes)) {
            if (line.startsWith(QLatin1String("db/main.db-")))
                expected << line.section(QLatin1Char(' '), 0, 0) + QStringLiteral(" 600");
        }
        expected.sort();
        QCOMPARE(modes, expected);
    }

    // Both candidate folders exist, so the result shows that the local one takes precedence. An
    // existing folder also means this is no first run, which is the answer then passed to
    // initDataFolder().
    void localInstallationKeepsLocalFolder()
    {
        freshHome();
        QDir().mkpath(localAppDataFolder());
        QDir().mkpath(roamingAppDataFolder());
        QVERIFY(!controller->isFirstRun());
        QVERIFY(controller->initDataFolder(false));
        QCOMPARE(PNSettings::instance()->appDirLocationHint(), AppDataLocal);
        QVERIFY(QDir(localAppDataFolder() + QStringLiteral("/db")).exists());
    }

    // The rows fix how the file is read: the most verbose word found wins (WARN with DEBUG gives
    // Debug), case counts ("debug" leaves the default Info), and a word is found inside other text
    // ("level=TRACEFULL" gives Trace).
    void logLevelFile_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("level");
        QTest::newRow("none") << QByteArray() << int(plog::Level::Info);
        QTest::newRow("warn and debug") << QByteArray("WARN\nDEBUG\n") << int(plog::Level::Debug);
        QTest::newRow("lower case") << QByteArray("debug") << int(plog::Level::Info);
        QTest::newRow("trace inside text") << QByteArray("level=TRACEFULL") << int(plog::Level::Trace);
        QTest::newRow("error") << QByteArray("ERROR") << int(plog::Level::Error);
    }

    void logLevelFile()
    {
        QFETCH(QByteArray, text);
        QFETCH(int, level);
        freshHome();
        QVERIFY(controller->initDataFolder(true));
        // An empty text stands for no loglevel file at all. Otherwise the file must be written and
        // closed before initLogging(), hence the block: its end closes the file and flushes the
        // text.
        if (!text.isEmpty()) {
            QDir().mkpath(dataFolderPath() + QStringLiteral("/log"));
            QFile file(dataFolderPath() + QStringLiteral("/log/loglevel"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(text);
        }
        QVERIFY(controller->initLogging());
        QCOMPARE(int(plog::level()), level);
        QVERIFY(QFile::exists(dataFolderPath() + QStringLiteral("/log/") + wl_tovena::instance()->logFileName()));
    }

    // Would catch the fallback rewriting the user's language: once a translation for it is
    // there, the user would have been moved to English for good.
    void unknownLanguageKeepsTheUsersChoice()
    {
        freshHome();
        PNSettings::instance()->setLanguage(QStringLiteral("pl"));
        // Created after the test's own setLanguage(), so it counts only changes made by
        // loadTranslators().
        QSignalSpy rewritten(PNSettings::instance(), &PNSettings::languageChanged);
        // The level is lowered so that the message about the missing catalogue is not filtered out
        // before the capture sees it.
        plog::setLevel(plog::Level::Trace);
        plog::Capture capture;
        QVERIFY(controller->loadTranslators(false));
        QVERIFY(capture.contains(QStringLiteral("Unable to load language files for key 'pl'")));
        QCOMPARE(PNSettings::instance()->language(), QStringLiteral("pl"));
        QCOMPARE(rewritten.count(), 0);
        // A store started anew must give "pl" as well, so the choice survives a restart and not
        // only in the object in memory.
        QCOMPARE(SettingsFixture::restartedStore()->language(), QStringLiteral("pl"));
    }

    // The first two rows fail while the data folder is being made, the third one step later, when
    // logging starts. "message" is the text in the returned error, and "says" is the reason that
    // the box must give the user.
    void unusableDataFolderIsShown_data()
    {
        QTest::addColumn<QString>("kind"); // what stands where the folder must be
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("says");
        QTest::newRow("a file for the data folder") << "file" << "Unable to initialize application data folder"
                                                    << "is a file, not a folder";
        QTest::newRow("a file for its parent") << "parent" << "Unable to initialize application data folder"
                                               << "cannot be written";
        QTest::newRow("read-only data folder") << "read-only" << "Unable to intialize logging" << "cannot be written";
    }

    // Would catch a start-up that only writes to standard error (nobody sees it from the
    // desktop) when the data folder cannot be used.
    void unusableDataFolderIsShown()
    {
        QFETCH(QString, kind);
        freshHome();
        const QString data = roamingAppDataFolder();
        if (kind == QLatin1String("file")) {
            QVERIFY(writeFile(data, "not a folder"));
        } else if (kind == QLatin1String("parent")) {
            // A plain file where the parent folder belongs, so the data folder cannot be created
            // below it.
            QVERIFY(writeFile(QFileInfo(data).absolutePath(), "not a folder"));
        } else {
            if (::geteuid() == 0)
                QSKIP("Modes do not keep the superuser out");
            // The folder is made and its location stored beforehand, so the data folder step
            // succeeds and the failure falls to logging, which has to write into a folder with
            // only read and search permission.
            QVERIFY(QDir().mkpath(data + QStringLiteral("/db")));
            PNSettings::instance()->setAppDirLocationHint(AppDataRoaming);
            QVERIFY(QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        }
        const Pelto::InitError result = controller->init();
        // Write permission is given back before the first check that can leave the test, so that
        // the folder can be changed or removed afterwards whatever the outcome.
        if (kind == QLatin1String("read-only"))
            QFile::setPermissions(data, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QVERIFY(result.failed);
        QTEST(result.message, "message");
        QCOMPARE(dialogs->requests.size(), 1);
        const Pelto::MessageBoxRequest box = dialogs->requests.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.text, QStringLiteral("%1 cannot start").arg(wl_tovena::instance()->productName()));
        QFETCH(QString, says);
        QVERIFY2(box.informativeText.contains(says), qPrintable(box.informativeText));
        // The returned message and the text for the user are separate. This word occurs in the
        // returned message of the read-only row and must not turn up in the box.
        QVERIFY(!box.informativeText.contains(QStringLiteral("intialize")));
    }

    void damagedSettingsAreKeptAndTheDataStays_data()
    {
        QTest::addColumn<QByteArray>("garbage");
        QTest::newRow("cut section and control bytes") << QByteArray("[locale\nthis is no settings file\n\x01\x02\x03");
        // Random bytes: QSettings reads its file only when first asked, and most of these read
        // as "no error" until then.
        QRandomGenerator random(41);
        // The generator has a fixed seed, so each run makes the same rows and a failing one can be
        // repeated by name. bounded(4096) gives 0 to 4095, so the lengths lie between 64 and 4159
        // bytes.
        for (int i = 0; i < 20; ++i) {
            QByteArray bytes(64 + int(random.bounded(4096)), Qt::Uninitialized);
            for (char &byte : bytes)
                byte = char(random.bounded(256));
            QTest::newRow(qPrintable(QStringLiteral("random %1").arg(i))) << bytes;
        }
    }

    // Would catch a damaged settings file being overwritten (the user's settings gone for
    // good), one taken for sound because it was not parsed yet, the data folder switched to
    // the other candidate (the database orphaned), the backup rows wiped, or the user never
    // told (or told twice).
    void damagedSettingsAreKeptAndTheDataStays()
    {
        QFETCH(QByteArray, garbage);
        freshHome();
        // The first of three starts: a set-up client with one backup folder in its database. The
        // database is let go at the end of this part, so that the next controller opens it again
        // as a new process would.
        PNSettings::instance()->setupCompleted();
        QVERIFY(!controller->init().failed);
        QCOMPARE(dataFolderPath(), roamingAppDataFolder());
        PNMPL folder(QStringLiteral("Documents"), QStringLiteral("/home/a/Documents"), QStringLiteral("pc"));
        QVERIFY(PNDAO::insertMountpoint(folder));
        PNDAO::destroy();

        QVERIFY(writeFile(SettingsFixture::storeFilePath(), garbage));
        // The second start. The store is restarted before the new controller is made, and has
        // already set the damaged file aside by the time damagedCopy() is asked.
        PNSettings *settings = SettingsFixture::restartedStore();
        QCOMPARE(settings->damagedCopy(), SettingsFixture::storeFilePath() + QStringLiteral(".damaged"));
        freshController();
        QVERIFY(!controller->init().failed);
        QCOMPARE(contentOf(SettingsFixture::storeFilePath() + QStringLiteral(".damaged")), garbage);
        // The garbage has replaced the settings file, so the roaming folder must be found again
        // without a location stored there. The local folder must not be created on the way, and
        // the one row inserted before must still be in the database.
        QCOMPARE(dataFolderPath(), roamingAppDataFolder());
        QVERIFY(!QDir(localAppDataFolder()).exists());
        QCOMPARE(PNDAO::selectMountpoints().size(), 1);
        QCOMPARE(dialogs->requests.size(), 1);
        QVERIFY(dialogs->requests.first().text.contains(QStringLiteral("could not be read")));
        QVERIFY(dialogs->requests.first().informativeText.contains(QStringLiteral(".damaged")));
        PNDAO::destroy();

        // The fresh file is sound: the next start says nothing more.
        SettingsFixture::restartedStore();
        freshController();
        QVERIFY(!controller->init().failed);
        QVERIFY(dialogs->requests.isEmpty());
        QCOMPARE(dataFolderPath(), roamingAppDataFolder());
    }

    // Would catch an empty database file of a set-up client being filled with a fresh
    // schema, so that the lost backup folders go unnoticed.
    void emptyDatabaseOfASetUpClientIsReported()
    {
        freshHome();
        // Marks the client as set up, so that an empty database means lost data and not a new
        // installation. The file is emptied after initDataFolder() has made the folder and before
        // init() opens the database.
        PNSettings::instance()->setupCompleted();
        QVERIFY(controller->initDataFolder(true));
        const QString database = dataFolderPath() + QStringLiteral("/db/main.db");
        QVERIFY(writeFile(database, QByteArray()));
        // Answers are positions in the box's list of buttons. The corrupt-database box has Reset
        // and Quit, so 1 means Quit.
        dialogs->answers = {1};
        const Pelto::InitError result = controller->init();
        QVERIFY(result.failed);
        QCOMPARE(result.message, QStringLiteral("Failed to initialize local databases"));
        QCOMPARE(dialogs->requests.size(), 1);
        QVERIFY(dialogs->requests.first().informativeText.contains(QStringLiteral("'Corrupt database'")));
        // Still 0 bytes: no schema was written into the file before the box was shown.
        QCOMPARE(QFileInfo(database).size(), 0);
        QCOMPARE(resets, 0);
    }

    void corruptDatabaseOffersReset_data()
    {
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("resets");
        QTest::newRow("reset") << 0 << 1;
        QTest::newRow("quit") << 1 << 0;
    }

    // init() asks, runs the reset if that was chosen, and reports failure in both cases, so a
    // reset does not turn this start into a successful one.
    void corruptDatabaseOffersReset()
    {
        QFETCH(int, answer);
        QFETCH(int, resets);
        QVERIFY(homeWithACorruptDatabase());
        dialogs->answers = {answer};
        const Pelto::InitError result = controller->init();
        QVERIFY(result.failed);
        QCOMPARE(result.message, QStringLiteral("Failed to initialize local databases"));
        QCOMPARE(dialogs->requests.size(), 1);
        const Pelto::MessageBoxRequest box = dialogs->requests.first();
        QCOMPARE(box.icon, QMessageBox::Critical);
        QCOMPARE(box.title, wl_tovena::instance()->productTitle());
        QCOMPARE(box.text, QStringLiteral("%1 is unable to start").arg(wl_tovena::instance()->productName()));
        QVERIFY(box.informativeText.contains(QStringLiteral("'Corrupt database'")));
        QCOMPARE(box.buttons, (QStringList{QStringLiteral("Reset"), QStringLiteral("Quit")}));
        QCOMPARE(box.defaultButton, 1);
        QCOMPARE(this->resets, resets);
        // Before the reset deletes them, the database and the settings are kept beside them.
        const QStringList kept = QDir(dataFolderPath() + QStringLiteral("/db")).entryList({"main.db.*.bak"});
        const QStringList keptSettings = QFileInfo(SettingsFixture::storeFilePath())
                                             .dir()
                                             .entryList({QFileInfo(SettingsFixture::storeFilePath()).fileName() + ".*.bak"});
        // The expected number of resets is also the expected number of backup copies: one of the
        // database and one of the settings after Reset, none of either after Quit.
        QCOMPARE(kept.size(), resets);
        QCOMPARE(keptSettings.size(), resets);
        // The reset function of these tests deletes nothing, so the settings file is still there
        // to compare with its copy. The database copy must hold the 8192 bytes that were planted.
        if (resets) {
            QCOMPARE(contentOf(dataFolderPath() + QStringLiteral("/db/") + kept.first()), QByteArray(8192, 'x'));
            QCOMPARE(contentOf(QFileInfo(SettingsFixture::storeFilePath()).dir().filePath(keptSettings.first())),
                     contentOf(SettingsFixture::storeFilePath()));
        }
    }

    // Would catch Reset as the default of the corrupt-database box: a stray Enter in the real
    // box would then wipe the user's backup state.
    void strayEnterInTheCorruptDatabaseBoxQuits()
    {
        QVERIFY(homeWithACorruptDatabase());
        QVERIFY(controller->init().failed);
        QCOMPARE(dialogs->requests.size(), 1);
        Pelto::MessageBoxDialogs real;
        // ask() does not return until the box is answered, so the key press has to be arranged
        // beforehand. The timer fires inside the box's own event loop, waits until a modal window
        // is active, and presses Return on it. The request is the one init() made, replayed in a
        // real message box.
        QTimer::singleShot(0, this, [] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QTest::keyClick(QApplication::activeModalWidget(), Qt::Key_Return);
        });
        QCOMPARE(real.ask(dialogs->requests.first()), 1);
    }

    void accountRecords()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        // The Upgrade answer is carried out by the tray component, so it must exist before the
        // first full record arrives.
        initTrayComponent();
        // Before the start-up run has finished nothing reacts.
        controller->AccountInfoChanged(account(100, 100, false));
        // Gives a box that was only queued the chance to appear. Without this the empty list would
        // prove nothing.
        QCoreApplication::processEvents();
        QVERIFY(dialogs->requests.isEmpty());

        controller->setStartupCompleted(true);
        // More answers than the two boxes expected, so that a surplus box is answered like the
        // others and then shows up in the counts below.
        dialogs->answers = {0, 0, 0};
        plog::setLevel(plog::Level::Debug);
        plog::Capture requests;
        // 2097152 of 2097152 bytes is full by the numbers alone, although the flag is false. The
        // same record sent twice must give one box. The box appears from the event loop, hence the
        // wait, and the events processed after it would bring up a second one.
        controller->AccountInfoChanged(account(2 * 1048576, 2 * 1048576, false));
        controller->AccountInfoChanged(account(2 * 1048576, 2 * 1048576, false));
        QTRY_COMPARE(dialogs->requests.size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(dialogs->requests.size(), 1);
        const Pelto::MessageBoxRequest full = dialogs->requests.first();
        QCOMPARE(full.icon, QMessageBox::Warning);
        // The text is checked in two pieces, so that decimals after the 2 do not matter.
        QVERIFY(full.informativeText.contains(QStringLiteral("You have used 2")));
        QVERIFY(full.informativeText.contains(QStringLiteral(" MB of 2")));
        // Upgrade asks the tray for the page, once.
        int asked = 0;
        for (const QString &line : requests.lines())
            asked += line.contains(QStringLiteral("req \"%1\"").arg(wl_tovena::instance()->upgradeUrl())) ? 1 : 0;
        QCOMPARE(asked, 1);

        // Not full in between: the next full record shows the box again, with the quota text.
        controller->AccountInfoChanged(account(100, 10, false));
        // The flag is set although only 10 of 100 bytes are used, so the box must speak of the
        // quota and not of the space used.
        controller->AccountInfoChanged(account(100, 10, true));
        QTRY_COMPARE(dialogs->requests.size(), 2);
        QVERIFY(dialogs->requests.last().informativeText.startsWith(QStringLiteral("Your account is over its quota.")));
    }

    // Before set-up is done there must be no box, whatever the answer would be. After it, answer 0
    // runs the reset and answer 1 only closes the box.
    void deletedDevice_data()
    {
        QTest::addColumn<bool>("setupDone");
        QTest::addColumn<int>("answer");
        QTest::addColumn<int>("boxes");
        QTest::addColumn<int>("resets");
        QTest::newRow("set-up not done") << false << 0 << 0 << 0;
        QTest::newRow("reset") << true << 0 << 1 << 1;
        QTest::newRow("close") << true << 1 << 1 << 0;
    }

    void deletedDevice()
    {
        QFETCH(bool, setupDone);
        QFETCH(int, answer);
        QFETCH(int, boxes);
        QFETCH(int, resets);
        freshHome();
        if (setupDone)
            PNSettings::instance()->setupCompleted();
        // Account records are ignored until start-up has completed, so without this line none of
        // the rows would show a box.
        controller->setStartupCompleted(true);
        dialogs->answers = {answer};
        Pelto::AccountInfo info = account(100, 1, false);
        // The device name sets this record apart from those in accountRecords(). Using 1 of 100
        // bytes keeps the full-account box out of the count.
        info.setDeviceName(QStringLiteral("this-computer"));
        controller->AccountInfoChanged(info);
        QCOMPARE(dialogs->requests.size(), boxes);
        QCOMPARE(this->resets, resets);
    }

    // The same address reported twice gives a single box, which names the address. The warning
    // does not make the controller quit.
    void insecureServerIsShownOnce()
    {
        freshHome();
        controller->insecureServer(QStringLiteral("http://127.0.0.1:8080/pfs"));
        controller->insecureServer(QStringLiteral("http://127.0.0.1:8080/pfs"));
        QCOMPARE(dialogs->requests.size(), 1);
        QVERIFY(dialogs->requests.first().informativeText.contains(QStringLiteral("http://127.0.0.1:8080/pfs")));
        QVERIFY(!controller->isQuitting());
    }

    // The second error has a different text and still brings neither another box nor another
    // reset, so the guard does not depend on the text.
    void clientIdentityErrorOnce()
    {
        freshHome();
        controller->csidError(QStringLiteral("bad"));
        controller->csidError(QStringLiteral("bad again"));
        QCOMPARE(dialogs->requests.size(), 1);
        QCOMPARE(dialogs->requests.first().informativeText, QStringLiteral("The client will now reset"));
        QCOMPARE(resets, 1);
    }

    // The mode numbers are 0 for the system's proxy, 1 for none and 2 for the manual one. The
    // application proxy is global to the process, so it starts from a known value here, and it is
    // read again after each change because applicationProxy() returns a copy.
    void proxyModes()
    {
        freshHome();
        PNSettings *settings = PNSettings::instance();
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));

        settings->setUseProxy(2);
        settings->setProxyHost(QStringLiteral("proxy.example.com"));
        settings->setProxyPort(3128);
        settings->setUseProxyAuth(true);
        settings->setProxyUname(QStringLiteral("pu"));
        settings->setProxyPass(QStringLiteral("pp"));
        controller->setProxy();
        QNetworkProxy proxy = QNetworkProxy::applicationProxy();
        QCOMPARE(proxy.type(), QNetworkProxy::HttpProxy);
        QCOMPARE(proxy.hostName(), QStringLiteral("proxy.example.com"));
        QCOMPARE(proxy.port(), quint16(3128));
        QCOMPARE(proxy.user(), QStringLiteral("pu"));
        QCOMPARE(proxy.password(), QStringLiteral("pp"));

        // An invalid manual proxy keeps the one before.
        settings->setProxyHost(QStringLiteral("bad host name"));
        plog::Capture capture;
        controller->setProxy();
        QVERIFY(capture.contains(QStringLiteral("Invalid proxy: ")));
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example.com"));

        // Another mode number changes nothing.
        settings->setUseProxy(3);
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("proxy.example.com"));

        // System: only a no-proxy entry means no proxy; otherwise the first real entry.
        settings->setUseProxy(0);
        QUrl asked;
        // The query function refers to this list and to the URL above, so giving the list new
        // content changes what the next setProxy() gets without installing another function.
        QList<QNetworkProxy> answer{QNetworkProxy(QNetworkProxy::NoProxy)};
        controller->setSystemProxyQuery([&](const QNetworkProxyQuery &query) {
            asked = query.url();
            return answer;
        });
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
        QCOMPARE(asked.scheme(), QStringLiteral("https"));
        // The list has a no-proxy entry before a real one. The controller must pass over the first
        // and take "sys", although the first alone meant no proxy a moment ago.
        answer = {QNetworkProxy(QNetworkProxy::NoProxy), QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("sys"), 8080)};
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().hostName(), QStringLiteral("sys"));

        settings->setUseProxy(1);
        controller->setProxy();
        QCOMPARE(QNetworkProxy::applicationProxy().type(), QNetworkProxy::NoProxy);
    }

    // Would catch a language without its catalogue in the program (English would stand in,
    // logged), a catalogue built from other sources, or a dotted key left without its text.
    void catalogues_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("faq"); // the text of a dotted key in that language
        // The dotted keys are not readable text, so English needs a catalogue too. Of the
        // languages listed, only "nb" is expected to have its own text for this key, and the
        // others show the English one.
        const QString english = QStringLiteral("FAQ");
        QTest::newRow("en") << "en" << english;
        QTest::newRow("nb") << "nb" << QStringLiteral("Ofte stilte spørsmål");
        for (const char *code : {"sv", "da", "fi", "de", "nl", "hu", "cs", "sr"})
            QTest::newRow(code) << QString::fromLatin1(code) << english;
    }

    void catalogues()
    {
        QFETCH(QString, code);
        QFETCH(QString, faq);
        freshHome();
        // Looks for the catalogue among the compiled-in resources first, so a catalogue that was
        // not built in is told apart from one that fails to load.
        QVERIFY(QFile::exists(QStringLiteral(":/lang/peltonest_%1.qm").arg(code)));
        PNSettings::instance()->setLanguage(code);
        plog::setLevel(plog::Level::Trace);
        plog::Capture capture;
        QVERIFY(controller->loadTranslators(false));
        QVERIFY(!capture.contains(QStringLiteral("Unable to load")));
        QCOMPARE(controller->language(), code);
        // translate() returns the key itself when it finds no text, so a missing entry would give
        // "pnsystray.support.faq" here and not pass for the English word.
        QCOMPARE(QCoreApplication::translate("PNSystemTray", "pnsystray.support.faq"), faq);
        QCOMPARE(QCoreApplication::translate("PNSystemTray", "pnsystray.support.supportweb"),
                 code == QLatin1String("nb") ? QStringLiteral("Brukerstøtte på nett") : QStringLiteral("Support website"));
    }

    // Would catch a switch that keeps the old catalogue, or a settings change that is taken
    // for a switch although the language stayed.
    void languageSwitch()
    {
        freshHome();
        PNSettings::instance()->setLanguage(QStringLiteral("en"));
        QVERIFY(controller->loadTranslators(false));
        QCOMPARE(QCoreApplication::translate("PNSystemTray", "pnsystray.support.faq"), QStringLiteral("FAQ"));
        // Starts counting after the first load, so the switch to "nb" must be signal number one.
        // The second settingsChanged() with the same language must leave the count at one.
        QSignalSpy changed(controller.get(), &PNController::languageChanged);
        PNSettings::instance()->setLanguage(QStringLiteral("nb"));
        controller->settingsChanged(PNSettings::instance());
        QCOMPARE(changed.count(), 1);
        QCOMPARE(controller->language(), QStringLiteral("nb"));
        QCOMPARE(QCoreApplication::translate("PNSystemTray", "pnsystray.support.faq"), QStringLiteral("Ofte stilte spørsmål"));
        controller->settingsChanged(PNSettings::instance());
        QCOMPARE(changed.count(), 1);

        // No catalogue for Polish: English stands in, and Polish stays chosen.
        PNSettings::instance()->setLanguage(QStringLiteral("pl"));
        controller->settingsChanged(PNSettings::instance());
        QCOMPARE(changed.count(), 2);
        QCOMPARE(controller->language(), QStringLiteral("pl"));
        QCOMPARE(QCoreApplication::translate("PNSystemTray", "pnsystray.support.faq"), QStringLiteral("FAQ"));
    }

    void windows()
    {
        freshHome();
        plog::Capture capture;
        // Until setStarted(true), a request to raise the window is only logged and makes no
        // window.
        controller->remoteRaiseWindow(QStringLiteral("Show yourself!"));
        QVERIFY(capture.contains(QStringLiteral("Application not started yet. Gui cannot be shown yet")));
        QVERIFY(!controller->mainWindowInstance());

        controller->setStarted(true);
        controller->remoteRaiseWindow(QStringLiteral("Show yourself!"));
        // A QPointer turns null when the window is deleted, which is how the test can wait for the
        // deletion further down.
        QPointer<pnGui> first = controller->mainWindowInstance();
        QVERIFY(first);
        QVERIFY(first->isVisible());
        auto *pages = first->findChild<QStackedWidget *>(QStringLiteral("stackedWidget"));
        QVERIFY(pages);
        QCOMPARE(pages->currentIndex(), int(pnGui::FirstPage));
        controller->showPreferences();
        QCOMPARE(pages->currentIndex(), int(pnGui::SettingsPage));
        // A second request shows the same window on its first page again.
        controller->showMainGui();
        QCOMPARE(controller->mainWindowInstance(), first.data());
        QCOMPARE(pages->currentIndex(), int(pnGui::FirstPage));
        // The window's style sheet lays its own style over the one the controller gives it.
        QVERIFY(first->findChild<pStyle *>());
        QCOMPARE(first->style()->pixelMetric(QStyle::PM_TitleBarHeight), 50);

        // Closing works in two steps: the controller forgets the window at once, while the object
        // itself is deleted later from the event loop. A new window can therefore be opened after
        // the close without getting the old one back.
        first->close();
        QVERIFY(!controller->mainWindowInstance());
        QTRY_VERIFY(!first);
        controller->showMainGui();
        QVERIFY(controller->mainWindowInstance());
        controller->closeMainGui();

        // The About window: made once without parent, shown and kept; hiding it keeps it.
        controller->aboutStart();
        PNAboutWindow *about = controller->aboutWindowInstance();
        QVERIFY(about);
        QVERIFY(!about->parent());
        QVERIFY(about->isVisible());
        QCOMPARE(about->objectName(), QStringLiteral("pnaboutWindow"));
        QCOMPARE(about->findChild<QLabel *>(QStringLiteral("label_3"))->text(),
                 wl_tovena::instance()->productName());
        // The About window differs from the main window in this: after hiding, the same object is
        // shown again, so the pointer taken above stays valid.
        about->hide();
        controller->aboutStart();
        QCOMPARE(controller->aboutWindowInstance(), about);
        QVERIFY(about->isVisible());
        about->hide();
    }

    void lockedAccountShowsDialog()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        // The lock is static state of the process, not of the controller, so it is cleared again
        // at the end for the tests that follow.
        Pelto::ApplicationState::setAccountLocked(true);
        controller->setStarted(true);
        // With the account locked, the request for the main window must bring up the lock dialog
        // in its place.
        controller->showMainGui();
        QVERIFY(!controller->mainWindowInstance());
        QVERIFY(controller->accountLockedDialogInstance());
        QVERIFY(controller->accountLockedDialogInstance()->isVisible());
        // Cancelling releases the dialog and makes the controller quit. Both may need the event
        // loop, hence the waits. The quit function given by freshController() is empty, so the
        // test run goes on.
        controller->accountLockedDialogInstance()->cancel();
        QTRY_VERIFY(!controller->accountLockedDialogInstance());
        QTRY_VERIFY(controller->isQuitting());
        Pelto::ApplicationState::setAccountLocked(false);
    }

    void relockBeforeTheCloseArrivesKeepsTheDialog()
    {
        freshHome();
        QVERIFY(!controller->init().failed);
        Pelto::ApplicationState::setAccountLocked(true);
        controller->showAccountLockedDialog(true);
        QPointer<AccountLockedDialog> dialog = controller->accountLockedDialogInstance();
        QVERIFY(dialog);

        // A check found the account unlocked; its close is still queued when a refusal
        // locks the account again.
        dialog->unlocked();
        QVERIFY(!Pelto::ApplicationState::isAccountLocked());
        Pelto::ApplicationState::setAccountLocked(true);
        controller->showAccountLockedDialog(false);
        QCoreApplication::processEvents();
        // processEvents() does not carry out deletions requested with deleteLater() here, so they
        // are forced. Otherwise a dialog wrongly marked for deletion would still look alive in the
        // checks below.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(dialog);
        QCOMPARE(controller->accountLockedDialogInstance(), dialog.data());
        QVERIFY(!controller->isQuitting());

        // Unlocked for good, the next close releases it.
        dialog->unlocked();
        QTRY_VERIFY(!controller->accountLockedDialogInstance());
        QVERIFY(!controller->isQuitting());
    }
};

// The application object comes first because the tests make widgets. As locals go in reverse
// order, the test object and its last controller are destroyed while the application still exists.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    // The program's version, which the main function sets and the database records.
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    ControllerTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "controller.moc"
