/*
 * Keeps the user's settings in one process-wide store and serves them as typed values with
 * defaults. The private read and write leave locking to their caller; lockedRead and lockedWrite
 * take settingsMutex for a single key, and methods that touch several values hold it themselves.
 * Since that mutex is not recursive, code holding it must use read and write, not a getter that
 * locks. Passwords pass through storeSecret and loadSecret, and the login password is also kept
 * decrypted in memory. Some answers come from outside the store: the host from wl_tovena, the
 * autostart entry, the organization's switches and the system volume serial.
 */
#include "pnsettings.h"

#include "rsacipher.h"
#include "systemutils.h"
#include "wl_tovena.h"

#include "deployment.h"

#include "autostart/autostart.h"
#include "plog.h"
#include "settings/settingsbackend.h"
#include "sysinfo/privatefolders.h"
#include "sysinfo/systemsource.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QSettings>

namespace {

auto *settingsLog = plog::logger("Settings");

// One lock for the store; never taken twice by one thread.
QMutex settingsMutex;
// Atomic so that instance() can return an existing store without taking settingsMutex, which lets
// code that already holds the mutex call it once the store exists.
std::atomic<PNSettings *> storeInstance{nullptr};
// Lives for the process; null until the first successful computation.
QString rawClientId;

// Part of the client id's format: a serial with fewer digits is padded to this length, so another
// value would give such machines a new id.
constexpr int kClientIdLength = 30;
// The three minimum lengths are used by checkSetupState to decide whether a finished setup still
// has usable credentials; the setters do not enforce them.
constexpr int kMinUserNameLength = 4;
constexpr int kMinPasswordLength = 6;
constexpr int kMinDeviceIdLength = 8;
constexpr int kDefaultThreads = 2;
// In seconds, as the setter's parameter says: 21600 is six hours.
constexpr int kDefaultNetworkScanInterval = 21600;
// The ports a URL implies by its scheme; baseUrl leaves them out of the address.
constexpr int kHttpPort = 80;
constexpr int kHttpsPort = 443;

// These strings are the stored format. Renaming one leaves the old value behind under its former
// key, and the getter falls back to its default on existing installations.
const QString kSetupCompleted = QStringLiteral("setup/completed");
const QString kLanguage = QStringLiteral("locale/language");
const QString kUname = QStringLiteral("locale/uname");
const QString kPasswd = QStringLiteral("locale/passwd");
const QString kSid = QStringLiteral("locale/sid");
const QString kDevName = QStringLiteral("locale/devname");
const QString kProtocol = QStringLiteral("network/protocol");
const QString kPort = QStringLiteral("network/port");
const QString kCtxp = QStringLiteral("network/ctxp");
const QString kIgnoreSsl = QStringLiteral("network/ignoreSSL");
const QString kUseProxy = QStringLiteral("network/useproxy");
const QString kProxyHost = QStringLiteral("network/proxyhost");
const QString kProxyPort = QStringLiteral("network/proxyport");
const QString kUseProxyAuth = QStringLiteral("network/useproxyauth");
const QString kProxyUname = QStringLiteral("network/proxyuname");
const QString kProxyPasswd = QStringLiteral("network/proxypasswd");
const QString kMaxDownloads = QStringLiteral("network/maxdownloadthreads");
const QString kMaxUploads = QStringLiteral("network/maxuploadthreads");
const QString kDownloadRate = QStringLiteral("network/downloadrate");
const QString kUploadRate = QStringLiteral("network/uploadrate");
const QString kShowDownloaderToolTip = QStringLiteral("network/showdownloadertooltip");
const QString kNetworkScanInterval = QStringLiteral("network/networkscaninterval");
const QString kAppDir = QStringLiteral("location/appdir");
const QString kIsPaused = QStringLiteral("ispaused");
const QString kWhenPaused = QStringLiteral("whenpaused");
const QString kIncludeHidden = QStringLiteral("includeHidden");
const QString kUseBytes = QStringLiteral("useBytes");
const QString kLastDownloadLocation = QStringLiteral("lastDownloadLocation");
const QString kNotifyOnCompletedTransfer = QStringLiteral("notifyOnCompletedTransfer");
const QString kSleepManagerEnabled = QStringLiteral("sleepManagerEnabled");
const QString kExcludeUpdate = QStringLiteral("excludeUpdate");
const QString kNewVersionDownloaded = QStringLiteral("newVersionDownloaded");
const QString kHasUpdated = QStringLiteral("hasUpdated");
const QString kUseScheduledBackup = QStringLiteral("ScheduledBackup/useScheduledBackup");
const QString kScanWhenIncomplete = QStringLiteral("ScheduledBackup/ScanWhenIncompleteSchedule");
const QString kScanMissingFolder = QStringLiteral("ScheduledBackup/ScanMissingFolderReappeared");
const QString kScanNewFolder = QStringLiteral("ScheduledBackup/ScanNewFolderWhileScheduled");
const QString kScanMissedXTimes = QStringLiteral("ScheduledBackup/ScanWhenMissedXTimes");
const QString kVssTriggerPath = QStringLiteral("peltodebug/vsstriggerpath");
const QString kImageCacheVersion = QStringLiteral("imagecache/version");
const QString kSyncLocation = QStringLiteral("sync/local/location");
const QString kSyncRelink = QStringLiteral("sync/local/relink");
const QString kSyncSetupCompleted = QStringLiteral("sync/setup/completed");

const char kDefaultProtocol[] = "https";
const char kDefaultCtxp[] = "/pfs";
const char kDefaultExcludeUpdate[] = "-1.-1.-1.-1";
const char kDefaultImageCacheVersion[] = "0";

}

// Creates the store on first use, with the application object as its parent. The organization and
// application names must be set before that first call, because the constructor opens the settings
// by them.
PNSettings *PNSettings::instance()
{
    if (PNSettings *store = storeInstance.load())
        return store;
    QMutexLocker lock(&settingsMutex);
    // Checked again under the lock: another thread may have created the store between the first
    // look and the lock. The constructor runs with settingsMutex held, so it must not call a
    // method that takes it.
    if (!storeInstance.load())
        storeInstance.store(new PNSettings(QCoreApplication::instance()));
    return storeInstance.load();
}

PNSettings::PNSettings(QObject *parent)
    : QObject(parent)
    , m_settings(Platform::openUserSettings(QCoreApplication::organizationName(),
                                            QCoreApplication::applicationName()))
{
    // A file that cannot be read would be overwritten by the first write: keep it for the
    // user, then start from a fresh one. Judged before any value is read from it.
    const QString path = m_settings->fileName();
    if (Platform::isDamagedSettingsFile(*m_settings)) {
        // The damaged settings object is let go before its file is moved, and a new one is opened
        // only after that, so that it starts without the damaged content.
        m_settings.reset();
        const QString copy = path + QStringLiteral(".damaged");
        // QFile::rename and QFile::copy do not overwrite an existing target, so the copy from an
        // earlier damage has to go first. Only the latest damaged file is kept.
        QFile::remove(copy);
        // Copying and removing is the second way when renaming fails. m_damagedCopy is set only if
        // the damaged file has left its original path; otherwise it stays empty.
        if (QFile::rename(path, copy) || (QFile::copy(path, copy) && QFile::remove(path)))
            m_damagedCopy = copy;
        m_settings = Platform::openUserSettings(QCoreApplication::organizationName(),
                                                QCoreApplication::applicationName());
    }
    // The signals carry the store as "PNSettings*const"; queued receivers and spies need
    // that spelling known as a type.
    qRegisterMetaType<PNSettings *>("PNSettings*const");
}

// Clears the global pointer only while it still names this object. A store replaced by
// resetForTesting may be destroyed later, and must not wipe out the pointer to its successor.
PNSettings::~PNSettings()
{
    PNSettings *self = this;
    storeInstance.compare_exchange_strong(self, nullptr);
}

// Detaches the current store so that the next instance() call builds a new one from the settings,
// and clears the client id so that it is computed again.
void PNSettings::resetForTesting()
{
    PNSettings *old = storeInstance.exchange(nullptr);
    QMutexLocker lock(&settingsMutex);
    rawClientId = QString();
    if (!old)
        return;
    // A test's running components may still read the old store on their threads: it is
    // disconnected and left to the application object, which frees it, not freed under them.
    old->disconnect();
    // Without a parent, which happens when the store was made before any application object
    // existed, nobody else would free it.
    if (!old->parent())
        delete old;
}

// Takes no lock itself, so that methods already holding settingsMutex can read several values in
// one go.
QVariant PNSettings::read(const QString &key, const QVariant &defaultValue) const
{
    return m_settings->value(key, defaultValue);
}

// Needs settingsMutex held by the caller. Each value is committed at once instead of waiting for a
// later sync, so a setter that writes two keys commits twice.
void PNSettings::write(const QString &key, const QVariant &value)
{
    m_settings->setValue(key, value);
    Platform::commit(*m_settings);
}

// For a single key only. Two calls in a row are two separate locks, and another thread may write
// in between; values that belong together need one lock around several read calls.
QVariant PNSettings::lockedRead(const QString &key, const QVariant &defaultValue)
{
    QMutexLocker lock(&settingsMutex);
    return read(key, defaultValue);
}

void PNSettings::lockedWrite(const QString &key, const QVariant &value)
{
    QMutexLocker lock(&settingsMutex);
    write(key, value);
}

// Secrets are stored as the Base64 of their RSA block. The text goes in as UTF-8 so that
// every password reads back as it was typed.
void PNSettings::storeSecret(const QString &key, const QString &secret)
{
    RsaCipher cipher;
    QByteArray plain = secret.toUtf8();
    const QByteArray block = cipher.encrypt(plain);
    // Overwrites the UTF-8 copy made here once it has been encrypted; the caller's string keeps
    // its text.
    plain.fill('\0');
    write(key, QString::fromLatin1(block.toBase64()));
}

// The reverse of storeSecret: Base64 to block, block to UTF-8, UTF-8 to text. A missing or empty
// value is returned as it is, without setting up a cipher. The caller holds settingsMutex.
QString PNSettings::loadSecret(const QString &key) const
{
    const QString stored = read(key, QString()).toString();
    if (stored.isEmpty())
        return stored;
    RsaCipher cipher;
    QByteArray plain = cipher.decrypt(QByteArray::fromBase64(stored.toLatin1()));
    const QString secret = QString::fromUtf8(plain);
    plain.fill('\0');
    return secret;
}

// Credentials.

QString PNSettings::uname()
{
    // Lowered on reading, not on writing: a name stored as "Anna" is returned as "anna", whatever
    // the store holds.
    return lockedRead(kUname, QString()).toString().toLower();
}

// Decrypts the stored password once and answers from the cache afterwards. The setters replace the
// cache together with the stored value, so a new password is seen without another decryption.
QString PNSettings::passwd()
{
    QMutexLocker lock(&settingsMutex);
    if (m_passwordCached)
        return m_passwordCache;
    // An absent password is not cached, so the store is asked again on the next call.
    if (read(kPasswd, QString()).toString().isEmpty())
        return QString();
    // Also an undecipherable value is cached, as an empty password, for the rest of the run.
    m_passwordCache = loadSecret(kPasswd);
    m_passwordCached = true;
    return m_passwordCache;
}

void PNSettings::setCredentials(const QString &user, const QString &password)
{
    {
        // One lock covers the name, the cache and the stored password, so passwd() on another
        // thread cannot see a half-made change. It ends before the signal, because a directly
        // connected slot may call uname() or passwd(), which lock again.
        QMutexLocker lock(&settingsMutex);
        write(kUname, user);
        m_passwordCache = password;
        m_passwordCached = true;
        storeSecret(kPasswd, password);
    }
    emit userInfoChanged(user, password);
}

void PNSettings::setUname(const QString &user)
{
    lockedWrite(kUname, user);
    // Read after lockedWrite has released the mutex, as passwd() takes it too. The signal carries
    // the name as given, while uname() would return it in lower case.
    const QString password = passwd();
    emit userInfoChanged(user, password);
    emit settingsChanged(this);
}

void PNSettings::setPasswd(const QString &password)
{
    {
        QMutexLocker lock(&settingsMutex);
        m_passwordCache = password;
        m_passwordCached = true;
        storeSecret(kPasswd, password);
    }
    // Fetched outside the block above because uname() locks settingsMutex itself.
    const QString user = uname();
    emit userInfoChanged(user, password);
    emit settingsChanged(this);
}

bool PNSettings::checkSetupState()
{
    // A setup not marked as completed is left alone, without a write or a signal. A completed one
    // is reopened when a value is too short: a user name of 3 characters does it, one of 4 does
    // not. The later getters are called only if the earlier lengths suffice.
    if (isSetupCompleted()
        && (uname().size() < kMinUserNameLength || passwd().size() < kMinPasswordLength
            || sid().size() < kMinDeviceIdLength)) {
        setupIncomplete();
    }
    return true;
}

// Composite values.

QString PNSettings::protocol() const
{
    // Uses read, not lockedRead: baseUrl calls protocol(), port() and ctxp() while holding
    // settingsMutex, and locking again on the same thread would deadlock.
    return read(kProtocol, QString::fromLatin1(kDefaultProtocol)).toString();
}

QString PNSettings::host() const
{
    // The profile names the service; a stored host is never used.
    return wl_tovena::instance()->apiHost();
}

int PNSettings::port() const
{
    return read(kPort, Deployment::kApiPort).toInt();
}

QString PNSettings::ctxp() const
{
    return read(kCtxp, QString::fromLatin1(kDefaultCtxp)).toString();
}

// Joins scheme, host, port and context path under one lock, so that the stored parts come from the
// same moment and no setter can change one halfway.
QString PNSettings::baseUrl()
{
    QMutexLocker lock(&settingsMutex);
    const QString scheme = protocol();
    const int portNumber = port();
    QString url = scheme + QStringLiteral("://") + host();
    if ((scheme == QLatin1String("http") && portNumber != kHttpPort)
        || (scheme == QLatin1String("https") && portNumber != kHttpsPort)) {
        url += QLatin1Char(':') + QString::number(portNumber);
    }
    return url + ctxp();
}

QString PNSettings::tempFolder()
{
    QMutexLocker lock(&settingsMutex);
    // Scripts are written here and run later: the folder must be beyond other users' reach.
    const QString root = Platform::userTempRoot();
    const QString folder = root + QLatin1Char('/') + wl_tovena::instance()->tempFolderName();
    // When the named folder cannot be made private, the user's temp root itself is used, so
    // callers get a path in either case.
    if (Platform::ensurePrivateFolder(folder))
        return folder;
    return root;
}

// Derives the id from the system volume serial, which is looked up once per process and then kept
// in rawClientId.
QString PNSettings::clientId()
{
    QMutexLocker lock(&settingsMutex);
    // Null means not computed yet. When the serial cannot be read it stays null, so the next call
    // tries again, and this call goes on with an empty text.
    if (rawClientId.isNull()) {
        if (const auto serial = Platform::systemVolumeSerial()) {
            rawClientId = QString::number(*serial).leftJustified(kClientIdLength, QLatin1Char('s'));
        } else {
            settingsLog->error("Could not get client ID from system %1 %2",
                       Platform::LinuxSystemSource::defaultMachineIdFiles().join(QLatin1Char(' ')), 0);
        }
    }
    // Drops the first and the last character. Serial 12345678 is padded with 22 "s" to 30
    // characters, and what remains is "2345678" followed by 21 "s", 28 in all.
    const QString trimmed = rawClientId.size() > 2 ? rawClientId.mid(1, rawClientId.size() - 2) : QString();
    // One pass through the cipher: an installation whose key pair does not load has no id.
    RsaCipher cipher;
    // Latin-1 loses nothing here, since the text holds only digits and the padding letter.
    const QByteArray stored = cipher.encrypt(trimmed.toLatin1()).toBase64();
    return QString::fromLatin1(cipher.decrypt(QByteArray::fromBase64(stored)));
}

AppDataLocationType PNSettings::appDirLocationHint()
{
    // A number in the store that is neither of the two known locations counts as not set, so it
    // never reaches callers as an enum value.
    const int value = lockedRead(kAppDir, int(AppDataNotSet)).toInt();
    if (value == AppDataRoaming || value == AppDataLocal)
        return AppDataLocationType(value);
    return AppDataNotSet;
}

void PNSettings::setAppDirLocationHint(AppDataLocationType hint)
{
    lockedWrite(kAppDir, int(hint));
}

// True only if the autostart command contains this program's own folder. An entry that starts a
// copy installed elsewhere does not count.
bool PNSettings::runsAtStartUp()
{
    QMutexLocker lock(&settingsMutex);
    const Platform::Autostart entry(wl_tovena::instance()->shortProductName());
    const QStringList command = entry.command();
    if (command.isEmpty())
        return false;
    // The whole command is joined and searched, so the folder is found in whichever part of it the
    // path stands.
    return command.join(QLatin1Char(' ')).contains(QCoreApplication::applicationDirPath(), Qt::CaseSensitive);
}

// Changes the autostart entry, not the store. The lock keeps runsAtStartUp from reading during the
// change and ends before the signal, whose receivers may ask for the new state.
void PNSettings::setRunAtStartUp(bool on)
{
    {
        QMutexLocker lock(&settingsMutex);
        const Platform::Autostart entry(wl_tovena::instance()->shortProductName());
        if (on)
            entry.set(QCoreApplication::applicationFilePath());
        else
            entry.remove();
    }
    emit settingsChanged(this);
}

// Read from the organization's settings, not this application's, and opened anew on each call.
// Without an entry updates are on, whereas the external sync drive below is off until allowed.
bool PNSettings::updatesEnabled()
{
    QMutexLocker lock(&settingsMutex);
    const auto organization = Platform::openOrganizationSettings(QCoreApplication::organizationName());
    return organization->value(QString::fromLatin1(Deployment::kUpdateSwitchName), true).toBool();
}

bool PNSettings::allowExternalSyncDrive()
{
    QMutexLocker lock(&settingsMutex);
    const auto organization = Platform::openOrganizationSettings(QCoreApplication::organizationName());
    return organization->value(QString::fromLatin1(Deployment::kExternalSyncSwitchName), false).toBool();
}

bool PNSettings::shouldLog() const
{
    return m_shouldLog.load();
}

void PNSettings::setShouldlog(bool on)
{
    // exchange returns the former value in the same atomic step, so setting the same state twice
    // signals once, also with several threads. The flag lives in memory and needs no
    // settingsMutex.
    if (m_shouldLog.exchange(on) != on)
        emit shouldLogChanged(on);
}

// Plain keys.

bool PNSettings::isSetupCompleted() { return lockedRead(kSetupCompleted, false).toBool(); }

void PNSettings::setupCompleted()
{
    // Stored before either signal, so a receiver that asks isSetupCompleted() gets true.
    lockedWrite(kSetupCompleted, true);
    emit settingsChanged(this);
    emit setupComplete();
}

void PNSettings::setupIncomplete()
{
    lockedWrite(kSetupCompleted, false);
    emit settingsChanged(this);
}

QString PNSettings::language()
{
    // Falls back to the first two letters of the system locale, "de" for "de_DE". The fallback is
    // not stored, so it follows the system until setLanguage is called.
    return lockedRead(kLanguage, QLocale::system().name().left(2)).toString();
}

void PNSettings::setLanguage(const QString &language)
{
    lockedWrite(kLanguage, language);
    emit settingsChanged(this);
    emit languageChanged(language);
}

QString PNSettings::sid() { return lockedRead(kSid, QString()).toString(); }

void PNSettings::setSID(const QString &sid)
{
    lockedWrite(kSid, sid);
    emit settingsChanged(this);
}

QString PNSettings::devName() { return lockedRead(kDevName, QString()).toString(); }

void PNSettings::setDevName(const QString &name)
{
    lockedWrite(kDevName, name);
    emit settingsChanged(this);
}

void PNSettings::setProtocol(const QString &protocol)
{
    lockedWrite(kProtocol, protocol);
    emit settingsChanged(this);
}

void PNSettings::setPort(int port)
{
    lockedWrite(kPort, port);
    emit settingsChanged(this);
}

void PNSettings::setCtxp(const QString &contextPath)
{
    lockedWrite(kCtxp, contextPath);
    emit settingsChanged(this);
}

bool PNSettings::ignoreSSL() { return lockedRead(kIgnoreSsl, false).toBool(); }

void PNSettings::setIgnoreSSL(bool ignore)
{
    lockedWrite(kIgnoreSsl, ignore);
    emit settingsChanged(this);
}

int PNSettings::useProxy() { return lockedRead(kUseProxy, 0).toInt(); }

void PNSettings::setUseProxy(int mode)
{
    lockedWrite(kUseProxy, mode);
    // This is the only proxy setter that signals; those for host, port and login just store. When
    // several proxy values change, set the mode last so that receivers of proxyChanged read the
    // complete set.
    emit proxyChanged(this);
}

QString PNSettings::proxyHost() { return lockedRead(kProxyHost, QString()).toString(); }
void PNSettings::setProxyHost(const QString &host) { lockedWrite(kProxyHost, host); }
int PNSettings::proxyPort() { return lockedRead(kProxyPort, 0).toInt(); }
void PNSettings::setProxyPort(int port) { lockedWrite(kProxyPort, port); }
bool PNSettings::useProxyAuth() { return lockedRead(kUseProxyAuth, false).toBool(); }
void PNSettings::setUseProxyAuth(bool use) { lockedWrite(kUseProxyAuth, use); }
QString PNSettings::proxyUname() { return lockedRead(kProxyUname, QString()).toString(); }
void PNSettings::setProxyUname(const QString &user) { lockedWrite(kProxyUname, user); }

QString PNSettings::proxyPass()
{
    // Unlike the login password this one is not cached: each call reads and decrypts the stored
    // value.
    QMutexLocker lock(&settingsMutex);
    return loadSecret(kProxyPasswd);
}

void PNSettings::setProxyPass(const QString &password)
{
    QMutexLocker lock(&settingsMutex);
    storeSecret(kProxyPasswd, password);
}

int PNSettings::maxDownloads() { return lockedRead(kMaxDownloads, kDefaultThreads).toInt(); }

void PNSettings::setMaxDownloads(int count)
{
    lockedWrite(kMaxDownloads, count);
    emit maxDownloadsChanged(count);
}

int PNSettings::maxUploads() { return lockedRead(kMaxUploads, kDefaultThreads).toInt(); }

void PNSettings::setMaxUploads(int count)
{
    lockedWrite(kMaxUploads, count);
    emit maxUploadsChanged(count);
}

qint64 PNSettings::downloadRate() { return lockedRead(kDownloadRate, qint64(0)).toLongLong(); }

void PNSettings::setDownloadRate(qint64 rate)
{
    lockedWrite(kDownloadRate, rate);
    emit downloadRateChanged(rate);
}

qint64 PNSettings::uploadRate() { return lockedRead(kUploadRate, qint64(0)).toLongLong(); }

void PNSettings::setUploadRate(qint64 rate)
{
    lockedWrite(kUploadRate, rate);
    // Only the upload rate announces ratesChanged; a new download rate is reported through
    // downloadRateChanged alone.
    emit ratesChanged(this);
    emit uploadRateChanged(rate);
}

bool PNSettings::useDownloadwizardToolTip() { return lockedRead(kShowDownloaderToolTip, false).toBool(); }
void PNSettings::setUseDownloadwizardToolTip(bool use) { lockedWrite(kShowDownloaderToolTip, use); }

int PNSettings::networkScanInterval()
{
    return lockedRead(kNetworkScanInterval, kDefaultNetworkScanInterval).toInt();
}

void PNSettings::setNetworkScanInterval(int seconds) { lockedWrite(kNetworkScanInterval, seconds); }

bool PNSettings::isPaused() { return lockedRead(kIsPaused, false).toBool(); }

void PNSettings::setPaused(bool paused)
{
    {
        // The flag and its time are written under one lock. The time, in seconds since the epoch,
        // is set only when pausing; resuming leaves the last one in place.
        QMutexLocker lock(&settingsMutex);
        write(kIsPaused, paused);
        if (paused)
            write(kWhenPaused, qint64(QDateTime::currentSecsSinceEpoch()));
    }
    emit pausedChanged(paused);
}

bool PNSettings::includeHidden() { return lockedRead(kIncludeHidden, false).toBool(); }

void PNSettings::setIncludeHidden(bool include)
{
    lockedWrite(kIncludeHidden, include);
    emit settingsChanged(this);
}

bool PNSettings::useBytes() { return lockedRead(kUseBytes, true).toBool(); }

void PNSettings::setUseKiloBits(bool useBytes)
{
    // Stored without inversion: passing true makes useBytes() return true.
    lockedWrite(kUseBytes, useBytes);
    emit settingsChanged(this);
}

QString PNSettings::lastDownloadLocation()
{
    return lockedRead(kLastDownloadLocation, QDir::homePath()).toString();
}

void PNSettings::setLastDownloadLocation(const QString &path)
{
    lockedWrite(kLastDownloadLocation, path);
    emit settingsChanged(this);
}

bool PNSettings::notifyOnCompletedTransfer() { return lockedRead(kNotifyOnCompletedTransfer, true).toBool(); }
void PNSettings::setNotifyOnCompletedTransfer(bool notify) { lockedWrite(kNotifyOnCompletedTransfer, notify); }

bool PNSettings::sleepManagerEnabled() { return lockedRead(kSleepManagerEnabled, true).toBool(); }

QString PNSettings::excludeUpdate()
{
    return lockedRead(kExcludeUpdate, QString::fromLatin1(kDefaultExcludeUpdate)).toString();
}

void PNSettings::setExcludeUpdate(const QString &version)
{
    lockedWrite(kExcludeUpdate, version);
    emit settingsChanged(this);
}

void PNSettings::setVersionDownloaded(bool downloaded)
{
    lockedWrite(kNewVersionDownloaded, downloaded);
    emit settingsChanged(this);
}

void PNSettings::setHasUpdated(bool updated)
{
    lockedWrite(kHasUpdated, updated);
    emit settingsChanged(this);
}

bool PNSettings::useScheduledBackup() { return lockedRead(kUseScheduledBackup, false).toBool(); }

void PNSettings::setUseScheduledBackup(bool use)
{
    lockedWrite(kUseScheduledBackup, use);
    emit useScheduledBackupStateChanged(use);
}

// The four scan answers are plain numbers, 0 until one is stored. They are neither checked nor
// converted here, so their meaning is up to the callers.
int PNSettings::alwaysScanIncomplete() { return lockedRead(kScanWhenIncomplete, 0).toInt(); }
int PNSettings::alwaysScanMissingMp() { return lockedRead(kScanMissingFolder, 0).toInt(); }
int PNSettings::alwaysScanNewMountpointWhileScheduled() { return lockedRead(kScanNewFolder, 0).toInt(); }
int PNSettings::alwaysScanMissedXTimesNoDuration() { return lockedRead(kScanMissedXTimes, 0).toInt(); }
void PNSettings::setHasConfirmedAlwaysScanIncomplete(int answer) { lockedWrite(kScanWhenIncomplete, answer); }
void PNSettings::setHasConfirmedAlwaysScanMissingMp(int answer) { lockedWrite(kScanMissingFolder, answer); }
void PNSettings::setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int answer) { lockedWrite(kScanNewFolder, answer); }
void PNSettings::setHasConfirmedAlwaysScanMissedXTimesNoDuration(int answer) { lockedWrite(kScanMissedXTimes, answer); }

QString PNSettings::vssTriggerPath() { return lockedRead(kVssTriggerPath, QString()).toString(); }

// Only the last purged version is remembered. After storing "2.1", asking for "2.1" gives true and
// asking for "2.0" gives false, so going back to an older version counts as not purged.
bool PNSettings::hasPurgedCacheForVersion(const QString &version)
{
    const QString stored = lockedRead(kImageCacheVersion, QString::fromLatin1(kDefaultImageCacheVersion)).toString();
    return stored.compare(version, Qt::CaseInsensitive) == 0;
}

void PNSettings::setHasPurgedCacheForVersion(const QString &version) { lockedWrite(kImageCacheVersion, version); }

QString PNSettings::syncFolderLocation()
{
    // The default lies in the home folder under the profile's name for it. It is worked out on
    // each call and not stored, so it changes with the profile until a location is set.
    const QString fallback = QDir::homePath() + QLatin1Char('/') + wl_tovena::instance()->syncFolderName();
    return lockedRead(kSyncLocation, fallback).toString();
}

void PNSettings::setSyncFolderLocation(const QString &path)
{
    QMutexLocker lock(&settingsMutex);
    write(kSyncLocation, path);
    emit syncFolderLocationChanged(path);
}

bool PNSettings::shouldRelinkSync() { return lockedRead(kSyncRelink, false).toBool(); }
void PNSettings::setShouldRelinkSync(bool relink) { lockedWrite(kSyncRelink, relink); }

bool PNSettings::isSyncSetupCompleted() { return lockedRead(kSyncSetupCompleted, false).toBool(); }

void PNSettings::setSyncSetupCompleted(bool completed)
{
    QMutexLocker lock(&settingsMutex);
    write(kSyncSetupCompleted, completed);
    // Announces completion only; clearing the flag is stored without a signal.
    if (completed)
        emit syncSetupCompleted();
}

QString dataFolderPath()
{
    // Only an explicit roaming hint selects the roaming folder. A local hint, a missing one and an
    // unknown number all lead to the local folder.
    if (PNSettings::instance()->appDirLocationHint() == AppDataRoaming)
        return roamingAppDataFolder();
    return localAppDataFolder();
}
