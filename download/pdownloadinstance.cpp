#include "pdownloadinstance.h"

#include "downloadfiles.h"
#include "syncfilesystem.h"
#include "downloadtarget.h"
#include "pnservererror.h"
#include "pratecontroller.h"
#include "sizetotext.h"

#include "plog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrlQuery>
#include <QXmlStreamReader>

static void initDownloadDeploymentResources()
{
    Q_INIT_RESOURCE(deployment);
}

namespace PDownload {

namespace {

plog::Logger *instanceLog()
{
    static plog::Logger *const log = plog::logger("Download");
    return log;
}

// Existing files are read in pieces small enough to stay in the processor's cache between the
// read and the MD5; events are processed (other downloads go on) and the stop flags read after
// each slice of several pieces.
constexpr qint64 kHashRead = 256 * 1024;
constexpr qint64 kHashSlice = 1024 * 1024;
constexpr int kMinReadBuffer = 512;
constexpr int kMaxLimitedReadBuffer = 64 * 1024;
// Without a limit, once bounded, the reply may run this far ahead of the file: enough that
// the network thread seldom waits for this one, little beside a large file.
constexpr int kUnlimitedReadBuffer = 4 * 1024 * 1024;
// One write and one MD5 piece without a limit.
constexpr int kUnlimitedReadChunk = 1024 * 1024;
// A write of one piece that takes longer shows a disk slower than the network.
constexpr qint64 kSlowWriteMs = 100;
// What an error reply may leave in memory: the service's error bodies are a few hundred bytes.
constexpr int kMaxErrorBody = 64 * 1024;
constexpr qint64 kMaxSetTimeAttempts = 50;

// The system's roots and the build's CA bundle; certificate errors are never ignored.
QSslConfiguration downloadTlsConfiguration()
{
    static const QSslConfiguration configuration = [] {
        initDownloadDeploymentResources();
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        QFile bundle(QStringLiteral(":/certs/ca-bundle.pem"));
        if (bundle.open(QIODevice::ReadOnly)) {
            QList<QSslCertificate> cas = tls.caCertificates();
            cas.append(QSslCertificate::fromData(bundle.readAll(), QSsl::Pem));
            tls.setCaCertificates(cas);
        } else {
            instanceLog()->error("Unable to open the root certificate bundle");
        }
        return tls;
    }();
    return configuration;
}

PDownloadInstance::FileTimeSetter &fileTimeSetter()
{
    static PDownloadInstance::FileTimeSetter setter;
    return setter;
}

bool setModifiedTime(const QString &path, qint64 secs)
{
    const PDownloadInstance::FileTimeSetter &setter = fileTimeSetter();
    return setter ? setter(path, secs) : setFileModifiedTime(path, secs);
}

bool fileExists(const QString &path)
{
    return !path.isEmpty() && (QFileInfo::exists(path) || QFileInfo(path).isSymLink());
}

DownloadError outcomeOfAbort(int reason)
{
    switch (reason) {
    case PDownloadInstance::AbortForPause:
        return AbortedDueToPauseError;
    case PDownloadInstance::AbortForQuit:
        return AbortedDueToQuitError;
    case PDownloadInstance::AbortCleared:
        return AbortedDueToClearError;
    case PDownloadInstance::AbortInvalidData:
        return InvalidDataError;
    default:
        return NoDownloadError;
    }
}

}

void PDownloadInstance::setFileTimeSetterForTesting(FileTimeSetter setter)
{
    fileTimeSetter() = std::move(setter);
}

int downloadReadBufferSize(qint64 rate)
{
    if (rate <= 0)
        return kUnlimitedReadBuffer;
    return int(qBound<qint64>(kMinReadBuffer, rate / 2 / 64, kMaxLimitedReadBuffer));
}

PDownloadInstance::PDownloadInstance(const PDLq &record, const QString &user, const QString &password,
                                     PRateController *rate, const DownloadTiming &timing, QObject *parent)
    : QObject(parent)
    , m_record(record)
    , m_user(user)
    , m_password(password)
    , m_rate(rate)
    , m_timing(timing)
    , m_identity(RequestIdentity::current())
    , m_remotePath(record.remotePath())
    , m_remoteSize(record.remoteSize())
    , m_partialPath(downloadTempPath(record.localPath()))
    , m_partial(m_partialPath)
    , m_rangeStart(record.localSize())
{
    m_inactivity = new QTimer(this);
    m_inactivity->setInterval(m_timing.inactivityCheckMs);
    connect(m_inactivity, &QTimer::timeout, this, &PDownloadInstance::timeout);
    if (m_rate)
        connect(m_rate, &PRateController::otherDownloadsGogo, this, &PDownloadInstance::normalBytesAvailiable);
}

PDownloadInstance::~PDownloadInstance()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

// The local path is the queue's base folder followed by the relative path; a path the queue
// let through is checked again here, where files are made and replaced.
bool PDownloadInstance::targetIsSafe() const
{
    const QString local = m_record.localPath();
    const QString relative = m_record.relativePath();
    if (local.isEmpty() || !QDir::isAbsolutePath(local) || !isSafeRelativePath(local))
        return false;
    if (relative.isEmpty())
        return true;
    if (!isSafeRelativePath(relative) || !local.endsWith(relative))
        return false;
    const QString base = local.left(local.size() - relative.size());
    return liesStrictlyBelow(base, m_partialPath) && liesStrictlyBelow(base, local);
}

int PDownloadInstance::prepare()
{
    if (m_record.type() == SyncDownload && !QFileInfo(m_record.localFolder()).isDir()) {
        if (QFileInfo(m_record.localFolder()).isDir())
            return SyncFolderMissing;
        if (isDriveGone(m_record.localPath()))
            return SyncRootMissing;
        instanceLog()->trace("Folder fail %1 --- %2", m_record.localFolder(), m_record.localPath());
        return SyncFolderMissing;
    }
    if (m_prepared)
        return Prepared;
    if (!targetIsSafe()) {
        instanceLog()->error("Refusing a download target outside its folder %1", m_record.localPath());
        return FolderNotMade;
    }
    // Sync downloads never resume from a partial file left by an earlier attempt.
    if (m_record.type() == SyncDownload)
        removeDownloadFile(m_partialPath);

    m_baseUrl = downloadBaseUrl();
    const QByteArray encoded = QUrl::toPercentEncoding(m_baseUrl + m_remotePath, "/:");
    m_url = QUrl::fromEncoded(encoded, QUrl::StrictMode);
    if (m_url.isValid() && !m_url.scheme().isEmpty() && !m_url.host().isEmpty()) {
        QUrlQuery query;
        query.addQueryItem(QStringLiteral("mode"), QStringLiteral("bin"));
        if (m_record.revision() != -1)
            query.addQueryItem(QStringLiteral("revision"), QString::number(m_record.revision()));
        m_url.setQuery(query);
    }
    if (!m_url.isValid() || m_url.scheme().isEmpty() || m_url.host().isEmpty()) {
        instanceLog()->error("Unable to create valid url for download %1", m_remotePath);
        return InvalidAddress;
    }

    const QString folder = QFileInfo(m_partialPath).absolutePath();
    if (!QDir().mkpath(folder)) {
        instanceLog()->error("Unable to prepare file system for file %1", folder);
        return FolderNotMade;
    }
    const QFileInfo target(m_record.localPath());
    m_targetExists = target.exists();
    if (m_targetExists && target.size() > 0)
        return TargetExists;
    // A restore the program left mid-way (it ended or was killed) kept its partial file: the
    // same check resumes it. The MD5 of the whole content still decides at the end.
    if (m_record.type() == UserDownload && QFileInfo(m_partialPath).size() > 0)
        return TargetExists;
    if (!m_partial.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        instanceLog()->error("Could not open file for writing %1", m_partialPath);
        const QString name = m_record.name();
        if (name.contains(QLatin1Char('|')) || name.contains(QLatin1Char('*')) || name.contains(QLatin1Char(':')))
            instanceLog()->error("Filename illegal chars %1", m_record.name());
        return PartialNotOpened;
    }
    m_prepared = true;
    return Prepared;
}

void PDownloadInstance::prepareExistingFile()
{
    m_hashing = true;
    const bool ok = checkExistingFile();
    m_hashing = false;
    m_prepared = ok;
    emit finishedPreparing(ok);
}

qint64 PDownloadInstance::hashFile(QFile &file, Md5Accumulator &md5, const std::function<void(qint64)> &progressed)
{
    if (!file.seek(0))
        return -1;
    QByteArray buffer(int(kHashRead), Qt::Uninitialized);
    qint64 done = 0;
    qint64 sinceEvents = 0;
    while (!m_abortedPause && !m_abortedQuit && !m_cleared) {
        const qint64 n = file.read(buffer.data(), buffer.size());
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        md5.addData(buffer.constData(), n);
        done += n;
        sinceEvents += n;
        if (sinceEvents >= kHashSlice) {
            sinceEvents = 0;
            progressed(done);
            QCoreApplication::processEvents();
        }
    }
    progressed(done);
    return done;
}

bool PDownloadInstance::hashSyncTarget()
{
    QFile local(m_record.localPath());
    if (!local.open(QIODevice::ReadOnly))
        return false;
    Md5Accumulator md5;
    int shownPercent = -1;
    const qint64 done = hashFile(local, md5, [this, &shownPercent](qint64 bytes) {
        m_record.setLocalSize(bytes);
        const int percent = m_remoteSize > 0 ? int(bytes * 100 / m_remoteSize) : 0;
        if (percent != shownPercent) {
            shownPercent = percent;
            emit progress();
        }
    });
    m_record.setLocalSize(0);
    if (done != local.size() || m_abortedPause || m_abortedQuit || m_cleared)
        return false;
    return md5.hexResult().compare(m_record.checksum(), Qt::CaseInsensitive) == 0;
}

bool PDownloadInstance::checkExistingFile()
{
    const auto stopped = [this] { return m_abortedPause || m_abortedQuit || m_cleared; };
    if (m_record.type() == SyncDownload && !stopped() && hashSyncTarget()) {
        m_record.setLocalSize(m_remoteSize);
        m_record.setStatus(StatusVerified);
        m_completeAtPrepare = true;
        return true;
    }
    // Withdrawn before or during the check: no partial file is made or touched for it.
    if (stopped())
        return false;
    if (m_remoteSize == 0)
        return true;
    if (m_record.retried()) {
        m_partial.close();
        if (removeDownloadFile(m_partialPath)) {
            m_rangeStart = m_byteCounter = 0;
            m_record.setLocalSize(0);
            instanceLog()->trace("Removing download due to error recovery");
            return true;
        }
        instanceLog()->trace("Error recovering from error... try to proceed...");
    }
    if (m_record.type() == UserDownload && QFileInfo(m_partialPath).size() > m_remoteSize) {
        m_partial.close();
        if (!removeDownloadFile(m_partialPath)) {
            instanceLog()->error("Unable to remove local file %1", m_partialPath);
            return false;
        }
        m_rangeStart = m_byteCounter = 0;
        m_record.setLocalSize(0);
        if (!m_partial.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
            instanceLog()->error("Unable to open new file for writing");
            return false;
        }
        return true;
    }

    m_partial.close();
    if (!m_partial.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        instanceLog()->error("Unable to open file for ReadWrite in prepareExistingFile %1", m_partialPath);
        return false;
    }
    bool answer = true;
    m_md5.reset();
    m_byteCounter = 0;
    const qint64 hashed = hashFile(m_partial, m_md5, [this](qint64 bytes) {
        m_byteCounter = bytes;
        m_record.setLocalSize(bytes);
        emit progress();
    });
    if (hashed < 0) {
        instanceLog()->error("Error reading file %1", m_partialPath);
        answer = false;
    } else {
        m_byteCounter = hashed;
    }
    // Received bytes are appended after what is there.
    m_partial.seek(m_byteCounter);
    if (answer && m_byteCounter == m_partial.pos()) {
        m_rangeStart = m_byteCounter;
    } else {
        answer = false;
        instanceLog()->error("File in fail position after prepare %1 != %2", m_byteCounter, m_partial.pos());
    }
    if (answer && m_byteCounter == m_remoteSize) {
        const QString sum = m_md5.hexResult();
        if (sum == m_record.checksum()) {
            // All of the content arrived before an attempt ended: it still has to go in place.
            answer = placeCompletePartial();
            m_completeAtPrepare = answer;
            m_record.setLocalSize(m_remoteSize);
            m_record.setStatus(answer ? StatusVerified : StatusDownloadError);
        } else {
            m_partial.close();
            m_rangeStart = m_byteCounter = 0;
            m_record.setLocalSize(0);
            if (!removeDownloadFile(m_partialPath)) {
                instanceLog()->error("Unable to remove local file with incorrect checksum %1 %2 %3",
                                     m_record.checksum(), sum, m_partialPath);
                answer = false;
            }
        }
    }
    return answer;
}

QNetworkRequest PDownloadInstance::buildRequest() const
{
    QNetworkRequest request(m_url);
    m_identity.addHeaders(request);
    if (m_byteCounter != 0) {
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_rangeStart) + '-'
                                          + QByteArray::number(m_remoteSize));
    }
    request.setRawHeader("Accept-Encoding", "none");
    // Sent even when empty; a null value would make Qt drop the header.
    QByteArray deviceName = m_identity.deviceName().toUtf8();
    if (deviceName.isNull())
        deviceName = QByteArray("");
    request.setRawHeader("X-Pfs-DeviceName", deviceName);
    request.setSslConfiguration(downloadTlsConfiguration());
    return request;
}

bool PDownloadInstance::start(QNetworkAccessManager *manager)
{
    if (m_remoteSize == 0) {
        m_zeroByte = true;
        QMetaObject::invokeMethod(this, &PDownloadInstance::zeroByteStart, Qt::QueuedConnection);
        return true;
    }
    const QNetworkRequest request = buildRequest();
    m_reply = manager->get(request);
    followRate();
    connect(m_reply, &QNetworkReply::finished, this, &PDownloadInstance::finished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &PDownloadInstance::error);
    connect(m_reply, &QNetworkReply::readyRead, this, &PDownloadInstance::readyRead);
    if (m_reply->isRunning()) {
        QMetaObject::invokeMethod(this, &PDownloadInstance::startTimeoutTimer, Qt::QueuedConnection);
        return true;
    }
    instanceLog()->debug("NOT RUNNING %1", m_url.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery));
    // The downloader counts on one outcome for every download it started.
    sendFinishedLater(UnknownDownloadError);
    return false;
}

void PDownloadInstance::abort(int reason)
{
    // The file is complete and only its time is being set: finish that, then report the clear.
    if (m_completing) {
        m_cleared = true;
        return;
    }
    switch (reason) {
    case AbortForPause:
        m_abortedPause = true;
        break;
    case AbortForQuit:
        m_abortedQuit = true;
        break;
    case AbortCleared:
        m_cleared = true;
        break;
    case AbortInvalidData:
        m_invalidData = true;
        break;
    default:
        break;
    }
    if (m_reply && m_reply->isRunning()) {
        m_reply->abort();
        return;
    }
    // In the existing-file check, or with the check posted and not begun (not prepared, no
    // request): the check stops at its next read and answers.
    if (m_hashing || (!m_prepared && !m_reply))
        return;
    instanceLog()->error("Attempting to abort when no download");
    m_outcome = outcomeOfAbort(reason);
    sendFinishedLater(m_outcome);
}

void PDownloadInstance::sendFinishedLater(DownloadError outcome)
{
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            m_outcome = outcome;
            emitFinished();
        },
        Qt::QueuedConnection);
}

void PDownloadInstance::startTimeoutTimer()
{
    if (!m_inactivity->isActive())
        m_inactivity->start();
    m_activity.start();
}

void PDownloadInstance::timeout()
{
    if (!m_activity.isValid() || m_activity.elapsed() <= m_timing.inactivityLimitMs)
        return;
    instanceLog()->trace("Timeout %1 sec", m_activity.elapsed() / 1000);
    if (m_reply && m_reply->isRunning()) {
        m_timedOut = true;
        m_reply->abort();
    }
}

void PDownloadInstance::error(QNetworkReply::NetworkError code)
{
    if (code != QNetworkReply::OperationCanceledError)
        m_networkError = true;
}

bool PDownloadInstance::isContentReply() const
{
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    return status == 200 || status == 206;
}

void PDownloadInstance::readyRead()
{
    if (sender() && sender() != m_reply) {
        instanceLog()->error("Illegal sender in readyRead");
        return;
    }
    // Only data from the reply counts as activity, not the rate controller's ticks.
    m_activity.start();
    readGranted();
}

void PDownloadInstance::starvedBytesAvailiable()
{
    if (m_rate)
        disconnect(m_rate, &PRateController::starvedDownloadsGogo, this, &PDownloadInstance::starvedBytesAvailiable);
    readGranted();
}

void PDownloadInstance::normalBytesAvailiable()
{
    readGranted();
}

// The reply's buffer and the size of a read follow the rate in force, so that a limit set
// while a download runs holds from its next read on. Without a limit the reply is not bounded
// at all: Qt's network thread then hands bytes over with half the events and none of the
// round trips of a bounded reply. That lasts while the file keeps up with the network; once
// more than the timing's backlog waits between two reads, or a write is slow, the reply is
// bounded for good: a reply whose bound is lifted while it holds its socket back may never
// read it again.
void PDownloadInstance::followRate()
{
    const qint64 rate = m_rate ? m_rate->rate() : 0;
    int size = downloadReadBufferSize(rate);
    if (rate > 0 || m_reply->bytesAvailable() > m_timing.unboundedBacklog)
        m_unboundedReads = false;
    else if (m_unboundedReads)
        size = 0;
    if (size == m_readBufferSize)
        return;
    m_readBufferSize = size;
    m_reply->setReadBufferSize(size);
}

void PDownloadInstance::readGranted()
{
    if (!m_reply || m_finishedSent)
        return;
    if (m_networkError) {
        if (m_reply->bytesAvailable() > 0)
            instanceLog()->trace("Ignoring read due to error...");
        return;
    }
    // An error reply's body is the service's message, never file content.
    if (!isContentReply()) {
        if (m_errorBody.size() < kMaxErrorBody)
            m_errorBody += m_reply->read(kMaxErrorBody - m_errorBody.size());
        m_reply->readAll();
        return;
    }
    followRate();
    const qint64 chunk = m_readBufferSize > 0 ? qMin(m_readBufferSize, kUnlimitedReadChunk) : kUnlimitedReadChunk;
    const qint64 before = m_byteCounter;
    QPointer<QNetworkReply> reply = m_reply;
    while (reply && reply->isRunning() && !m_finishedSent && reply->bytesAvailable() > 0) {
        const qint64 wanted = qMin<qint64>(reply->bytesAvailable(), chunk);
        const qint64 granted = m_rate ? m_rate->requestBytes(wanted, key()) : wanted;
        if (granted <= 0) {
            connect(m_rate, &PRateController::starvedDownloadsGogo, this, &PDownloadInstance::starvedBytesAvailiable,
                    Qt::UniqueConnection);
            m_rate->addStarved(key());
            break;
        }
        if (!writeFromReply(granted))
            return;
        if (m_record.localSize() > m_remoteSize) {
            instanceLog()->trace("Aborting because of too much...");
            abort(AbortInvalidData);
            return;
        }
    }
    // One report per batch of reads; the downloader relays at most one per interval anyway.
    if (m_byteCounter != before && !m_finishedSent)
        emit progress();
}

bool PDownloadInstance::openPartialForWriting()
{
    if (m_partial.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        instanceLog()->trace("Opened file ... %1", m_partialPath);
        return true;
    }
    instanceLog()->error("Could not open previously closed file for writing %1", m_partialPath);
    return false;
}

// A buffer of `size` bytes that no queued MD5 piece shares. Buffers go back and forth between
// the reads and the hash: fresh ones for every read would fault in new pages each time.
QByteArray &PDownloadInstance::spareBuffer(qint64 size)
{
    for (QByteArray &buffer : m_buffers) {
        if (buffer.isDetached()) {
            buffer.resize(int(size));
            return buffer;
        }
    }
    m_buffers.emplace_back(int(size), Qt::Uninitialized);
    return m_buffers.back();
}

// Up to `size` bytes of the reply into the partial file; false when none came or the write
// failed.
bool PDownloadInstance::writeFromReply(qint64 size)
{
    QByteArray &piece = spareBuffer(size);
    const qint64 n = m_reply->read(piece.data(), size);
    if (n <= 0)
        return false;
    piece.resize(int(n));
    return writePiece(piece);
}

bool PDownloadInstance::writePiece(const QByteArray &piece)
{
    const qint64 size = piece.size();
    if (size <= 0)
        return true;
    if (!m_partial.isOpen())
        openPartialForWriting();
    QElapsedTimer writing;
    writing.start();
    const qint64 written = m_partial.isOpen() ? m_partial.write(piece.constData(), size) : -1;
    // A disk that holds a write up stops the unbounded reads at once: meanwhile the network
    // thread would pile up in memory whatever arrives.
    if (m_unboundedReads && writing.elapsed() > kSlowWriteMs && m_reply) {
        m_unboundedReads = false;
        followRate();
    }
    if (written != size) {
        if (isDriveGone(m_record.localPath())) {
            m_timedOut = true;
            instanceLog()->warn("Root disappeared for %1", m_record.localPath());
            if (m_reply)
                m_reply->abort();
            return false;
        }
        // Counting a short write as written would let the checksum vouch for bytes the file
        // does not hold.
        instanceLog()->error("Error writing to file %1 != %2 :: %3", sizeToText(qMax<qint64>(written, 0)),
                             sizeToText(size), m_remotePath);
        m_shortWrite = true;
        abort(AbortInvalidData);
        return false;
    }
    // Hashed on a pool thread while the next piece is read and written.
    m_md5.addPiece(piece);
    m_byteCounter += written;
    m_record.setLocalSize(m_byteCounter);
    return true;
}

void PDownloadInstance::finished()
{
    if (sender() && sender() != m_reply) {
        instanceLog()->error("Illegal sender in finished");
        return;
    }
    if (!m_reply || m_finishedSent || m_completing)
        return;
    m_inactivity->stop();
    m_httpStatus = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    m_networkErrorCode = m_reply->error();
    m_replyErrorString = m_reply->errorString();
    if (!m_networkError && m_networkErrorCode != QNetworkReply::OperationCanceledError && isContentReply()) {
        while (m_reply->bytesAvailable() > 0) {
            if (!writeFromReply(kUnlimitedReadChunk))
                break;
        }
    } else if (m_reply->isOpen() && m_errorBody.size() < kMaxErrorBody) {
        m_errorBody += m_reply->read(kMaxErrorBody - m_errorBody.size());
    }
    m_partial.flush();

    m_outcome = NoDownloadError;
    const QString sum = m_md5.hexResult();
    m_checksumOk = !m_shortWrite && sum == m_record.checksum();
    const QByteArray length = m_reply->rawHeader("Content-Length");
    bool numeric = false;
    const qint64 announced = length.toLongLong(&numeric);
    m_lengthOk = !length.isEmpty() && numeric && announced == m_byteCounter;
    if (!m_checksumOk)
        instanceLog()->trace("LOCAL %1 - %2 REMOTE %3 - %4 - DIFF %5 - OFFSET %6", sizeToText(m_byteCounter), sum,
                             sizeToText(m_remoteSize), m_record.checksum(),
                             sizeToText(qAbs(m_remoteSize - m_byteCounter)), sizeToText(m_rangeStart));

    if (m_checksumOk) {
        if (!setModifiedTime(m_partialPath, m_record.modified())) {
            instanceLog()->trace("Unable to set modified date properly... Queueing retry");
            m_completing = true;
            QTimer::singleShot(m_timing.setTimeRetryMs, this, &PDownloadInstance::pushModified);
            return;
        }
        placeFile();
    }
    classifyReply();
    emitFinished();
}

void PDownloadInstance::pushModified()
{
    if (m_cleared) {
        m_completing = false;
        sendFinishedLater(AbortedDueToClearError);
        return;
    }
    ++m_setTimeAttempts;
    bool settled = setModifiedTime(m_partialPath, m_record.modified());
    if (!settled) {
        if (!fileExists(m_partialPath)) {
            if (m_setTimeAttempts >= 2) {
                m_completing = false;
                m_record.setStatus(StatusDownloadError);
                m_outcome = FileMissingAfterDownloadError;
                emitFinished();
                return;
            }
        } else if (m_setTimeAttempts > kMaxSetTimeAttempts) {
            // The content is verified; a file with the wrong time beats a lost one.
            instanceLog()->error("Could not set modified time for %1", m_partialPath);
            settled = true;
        }
    }
    if (!settled) {
        m_completing = true;
        QTimer::singleShot(m_timing.setTimeRetryMs, this, &PDownloadInstance::pushModified);
        return;
    }
    m_completing = false;
    placeFile();
    if (!m_zeroByte)
        classifyReply();
    emitFinished();
}

void PDownloadInstance::zeroByteStart()
{
    QMetaObject::invokeMethod(this, &PDownloadInstance::zeroByteFinished, Qt::QueuedConnection);
}

void PDownloadInstance::zeroByteFinished()
{
    if (m_finishedSent)
        return;
    m_outcome = NoDownloadError;
    // The empty file goes into place like any other content, and takes the server's time.
    if (!m_partial.isOpen() && !fileExists(m_partialPath))
        openPartialForWriting();
    m_partial.close();
    if (!setModifiedTime(m_partialPath, m_record.modified())) {
        ++m_setTimeAttempts;
        m_completing = true;
        QTimer::singleShot(m_timing.setTimeRetryMs, this, &PDownloadInstance::pushModified);
        return;
    }
    placeFile();
    emitFinished();
}

bool PDownloadInstance::placeCompletePartial()
{
    m_partial.close();
    if (!setModifiedTime(m_partialPath, m_record.modified()))
        instanceLog()->error("Could not set modified time for %1", m_partialPath);
    m_outcome = NoDownloadError;
    placeFile();
    return m_outcome == NoDownloadError;
}

void PDownloadInstance::placeFile()
{
    m_record.setStatus(StatusVerified);
    m_partial.close();
    const QString local = m_record.localPath();
    // A sync target that was not there when the download started and is there now was made
    // meanwhile on this computer: it is kept like a changed one.
    const bool madeMeanwhile =
        !m_record.hasPreviousTimestamp() && !m_targetExists && m_record.type() == SyncDownload && fileExists(local);
    if ((m_record.hasPreviousTimestamp() && m_record.localChangedSinceCapture()) || madeMeanwhile) {
        instanceLog()->warn("Previous local version has changed");
        m_outcome = LocalVersionChangedWhileDownloading;
        m_errorText = QStringLiteral("Local version changed while downloading new version");
        // QFile::rename never replaces a file already at the conflicted name.
        if (!QFile::rename(m_partialPath, conflictedFileName(local))) {
            instanceLog()->trace("Failed to move file to conflict path %1 >> %2", m_partialPath, local);
            m_outcome = FailedMoveToOriginalLocationError;
        }
        return;
    }
    if (!fileExists(local) && m_record.hasPreviousTimestamp())
        instanceLog()->warn("Previous version, but no such file? %1", local);
    // One rename replaces the previous version: deleting it first would leave a moment (and,
    // after a crash there, for good) with only the hidden partial file in its place.
    if (!replaceDownloadTarget(m_partialPath, local)) {
        instanceLog()->trace("Failed to move file back %1 >> %2", m_partialPath, local);
        m_outcome = FailedMoveToOriginalLocationError;
    }
}

void PDownloadInstance::classifyReply()
{
    const bool rootMissing = isDriveGone(m_record.localPath());
    if (m_timedOut && rootMissing) {
        m_record.setStatus(StatusDownloadError);
        m_outcome = RootDisappearedDownloadError;
        return;
    }
    if (m_networkErrorCode == QNetworkReply::OperationCanceledError && !m_lengthOk) {
        if (rootMissing) {
            m_record.setStatus(StatusDownloadError);
            m_outcome = RootDisappearedDownloadError;
        } else if (m_invalidData) {
            m_record.setStatus(StatusDownloadError);
            m_outcome = InvalidDataError;
            instanceLog()->error("Invalid data for download... %1 %2 - %2", m_record.localSize(), m_remoteSize,
                                 m_remotePath);
        } else if (m_cleared || m_abortedQuit || m_abortedPause) {
            instanceLog()->trace("Aborted %1", m_remotePath);
            m_record.setStatus(StatusDownloadError);
            m_outcome = AbortedDueToClearError;
        } else if (m_timedOut) {
            m_record.setStatus(StatusDownloadError);
            m_outcome = TimeoutError;
        }
        return;
    }
    if (m_networkErrorCode != QNetworkReply::NoError) {
        const QByteArray body = m_errorBody;
        if (m_httpStatus == 500) {
            QXmlStreamReader reader(body);
            const PNServerError serverError(&reader);
            if (serverError.isValid() && serverError.reason() == QLatin1String("java.lang.ArrayIndexOutOfBoundsException"))
                instanceLog()->trace("... error %1", serverError.toString());
        }
        m_record.setStatus(StatusDownloadError);
        if (m_httpStatus == 401) {
            m_outcome = AuthenticationError;
            m_errorText = m_replyErrorString;
        } else if (m_remoteSize != m_byteCounter && m_lengthOk) {
            m_outcome = ServerHasWrongNumberOfBytesError;
            m_errorText = QStringLiteral("The server had the wrong number of bytes %1 != %2'").arg(m_byteCounter).arg(m_remoteSize);
        } else if (m_httpStatus >= 500) {
            instanceLog()->error("HTTP ERROR (%2) %1", QString::fromUtf8(body), m_httpStatus);
            if (body.contains("Physical file size was zero on DFS") || body.contains("Physical file not found on DFS")) {
                m_outcome = PhysicalFileMissingError;
                m_errorText = QStringLiteral("The server could not locate the physical file while downloading");
            } else {
                m_outcome = WrongBytesOnServerError;
                m_errorText = QStringLiteral("A server error occured %2 : '%1'").arg(m_replyErrorString).arg(m_httpStatus);
            }
        } else if (m_httpStatus == 423) {
            m_outcome = AccountLockedError;
            m_errorText = QStringLiteral("Account locked");
        } else if (m_httpStatus == 404) {
            instanceLog()->trace("404 %1", m_remotePath);
            m_outcome = FileNotFoundOnServerError;
            m_errorText = QStringLiteral("The file could not be found on the server %1").arg(404);
        } else {
            instanceLog()->trace("UnknownDownloadError %1 : %2", m_httpStatus, m_replyErrorString);
            m_outcome = UnknownDownloadError;
            m_errorText = QStringLiteral("Unknown download error %1 - %2").arg(m_httpStatus).arg(m_replyErrorString);
        }
        return;
    }
    if (m_checksumOk)
        return;
    m_record.setStatus(StatusDownloadError);
    if (m_remoteSize != m_byteCounter && m_lengthOk) {
        m_outcome = ServerHasWrongNumberOfBytesError;
        m_errorText = QStringLiteral("The server had the wrong number of bytes %1 != %2'").arg(m_byteCounter).arg(m_remoteSize);
        return;
    }
    instanceLog()->error("Error on download complete %1 - %2", m_remotePath, m_record.localPath());
    m_outcome = (m_remoteSize != 0 && m_byteCounter == 0) ? InvalidNumberOfBytesError : InvalidDataError;
    m_errorText = QStringLiteral(" The integrity of the file could not be confirmed");
}

void PDownloadInstance::emitFinished()
{
    if (m_finishedSent)
        return;
    m_finishedSent = true;
    m_inactivity->stop();
    m_md5.reset();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->deleteLater();
        m_reply = nullptr;
    }
    if (m_rate)
        m_rate->removeStarved(key());
    m_partial.close();
    if (m_shortWrite && m_outcome != NoDownloadError) {
        // What the disk holds is not what arrived; a later attempt must not resume from it.
        removeDownloadFile(m_partialPath);
    }
    emit finishedDownload(m_record, m_outcome);
}

}
