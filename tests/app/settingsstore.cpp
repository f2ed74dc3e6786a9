// The settings store beyond plain keys: credentials and their stored form, the base URL,
// set-up check, client id, start with the session, the organisation's switches, the
// temporary and data folders, and the privacy of the settings file.
#include "settingsfixture.h"

#include "rsacipher.h"
#include "systemutils.h"

#include "deployment.h"

#include "autostart/autostart.h"
#include "plog.h"
#include "sysinfo/fakesystemsource.h"

#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <sys/stat.h>

namespace {

// The two client id tests share it. The expected id is computed from this same text, so no result
// is written down that would have to change with it.
const QString kMachineId = QStringLiteral("0123456789abcdef0123456789abcdef");

// A file that cannot be opened looks like an empty one. A check that some text is absent proves
// something only once the result is known not to be empty.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The mask drops the file type and keeps the permission bits with set-user-id, set-group-id and
// sticky: a regular file's 0100600 becomes 0600. The -1 for a failed call equals no mode, so a
// missing file fails the comparison.
int modeOf(const QString &path)
{
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return -1;
    return int(info.st_mode & 07777);
}

// Opens the file anew at each call and goes past the store and its caches. A missing key gives an
// empty text.
QString storedValue(const QString &key)
{
    QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
    return file.value(key).toString();
}

// Changes the file behind the store's back, as another process would. The local QSettings writes
// its change when it is destroyed, so the value is in place on return.
void storeRawValue(const QString &key, const QVariant &value)
{
    QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
    file.setValue(key, value);
}

// Gives the port part of the default URL: nothing when the profile's port is 443, the usual one
// for https, and ":8443" for a port of 8443.
QString withoutApiPort()
{
    return Deployment::kApiPort == 443 ? QString() : QStringLiteral(":%1").arg(Deployment::kApiPort);
}

}

// Each test starts with a new configuration folder, but the home folder and the environment
// variables are shared by the whole run. A test that changes a variable has to put it back itself.
class SettingsStoreTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void passwordIsStoredEnciphered();
    void storedPasswordOpensWithOpenSsl();
    void passwordOutsideLatin1SurvivesRestart();
    void passwordCacheLastsForTheRun();
    void undecipherablePasswordReadsEmpty();
    void proxyPasswordIsNeverCached();
    void checkSetupState_data();
    void checkSetupState();

    void baseUrl_data();
    void baseUrl();

    void settingsFileIsPrivate();
    void organisationSwitches();

    void clientIdFromMachineId();
    void clientIdRetriesAfterFailure();

    void runAtStartUp();

    void tempFolderIsPrivate();
    void tempFolderRefusesPlantedLink();
    void dataFolderFollowsHint_data();
    void dataFolderFollowsHint();

private:
    // The home folder made by setUpEnvironment(), from which the expected cache and data paths are
    // built.
    QString m_home;
};

void SettingsStoreTest::initTestCase()
{
    m_home = SettingsFixture::setUpEnvironment();
}

void SettingsStoreTest::init()
{
    SettingsFixture::freshStore();
}

void SettingsStoreTest::cleanupTestCase()
{
    PNSettings::resetForTesting();
}

void SettingsStoreTest::passwordIsStoredEnciphered()
{
    PNSettings *store = PNSettings::instance();
    store->setCredentials(QStringLiteral("Alice"), QStringLiteral("S3cret-pass"));
    store->setProxyPass(QStringLiteral("Pr0xy-pass"));
    const QByteArray text = readFile(SettingsFixture::storeFilePath());
    // Without this check, a file that could not be read would pass the two searches below.
    QVERIFY(!text.isEmpty());
    QVERIFY(!text.contains("S3cret-pass"));
    QVERIFY(!text.contains("Pr0xy-pass"));
    const QString stored = storedValue(QStringLiteral("locale/passwd"));
    QCOMPARE(stored.size(), 344);
    // 256 bytes are 85 groups of three and one byte more, and that single byte is padded with two
    // equals signs. A block of another size would show here or in the length above.
    QVERIFY(stored.endsWith(QLatin1String("==")));
    QCOMPARE(storedValue(QStringLiteral("locale/uname")), QStringLiteral("Alice"));

    // The restart drops the passwords held in memory, so these values have to come from
    // deciphering the file.
    PNSettings *next = SettingsFixture::restartedStore();
    QCOMPARE(next->passwd(), QStringLiteral("S3cret-pass"));
    QCOMPARE(next->proxyPass(), QStringLiteral("Pr0xy-pass"));
    QCOMPARE(next->uname(), QStringLiteral("alice"));
}

// Takes the stored value apart with the openssl program instead of the project's own cipher class,
// so a mistake made alike in enciphering and deciphering cannot cancel itself out.
void SettingsStoreTest::storedPasswordOpensWithOpenSsl()
{
    // The pass phrase is kept as Base64 text, and trimmed() removes a line end after it.
    const QByteArray phrase = QByteArray::fromBase64(readFile(QStringLiteral(PELTO_SECRET_PASSPHRASE_PATH)).trimmed());
    // With "file:" openssl takes only the first line as the pass phrase, so a line break inside
    // would cut it short, and a zero byte would end it as a C string.
    if (phrase.contains('\n') || phrase.contains('\0'))
        QSKIP("the pass phrase holds a byte that openssl cannot read from a file");
    const QString phraseFile = testTempRoot() + QStringLiteral("/phrase");
    const QString blockFile = testTempRoot() + QStringLiteral("/passwd.bin");
    {
        QFile file(phraseFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(phrase);
    }
    PNSettings::instance()->setPasswd(QStringLiteral("open sesame"));
    {
        QFile file(blockFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The settings file holds Base64, while pkeyutl expects the bare block. The scope closes
        // the file, so its content is written out before openssl starts.
        file.write(QByteArray::fromBase64(storedValue(QStringLiteral("locale/passwd")).toLatin1()));
    }
    QProcess openssl;
    openssl.start(QStringLiteral(PELTO_OPENSSL_PROGRAM),
                  {QStringLiteral("pkeyutl"), QStringLiteral("-decrypt"), QStringLiteral("-inkey"),
                   QStringLiteral(PELTO_SECRET_PRIVATE_KEY_FILE), QStringLiteral("-passin"),
                   QStringLiteral("file:") + phraseFile, QStringLiteral("-in"), blockFile});
    // False when the program cannot be started as well as when it takes longer than 30 seconds.
    QVERIFY(openssl.waitForFinished(30000));
    QCOMPARE(openssl.exitCode(), 0);
    // The text has 11 characters, so a length of 12 takes in the closing zero byte of the literal.
    // That byte is part of what is enciphered, and leaving it out would change the stored format.
    QCOMPARE(openssl.readAllStandardOutput(), QByteArray("open sesame", 12));
}

// The euro sign and the Chinese characters do not exist in Latin-1, so a conversion through it
// would lose them. The first comparison may be answered from memory, and only the one after the
// restart goes through the file.
void SettingsStoreTest::passwordOutsideLatin1SurvivesRestart()
{
    const QString password = QString::fromUtf8("pässwörd € 漢字");
    PNSettings *store = PNSettings::instance();
    store->setPasswd(password);
    QCOMPARE(store->passwd(), password);
    QCOMPARE(SettingsFixture::restartedStore()->passwd(), password);
}

void SettingsStoreTest::passwordCacheLastsForTheRun()
{
    PNSettings *store = PNSettings::instance();
    store->setCredentials(QStringLiteral("alice"), QStringLiteral("first-password"));
    // Kept so that a block which can be deciphered is at hand after the stored value has been
    // overwritten.
    const QString firstBlock = storedValue(QStringLiteral("locale/passwd"));
    // Another process replaces the stored value; this run keeps what it knows.
    storeRawValue(QStringLiteral("locale/passwd"), QStringLiteral("AAAA"));
    QCOMPARE(store->passwd(), QStringLiteral("first-password"));

    // A restart deciphers again; then the value is cached even when it changes once more.
    storeRawValue(QStringLiteral("locale/passwd"), firstBlock);
    store = SettingsFixture::restartedStore();
    // This read fills the cache of the new run. Without it, the replacement in the next line would
    // be the first value seen.
    QCOMPARE(store->passwd(), QStringLiteral("first-password"));
    storeRawValue(QStringLiteral("locale/passwd"), QStringLiteral("AAAA"));
    QCOMPARE(store->passwd(), QStringLiteral("first-password"));
}

void SettingsStoreTest::undecipherablePasswordReadsEmpty()
{
    RsaCipher cipher;
    // Has the length of a genuine block but was not made with the key pair, so it is turned down
    // for its content and not for its size.
    const QString foreignBlock = QString::fromLatin1(QByteArray(256, 'x').toBase64());
    storeRawValue(QStringLiteral("locale/passwd"), foreignBlock);
    // User name and device id are long enough and the set-up is marked as completed, which leaves
    // the empty password as the only reason for checkSetupState() to withdraw that mark.
    storeRawValue(QStringLiteral("locale/uname"), QStringLiteral("alice"));
    storeRawValue(QStringLiteral("locale/sid"), QStringLiteral("device-0001"));
    storeRawValue(QStringLiteral("setup/completed"), true);
    PNSettings *store = SettingsFixture::restartedStore();
    QCOMPARE(store->passwd(), QString());
    // Cached as empty: a valid value written later is not read in this run.
    storeRawValue(QStringLiteral("locale/passwd"), QString::fromLatin1(cipher.encrypt("valid-password").toBase64()));
    QCOMPARE(store->passwd(), QString());
    // Puts the unreadable block back so that the last comparison can show that the check leaves it
    // alone.
    storeRawValue(QStringLiteral("locale/passwd"), foreignBlock);

    // Returns true even though the set-up turns out to be incomplete. The outcome has to be read
    // from isSetupCompleted().
    QVERIFY(store->checkSetupState());
    QCOMPARE(store->isSetupCompleted(), false);
    // The stored value itself is left for a later run with the right key pair.
    QCOMPARE(storedValue(QStringLiteral("locale/passwd")), foreignBlock);
}

void SettingsStoreTest::proxyPasswordIsNeverCached()
{
    PNSettings *store = PNSettings::instance();
    store->setProxyPass(QStringLiteral("first"));
    QCOMPARE(store->proxyPass(), QStringLiteral("first"));
    RsaCipher cipher;
    storeRawValue(QStringLiteral("network/proxypasswd"), QString::fromLatin1(cipher.encrypt("second").toBase64()));
    store = SettingsFixture::restartedStore();
    QCOMPARE(store->proxyPass(), QStringLiteral("second"));
    storeRawValue(QStringLiteral("network/proxypasswd"), QString::fromLatin1(cipher.encrypt("third").toBase64()));
    // No restart lies between this read and the one before it, so "third" can only come from
    // reading the file again. passwd() would still answer "second" here.
    QCOMPARE(store->proxyPass(), QStringLiteral("third"));
}

// The first row sits exactly on the limits of 4, 6 and 8 characters, and each of the next three
// falls one short in a single field. The last row shows that good values alone do not complete the
// set-up.
void SettingsStoreTest::checkSetupState_data()
{
    QTest::addColumn<bool>("completed");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("sid");
    QTest::addColumn<bool>("staysCompleted");
    QTest::newRow("all long enough") << true << "abcd" << "123456" << "12345678" << true;
    QTest::newRow("user of 3") << true << "abc" << "123456" << "12345678" << false;
    QTest::newRow("password of 5") << true << "abcd" << "12345" << "12345678" << false;
    QTest::newRow("device id of 7") << true << "abcd" << "123456" << "1234567" << false;
    QTest::newRow("not completed stays so") << false << "abcd" << "123456" << "12345678" << false;
}

void SettingsStoreTest::checkSetupState()
{
    QFETCH(bool, completed);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, sid);
    QFETCH(bool, staysCompleted);
    PNSettings *store = PNSettings::instance();
    store->setCredentials(user, password);
    store->setSID(sid);
    if (completed)
        store->setupCompleted();
    // The check has to judge what is stored, not what the setters left in memory. The spy is
    // attached afterwards, because the restarted store is the one that will emit.
    store = SettingsFixture::restartedStore();
    QSignalSpy changed(store, &PNSettings::settingsChanged);
    QVERIFY(store->checkSetupState());
    QCOMPARE(store->isSetupCompleted(), staysCompleted);
    // The signal marks the step from completed to not completed. "user of 3" makes that step and
    // gives one signal, while "not completed stays so" has nothing to withdraw and gives none.
    QCOMPARE(changed.count(), completed && !staysCompleted ? 1 : 0);
}

// An empty text or a port of -1 means that the setter is not called, so the first row shows the
// defaults, among them the context path "/pfs".
void SettingsStoreTest::baseUrl_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("ctxp");
    QTest::addColumn<QString>("expected");
    const QString host = QString::fromLatin1(Deployment::kApiHost);
    QTest::newRow("defaults") << QString() << -1 << QString()
                              << QStringLiteral("https://") + host + withoutApiPort() + QStringLiteral("/pfs");
    // The port is left out when it is the usual one for the scheme, 443 for https and 80 for http.
    // It depends on the pair: http on 443 keeps ":443".
    QTest::newRow("https on 443") << "https" << 443 << QString() << QStringLiteral("https://%1/pfs").arg(host);
    QTest::newRow("https on 8443") << "https" << 8443 << QString() << QStringLiteral("https://%1:8443/pfs").arg(host);
    QTest::newRow("http on 80") << "http" << 80 << QString() << QStringLiteral("http://%1/pfs").arg(host);
    QTest::newRow("http on 443") << "http" << 443 << QString() << QStringLiteral("http://%1:443/pfs").arg(host);
    QTest::newRow("other scheme never has a port") << "ftp" << 2121 << QString()
                                                   << QStringLiteral("ftp://%1/pfs").arg(host);
    // A stored context path takes the place of "/pfs" and is not appended to it.
    QTest::newRow("context path") << "https" << 443 << "/api/v2" << QStringLiteral("https://%1/api/v2").arg(host);
}

void SettingsStoreTest::baseUrl()
{
    QFETCH(QString, protocol);
    QFETCH(int, port);
    QFETCH(QString, ctxp);
    QFETCH(QString, expected);
    PNSettings *store = PNSettings::instance();
    if (!protocol.isEmpty())
        store->setProtocol(protocol);
    if (port >= 0)
        store->setPort(port);
    if (!ctxp.isEmpty())
        store->setCtxp(ctxp);
    // A stored host is never used: the profile names the service.
    storeRawValue(QStringLiteral("network/host"), QStringLiteral("elsewhere.invalid"));
    // Restarted, so the URL is put together from the stored parts.
    QCOMPARE(SettingsFixture::restartedStore()->baseUrl(), expected);
}

void SettingsStoreTest::settingsFileIsPrivate()
{
    // With an empty mask nothing is taken away from the mode asked for, so the modes below come
    // from the store itself and not from the user's umask. The mask belongs to the whole process
    // and is restored before the first comparison, since a failing one leaves the function at
    // once.
    const mode_t previous = ::umask(0);
    PNSettings *store = PNSettings::instance();
    store->setDevName(QStringLiteral("laptop"));
    ::umask(previous);
    const QString path = SettingsFixture::storeFilePath();
    QCOMPARE(modeOf(path), 0600);
    QCOMPARE(modeOf(QFileInfo(path).absolutePath()), 0700);

    // A file that another tool loosened is private again after the next write.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    store->setSID(QStringLiteral("device-0001"));
    QCOMPARE(modeOf(path), 0600);
    // Tightening the mode must not cost any content: the value written first is still there after
    // the second write.
    QCOMPARE(storedValue(QStringLiteral("locale/devname")), QStringLiteral("laptop"));
}

void SettingsStoreTest::organisationSwitches()
{
    PNSettings *store = PNSettings::instance();
    // Without an organisation file, updates are on and the external sync drive is off. The test
    // then stores the opposite of each, so a switch that is not read would show.
    QCOMPARE(store->updatesEnabled(), true);
    QCOMPARE(store->allowExternalSyncDrive(), false);

    const QString organization = QCoreApplication::organizationName();
    {
        auto switches = Platform::openOrganizationSettings(organization);
        switches->setValue(QString::fromLatin1(Deployment::kUpdateSwitchName), false);
        switches->setValue(QString::fromLatin1(Deployment::kExternalSyncSwitchName), true);
        QVERIFY(Platform::commit(*switches));
    }
    const QString path = Platform::organizationSettingsPath(organization);
    QCOMPARE(path, Platform::configRoot() + QLatin1Char('/') + organization + QStringLiteral(".conf"));
    QCOMPARE(modeOf(path), 0600);
    // Read by the same store without a restart, so the answers given above were not kept.
    QCOMPARE(store->updatesEnabled(), false);
    QCOMPARE(store->allowExternalSyncDrive(), true);
    // The switches stand beside the store's own file, not inside it.
    QVERIFY(!readFile(SettingsFixture::storeFilePath()).contains(Deployment::kUpdateSwitchName));
}

void SettingsStoreTest::clientIdFromMachineId()
{
    Platform::FakeSystemSource source;
    source.machineIdText = kMachineId.toLatin1();
    // Declared after the source, so it is destroyed first and never outlasts the object whose
    // address it was given.
    Platform::FakeSystemSource::Installer installed(&source);
    const quint32 serial = *Platform::volumeSerialFromMachineId(source.machineIdText);
    // A 32-bit number has at most 10 digits, so at least 20 of the 30 places are filled with "s".
    const QString raw = QString::number(serial).leftJustified(30, QLatin1Char('s'));

    PNSettings *store = PNSettings::instance();
    const QString id = store->clientId();
    // Drops the first and the last of the 30 characters. A serial of 1234567890 would give
    // "234567890" followed by 19 times "s", 28 characters in all.
    QCOMPARE(id, raw.mid(1, 28));
    QCOMPARE(id.size(), 28);
    // The raw text lives for the process: a later change of the machine's id is not seen.
    source.machineIdText = QByteArrayLiteral("fedcba9876543210fedcba9876543210");
    QCOMPARE(store->clientId(), id);
}

// A failed lookup must not be remembered: the same store gives an empty id first and a full one as
// soon as the source has a text. The first call can be empty only because init() has also cleared
// the id kept by the test before.
void SettingsStoreTest::clientIdRetriesAfterFailure()
{
    Platform::FakeSystemSource source;
    Platform::FakeSystemSource::Installer installed(&source);
    PNSettings *store = PNSettings::instance();
    {
        plog::Capture capture;
        QCOMPARE(store->clientId(), QString());
        QVERIFY(capture.contains(QStringLiteral("Could not get client ID from system")));
    }
    source.machineIdText = kMachineId.toLatin1();
    QCOMPARE(store->clientId().size(), 28);
}

void SettingsStoreTest::runAtStartUp()
{
    PNSettings *store = PNSettings::instance();
    // A second view of the same desktop entry, used to check what the store writes and to change
    // it independently of the store.
    const Platform::Autostart entry(wl_tovena::instance()->shortProductName());
    QCOMPARE(entry.entryPath(), Platform::configRoot() + QStringLiteral("/autostart/Tovena Backup.desktop"));
    QCOMPARE(store->runsAtStartUp(), false);

    store->setRunAtStartUp(true);
    QVERIFY(entry.exists());
    QCOMPARE(entry.command(), QStringList{QCoreApplication::applicationFilePath()});
    QCOMPARE(store->runsAtStartUp(), true);

    // The program's folder is compared with its letter case.
    QVERIFY(entry.set(QCoreApplication::applicationFilePath().toUpper()));
    // The entry still exists but names another path, so the answer depends on the command in it
    // and not just on its presence.
    QCOMPARE(store->runsAtStartUp(), false);

    // Removes the entry even though its command no longer matches the program.
    store->setRunAtStartUp(false);
    QVERIFY(!entry.exists());
    QCOMPARE(store->runsAtStartUp(), false);
}

void SettingsStoreTest::tempFolderIsPrivate()
{
    const QString runtime = testTempRoot() + QStringLiteral("/runtime");
    QVERIFY(QDir().mkpath(runtime));
    // Set explicitly, because the mode that mkpath() leaves depends on the umask, and the folder
    // is accepted only while it is private.
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    PNSettings *store = PNSettings::instance();
    QCOMPARE(store->tempFolder(), runtime + QStringLiteral("/Tovenabackup"));
    QCOMPARE(modeOf(runtime + QStringLiteral("/Tovenabackup")), 0700);

    // A runtime folder that others may enter is not used.
    QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0755) == 0);
    const QString cache = m_home + QStringLiteral("/.cache");
    // The same store gives a different folder now, so the choice is made at each call. The cache
    // folder comes from XDG_CACHE_HOME as set for the whole run.
    QCOMPARE(store->tempFolder(), cache + QStringLiteral("/Tovenabackup"));
    QCOMPARE(modeOf(cache + QStringLiteral("/Tovenabackup")), 0700);
    // init() does not touch the environment, so a value left behind would steer the tests that
    // follow.
    qunsetenv("XDG_RUNTIME_DIR");
}

void SettingsStoreTest::tempFolderRefusesPlantedLink()
{
    const QString cache = m_home + QStringLiteral("/.cache-planted");
    const QString target = testTempRoot() + QStringLiteral("/elsewhere");
    QVERIFY(QDir().mkpath(cache));
    QVERIFY(QDir().mkpath(target));
    // QFile::link() fails when the name is already taken. Nothing to remove is fine here, so the
    // result is not checked.
    QFile::remove(cache + QStringLiteral("/Tovenabackup"));
    QVERIFY(QFile::link(target, cache + QStringLiteral("/Tovenabackup")));
    // The cache folder is consulted only because XDG_RUNTIME_DIR is unset. A private runtime
    // folder would be chosen before it.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));
    // The folder itself is refused; its parent, the user's own, is the answer.
    QCOMPARE(PNSettings::instance()->tempFolder(), cache);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_home + QStringLiteral("/.cache")));
}

// A hint that is not set has to act like the local one, so only the roaming row expects the other
// folder.
void SettingsStoreTest::dataFolderFollowsHint_data()
{
    QTest::addColumn<int>("hint");
    QTest::addColumn<bool>("roaming");
    QTest::newRow("not set") << int(AppDataNotSet) << false;
    QTest::newRow("roaming") << int(AppDataRoaming) << true;
    QTest::newRow("local") << int(AppDataLocal) << false;
}

void SettingsStoreTest::dataFolderFollowsHint()
{
    QFETCH(int, hint);
    QFETCH(bool, roaming);
    PNSettings::instance()->setAppDirLocationHint(AppDataLocationType(hint));
    const QString data = m_home + QStringLiteral("/.local/share/Tovena Backup/");
    // These two paths are the same for each hint. The hint only decides which of them
    // dataFolderPath() returns: "TovenaBackup" for roaming, "TovenaBackup-local" otherwise.
    QCOMPARE(roamingAppDataFolder(), data + QStringLiteral("TovenaBackup"));
    QCOMPARE(localAppDataFolder(), data + QStringLiteral("TovenaBackup-local"));
    QCOMPARE(dataFolderPath(), roaming ? roamingAppDataFolder() : localAppDataFolder());
}

// The application object is needed for more than the test run: runAtStartUp() asks it for the
// program's path, and the settings paths use its names.
QTEST_GUILESS_MAIN(SettingsStoreTest)
#include "settingsstore.moc"
