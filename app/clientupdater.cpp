/*
 * Checks for a newer client and installs it. A check fetches the manifest and, if that offers a
 * new version, its separate signature, then emits the result as an UpdateState. startUpdate()
 * verifies the signature over the manifest's raw bytes, parses those bytes again and downloads the
 * binary and the script side by side into a private folder. Whichever transfer ends last calls
 * finishUpdate(), which compares the checksums, starts the script and asks the client to quit.
 * Failures of an update are reported through a queued updateFailed().
 */
#include "clientupdater.h"

#include "clientupdatedownloader.h"
#include "pnsettings.h"
#include "quitrequest.h"
#include "updatesignature.h"
#include "wl_tovena.h"

#include "launcher/launcher.h"
#include "launcher/scriptfolder.h"
#include "plog.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QXmlStreamReader>

namespace Pelto {

namespace {

auto *updaterLog = plog::logger("ClientUpdater");

// Live updaters, oldest first: the start-up run's lives only as long as its task.
QList<ClientUpdater *> &liveUpdaters()
{
    // Built on first use. No lock guards the list, so updaters must be created, destroyed and
    // looked up on one thread.
    static QList<ClientUpdater *> live;
    return live;
}

constexpr char kFolderPrefix[] = "update-";

// Code from the download site is run: nothing of it may travel in clear.
bool isSecure(const QUrl &url)
{
    // QUrl stores the scheme in lower case, so "HTTPS" passes too. The host test rejects an
    // address that has a scheme and a path but names no server.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

// A byte count as the transfer lists show it.
QString sizeText(qint64 bytes)
{
    const QLocale locale;
    // Steps are powers of 1024: 1536 bytes read "1.50 KB", and exactly 1048576 read "1.00 MB". The
    // decimal sign follows the locale.
    if (bytes < 1048576)
        return QStringLiteral("%1 KB").arg(locale.toString(bytes / 1024.0, 'f', 2));
    if (bytes < 1073741824)
        return QStringLiteral("%1 MB").arg(locale.toString(bytes / 1048576.0, 'f', 2));
    return QStringLiteral("%1 GB").arg(locale.toString(bytes / 1073741824.0, 'f', 2));
}

// Why a downloaded file may not run, or an empty text when it may.
QString checkFile(const char *kind, const QString &downloaded, const QString &expected, const QString &error)
{
    const QString name = QString::fromLatin1(kind);
    // The downloader sets its digest only on success, so an empty one means that the transfer
    // failed and its error text is the better reason.
    if (downloaded.isEmpty()) {
        if (!error.isEmpty())
            return QStringLiteral("Update %1 download failed: %2").arg(name, error);
        return QStringLiteral("Update %1 download has no checksum").arg(name);
    }
    // A missing expected value gets its own refusal, so an entry without a checksum never counts
    // as a match.
    if (expected.isEmpty())
        return QStringLiteral("Update %1 has no checksum in the manifest").arg(name);
    if (downloaded.compare(expected, Qt::CaseInsensitive) != 0)
        return QStringLiteral("Update %1 checksum %2 differs from the manifest's %3").arg(name, downloaded, expected);
    return {};
}

}

ClientUpdater::ClientUpdater(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
    , m_versionsUrl(wl_tovena::instance()->versionsUrl())
    , m_publicKey(updatePublicKey())
{
    liveUpdaters().append(this);
}

ClientUpdater::~ClientUpdater()
{
    // Child downloads would be deleted with this object anyway, but their partly filled folder
    // would stay behind.
    abandonDownloads();
    liveUpdaters().removeOne(this);
}

ClientUpdater *ClientUpdater::instance()
{
    // The newest updater wins; when it is destroyed, the one made before it is returned again.
    return liveUpdaters().isEmpty() ? nullptr : liveUpdaters().last();
}

QNetworkRequest ClientUpdater::request(const QUrl &url) const
{
    QNetworkRequest request(url);
    if (!m_userAgent.isEmpty())
        request.setRawHeader("User-Agent", m_userAgent);
    // A redirect is not followed, so the address that was checked is the one that answers.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A stalled transfer is aborted after this time and still emits finished. Without that, a
    // silent server could leave m_checking set and block later checks.
    request.setTransferTimeout(m_transferTimeoutMs);
    return request;
}

void ClientUpdater::checkUpdate()
{
    // A call during a running check starts nothing; the answer already on its way serves both
    // callers.
    if (m_checking)
        return;
    m_checking = true;
    const QUrl url = m_versionsUrl;
    if (!isSecure(url) || !m_manager) {
        if (!m_manager)
            updaterLog->error("No network access for the update manifest %1", url.toString());
        else
            updaterLog->error("Refusing update manifest %1: only https addresses are used", url.toString());
        // Answered later, as a request would be: the caller is still inside its start.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Cleared before the signal, so that a receiver may start another check from its
                // slot.
                m_checking = false;
                emit updateCheckCompleted(UpdateState());
            },
            Qt::QueuedConnection);
        return;
    }
    QNetworkReply *reply = m_manager->get(request(url));
    connect(reply, &QNetworkReply::finished, this, &ClientUpdater::checkFinished);
    updaterLog->trace("GET %1", url.toString());
}

QUrl ClientUpdater::signatureUrl(const QUrl &manifestUrl)
{
    QUrl url = manifestUrl;
    // Only the path is extended: /a/list.xml?x=1 becomes /a/list.xml.sig?x=1. Appending to the
    // whole address would put the suffix behind the query.
    url.setPath(manifestUrl.path() + QStringLiteral(".sig"));
    return url;
}

void ClientUpdater::checkFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply) {
        m_checking = false;
        return;
    }
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    updaterLog->trace("GOT %2 %1", reply->url().toString(), status);
    reply->deleteLater();
    // A network failure carries no status and reads as 0, and a redirect arrives as its own 3xx
    // code because it is not followed. Both end here with an empty state.
    if (status != 200) {
        m_checking = false;
        emit updateCheckCompleted(UpdateState());
        return;
    }
    const QByteArray manifest = reply->readAll();
    QXmlStreamReader reader(manifest);
    m_checked = UpdateState::parse(reader);
    // The signature covers the exact bytes received, so they are kept beside the parsed form. Set
    // after parse(), whose result replaces the whole state.
    m_checked.manifest = manifest;
    if (!m_checked.isNewVersion()) {
        m_lastCheck = QDateTime::currentDateTime();
        m_checking = false;
        emit updateCheckCompleted(m_checked);
        return;
    }
    // Only an offer of a newer version can lead to an install: its signature comes along.
    const QUrl url = signatureUrl(reply->url());
    // m_checking stays true across this second request; signatureFinished() clears it.
    QNetworkReply *signature = m_manager->get(request(url));
    connect(signature, &QNetworkReply::finished, this, &ClientUpdater::signatureFinished);
    updaterLog->trace("GET %1", url.toString());
}

void ClientUpdater::signatureFinished()
{
    m_checking = false;
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    updaterLog->trace("GOT %2 %1", reply->url().toString(), status);
    // Moves the result out of the member before emitting, so a check started by a receiver begins
    // with a clean one.
    UpdateState state = m_checked;
    m_checked = UpdateState();
    // Without one the offer stands; installing it is refused.
    if (status == 200)
        state.signature = reply->readAll();
    reply->deleteLater();
    emit updateCheckCompleted(state);
}

void ClientUpdater::startUpdate(UpdateState state)
{
    updaterLog->trace("Starting update of client to %1", state.version.toString());
    // Runs before the checks below, so even a refused start ends the update in progress.
    abandonDownloads();

    // What is downloaded and run comes from the signed bytes alone.
    if (!verifyUpdateSignature(state.manifest, state.signature, m_publicKey)) {
        const QString reason = state.signature.isEmpty()
            ? QStringLiteral("Refusing update %1: the manifest has no signature").arg(state.version.toString())
            : QStringLiteral("Refusing update %1: the manifest's signature does not verify")
                  .arg(state.version.toString());
        updaterLog->error(reason);
        fail(reason);
        return;
    }
    if (!m_manager) {
        const QString reason = QStringLiteral("No network access for update %1").arg(state.version.toString());
        updaterLog->error(reason);
        fail(reason);
        return;
    }
    // The entries already parsed in `state` are not used for the download; its version serves only
    // for log and error texts.
    QXmlStreamReader signedManifest(state.manifest);
    const UpdateManifestEntry entry = UpdateState::parse(signedManifest).pcEntry();
    m_expectedBinaryMd5 = entry.binary.md5;
    m_expectedScriptMd5 = entry.script.md5;
    // Results of an earlier run must go before new transfers begin, or an old finished flag would
    // let finishUpdate() run after only one of them. In the sizes, -1 means that nothing has been
    // reported yet.
    m_downloaded = UpdateManifestEntry();
    m_binaryFinished = m_scriptFinished = false;
    m_binaryError.clear();
    m_scriptError.clear();
    m_scriptTotal = m_scriptReceived = m_binaryTotal = m_binaryReceived = -1;

    const QUrl binaryUrl(entry.binary.address);
    const QUrl scriptUrl(entry.script.address);
    // Both addresses are checked before the folder is made or a request is sent, so a refusal
    // leaves nothing to clean up. An empty address is an invalid URL and is refused here too.
    for (const QUrl &url : {binaryUrl, scriptUrl}) {
        if (!isSecure(url)) {
            const QString reason = QStringLiteral("Refusing update file %1: only https addresses are used")
                                       .arg(url.toString());
            updaterLog->error(reason);
            fail(reason);
            return;
        }
    }

    const QString temp = PNSettings::instance()->tempFolder();
    m_folder = Platform::createPrivateScriptFolder(temp, QLatin1String(kFolderPrefix));
    if (m_folder.isEmpty()) {
        const QString reason = QStringLiteral("Unable to create a private update folder in %1").arg(temp);
        updaterLog->error(reason);
        fail(reason);
        return;
    }

    // File names are constants, so the manifest's addresses have no say in where the files land.
    // The downloader refuses a path that already exists.
    m_binaryDownload = download(binaryUrl, m_folder + QLatin1Char('/') + QLatin1String(kProgramFileName));
    connect(m_binaryDownload, &ClientUpdateDownloader::completed, this, &ClientUpdater::downloadBinaryFinished);
    connect(m_binaryDownload, &ClientUpdateDownloader::progress, this, &ClientUpdater::downloadBinaryProgress);

    m_scriptDownload = download(scriptUrl, m_folder + QLatin1Char('/') + QLatin1String(kScriptFileName));
    connect(m_scriptDownload, &ClientUpdateDownloader::completed, this, &ClientUpdater::downloadScriptFinished);
    connect(m_scriptDownload, &ClientUpdateDownloader::progress, this, &ClientUpdater::downloadScriptProgress);
}

ClientUpdateDownloader *ClientUpdater::download(const QUrl &url, const QString &localPath)
{
    updaterLog->trace("GET %1", url.toString());
    return new ClientUpdateDownloader(m_manager->get(request(url)), localPath, this);
}

// A second start replaces the first: its transfers end and its folder goes.
void ClientUpdater::abandonDownloads()
{
    // Once both transfers have ended, both pointers are null and the folder is left alone, because
    // a started script may still be using it.
    const bool running = m_binaryDownload || m_scriptDownload;
    // Deleting a downloader aborts its reply and closes its file. That comes before the folder is
    // removed, since some platforms cannot delete an open file.
    delete m_binaryDownload.data();
    delete m_scriptDownload.data();
    if (running && !m_folder.isEmpty())
        QDir(m_folder).removeRecursively();
}

void ClientUpdater::downloadScriptProgress(qint64 received, qint64 total)
{
    m_scriptReceived = received;
    m_scriptTotal = total;
    emitProgress();
}

void ClientUpdater::downloadBinaryProgress(qint64 received, qint64 total)
{
    m_binaryReceived = received;
    m_binaryTotal = total;
    emitProgress();
}

void ClientUpdater::emitProgress()
{
    // The sum is used only when both totals are known: 500 of 2000 and 10000 of 50000 give 10500
    // of 52000. Until then one transfer is shown alone, the script first, so the reported total
    // can jump when the other one answers.
    if (m_scriptTotal != -1 && m_binaryTotal != -1)
        emit downloadProgress(m_scriptReceived + m_binaryReceived, m_scriptTotal + m_binaryTotal);
    else if (m_scriptReceived != -1)
        emit downloadProgress(m_scriptReceived, m_scriptTotal);
    else
        emit downloadProgress(m_binaryReceived, m_binaryTotal);
}

void ClientUpdater::downloadScriptFinished()
{
    auto *downloader = qobject_cast<ClientUpdateDownloader *>(sender());
    // Accepts only the current transfer. The test must precede the reset of m_scriptDownload
    // below.
    if (!downloader || downloader != m_scriptDownload)
        return;
    updaterLog->trace("Script download %2 %1", downloader->md5(), sizeText(downloader->total()));
    // In this record `address` holds the local path, not the download address;
    // launchUpdateScript() relies on that.
    m_downloaded.script = UpdateFileEntry{downloader->localPath(), downloader->md5(), downloader->total()};
    m_scriptError = downloader->errorString();
    m_scriptFinished = true;
    m_scriptDownload = nullptr;
    // Deletion is deferred because the downloader is still emitting the signal that led here.
    downloader->deleteLater();
    // The later of the two completions goes on. The flag is set for a failed transfer too, so one
    // failure cannot leave the update waiting.
    if (m_binaryFinished)
        finishUpdate();
}

void ClientUpdater::downloadBinaryFinished()
{
    auto *downloader = qobject_cast<ClientUpdateDownloader *>(sender());
    if (!downloader || downloader != m_binaryDownload)
        return;
    updaterLog->trace("Binary download %2 %1", downloader->md5(), sizeText(downloader->total()));
    m_downloaded.binary = UpdateFileEntry{downloader->localPath(), downloader->md5(), downloader->total()};
    m_binaryError = downloader->errorString();
    m_binaryFinished = true;
    m_binaryDownload = nullptr;
    downloader->deleteLater();
    // Mirrors the test in downloadScriptFinished(); both slots set their own flag first, so either
    // order of arrival works.
    if (m_scriptFinished)
        finishUpdate();
}

// Both transfers have ended (a failed one too, whether or not it reported a size).
void ClientUpdater::finishUpdate()
{
    // If both files are bad, only the binary's reason is reported.
    QString reason = checkFile("binary", m_downloaded.binary.md5, m_expectedBinaryMd5, m_binaryError);
    if (reason.isEmpty())
        reason = checkFile("script", m_downloaded.script.md5, m_expectedScriptMd5, m_scriptError);
    // A successful launch returns without touching the folder, as the script and the new binary
    // are in it.
    if (reason.isEmpty() && launchUpdateScript())
        return;
    if (reason.isEmpty())
        reason = QStringLiteral("Unable to start the update script");
    updaterLog->error(reason);
    // Files that will not run are not kept: every start would otherwise add a copy.
    QDir(m_folder).removeRecursively();
    fail(reason);
}

void ClientUpdater::fail(const QString &reason)
{
    // Queued, so a caller of startUpdate() hears of a refusal only after that call has returned.
    // With this object as the context, the report is dropped if the updater is destroyed first.
    QMetaObject::invokeMethod(
        this, [this, reason] { emit updateFailed(reason); }, Qt::QueuedConnection);
}

bool ClientUpdater::launchUpdateScript()
{
    const QString script = m_downloaded.script.address;
    // The script receives the new binary's local path first, then this process's id.
    const QStringList arguments{m_downloaded.binary.address, QString::number(QCoreApplication::applicationPid())};
    updaterLog->trace("Launching %1 %2", script, arguments.join(QLatin1Char(' ')));
    // Quitting is requested only after a successful start, so a failed launch leaves the client
    // running.
    if (!Platform::scriptLauncher()->startDetached(script, arguments, m_folder))
        return false;
    // The script replaces the program; the client makes way for it, stopping in order.
    requestQuit();
    return true;
}

}
