/*
 * Prepares the user's folders, log, translation and database in a fixed order, then reacts to
 * account, settings and window events until shutdown. init() stops at the first step that fails,
 * and later steps use what earlier ones set up: the database lives in the data folder, and
 * messages need the translator. Boxes shown here go through ask(), and resets go through
 * startReset(), so both can be replaced. The "shown" flags keep some boxes from repeating.
 * Quitting runs in two timed stages, aboutToQuitApplication() for the window and doQuit() for the
 * components.
 */
#include "pncontroller.h"

#include "components.h"
#include "pstyle.h"

#include "excludelist.h"
#include "pbackupscheduler.h"
#include "scandeleteevent.h"
#include "peltolinks.h"
#include "pnfile.h"
#include "pnfilerevision.h"
#include "pnmountpoint.h"
#include "pnversion.h"
#include "ptoken.h"
#include "downloadqueueparseritem.h"
#include "downloadtypes.h"
#include "pdownloadqueue.h"
#include "sizetotext.h"
#include "pexcludelist.h"
#include "pnaboutwindow.h"
#include "pngui.h"
#include "pnmountpointmodel.h"
#include "peltosetup.h"
#include "accountlockeddialog.h"
#include "loginprompt.h"
#include "syncmanagertypes.h"
#include "applicationstate.h"
#include "clientupdater.h"
#include "pnstatemanager.h"
#include "pnsettings.h"
#include "preset.h"
#include "quitrequest.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "autostart/autostart.h"
#include "passwordprompt.h"
#include "phttpconfig.h"
#include "requestidentity.h"
#include "pndao.h"
#include "plog.h"
#include "settings/settingsbackend.h"
#include "sysinfo/privatefolders.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkProxyFactory>
#include <QTimer>
#include <QTranslator>
#include <QWaitCondition>

static auto *s_log = plog::logger("Controller");

// The catalogues sit in a static library: nothing else would keep them in the program.
static void initTranslationResources()
{
    // Q_INIT_RESOURCE declares an external function, so it must be used outside any namespace.
    // That is why this helper stands before the anonymous namespace and not in it.
    Q_INIT_RESOURCE(peltonest_lang);
}

namespace {

// The first delay lies between hiding the main window and stopping the components, the second
// between the end of doQuit() and the real quit. Both give the event loop a turn in between.
constexpr int kQuitDelayMs = 100;
constexpr int kFinalQuitDelayMs = 10;
// Compared with the version stored in the settings. When the two differ, initDatabases() upgrades
// the exclusion rules and stores this value, so changing it makes existing installations upgrade
// their rules once more.
constexpr char kExcludeVersion[] = "2.2.2.108";

WhiteLabel *profile() { return wl_tovena::instance(); }

bool loadTranslation(QTranslator *translator, const QString &code)
{
    // A function-local static runs its initialiser once, on the first call, so the catalogues are
    // registered before the first load and not again on a language switch.
    static const bool resources = (initTranslationResources(), true);
    Q_UNUSED(resources);
    return translator->load(QStringLiteral(":lang/peltonest_%1.qm").arg(code));
}

// A box titled with the product, its first button the default.
Pelto::MessageBoxRequest productBox(QMessageBox::Icon icon, const QString &text, const QString &informative,
                                    const QStringList &buttons)
{
    Pelto::MessageBoxRequest box;
    box.icon = icon;
    box.title = profile()->productTitle();
    box.text = text;
    box.informativeText = informative;
    box.buttons = buttons;
    return box;
}

// A folder the program keeps its files in: made when missing, closed to other users, and
// one the user can write in.
bool makeOwnFolder(const QString &path)
{
    // mkpath() also succeeds when the folder is already there, so an existing folder gets its
    // access narrowed too. The state is read only afterwards, so that it reflects the new
    // permissions. A folder needs the execute right as well, or the files in it cannot be reached.
    if (!QDir().mkpath(path) || !Platform::restrictToOwner(path))
        return false;
    const QFileInfo info(path);
    return info.isDir() && info.isWritable() && info.isExecutable();
}

// A database file that exists but holds nothing (not even in its write-ahead log).
bool isEmptyDatabaseFile(const QString &path)
{
    const QFileInfo file(path);
    const QFileInfo wal(path + QStringLiteral("-wal"));
    // A missing file does not count as empty: that is the normal state before the first start. A
    // main file of 0 bytes with a filled "-wal" does not count either, because SQLite may still
    // hold committed rows there.
    return file.exists() && file.size() == 0 && (!wal.exists() || wal.size() == 0);
}

}

// Only puts the real dialogs, reset, proxy query, quit and password prompt in place. Nothing is
// touched on disk until init(), so a caller can replace these through the setters first.
PNController::PNController(QObject *parent)
    : QObject(parent)
    , m_dialogs(std::make_shared<Pelto::MessageBoxDialogs>())
    , m_reset([] { return PReset(); })
    , m_systemProxies([](const QNetworkProxyQuery &query) { return QNetworkProxyFactory::systemProxyForQuery(query); })
    , m_quit([] { QCoreApplication::quit(); })
    , m_passwordPrompt(std::make_unique<PTray::LoginPrompt>())
{
}

PNController::~PNController()
{
    // Cleared only while they are still this controller's dialogs; a set installed by someone else
    // in the meantime stays.
    if (Pelto::ControllerDialogs::current() == m_dialogs)
        Pelto::ControllerDialogs::setCurrent(nullptr);
    if (started)
        Pelto::setQuitHandler({});
    // The HTTP configuration outlives the controller: it must not keep a prompt that is gone.
    if (Pelto::PHttpConfig *config = Pelto::PHttpConfig::instance()) {
        // This has to happen in the destructor's body: m_passwordPrompt is destroyed right after
        // it, and the configuration holds a plain pointer.
        if (config->passwordPrompt() == m_passwordPrompt.get())
            config->setPasswordPrompt(nullptr);
    }
}

void PNController::setPasswordPrompt(std::unique_ptr<PFTP::PasswordPrompt> prompt)
{
    Pelto::PHttpConfig *config = Pelto::PHttpConfig::instance();
    // The configuration is switched to the new prompt before the move below destroys the old one,
    // so its plain pointer does not dangle. If it holds a different prompt, or none yet, it is
    // left alone.
    if (config && config->passwordPrompt() == m_passwordPrompt.get())
        config->setPasswordPrompt(prompt.get());
    m_passwordPrompt = std::move(prompt);
}

QUrl PNController::proxyQueryUrl()
{
    return QUrl(QStringLiteral("https://%1/").arg(profile()->homeHost()));
}

void PNController::setDialogs(std::shared_ptr<Pelto::ControllerDialogs> dialogs)
{
    // Compared before the move: afterwards m_dialogs would already be the new set and the old one
    // could not be recognised.
    if (Pelto::ControllerDialogs::current() == m_dialogs)
        Pelto::ControllerDialogs::setCurrent(dialogs);
    m_dialogs = std::move(dialogs);
}

int PNController::ask(const Pelto::MessageBoxRequest &request)
{
    // Returns the index of the chosen button. Without dialogs the answer is -1, which matches no
    // button, so callers that test for 0 take it as a refusal.
    return m_dialogs ? m_dialogs->ask(request) : -1;
}

void PNController::startReset()
{
    // The function's result is not looked at. An empty function makes a reset do nothing.
    if (m_reset)
        m_reset();
}

// ---- initialisation ----

Pelto::InitError PNController::init()
{
    // The windows ask the user through the same dialogs as the controller.
    Pelto::ControllerDialogs::setCurrent(m_dialogs);
    setDisplayLocale(QLocale::system());
    // Must be read before initDataFolder(), which creates the very folder whose absence marks a
    // first run. The value is kept for initDatabases() further down.
    const bool firstRun = isFirstRun();
    if (!initDataFolder(firstRun)) {
        reportUnusableDataFolder(dataFolderPath());
        return Pelto::InitError::failure(QStringLiteral("Unable to initialize application data folder"));
    }
    // Logging comes after the data folder because the log lies inside it. A failure in either step
    // is shown in a box, since there is no log to write it to yet.
    if (!initLogging()) {
        reportUnusableDataFolder(dataFolderPath() + QStringLiteral("/log"));
        return Pelto::InitError::failure(QStringLiteral("Unable to intialize logging"));
    }
    // Loaded before the damaged settings are reported, so that this box already appears in the
    // user's language. The two folder boxes above come too early for that.
    if (!loadTranslators(false))
        return Pelto::InitError::failure(QStringLiteral("Unable to load translators"));
    const QString damagedSettings = PNSettings::instance()->damagedCopy();
    if (!damagedSettings.isEmpty())
        reportDamagedSettings(damagedSettings);

    // No member keeps this object; other code here reaches it through ApplicationState's static
    // functions. It is created before the databases and connected at once, so that no later
    // account or pause change is missed.
    auto *state = new Pelto::ApplicationState;
    connect(state, &Pelto::ApplicationState::AccountInfoChanged, this, &PNController::AccountInfoChanged);
    connect(state, &Pelto::ApplicationState::ApplicationPaused, this, &PNController::ApplicationPaused);
    connect(state, &Pelto::ApplicationState::ApplicationResumed, this, &PNController::ApplicationResumed);

    initStaticResources();
    if (!initDatabases(firstRun))
        return Pelto::InitError::failure(QStringLiteral("Failed to initialize local databases"));
    return {};
}

bool PNController::isFirstRun() const
{
    // Either folder is enough to count as an earlier run, so data from an installation that used
    // the local folder is not taken for a new one.
    return !QDir(localAppDataFolder()).exists() && !QDir(roamingAppDataFolder()).exists();
}

bool PNController::initDataFolder(bool firstRun)
{
    PNSettings *settings = PNSettings::instance();
    const bool localExists = QDir(localAppDataFolder()).exists();
    // A first run goes to the roaming folder, and an existing local folder keeps being used. If
    // only the roaming folder exists and the settings are intact, no branch applies and the stored
    // hint stands.
    if (firstRun && !localExists)
        settings->setAppDirLocationHint(AppDataRoaming);
    else if (!firstRun && localExists)
        settings->setAppDirLocationHint(AppDataLocal);
    else if (!settings->damagedCopy().isEmpty() && QDir(roamingAppDataFolder()).exists())
        // The hint was lost with the damaged settings: the data stays where it is.
        settings->setAppDirLocationHint(AppDataRoaming);
    // The data folder and what the program keeps in it are the user's alone.
    const QString data = dataFolderPath();
    // Built only after the hint is settled, because the hint decides what dataFolderPath()
    // returns. The data folder is made first, and "db" is not attempted when that fails.
    const QString db = data + QStringLiteral("/db");
    return makeOwnFolder(data) && makeOwnFolder(db);
}

bool PNController::initLogging()
{
    // Used when there is no "loglevel" file, when it cannot be opened, or when it names no known
    // level.
    int level = int(plog::Level::Info);
    const QString folder = dataFolderPath() + QStringLiteral("/log");
    QFile levelFile(folder + QStringLiteral("/loglevel"));
    if (levelFile.exists() && levelFile.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(levelFile.readAll());
        static const QList<QPair<QString, plog::Level>> order = {
            {QStringLiteral("TRACE"), plog::Level::Trace}, {QStringLiteral("DEBUG"), plog::Level::Debug},
            {QStringLiteral("INFO"), plog::Level::Info},   {QStringLiteral("WARN"), plog::Level::Warn},
            {QStringLiteral("ERROR"), plog::Level::Error},
        };
        // The first name in list order wins, not the first in the file: a file with "ERROR DEBUG"
        // gives Debug, since DEBUG stands earlier in the list. Lower-case "debug" matches nothing
        // and leaves Info.
        for (const auto &entry : order) {
            if (text.contains(entry.first, Qt::CaseSensitive)) {
                level = int(entry.second);
                break;
            }
        }
    }
    // Making the folder after reading the level file is harmless: in a missing folder there is no
    // level file to find.
    if (!makeOwnFolder(folder))
        return false;
    return PLogger::InitLogging(5, 10485760, folder + QLatin1Char('/') + profile()->logFileName(), level);
}

bool PNController::loadTranslators(bool logChange)
{
    // At start-up the translator is made here as a child of the controller. On a language switch
    // settingsChanged() has already put a new one in place.
    if (!translator)
        translator = new QTranslator(this);
    const QString code = PNSettings::instance()->language();
    if (loadTranslation(translator, code)) {
        QCoreApplication::installTranslator(translator);
        language_ = code;
        if (logChange)
            s_log->trace("Locale changed to: '%1' ", code);
        return true;
    }
    s_log->trace("Unable to load language files for key '%1'", code);
    const QString english = QStringLiteral("en");
    if (loadTranslation(translator, english)) {
        QCoreApplication::installTranslator(translator);
    } else if (QFile::exists(QStringLiteral(":lang/peltonest_%1.qm").arg(english))) {
        // The only failing outcome: an English catalogue is built in but cannot be loaded. A
        // missing one is accepted below.
        s_log->trace("Unable to load provided language files for key 'en");
        return false;
    } else {
        // The program's own texts are English: with no English translation built in there
        // is nothing to install, and start-up goes on with the texts as they are.
        s_log->trace("No English translation built in; using the program's own texts");
    }
    // The user's choice stays stored: English only stands in until a translation for it
    // comes. The code stays the requested one, so that the next settings change does not
    // take the stored language for a switch.
    language_ = code;
    return true;
}

void PNController::reportUnusableDataFolder(const QString &folder)
{
    const QFileInfo info(folder);
    const QString name = QDir::toNativeSeparators(folder);
    // A path taken up by a file needs a different remedy from a folder without write access, so
    // the two get separate texts. A folder that could not be created falls under the second.
    const QString informative = info.exists() && !info.isDir()
        ? tr("Its data folder %1 is a file, not a folder.\n\nMove the file away, then start %2 again.")
              .arg(name, profile()->productName())
        : tr("Its data folder %1 cannot be written.\n\nMake the folder writable for you, then start %2 again.")
              .arg(name, profile()->productName());
    ask(productBox(QMessageBox::Critical, tr("%1 cannot start").arg(profile()->productName()), informative,
                   {tr("Close")}));
}

void PNController::reportDamagedSettings(const QString &copy)
{
    s_log->warn("The settings file could not be read; kept as %1, starting with fresh settings", copy);
    ask(productBox(QMessageBox::Warning, tr("The settings of %1 could not be read").arg(profile()->productName()),
                   tr("They have been kept as %1, and %2 starts with fresh settings. You may need to log in again.")
                       .arg(QDir::toNativeSeparators(copy), profile()->productName()),
                   {tr("OK")}));
}

bool PNController::initStaticResources()
{
    checkRunAtStartUp();
    registerMetaTypes();
    PNSettings::instance()->setVersionDownloaded(false);
    PNSettings::instance()->setHasUpdated(false);
    return true;
}

// Corrects the autostart command after the program has moved. Without an entry it returns at once,
// so autostart is not switched on for a user who does not have it.
void PNController::checkRunAtStartUp()
{
    const Platform::Autostart autostart(profile()->shortProductName());
    if (!autostart.exists())
        return;
    const QString expected = QCoreApplication::applicationFilePath();
    // value(0) gives an empty string for an empty command list. That differs from the program's
    // path, so such an entry is rewritten as well.
    const QString stored = autostart.command().value(0);
    if (stored.compare(expected, Qt::CaseInsensitive) == 0)
        return;
    s_log->info("REGCHECK: Miss... \n%1 \n should be \n%2", stored, expected);
    autostart.set(expected);
    // The entry is read back instead of taking the write for granted, so the log tells whether the
    // new path really arrived.
    if (autostart.command().value(0).compare(expected, Qt::CaseInsensitive) == 0)
        s_log->info("REGCHECK: Updated");
    else
        s_log->error("REGCHECK: Failed to update");
}

// Qt looks up argument types by name when a signal is queued to another thread or a method is
// invoked by name, and drops the call if the type is unknown. The strings must therefore match the
// spelling in the signal or slot, including forms such as "PNSettings*const" and the space in ">
// >".
void PNController::registerMetaTypes()
{
    s_log->trace("MetaTypes registered");
    qRegisterMetaType<QWaitCondition *>("QWaitCondition*");
    qRegisterMetaType<Pelto::InitError *>("Pelto::InitError*");
    qRegisterMetaType<scanDeleteEvent>("scanDeleteEvent");
    qRegisterMetaType<PToken>("PToken");
    qRegisterMetaType<PNMPL>("PNMPL");
    qRegisterMetaType<Pn::Error>("Pn::Error");
    qRegisterMetaType<PNSettings *>("PNSettings*const");
    qRegisterMetaType<downloadQueueParserItem::ParsingError>("downloadQueueParserItem::ParsingError");
    qRegisterMetaType<QList<PNMPL *>>("QList<PNMPL*>");
    qRegisterMetaType<QList<PNFLq *>>("QList<PNFLq*>");
    qRegisterMetaType<PNMountPoint *>("PNMountPoint*");
    qRegisterMetaType<QList<scanDeleteEvent *>>("QList<scanDeleteEvent*>");
    qRegisterMetaType<scanDeleteEvent *>("scanDeleteEvent*");
    qRegisterMetaType<QList<PNFile *>>("QList<PNFile*>");
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");
    qRegisterMetaType<PNFLq>("PNFLq");
    qRegisterMetaType<PNFileRevision>("PNFileRevision");
    qRegisterMetaType<QList<QPair<Pn::UploadError, QString>>>("QList<QPair<Pn::UploadError,QString> >");
    qRegisterMetaType<QList<PDLq>>("QList<PDLq>");
    qRegisterMetaType<QList<PNFL>>("QList<PNFL>");
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
    qRegisterMetaType<PDownload::DownloadFileAction>("PDownload::DownloadFileAction");
    qRegisterMetaType<PDownload::DownloadType>("PDownload::DownloadType");
    qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError");
    qRegisterMetaType<PSync::SetupResponse>("PSync::SetupResponse");
    qRegisterMetaType<PDLq>("PDLq");
    qRegisterMetaType<PeltoLinks>("PeltoLinks");
    // The stop requests' shared answer, in place of a bare wait condition.
    qRegisterMetaType<Pelto::StopLatchPtr>("Pelto::StopLatchPtr");
}

bool PNController::initDatabases(bool firstRun)
{
    // Has to come first: the file path asked for below and the database opened later both depend
    // on this folder.
    PNDAO::setDataFolder(dataFolderPath());
    PNSettings *settings = PNSettings::instance();
    const QString database = PNDAO::databaseFilePath();
    // A client that is set up keeps its backup folders there: an empty file lost them, and
    // the user has to know rather than find a fresh database made in its place.
    if (settings->isSetupCompleted() && isEmptyDatabaseFile(database)) {
        s_log->error("Main database %1 is empty although the client is set up", database);
        offerDatabaseReset();
        // False is returned whatever the user answered, so init() fails and start-up ends here
        // even when a reset was started.
        return false;
    }
    // Created private before SQLite opens it; its journals take the same mode.
    Platform::makePrivateFile(database);
    if (!PNDAO::init()) {
        s_log->error("Main database: %1", PNDAO::initErrorText());
        offerDatabaseReset();
        return false;
    }
    // Without a completed set-up, rows in the database are leftovers and are removed, unless
    // damaged settings are the reason it reads as incomplete.
    if (!settings->isSetupCompleted()) {
        if (settings->damagedCopy().isEmpty())
            PNDAO::clearDatabase();
        else
            // Set-up reads as not done only because the settings were lost: the backup rows
            // are the user's and stay for the next set-up.
            s_log->warn("Keeping the backup database: the settings were damaged, not reset");
    }
    if (firstRun) {
        // A new database gets the full first set of rules, so there is nothing to upgrade. An
        // older one is upgraded when its stored version differs in either direction, compared as a
        // version and not as text.
        PNDAO::createFirstTimeExclusions();
    } else if (PNVersion(settings->excludeUpdate()).compare(PNVersion(QString::fromLatin1(kExcludeVersion))) != 0) {
        upgradeExclusions();
        settings->setExcludeUpdate(QString::fromLatin1(kExcludeVersion));
    }
    // Runs after the rules were created or upgraded, so the in-memory list gets their final state.
    // Only "path" rules are copied into it.
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (rule.type == QLatin1String("path"))
            PExcludeList::instance()->addExclusion(rule.string);
    }
    return true;
}

void PNController::offerDatabaseReset()
{
    // These texts are not translated.
    Pelto::MessageBoxRequest box = productBox(
        QMessageBox::Critical, QStringLiteral("%1 is unable to start").arg(profile()->productName()),
        QStringLiteral("There is a problem with the local configuration: 'Corrupt database'\n\n"
                       "The client needs to be reset in order to continue"),
        {QStringLiteral("Reset"), QStringLiteral("Quit")});
    // A stray Enter must not wipe the user's backup state: Quit is the default.
    box.defaultButton = 1;
    // Only button 0, Reset, goes on. Quit is 1, and missing dialogs give -1; both leave the files
    // untouched.
    if (ask(box) != 0) {
        s_log->trace("Killing client");
        return;
    }
    // A failed copy cancels the reset, since the reset would then delete the only copy of the
    // user's data.
    if (!keepCopiesBeforeReset()) {
        s_log->error("The database and the settings could not be copied; not resetting");
        return;
    }
    startReset();
}

// The reset deletes the main database and the settings: what they held stays beside them
// as "<name>.<date>.bak", the database with its journals under matching names.
bool PNController::keepCopiesBeforeReset()
{
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss"));
    const QString database = PNDAO::databaseFilePath();
    const QString settingsFile = Platform::userSettingsPath(QCoreApplication::organizationName(),
                                                            QCoreApplication::applicationName());
    const QString databaseCopy = QStringLiteral("%1.%2.bak").arg(database, stamp);
    QList<QPair<QString, QString>> copies{{database, databaseCopy},
                                          {settingsFile, QStringLiteral("%1.%2.bak").arg(settingsFile, stamp)}};
    // SQLite finds a journal by adding a suffix to the database's name. For "main.db" and a stamp
    // S the copies are "main.db.S.bak" and "main.db.S.bak-wal", so the copy can be opened together
    // with its journal.
    for (const char *journal : {"-wal", "-journal"})
        copies.append({database + QLatin1String(journal), databaseCopy + QLatin1String(journal)});
    for (const auto &copy : qAsConst(copies)) {
        // Journals exist only at times, and the settings file may be missing too. A source that is
        // not there is no failure.
        if (!QFile::exists(copy.first))
            continue;
        // QFile::copy() refuses to overwrite, so a copy left by another attempt within the same
        // second has to go first.
        QFile::remove(copy.second);
        if (!QFile::copy(copy.first, copy.second)) {
            s_log->error("Unable to copy %1 to %2", copy.first, copy.second);
            return false;
        }
        // Copies hold the same private data as the originals, so only the owner may read or write
        // them.
        QFile::setPermissions(copy.second, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        s_log->info("Kept %1 as %2", copy.first, copy.second);
    }
    return true;
}

// ---- account, pause, proxy, shutdown ----

void PNController::AccountInfoChanged(Pelto::AccountInfo info)
{
    // Account news is ignored until start-up has completed, and so is an invalid answer, which
    // must not be read as "no device" and lead to the reset question.
    if (!startupCompleted || !info.isValid())
        return;
    if (!info.hasDevice()) {
        deviceDeleted();
        return;
    }
    startSyncComponent();
    // Queued, so that the signal's sender gets control back before a box waits for the user. As
    // soon as the account is no longer full, the flag is cleared and a later shortage is reported
    // again.
    if (info.isFull())
        QMetaObject::invokeMethod(this, "capacityProblem", Qt::QueuedConnection, Q_ARG(Pelto::AccountInfo, info));
    else
        capacityProblemShown = false;
}

void PNController::capacityProblem(Pelto::AccountInfo info)
{
    if (capacityProblemShown)
        return;
    // Set before the box opens: its event loop may deliver another queued call, which would
    // otherwise open a second box.
    capacityProblemShown = true;
    const QString used = sizeToText(info.usage());
    const QString capacity = sizeToText(info.capacity());
    s_log->info("Capcity problem detected. User has used %1 of %2", used, capacity);
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = profile()->productTitle();
    box.text = tr("Your %1 account is full").arg(profile()->productTitle());
    // The caller tests isFull(), while full() here only picks the wording: over the quota, or the
    // used and total sizes.
    if (info.full()) {
        box.informativeText = tr("Your account is over its quota.\n\nYou can still access and download all of your "
                                 "files, but new files will not be uploaded");
    } else {
        box.informativeText = tr("You have used %1 of %2 and need to upgrade your account in order to continue "
                                 "backup \n\nYou can still access and download all of your files, but new files will "
                                 "not be uploaded")
                                  .arg(used, capacity);
    }
    box.buttons = QStringList{tr("Upgrade..."), tr("Close")};
    if (ask(box) == 0)
        trayStartRequest(QUrl(profile()->upgradeUrl()));
}

void PNController::deviceDeleted()
{
    // Without a completed set-up there is no local configuration to reset, so the missing device
    // needs no question.
    if (!PNSettings::instance()->isSetupCompleted())
        return;
    s_log->info("Device has apparently been deleted. Reset confirmation box incomming");
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Warning;
    box.title = profile()->productTitle();
    box.text = tr("This computer has been deleted on %1").arg(profile()->productTitle());
    box.informativeText = tr("Reset local configuration and set it up again to continue backup");
    box.buttons = QStringList{tr("Reset client"), tr("Close")};
    if (ask(box) == 0) {
        s_log->trace("Starting reset");
        startReset();
    } else {
        s_log->trace("Ignoring reset warning");
    }
}

void PNController::csidError(const QString &text)
{
    if (csidErrorShown)
        return;
    csidErrorShown = true;
    s_log->trace("CSID %1", text);
    Pelto::MessageBoxRequest box;
    box.icon = QMessageBox::Critical;
    box.title = profile()->productTitle();
    box.text = tr("%1 has encountered an error").arg(profile()->productTitle());
    box.informativeText = tr("The client will now reset");
    box.buttons = QStringList{tr("OK")};
    // A box can be modal to a window only if it has a parent. Without a main window it stands
    // alone.
    if (mainWindow) {
        box.parent = mainWindow.data();
        box.windowModal = true;
    }
    ask(box);
    // The box has a single button and only informs: the reset follows however it was closed.
    startReset();
}

void PNController::insecureServer(const QString &server)
{
    if (insecureServerShown)
        return;
    insecureServerShown = true;
    s_log->error("Not logging in: the service address %1 is not https", server);
    ask(productBox(QMessageBox::Warning, tr("%1 cannot log in to the service").arg(profile()->productName()),
                   tr("The service address %1 does not use a secure connection (https), so %2 does not send your "
                      "password to it.")
                       .arg(server, profile()->productName()),
                   {tr("OK")}));
}

void PNController::AccountLocked()
{
    // Not forced here, where the lock is merely reported. showGui() passes true, because there the
    // user asked for a window.
    showAccountLockedDialog(false);
}

void PNController::AccountUnlocked()
{
    pushTasks();
}

void PNController::showAccountLockedDialog(bool force)
{
    // At most one dialog exists. It is reused while the account stays locked, and its pointer
    // turns null by itself when the dialog is destroyed.
    if (!accountLockedDialog) {
        accountLockedDialog = new AccountLockedDialog;
        connect(accountLockedDialog, &AccountLockedDialog::closed, this, &PNController::accountLockedDialogClosed);
        s_log->trace("Starting window");
    }
    accountLockedDialog->showLocked(force);
}

void PNController::accountLockedDialogClosed()
{
    if (!accountLockedDialog)
        return;
    // Locked again before the dialog's close arrived: the dialog was taken up again and
    // goes on checking; releasing it now would leave the lock unwatched.
    if (!accountLockedDialog->quitRequested() && Pelto::ApplicationState::isAccountLocked())
        return;
    // Quitting is queued and the dialog released with deleteLater(), because this slot runs inside
    // the dialog's own closed signal and the dialog must survive until that returns.
    if (accountLockedDialog->quitRequested())
        QMetaObject::invokeMethod(this, "aboutToQuitApplication", Qt::QueuedConnection);
    accountLockedDialog->deleteLater();
    accountLockedDialog = nullptr;
}

void PNController::ApplicationPaused()
{
    s_log->info("Paused");
    if (PBackupScheduler *scheduler = backupSchedulerInstance())
        scheduler->stopWatchingAll();
}

void PNController::ApplicationResumed()
{
    s_log->info("Resumed");
    PNDAO::clearUploadQueue();
}

void PNController::settingsChanged(PNSettings *const settings)
{
    // The settings signal arrives for changes of other values too. Comparing with the code last
    // asked for keeps those from reloading the translation.
    if (!settings || settings->language() == language_)
        return;
    // Taken out of the application before it is deleted. loadTranslators() then finds the fresh
    // translator below and loads into that.
    if (translator) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    translator = new QTranslator(QCoreApplication::instance());
    loadTranslators(true);
    // Sent after the new translator is installed, so that receivers get the new language when they
    // fetch their texts again.
    emit languageChanged();
}

void PNController::proxyChanged(PNSettings *const)
{
    setProxy();
}

void PNController::setProxy()
{
    PNSettings *settings = PNSettings::instance();
    switch (settings->useProxy()) {
    case 0: {
        // Reset to a direct connection before asking the system. The returns below that find no
        // proxy can then simply leave, and a proxy from an earlier setting does not linger.
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        s_log->trace("Getting list of system proxies");
        const QList<QNetworkProxy> proxies = m_systemProxies(QNetworkProxyQuery(proxyQueryUrl()));
        if (proxies.isEmpty() || (proxies.size() == 1 && proxies.first().type() == QNetworkProxy::NoProxy)) {
            s_log->trace("No system proxy set");
            return;
        }
        // The first real proxy wins and direct entries are skipped: for a list of "no proxy"
        // followed by an HTTP proxy, the HTTP proxy is used.
        for (const QNetworkProxy &proxy : proxies) {
            if (proxy.type() != QNetworkProxy::NoProxy) {
                s_log->trace("Using proxy %1", proxy.hostName());
                QNetworkProxy::setApplicationProxy(proxy);
                return;
            }
        }
        return;
    }
    case 1:
        QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::NoProxy));
        return;
    case 2: {
        QUrl url;
        url.setScheme(QStringLiteral("http"));
        url.setHost(settings->proxyHost(), QUrl::StrictMode);
        url.setPort(settings->proxyPort());
        // QUrl serves as the validator. A port such as 70000 makes the URL invalid, so the cast to
        // quint16 below cannot cut it off. On a bad host or port the proxy set before stays in
        // force.
        if (!url.isValid() || url.host().isEmpty() || url.port() <= 0) {
            s_log->warn("Invalid proxy: %1", url.toString());
            return;
        }
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, url.host(), quint16(url.port()));
        // The credentials go to the proxy object only, not into the URL, so the warning above
        // cannot print them.
        if (settings->useProxyAuth()) {
            proxy.setUser(settings->proxyUname());
            proxy.setPassword(settings->proxyPass());
        }
        QNetworkProxy::setApplicationProxy(proxy);
        return;
    }
    default:
        return;
    }
}

void PNController::aboutToQuitApplication()
{
    // Several paths can ask to quit, such as the locked-account dialog. Only the first starts the
    // shutdown.
    if (quitting)
        return;
    quitting = true;
    s_log->info("\n\n");
    s_log->info("Starting shutdown");
    if (mainWindow) {
        if (!mainWindow->isHidden()) {
            mainWindow->hide();
            // Lets the window vanish from the screen before the components are stopped, which may
            // take a while.
            QCoreApplication::processEvents();
        }
        mainWindow->deleteLater();
        mainWindow = nullptr;
    }
    QTimer::singleShot(kQuitDelayMs, this, SLOT(doQuit()));
}

void PNController::doQuit()
{
    // Invoked by name from a timer as well: a second call would wait on stopped components.
    if (shutdownRan)
        return;
    shutdownRan = true;
    // The order matters: backup, upload, sync and download are stopped before the databases are
    // unloaded, so that none of them loses its storage while still running.
    hideTray();
    stopBackupComponents();
    pnMountPointModel::instance()->stopPresenceWatcher();
    stopUploadComponent();
    stopSyncComponent();
    stopDownloadComponent();
    unloadDatabases();
    // OpenSSL 3 releases its global state at process exit by itself; cleaning it up here
    // would leave any later use in this process undefined.
    QCoreApplication::processEvents();
    s_log->info("Completed shutdown. Bye");
    // The lambda works on a copy of the function and not on the member. With the controller as
    // context, the timer is dropped if the controller is destroyed first.
    auto quit = m_quit;
    QTimer::singleShot(kFinalQuitDelayMs, this, [quit] {
        if (quit)
            quit();
    });
}

// ---- windows ----

bool PNController::showGui(int page)
{
    // A locked account goes before everything else: the lock dialog takes the place of the
    // requested page. True means that some window was brought up, not necessarily the main one.
    if (Pelto::ApplicationState::isAccountLocked()) {
        s_log->trace("Account deemed locked!");
        showAccountLockedDialog(true);
        return true;
    }
    if (isSetupRunning() && setupInstance() != QApplication::activeWindow()) {
        setupInstance()->raise();
        return true;
    }
    // init() runs only for a window just made. An existing one goes straight to the requested
    // page.
    if (!mainWindow) {
        createMainWindow();
        if (mainWindow)
            mainWindow->init();
    }
    if (!mainWindow)
        return false;
    mainWindow->showPage(page);
    mainWindow->show();
    mainWindow->raise();
    return true;
}

void PNController::showMainGui()
{
    if (!showGui(pnGui::FirstPage))
        s_log->warn("No gui to show");
}

void PNController::showPreferences()
{
    showGui(pnGui::SettingsPage);
}

void PNController::createMainWindow()
{
    if (mainWindow)
        return;
    pnGui::Environment environment;
    environment.startRequest = trayStartRequest;
    mainWindow = new pnGui(backupSchedulerInstance(), downloadGuiModelInstance(), uploadModelInstance(), nullptr,
                           environment);
    // setStyle() does not take ownership, so the style is made a child of the window and goes away
    // with it.
    auto *style = new pStyle;
    style->setParent(mainWindow);
    mainWindow->setStyle(style);
    // The queue, the application state and the scheduler may each be absent. They are connected
    // only here, so one that appears later is not linked to this window until the next is created.
    if (PDownload::PDownloadQueue *queue = downloadQueueInstance()) {
        connect(mainWindow, &pnGui::clearDownloadsRequested, queue, &PDownload::PDownloadQueue::clearDownloadRequested);
        connect(queue, &PDownload::PDownloadQueue::clearDownloadCompleted, mainWindow,
                &pnGui::clearDownloadQueueCompleted);
    }
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance())
        connect(state, &Pelto::ApplicationState::AccountInfoChanged, mainWindow, &pnGui::AccountInfoChanged);
    if (PBackupScheduler *scheduler = backupSchedulerInstance()) {
        connect(scheduler, &PBackupScheduler::schedulingChangeOk, mainWindow, &pnGui::schedulingChangeOk);
        connect(mainWindow, &pnGui::pathScanRequest, scheduler, &PBackupScheduler::pathChanged);
    }
    // Closing releases the window instead of just hiding it, and the next showGui() builds a new
    // one with fresh connections.
    connect(mainWindow, &pnGui::windowClosedByUser, this, &PNController::closeMainGui);
}

void PNController::closeMainGui()
{
    if (!mainWindow)
        return;
    if (!mainWindow->isHidden()) {
        mainWindow->hide();
        QCoreApplication::processEvents();
    }
    // Deletion waits for the event loop, as the call may come from the window's own signal. The
    // pointer is cleared at once, so that a request to show the window in the meantime does not
    // revive the dying one.
    mainWindow->deleteLater();
    mainWindow = nullptr;
}

void PNController::aboutStart()
{
    if (!aboutUpdater)
        aboutUpdater = new Pelto::ClientUpdater(Pelto::PHttpConfig::networkAccessManager(), this);
    // Set on each opening, not just when the updater is made, so that a changed identity is picked
    // up. Updater and window themselves are kept and reused.
    aboutUpdater->setUserAgent(RequestIdentity::current().userAgent());
    if (!aboutWindow)
        aboutWindow = new PNAboutWindow;
    aboutWindow->show();
    aboutWindow->raise();
    aboutWindow->activateWindow();
}

void PNController::remoteRaiseWindow(const QString &message)
{
    // A message that arrives during start-up is only logged and not kept for later, since the
    // window needs components that may not exist yet.
    if (!started) {
        s_log->info("Application not started yet. Gui cannot be shown yet");
        return;
    }
    s_log->info("Remote instance says: " + message);
    showMainGui();
}
