// The per-user settings of the client: one process-wide store over the user's settings file,
// with fixed defaults, the enciphered passwords and change signals.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <memory>

class QSettings;

// Where the data folder lives (the stored value of location/appdir).
enum AppDataLocationType {
    AppDataNotSet = 0, // never decided; behaves as local
    AppDataRoaming = 1,
    AppDataLocal = 2,
};

class PNSettings : public QObject
{
    Q_OBJECT

public:
    // The one store, created on first use under the settings mutex.
    static PNSettings *instance();
    ~PNSettings() override;

    // Tests only: drops the store and the process-wide client id cache, so that the next
    // instance() starts from whatever the settings file holds then.
    static void resetForTesting();

    // Credentials.
    QString uname();
    QString passwd();
    bool checkSetupState();

    // Composite values.
    QString baseUrl();
    QString tempFolder();
    QString clientId();
    AppDataLocationType appDirLocationHint();

    // Start with the desktop session.
    bool runsAtStartUp();

    // Switches under the organisation's own key; nothing in the program writes them.
    bool updatesEnabled();
    bool allowExternalSyncDrive();

    // Held in memory only.
    bool shouldLog() const;

    // A settings file that could not be read is kept under this name and the store starts
    // from a fresh file; empty when the file was sound.
    QString damagedCopy() const { return m_damagedCopy; }

    // Plain keys.
    bool isSetupCompleted();
    QString language();
    QString sid();
    QString devName();
    bool ignoreSSL();
    int useProxy();
    QString proxyHost();
    int proxyPort();
    bool useProxyAuth();
    QString proxyUname();
    QString proxyPass();
    int maxDownloads();
    int maxUploads();
    qint64 downloadRate();
    qint64 uploadRate();
    bool useDownloadwizardToolTip();
    int networkScanInterval();
    bool isPaused();
    bool includeHidden();
    bool useBytes();
    QString lastDownloadLocation();
    bool notifyOnCompletedTransfer();
    bool sleepManagerEnabled();
    QString excludeUpdate();
    bool useScheduledBackup();
    int alwaysScanIncomplete();
    int alwaysScanMissingMp();
    int alwaysScanNewMountpointWhileScheduled();
    int alwaysScanMissedXTimesNoDuration();
    QString vssTriggerPath();
    bool hasPurgedCacheForVersion(const QString &version);
    QString syncFolderLocation();
    bool shouldRelinkSync();
    bool isSyncSetupCompleted();

public slots:
    void setCredentials(const QString &user, const QString &password);
    void setUname(const QString &user);
    void setPasswd(const QString &password);

    void setAppDirLocationHint(AppDataLocationType hint);
    void setRunAtStartUp(bool on);
    void setShouldlog(bool on);

    void setupCompleted();
    void setupIncomplete();
    void setLanguage(const QString &language);
    void setSID(const QString &sid);
    void setDevName(const QString &name);
    void setProtocol(const QString &protocol);
    void setPort(int port);
    void setCtxp(const QString &contextPath);
    void setIgnoreSSL(bool ignore);
    void setUseProxy(int mode);
    void setProxyHost(const QString &host);
    void setProxyPort(int port);
    void setUseProxyAuth(bool use);
    void setProxyUname(const QString &user);
    void setProxyPass(const QString &password);
    void setMaxDownloads(int count);
    void setMaxUploads(int count);
    void setDownloadRate(qint64 rate);
    void setUploadRate(qint64 rate);
    void setUseDownloadwizardToolTip(bool use);
    void setNetworkScanInterval(int seconds);
    void setPaused(bool paused);
    void setIncludeHidden(bool include);
    void setUseKiloBits(bool useBytes);
    void setLastDownloadLocation(const QString &path);
    void setNotifyOnCompletedTransfer(bool notify);
    void setExcludeUpdate(const QString &version);
    void setVersionDownloaded(bool downloaded);
    void setHasUpdated(bool updated);
    void setUseScheduledBackup(bool use);
    void setHasConfirmedAlwaysScanIncomplete(int answer);
    void setHasConfirmedAlwaysScanMissingMp(int answer);
    void setHasConfirmedAlwaysScanNewMountpointWhileScheduled(int answer);
    void setHasConfirmedAlwaysScanMissedXTimesNoDuration(int answer);
    void setHasPurgedCacheForVersion(const QString &version);
    void setSyncFolderLocation(const QString &path);
    void setShouldRelinkSync(bool relink);
    void setSyncSetupCompleted(bool completed);

signals:
    void settingsChanged(PNSettings *const settings);
    void setupComplete();
    void languageChanged(const QString &language);
    void userInfoChanged(const QString &user, const QString &password);
    void proxyChanged(PNSettings *const settings);
    void ratesChanged(PNSettings *const settings);
    void uploadRateChanged(qint64 rate);
    void downloadRateChanged(qint64 rate);
    void maxUploadsChanged(int count);
    void maxDownloadsChanged(int count);
    void pausedChanged(bool paused);
    void useScheduledBackupStateChanged(bool use);
    // Emitted while the settings mutex is held: a direct receiver must not call the store.
    void syncFolderLocationChanged(const QString &path);
    // Emitted while the settings mutex is held: a direct receiver must not call the store.
    void syncSetupCompleted();
    void shouldLogChanged(bool on);

private:
    explicit PNSettings(QObject *parent);

    // Readers of baseUrl(): they run under the caller's lock and take none of their own.
    QString protocol() const;
    QString host() const;
    int port() const;
    QString ctxp() const;

    // Take the settings mutex for one read or one write.
    QVariant lockedRead(const QString &key, const QVariant &defaultValue);
    void lockedWrite(const QString &key, const QVariant &value);

    // Each needs the settings mutex held by the caller.
    QVariant read(const QString &key, const QVariant &defaultValue) const;
    void write(const QString &key, const QVariant &value);
    void storeSecret(const QString &key, const QString &secret);
    QString loadSecret(const QString &key) const;

    std::unique_ptr<QSettings> m_settings;
    QString m_damagedCopy;
    QString m_passwordCache;
    bool m_passwordCached = false;
    std::atomic<bool> m_shouldLog{false};
};

// The per-user data folder: the roaming or the local candidate, by the stored hint.
QString dataFolderPath();
