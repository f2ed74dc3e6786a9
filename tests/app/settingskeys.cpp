// Every settings key: its default on an empty store, the signals its setter emits in order,
// the text it leaves in the settings file, and what the next run reads back.
#include "settingsfixture.h"

#include "deployment.h"

#include <QLocale>
#include <QSettings>
#include <QSignalSpy>
#include <QtTest>

#include <chrono>
#include <future>
#include <vector>

namespace {

using Getter = QVariant (*)(PNSettings &);
using Setter = void (*)(PNSettings &);

// One row of the table that keys() works through. The two accessors are plain function pointers,
// so the lambdas in the table must not capture anything. A value is described from three sides
// that may differ: for setUname the default is empty, the getter then gives "bob.smith", and the
// file holds "Bob.Smith".
struct KeyCase
{
    // Identifies the row in the test's output. The key cannot do that, because several rows may
    // share one: setUname and setCredentials both write locale/uname, and the set-up flag has a
    // row for each direction.
    const char *row;
    QString key;        // the key in the settings file; empty for values kept elsewhere
    Getter get;         // nullptr for keys that nothing reads
    Setter set;         // nullptr for keys that nothing writes
    // Compared before the setter runs, and again after the restart when persists is false. Rows
    // without a getter leave it invalid, since nothing reads it there.
    QVariant defaultValue;
    // What the getter gives once the setter has run, in the same run and, when persists is true,
    // in the next one. For an enciphered value it is also the plain text that must not appear in
    // the stored text.
    QVariant afterSet;
    QString storedText; // the file's text after the setter; "*" for an enciphered value
    // Compared as a whole list, so a missing, extra or reordered signal fails the row. The entries
    // must be spelled as Recorder writes them: arguments in parentheses, and " held" at the end
    // when the signal is sent under the mutex.
    QStringList emitted;
    // False for a value that lives in memory only: after setShouldlog(true) the getter gives true,
    // and the next run gives the default false again. An empty key does not imply this, as
    // setRunAtStartUp has no key and still persists.
    bool persists;
};

// Builds the whole table anew at each call. keys_data() and keys() agree on an index only because
// both get the same order, so no row may depend on a condition that can change between the calls.
// It must not be called before initTestCase() has set HOME, because some of the defaults are
// derived from it.
QVector<KeyCase> keyCases()
{
    // On Unix this follows the HOME variable, so it names the test's own folder. It is the
    // expected default of lastDownloadLocation and the parent of the default sync folder.
    const QString home = QDir::homePath();
    // The default language depends on the machine that runs the test, so it is worked out here
    // instead of being written down: a system locale named "en_US" gives "en".
    const QString language = QLocale::system().name().left(2);
    const QString syncDefault = home + QStringLiteral("/Personal Sync");
    // Covers the many setters that announce themselves with this one signal. The entry carries no
    // argument because Recorder adds text only when the signal passes a store other than the
    // expected one.
    const QStringList settingsChanged{QStringLiteral("settingsChanged")};
    const QStringList none;
    // The values are chosen to tell cases apart. 5000000000 does not fit in 32 bits, so a download
    // rate cut to an int anywhere on its way would show. setupIncomplete and
    // setSyncSetupCompleted(false) leave the getter at its default, so there only the signals and
    // the stored text prove that the setter did its work. setUseKiloBits(false) makes useBytes()
    // give false, so the flag is passed on and not inverted.
    return {
        {"setupCompleted", "setup/completed", [](PNSettings &s) { return QVariant(s.isSetupCompleted()); },
         [](PNSettings &s) { s.setupCompleted(); }, false, true, "true",
         {"settingsChanged", "setupComplete"}, true},
        {"setupIncomplete", "setup/completed", [](PNSettings &s) { return QVariant(s.isSetupCompleted()); },
         [](PNSettings &s) { s.setupIncomplete(); }, false, false, "false", settingsChanged, true},
        {"setLanguage", "locale/language", [](PNSettings &s) { return QVariant(s.language()); },
         [](PNSettings &s) { s.setLanguage(QStringLiteral("de")); }, language, "de", "de",
         {"settingsChanged", "languageChanged(de)"}, true},
        {"setUname", "locale/uname", [](PNSettings &s) { return QVariant(s.uname()); },
         [](PNSettings &s) { s.setUname(QStringLiteral("Bob.Smith")); }, QString(), "bob.smith", "Bob.Smith",
         {"userInfoChanged(Bob.Smith,)", "settingsChanged"}, true},
        {"setCredentials", "locale/uname", [](PNSettings &s) { return QVariant(s.uname()); },
         [](PNSettings &s) { s.setCredentials(QStringLiteral("Alice"), QStringLiteral("pw-123456")); }, QString(),
         "alice", "Alice", {"userInfoChanged(Alice,pw-123456)"}, true},
        {"setPasswd", "locale/passwd", [](PNSettings &s) { return QVariant(s.passwd()); },
         [](PNSettings &s) { s.setPasswd(QStringLiteral("pw-654321")); }, QString(), "pw-654321", "*",
         {"userInfoChanged(,pw-654321)", "settingsChanged"}, true},
        {"setSID", "locale/sid", [](PNSettings &s) { return QVariant(s.sid()); },
         [](PNSettings &s) { s.setSID(QStringLiteral("SID-12345678")); }, QString(), "SID-12345678", "SID-12345678",
         settingsChanged, true},
        {"setDevName", "locale/devname", [](PNSettings &s) { return QVariant(s.devName()); },
         [](PNSettings &s) { s.setDevName(QStringLiteral("laptop")); }, QString(), "laptop", "laptop",
         settingsChanged, true},
        {"setProtocol", "network/protocol", nullptr, [](PNSettings &s) { s.setProtocol(QStringLiteral("http")); },
         {}, {}, "http", settingsChanged, true},
        {"setPort", "network/port", nullptr, [](PNSettings &s) { s.setPort(8080); }, {}, {}, "8080",
         settingsChanged, true},
        {"setCtxp", "network/ctxp", nullptr, [](PNSettings &s) { s.setCtxp(QStringLiteral("/api")); }, {}, {},
         "/api", settingsChanged, true},
        {"setIgnoreSSL", "network/ignoreSSL", [](PNSettings &s) { return QVariant(s.ignoreSSL()); },
         [](PNSettings &s) { s.setIgnoreSSL(true); }, false, true, "true", settingsChanged, true},
        {"setUseProxy", "network/useproxy", [](PNSettings &s) { return QVariant(s.useProxy()); },
         [](PNSettings &s) { s.setUseProxy(2); }, 0, 2, "2", {"proxyChanged"}, true},
        {"setProxyHost", "network/proxyhost", [](PNSettings &s) { return QVariant(s.proxyHost()); },
         [](PNSettings &s) { s.setProxyHost(QStringLiteral("proxy.local")); }, QString(), "proxy.local",
         "proxy.local", none, true},
        {"setProxyPort", "network/proxyport", [](PNSettings &s) { return QVariant(s.proxyPort()); },
         [](PNSettings &s) { s.setProxyPort(3128); }, 0, 3128, "3128", none, true},
        {"setUseProxyAuth", "network/useproxyauth", [](PNSettings &s) { return QVariant(s.useProxyAuth()); },
         [](PNSettings &s) { s.setUseProxyAuth(true); }, false, true, "true", none, true},
        {"setProxyUname", "network/proxyuname", [](PNSettings &s) { return QVariant(s.proxyUname()); },
         [](PNSettings &s) { s.setProxyUname(QStringLiteral("puser")); }, QString(), "puser", "puser", none, true},
        {"setProxyPass", "network/proxypasswd", [](PNSettings &s) { return QVariant(s.proxyPass()); },
         [](PNSettings &s) { s.setProxyPass(QStringLiteral("proxy-secret")); }, QString(), "proxy-secret", "*",
         none, true},
        {"setMaxDownloads", "network/maxdownloadthreads", [](PNSettings &s) { return QVariant(s.maxDownloads()); },
         [](PNSettings &s) { s.setMaxDownloads(3); }, 2, 3, "3", {"maxDownloadsChanged(3)"}, true},
        {"setMaxUploads", "network/maxuploadthreads", [](PNSettings &s) { return QVariant(s.maxUploads()); },
         [](PNSettings &s) { s.setMaxUploads(3); }, 2, 3, "3", {"maxUploadsChanged(3)"}, true},
        {"setDownloadRate", "network/downloadrate", [](PNSettings &s) { return QVariant(s.downloadRate()); },
         [](PNSettings &s) { s.setDownloadRate(5000000000LL); }, qint64(0), qint64(5000000000LL), "5000000000",
         {"downloadRateChanged(5000000000)"}, true},
        {"setUploadRate", "network/uploadrate", [](PNSettings &s) { return QVariant(s.uploadRate()); },
         [](PNSettings &s) { s.setUploadRate(2000); }, qint64(0), qint64(2000), "2000",
         {"ratesChanged", "uploadRateChanged(2000)"}, true},
        {"setUseDownloadwizardToolTip", "network/showdownloadertooltip",
         [](PNSettings &s) { return QVariant(s.useDownloadwizardToolTip()); },
         [](PNSettings &s) { s.setUseDownloadwizardToolTip(true); }, false, true, "true", none, true},
        {"setNetworkScanInterval", "network/networkscaninterval",
         [](PNSettings &s) { return QVariant(s.networkScanInterval()); },
         [](PNSettings &s) { s.setNetworkScanInterval(3600); }, 21600, 3600, "3600", none, true},
        {"setAppDirLocationHint", "location/appdir", [](PNSettings &s) { return QVariant(int(s.appDirLocationHint())); },
         [](PNSettings &s) { s.setAppDirLocationHint(AppDataRoaming); }, 0, 1, "1", none, true},
        {"setPaused", "ispaused", [](PNSettings &s) { return QVariant(s.isPaused()); },
         [](PNSettings &s) { s.setPaused(true); }, false, true, "true", {"pausedChanged(true)"}, true},
        {"setIncludeHidden", "includeHidden", [](PNSettings &s) { return QVariant(s.includeHidden()); },
         [](PNSettings &s) { s.setIncludeHidden(true); }, false, true, "true", settingsChanged, true},
        {"setUseKiloBits", "useBytes", [](PNSettings &s) { return QVariant(s.useBytes()); },
         [](PNSettings &s) { s.setUseKiloBits(false); }, true, false, "false", settingsChanged, true},
        {"setLastDownloadLocation", "lastDownloadLocation",
         [](PNSettings &s) { return QVariant(s.lastDownloadLocation()); },
         [](PNSettings &s) { s.setLastDownloadLocation(QStringLiteral("/srv/restore")); }, home, "/srv/restore",
         "/srv/restore", settingsChanged, true},
        {"setNotifyOnCompletedTransfer", "notifyOnCompletedTransfer",
         [](PNSettings &s) { return QVariant(s.notifyOnCompletedTransfer()); },
         [](PNSettings &s) { s.setNotifyOnCompletedTransfer(false); }, true, false, "false", none, true},
        {"sleepManagerEnabled", "sleepManagerEnabled", [](PNSettings &s) { return QVariant(s.sleepManagerEnabled()); },
         nullptr, true, {}, {}, none, true},
        {"setExcludeUpdate", "excludeUpdate", [](PNSettings &s) { return QVariant(s.excludeUpdate()); },
         [](PNSettings &s) { s.setExcludeUpdate(QStringLiteral("2.2.2.108")); }, "-1.-1.-1.-1", "2.2.2.108",
         "2.2.2.108", settingsChanged, true},
        {"setVersionDownloaded", "newVersionDownloaded", nullptr,
         [](PNSettings &s) { s.setVersionDownloaded(false); }, {}, {}, "false", settingsChanged, true},
        {"setHasUpdated", "hasUpdated", nullptr, [](PNSettings &s) { s.setHasUpdated(true); }, {}, {}, "true",
         settingsChanged, true},
        {"setUseScheduledBackup", "ScheduledBackup/useScheduledBackup",
         [](PNSettings &s) { return QVariant(s.useScheduledBackup()); },
         [](PNSettings &s) { s.setUseScheduledBackup(true); }, false, true, "true",
         {"useScheduledBackupStateChanged(true)"}, true},
        {"setHasConfirmedAlwaysScanIncomplete", "ScheduledBackup/ScanWhenIncompleteSchedule",
         [](PNSettings &s) { return QVariant(s.alwaysScanIncomplete()); },
         [](PNSettings &s) { s.setHasConfirmedAlwaysScanIncomplete(2); }, 0, 2, "2", none, true},
        {"setHasConfirmedAlwaysScanMissingMp", "ScheduledBackup/ScanMissingFolderReappeared",
         [](PNSettings &s) { return QVariant(s.alwaysScanMissingMp()); },
         [](PNSettings &s) { s.setHasConfirmedAlwaysScanMissingMp(1); }, 0, 1, "1", none, true},
        {"setHasConfirmedAlwaysScanNewMountpointWhileScheduled", "ScheduledBackup/ScanNewFolderWhileScheduled",
         [](PNSettings &s) { return QVariant(s.alwaysScanNewMountpointWhileScheduled()); },
         [](PNSettings &s) { s.setHasConfirmedAlwaysScanNewMountpointWhileScheduled(2); }, 0, 2, "2", none, true},
        {"setHasConfirmedAlwaysScanMissedXTimesNoDuration", "ScheduledBackup/ScanWhenMissedXTimes",
         [](PNSettings &s) { return QVariant(s.alwaysScanMissedXTimesNoDuration()); },
         [](PNSettings &s) { s.setHasConfirmedAlwaysScanMissedXTimesNoDuration(1); }, 0, 1, "1", none, true},
        {"vssTriggerPath", "peltodebug/vsstriggerpath", [](PNSettings &s) { return QVariant(s.vssTriggerPath()); },
         nullptr, QString(), {}, {}, none, true},
        {"setHasPurgedCacheForVersion", "imagecache/version",
         [](PNSettings &s) { return QVariant(s.hasPurgedCacheForVersion(QStringLiteral("2.2.1.102"))); },
         [](PNSettings &s) { s.setHasPurgedCacheForVersion(QStringLiteral("2.2.1.102")); }, false, true,
         "2.2.1.102", none, true},
        {"setSyncFolderLocation", "sync/local/location", [](PNSettings &s) { return QVariant(s.syncFolderLocation()); },
         [](PNSettings &s) { s.setSyncFolderLocation(QStringLiteral("/data/Sync")); }, syncDefault, "/data/Sync",
         "/data/Sync", {"syncFolderLocationChanged(/data/Sync) held"}, true},
        {"setShouldRelinkSync", "sync/local/relink", [](PNSettings &s) { return QVariant(s.shouldRelinkSync()); },
         [](PNSettings &s) { s.setShouldRelinkSync(true); }, false, true, "true", none, true},
        {"setSyncSetupCompleted(true)", "sync/setup/completed",
         [](PNSettings &s) { return QVariant(s.isSyncSetupCompleted()); },
         [](PNSettings &s) { s.setSyncSetupCompleted(true); }, false, true, "true", {"syncSetupCompleted held"},
         true},
        {"setSyncSetupCompleted(false)", "sync/setup/completed",
         [](PNSettings &s) { return QVariant(s.isSyncSetupCompleted()); },
         [](PNSettings &s) { s.setSyncSetupCompleted(false); }, false, false, "false", none, true},
        {"setShouldlog(true)", QString(), [](PNSettings &s) { return QVariant(s.shouldLog()); },
         [](PNSettings &s) { s.setShouldlog(true); }, false, true, {}, {"shouldLogChanged(true)"}, false},
        {"setShouldlog(false)", QString(), [](PNSettings &s) { return QVariant(s.shouldLog()); },
         [](PNSettings &s) { s.setShouldlog(false); }, false, false, {}, none, false},
        {"setRunAtStartUp", QString(), [](PNSettings &s) { return QVariant(s.runsAtStartUp()); },
         [](PNSettings &s) { s.setRunAtStartUp(true); }, false, true, {}, settingsChanged, true},
    };
}

// Records the store's signals in order. A receiver of a signal emitted after the mutex is
// released reads the store (which would deadlock otherwise); a receiver of a signal emitted
// under the mutex asks another thread to read it and notes whether that thread is held up.
class Recorder
{
public:
    // Connects the signals to lambdas that append one text each to m_emitted. The store is the
    // context object of the connections, not the recorder, so going out of scope does not
    // disconnect the recorder. It must therefore live for as long as the store may still emit.
    explicit Recorder(PNSettings *store)
        : m_store(store)
    {
        // The result of sid() is thrown away, as the call itself is the check: it returns only if
        // the emitting thread no longer holds the mutex. A signal moved under the lock would thus
        // hang the row here instead of failing a comparison.
        auto plain = [this](const QString &entry) {
            m_store->sid();
            m_emitted << entry;
        };
        // For signals that pass the store along. A different pointer yields, for example,
        // "settingsChanged(wrong store)", which matches no entry of the table and names the cause
        // in the failure message.
        auto withStore = [this, plain](const char *name, PNSettings *argument) {
            plain(argument == m_store ? QString::fromLatin1(name) : QStringLiteral("%1(wrong store)").arg(name));
        };
        // Reading the store directly here would block the very thread that has to release the
        // mutex. Another thread tries instead, and this one waits for it only for a limited time.
        auto underLock = [this](const QString &entry) {
            // The future has to be kept. The destructor of a future from std::async waits for its
            // thread, so a local one would block here while the setter still holds the mutex, and
            // neither thread could go on. The async policy is needed too: a deferred task would
            // not start by itself, and wait_for would report it as deferred instead of as a
            // timeout.
            m_readers.push_back(std::async(std::launch::async, [store = m_store] { return store->sid(); }));
            // With the mutex free, sid() returns within the 50 ms, the status is ready and the
            // entry stays bare. With the mutex held, the wait runs out and the entry ends in "
            // held".
            const bool held = m_readers.back().wait_for(std::chrono::milliseconds(50)) == std::future_status::timeout;
            m_emitted << entry + (held ? QStringLiteral(" held") : QString());
        };
        // Spells a flag as the table does. Handing the bool straight to arg() would turn it into a
        // number, and the entry would read pausedChanged(1).
        const auto text = [](bool b) { return b ? QStringLiteral("true") : QStringLiteral("false"); };
        // A direct connection runs the lambda inside the emit, so the entries keep the order of
        // emission and the lock is found as it was at that moment. A queued call would need an
        // event loop, which keys() does not run. Capturing by value copies the helper lambdas into
        // the connection, so they outlive this constructor.
        QObject::connect(store, &PNSettings::settingsChanged, store,
                         [=](PNSettings *s) { withStore("settingsChanged", s); }, Qt::DirectConnection);
        QObject::connect(store, &PNSettings::proxyChanged, store, [=](PNSettings *s) { withStore("proxyChanged", s); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::ratesChanged, store, [=](PNSettings *s) { withStore("ratesChanged", s); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::setupComplete, store, [=] { plain(QStringLiteral("setupComplete")); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::languageChanged, store,
                         [=](const QString &l) { plain(QStringLiteral("languageChanged(%1)").arg(l)); },
                         Qt::DirectConnection);
        // Both arguments are always written, so an empty one stays visible: setUname gives
        // "userInfoChanged(Bob.Smith,)" and setPasswd gives "userInfoChanged(,pw-654321)". The
        // two-argument arg() fills both places in one pass, so a "%2" inside a user name would not
        // be replaced.
        QObject::connect(store, &PNSettings::userInfoChanged, store,
                         [=](const QString &u, const QString &p) {
                             plain(QStringLiteral("userInfoChanged(%1,%2)").arg(u, p));
                         },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::uploadRateChanged, store,
                         [=](qint64 r) { plain(QStringLiteral("uploadRateChanged(%1)").arg(r)); }, Qt::DirectConnection);
        // The parameter is 64 bits wide like the signal's value. The table sends 5000000000
        // through here, which an int could not hold.
        QObject::connect(store, &PNSettings::downloadRateChanged, store,
                         [=](qint64 r) { plain(QStringLiteral("downloadRateChanged(%1)").arg(r)); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::maxUploadsChanged, store,
                         [=](int n) { plain(QStringLiteral("maxUploadsChanged(%1)").arg(n)); }, Qt::DirectConnection);
        QObject::connect(store, &PNSettings::maxDownloadsChanged, store,
                         [=](int n) { plain(QStringLiteral("maxDownloadsChanged(%1)").arg(n)); }, Qt::DirectConnection);
        QObject::connect(store, &PNSettings::pausedChanged, store,
                         [=](bool b) { plain(QStringLiteral("pausedChanged(%1)").arg(text(b))); }, Qt::DirectConnection);
        QObject::connect(store, &PNSettings::useScheduledBackupStateChanged, store,
                         [=](bool b) { plain(QStringLiteral("useScheduledBackupStateChanged(%1)").arg(text(b))); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::shouldLogChanged, store,
                         [=](bool b) { plain(QStringLiteral("shouldLogChanged(%1)").arg(text(b))); },
                         Qt::DirectConnection);
        // This signal and syncSetupCompleted are expected while the mutex is held, so they go
        // through underLock. If the store released the mutex before emitting, the " held" would
        // vanish and the row would fail. A receiver in the program that reads the store directly
        // from such a signal would block.
        QObject::connect(store, &PNSettings::syncFolderLocationChanged, store,
                         [=](const QString &p) { underLock(QStringLiteral("syncFolderLocationChanged(%1)").arg(p)); },
                         Qt::DirectConnection);
        QObject::connect(store, &PNSettings::syncSetupCompleted, store,
                         [=] { underLock(QStringLiteral("syncSetupCompleted")); }, Qt::DirectConnection);
    }

    // Waits for the readers that were held up; they finish once the setter has returned.
    QStringList emitted()
    {
        // Call this only after the setter has returned. From inside one of the slots it would wait
        // for a thread that is itself waiting for the setter. The wait also ensures that no reader
        // still uses the store when keys() resets it.
        for (auto &reader : m_readers)
            reader.wait();
        return m_emitted;
    }

private:
    // Borrowed from the test, not owned.
    PNSettings *m_store;
    // Filled by the slots only. The reader threads never touch it, so it needs no lock of its own.
    QStringList m_emitted;
    std::vector<std::future<QString>> m_readers;
};

}

// QtTest calls initTestCase() once and init() before each data row, not just before each function,
// so every row starts on an empty store. The slots ending in _data supply the rows for the slot of
// the same name.
class SettingsKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void keys_data();
    void keys();
    void storedTextsConvert_data();
    void storedTextsConvert();
    void pausingStampsTheTime();
    void signalSpyArguments();
};

// Has to come before anything asks for the store or the home folder, because both the environment
// and the application's name decide where the settings file lies.
void SettingsKeysTest::initTestCase()
{
    SettingsFixture::setUpEnvironment();
}

// Without a new folder for each row, values would leak into the next row's defaults:
// setupCompleted stores true, and the row after it expects to start from false.
void SettingsKeysTest::init()
{
    SettingsFixture::freshStore();
}

// init() resets the store between rows, but nothing does so after the last one. Here the
// application object made by the main macro still exists.
void SettingsKeysTest::cleanupTestCase()
{
    PNSettings::resetForTesting();
}

// Only the index travels through the data table, so KeyCase with its function pointers need not be
// a type that QFETCH can carry.
void SettingsKeysTest::keys_data()
{
    QTest::addColumn<int>("index");
    const QVector<KeyCase> cases = keyCases();
    for (int i = 0; i < cases.size(); ++i)
        QTest::newRow(cases.at(i).row) << i;
}

// Checks one row in four steps: default, signals, stored text, next run. For setMaxUploads the
// getter gives 2, the setter emits "maxUploadsChanged(3)", the getter gives 3, the file holds "3",
// and a restarted store gives 3 again.
void SettingsKeysTest::keys()
{
    QFETCH(int, index);
    const KeyCase c = keyCases().at(index);
    PNSettings *store = PNSettings::instance();

    if (c.get)
        QCOMPARE(c.get(*store), c.defaultValue);
    // Rows that can only be read, such as vssTriggerPath, end here, so their remaining columns are
    // not looked at.
    if (!c.set)
        return;

    // Created after the default has been read and just before the setter, so that the list holds
    // nothing but the setter's own signals.
    Recorder recorder(store);
    c.set(*store);
    QCOMPARE(recorder.emitted(), c.emitted);
    if (c.get)
        QCOMPARE(c.get(*store), c.afterSet);

    // Looks the value up by its literal key instead of through the store. A key that is misspelled
    // in the same way in getter and setter would pass the other steps and fail only here.
    if (!c.key.isEmpty()) {
        QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
        // A missing key would read as an empty text below, so its presence is checked first and
        // the message names the key.
        QVERIFY2(file.contains(c.key), qPrintable(c.key));
        const QString stored = file.value(c.key).toString();
        if (c.storedText == QLatin1String("*")) {
            // The enciphered block has 256 bytes. In Base64, 85 groups of three bytes give 340
            // characters and the one byte left over gives four more, 344 in all, whatever the
            // length of the password.
            QCOMPARE(stored.size(), 344);
            // The sample passwords contain a hyphen, which standard Base64 does not use, so this
            // cannot fail by chance.
            QVERIFY(!stored.contains(c.afterSet.toString()));
        } else {
            QCOMPARE(stored, c.storedText);
        }
    }

    // From here on only the new pointer is used, since the earlier store belongs to the run that
    // has just ended.
    PNSettings *next = SettingsFixture::restartedStore();
    if (c.get)
        QCOMPARE(c.get(*next), c.persists ? c.afterSet : c.defaultValue);
}

// Each row puts a text into the file that a setter might not have written, and names the getter
// that has to cope with it. The expected value is a QVariant so that one column can hold numbers,
// flags and texts.
void SettingsKeysTest::storedTextsConvert_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("getter");
    QTest::addColumn<QVariant>("expected");
    // Text that is no number reads as 0 and not as the default of 2. The default stands in for a
    // missing key, not for an unusable value.
    QTest::newRow("no number reads 0") << "network/maxuploadthreads" << "many" << "maxUploads" << QVariant(0);
    QTest::newRow("true text") << "ispaused" << "true" << "isPaused" << QVariant(true);
    // The default of useBytes is true, so a result of false shows that the text was really read.
    QTest::newRow("false text") << "useBytes" << "false" << "useBytes" << QVariant(false);
    // Numbers outside the known range read as 0, on the high side here and on the low side with -1
    // below, while 2 is kept as it is.
    QTest::newRow("appdir 5 reads 0") << "location/appdir" << "5" << "appDirLocationHint" << QVariant(0);
    QTest::newRow("appdir 2") << "location/appdir" << "2" << "appDirLocationHint" << QVariant(2);
    QTest::newRow("appdir -1 reads 0") << "location/appdir" << "-1" << "appDirLocationHint" << QVariant(0);
    QTest::newRow("image cache in other case") << "imagecache/version" << "2.2.1.102-RC" << "purged" << QVariant(true);
    QTest::newRow("image cache other version") << "imagecache/version" << "2.2.1.101" << "purged" << QVariant(false);
    // The file keeps the capitals and the getter returns small letters, so the conversion happens
    // on reading and also covers names that were not written by the setter.
    QTest::newRow("user name with capitals") << "locale/uname" << "MiXeD" << "uname" << QVariant("mixed");
}

void SettingsKeysTest::storedTextsConvert()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(QString, getter);
    QFETCH(QVariant, expected);
    {
        // The block ends the life of this QSettings, whose destructor writes the pending change.
        // The restarted store below could otherwise read the file too early.
        QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
        file.setValue(key, text);
    }
    PNSettings *store = SettingsFixture::restartedStore();
    // Stays invalid unless one of the branches matches, so a new getter name in the data table
    // needs a branch here as well.
    QVariant value;
    if (getter == QLatin1String("maxUploads"))
        value = store->maxUploads();
    else if (getter == QLatin1String("isPaused"))
        value = store->isPaused();
    else if (getter == QLatin1String("useBytes"))
        value = store->useBytes();
    else if (getter == QLatin1String("appDirLocationHint"))
        value = int(store->appDirLocationHint());
    else if (getter == QLatin1String("purged"))
        value = store->hasPurgedCacheForVersion(QStringLiteral("2.2.1.102-rc"));
    else if (getter == QLatin1String("uname"))
        value = store->uname();
    QCOMPARE(value, expected);
}

// setPaused(true) also writes the time under "whenpaused", while setPaused(false) must leave that
// entry alone. Both directions are checked on the stored value, as no getter is used for it.
void SettingsKeysTest::pausingStampsTheTime()
{
    PNSettings *store = PNSettings::instance();
    // The stamp counts whole seconds and may fall into the same second as this reading, so both
    // bounds below are inclusive. A missing stamp would read as 0 and fail the lower bound.
    const qint64 before = QDateTime::currentSecsSinceEpoch();
    store->setPaused(true);
    QSettings file(SettingsFixture::storeFilePath(), QSettings::IniFormat);
    const qint64 stamp = file.value(QStringLiteral("whenpaused")).toLongLong();
    QVERIFY(stamp >= before && stamp <= QDateTime::currentSecsSinceEpoch());

    // Resuming leaves the stamp of the last pause.
    file.setValue(QStringLiteral("whenpaused"), 12345);
    // This QSettings stays open, so its change has to be written out explicitly before the
    // restarted store reads the file.
    file.sync();
    store = SettingsFixture::restartedStore();
    store->setPaused(false);
    // Picks up what the store has written since. Without it, this object could answer with its own
    // older copy. The value 12345 lies far from any current time, so a fresh stamp would stand
    // out.
    file.sync();
    QCOMPARE(file.value(QStringLiteral("whenpaused")).toLongLong(), 12345);
    QCOMPARE(store->isPaused(), false);
}

void SettingsKeysTest::signalSpyArguments()
{
    // The arguments as queued receivers get them.
    PNSettings *store = PNSettings::instance();
    // The spies must exist before the setter runs. Each one copies the arguments into QVariants,
    // which works only for types known to Qt's meta-object system, and that includes the store's
    // pointer here.
    QSignalSpy rates(store, &PNSettings::ratesChanged);
    QSignalSpy upload(store, &PNSettings::uploadRateChanged);
    QSignalSpy changed(store, &PNSettings::settingsChanged);
    store->setUploadRate(777);
    QCOMPARE(rates.count(), 1);
    // The first index picks the emission, the second the argument within it.
    QCOMPARE(rates.at(0).at(0).value<PNSettings *>(), store);
    QCOMPARE(upload.count(), 1);
    QCOMPARE(upload.at(0).at(0).toLongLong(), 777);
    // A change of the rate is announced by its own two signals only. Listeners that wait for
    // settingsChanged do not hear of it.
    QCOMPARE(changed.count(), 0);
}

// Creates a QCoreApplication and no graphical one, so the test runs without a display. The moc
// file is included after it because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(SettingsKeysTest)
#include "settingskeys.moc"
