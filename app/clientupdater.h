// Self-update from the service's download site: reads the update manifest, compares the
// version it offers with the running one and, when asked, downloads the update program and
// the update script, checks both against the manifest and hands exactly those files to the
// update script, after which the client ends.
#pragma once

#include "updatestate.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkRequest;

namespace Pelto {

class ClientUpdateDownloader;

class ClientUpdater : public QObject
{
    Q_OBJECT

public:
    // The names the two files are saved under, in a new private folder per update. The
    // script runs as "/bin/sh update.sh <program> <client pid>" inside that folder.
    static constexpr char kProgramFileName[] = "update.bin";
    static constexpr char kScriptFileName[] = "update.sh";
    // A manifest or file transfer that receives nothing for this long fails, so that a site
    // that stops answering cannot hold up whoever waits for the check or the update.
    static constexpr int kTransferTimeoutMs = 60000;

    // Becomes the process-wide updater; `manager` is not owned and must outlive it.
    explicit ClientUpdater(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~ClientUpdater() override;

    // The most recently constructed updater that still exists, null when none does.
    static ClientUpdater *instance();

    // A check has found the running version current.
    bool hasValidCheckTime() const { return m_lastCheck.isValid(); }

    // The User-Agent of the manifest and file requests: the request identity's, which the
    // owner passes on. No other header and no credentials go to the download site.
    void setUserAgent(const QByteArray &userAgent) { m_userAgent = userAgent; }
    // The manifest's address; the profile's versionsUrl unless changed (tests). Its detached
    // signature is read from the same address with ".sig" added.
    void setVersionsUrl(const QUrl &url) { m_versionsUrl = url; }
    QUrl versionsUrl() const { return m_versionsUrl; }
    static QUrl signatureUrl(const QUrl &manifestUrl);
    // The public key (PEM) a manifest's signature must verify with; the deployment's unless
    // changed (tests).
    void setPublicKey(const QByteArray &pem) { m_publicKey = pem; }
    // Applies to transfers started afterwards (tests shorten it).
    void setTransferTimeout(int milliseconds) { m_transferTimeoutMs = milliseconds; }

signals:
    // Combined progress of the two downloads.
    void downloadProgress(qint64 received, qint64 total);
    void updateCheckCompleted(Pelto::UpdateState state);
    // The update that startUpdate began will not be installed (an address that is not
    // https, a failed download, a checksum that differs or is missing, no script start);
    // the client keeps running, so whoever waits for the update can go on. A manifest
    // whose signature is missing or does not verify starts no download at all.
    void updateFailed(const QString &reason);

public slots:
    void checkUpdate();
    void startUpdate(UpdateState state);
    void checkFinished();
    void signatureFinished();
    void downloadScriptProgress(qint64 received, qint64 total);
    void downloadScriptFinished();
    void downloadBinaryProgress(qint64 received, qint64 total);
    void downloadBinaryFinished();

private:
    QNetworkRequest request(const QUrl &url) const;
    ClientUpdateDownloader *download(const QUrl &url, const QString &localPath);
    void abandonDownloads();
    void finishUpdate();
    void fail(const QString &reason);
    bool launchUpdateScript();
    void emitProgress();

    QNetworkAccessManager *m_manager = nullptr;
    QByteArray m_userAgent;
    QUrl m_versionsUrl;
    QByteArray m_publicKey;
    // The check's manifest while its signature is on the way.
    UpdateState m_checked;
    int m_transferTimeoutMs = kTransferTimeoutMs;

    bool m_checking = false;
    qint64 m_scriptTotal = -1;
    qint64 m_scriptReceived = -1;
    qint64 m_binaryTotal = -1;
    qint64 m_binaryReceived = -1;
    QDateTime m_lastCheck;

    // The update under way: its private folder, the manifest's digests, and each finished
    // download's record {local path, MD5 text, reported total}.
    QString m_folder;
    QString m_expectedBinaryMd5;
    QString m_expectedScriptMd5;
    UpdateManifestEntry m_downloaded;
    QPointer<ClientUpdateDownloader> m_binaryDownload;
    QPointer<ClientUpdateDownloader> m_scriptDownload;
    bool m_binaryFinished = false;
    bool m_scriptFinished = false;
    QString m_binaryError;
    QString m_scriptError;
};

}
