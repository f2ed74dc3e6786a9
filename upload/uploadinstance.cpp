/*
 * Takes one file through three stages: checksum, hash post and upload. Each stage ends in a signal
 * for success or for an error, and no stage starts the next one here. The post decides whether an
 * upload is needed and at which byte it starts, and startUploading() reads that decision. One
 * reply pointer, one error record and one watchdog serve both network stages, so one request is
 * tracked at a time. Once a stop is asked for, each stage start or end that still comes in reports
 * the stop instead of a result. Other instances can wait for the outcome of this one.
 */
#include "uploadinstance.h"

#include "errorrecord.h"
#include "pnuploaddevice.h"
#include "pnuploadratecontroller.h"
#include "puploaddelayer.h"
#include "uploadcontext.h"
#include "uploadrequests.h"

#include "checksumgenerator.h"
#include "pnfile.h"
#include "pnfilerevision.h"
#include "pnservererror.h"
#include "requestidentity.h"
#include "serviceurls.h"
#include "sizetotext.h"
#include "syncfilesystem.h"

#include "plog.h"
#include "sysinfo/mounttable.h"

#include <QDateTime>
#include <QDebug>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QThread>
#include <QXmlStreamReader>

namespace PUpload {

namespace {

auto *instanceLog = plog::logger("UploadInstance");

// Compared as a whole with the server's message in uploadFinished(), so any change of wording or
// spacing here makes that case fall through to the general ones.
const QString kIllegalMd5 = QStringLiteral(
    "no.pelto.backup.api.exception.PeltoWsException: Illegal state final server generated md5 and header md5 "
    "don't match up.");

// The file's creation time: its birth time where the file system records one (statx), else
// its last-modified time, so that the service always gets a time it can store.
qint64 fileCreationTime(const QString &path)
{
    const QFileInfo info(path);
    const QDateTime born = info.birthTime();
    if (born.isValid())
        return born.toSecsSinceEpoch();
    const QDateTime modified = info.lastModified();
    // Zero is left for a path with neither time, such as a file that has gone.
    return modified.isValid() ? modified.toSecsSinceEpoch() : 0;
}

}

// A file of this name, in any letter case, ends its checksum with error 3 as long as its row has
// no apath. That is the same code a status 4 from the generator gives, so that path can be
// exercised without a locked file.
const QString UploadInstance::kLockedTestFileName = QStringLiteral("add_el_support.sql");

UploadInstance::UploadInstance(const PNFLq &row, const PNMPL &folder, QObject *parent)
    : QObject(parent), m_row(row), m_folder(folder), m_context(uploadContext())
{
    // The size that later checks measure against: the end of the checksum, the resume range and
    // the check after the upload. When the file is found to have changed, refreshSize() moves it.
    m_recordedSize = m_row.size();
    m_serverUrlText = pathUrl(m_folder, QFileInfo(m_row.absolutePath()));
    m_serverUrl = QUrl::fromEncoded(m_serverUrlText.toLatin1());
    if (!m_row.absolutePath().isEmpty())
        m_row.setCreated(fileCreationTime(m_row.absolutePath()));
    m_watchdog.setInterval(m_context->timings.watchdogMs);
    connect(&m_watchdog, &QTimer::timeout, this, &UploadInstance::timeout);
}

UploadInstance::~UploadInstance()
{
    // A reply still in flight belongs to no one else: it must not report to a dead instance.
    if (m_reply) {
        // abort() emits finished() before it returns, so the disconnect has to come first;
        // otherwise postFinished() or uploadFinished() would run on an instance that is being
        // destroyed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // Comes after the abort because an upload request reads from the device until then.
    releaseDevice();
}

void UploadInstance::setAction(UploadFileAction action)
{
    // Leaving a stage that counts its own bytes starts the progress again from nothing.
    if (m_action == Checksumming || m_action == WaitingForOther || m_action == AuthError) {
        m_bytesDone = 0;
        m_row.setProgress(0);
    }
    // The reset above takes effect even if the action stays the same, but listeners then hear
    // nothing of it until the next progress report.
    if (action == m_action)
        return;
    m_action = action;
    emit updateProgress(m_row, m_action);
}

// Before the first parsed answer this is a default revision. Afterwards it comes from the latest
// answer kept, either a 200 to the post or an upload reply without a network error.
PNFileRevision UploadInstance::serverRevision() const
{
    return m_serverFile ? m_serverFile->currentRevision() : PNFileRevision();
}

void UploadInstance::addDependent(UploadInstance *other)
{
    if (!other || other == this)
        return;
    // The link is kept on both sides: this list is used to announce the outcome, and the other's
    // m_waitsFor lets it withdraw in forgetWaitsFor(). Both are guarded pointers, so either side
    // may be destroyed first.
    m_dependents.append(other);
    other->m_waitsFor = this;
}

QList<UploadInstance *> UploadInstance::dependents() const
{
    QList<UploadInstance *> out;
    for (const QPointer<UploadInstance> &d : m_dependents) {
        if (d)
            out.append(d.data());
    }
    return out;
}

void UploadInstance::resolveDependents(bool value)
{
    // The list is copied and emptied before anyone is told, so a waiting instance gets one answer
    // per entry even if this method is called again, as stopEverything() may do after an upload
    // has ended. The calls are queued: the receivers react from the event loop, not in the middle
    // of this instance's own stage end.
    const QList<QPointer<UploadInstance>> waiting = m_dependents;
    m_dependents.clear();
    for (const QPointer<UploadInstance> &d : waiting) {
        if (d)
            QMetaObject::invokeMethod(d.data(), "dependencyCompleted", Qt::QueuedConnection, Q_ARG(bool, value));
    }
}

void UploadInstance::dependencyCompleted(bool value)
{
    m_waitsFor.clear();
    // The answer was queued, so a stop may have come in between; it is then dropped, because the
    // stop has its own signal.
    if (m_stopping)
        return;
    emit dependencyResolved(value);
}

void UploadInstance::forgetWaitsFor()
{
    if (m_waitsFor) {
        UploadInstance *other = m_waitsFor.data();
        // Runs backwards so that a removal does not shift entries still to be visited. With [A,
        // this, this], indexes 2 and 1 are removed and A stays at 0.
        for (int i = other->m_dependents.size() - 1; i >= 0; --i) {
            if (other->m_dependents.at(i) == this)
                other->m_dependents.removeAt(i);
        }
    }
    m_waitsFor.clear();
}

QString UploadInstance::description() const
{
    return QStringLiteral("%1 :: %2 / %3 :: %4")
        .arg(m_serverUrlText, sizeToText(m_bytesDone), sizeToText(m_recordedSize), m_error.text());
}

// The prefix depends on the action at the time of the call, so this has to be read before the
// action moves on from the stage that failed.
QString UploadInstance::actionErrorText() const
{
    const QString where = m_row.path() + QLatin1Char('/') + m_row.name();
    switch (m_action) {
    case Checksumming:
        return QStringLiteral("Checksumming warning: %1 %2 - %3").arg(where, m_error.text(), m_row.hash());
    case Uploading:
        return QStringLiteral("UPLOADERROR %1 %2").arg(where, m_error.text());
    case Posting:
        return QStringLiteral("POSTERROR %1 %2").arg(where, m_error.text());
    default:
        return QStringLiteral("UNKNOWNACTIONERROR %1 %2").arg(where, m_error.text());
    }
}

void UploadInstance::setError(int code, const QString &text)
{
    m_error.set(code, text);
}

// Used by the start methods for failures found at once. The queued call lets the start method
// return to its caller before errorUploading arrives, as it would with a failure that comes later.
void UploadInstance::raiseErrorLater()
{
    QMetaObject::invokeMethod(this, &UploadInstance::errorUploading, Qt::QueuedConnection);
}

void UploadInstance::emitStopped(const char *logLine)
{
    instanceLog->trace(QString::fromLatin1(logLine).arg(m_row.absolutePath()));
    // One answer per abort, however many ends of the stage come in afterwards.
    if (m_stoppedReported)
        return;
    // Set before the signal, so a receiver that leads back here does not cause a second report.
    // The log line above is still written for each late end of a stage.
    m_stoppedReported = true;
    emit stoppedEverything();
}

// The hash, the size refresh and the upload read this path, while the checks for existence and the
// final comparison use absolutePath(). For a row with an apath these can be two different files.
QString UploadInstance::currentFilePath() const
{
    return m_row.hasApath() ? m_row.apath() : m_row.absolutePath();
}

void UploadInstance::refreshSize()
{
    const QFileInfo info(currentFilePath());
    // A file that is missing keeps its last known size, so a vanished file is not recorded as one
    // of 0 bytes.
    if (!info.exists() || info.size() == m_recordedSize)
        return;
    m_recordedSize = info.size();
    m_row.setSize(m_recordedSize);
    m_row.setProgress(0);
    emit sizeChanged();
}

void UploadInstance::startWatchdog()
{
    m_timedOut = false;
    m_progressClock.start();
    // The interval is read again for each request, so changed timings apply from the next one on
    // without making the instance anew.
    m_watchdog.setInterval(m_context->timings.watchdogMs);
    m_watchdog.start();
}

void UploadInstance::stopWatchdog()
{
    m_watchdog.stop();
}

void UploadInstance::timeout()
{
    if (!m_reply || !m_progressClock.isValid())
        return;
    // With the default 5 s tick and 30 s limit, a request is aborted between just over 30 s and
    // about 35 s after its last progress. A post reports no progress to this class, so for it the
    // limit covers the whole request.
    if (m_progressClock.elapsed() <= m_context->timings.stallLimitMs)
        return;
    // Set before the abort, because abort() emits finished() at once and uploadFinished() reads
    // the flag to tell a stall from other failures.
    m_timedOut = true;
    instanceLog->warn("timeout %1", m_reply->url().toString());
    m_reply->abort();
}

// --- checksum -----------------------------------------------------------------------------

void UploadInstance::startChecksumming()
{
    if (m_stopping || m_action == Aborting) {
        emitStopped("Aborted md5 front %1");
        return;
    }
    if (!isFile(m_row.absolutePath())) {
        // The action is set although no work starts, so that actionErrorText() names the checksum
        // as the failed stage.
        setAction(Checksumming);
        m_error = ErrorRecord(10, QStringLiteral("No such file when starting checksum"));
        raiseErrorLater();
        return;
    }

    bool test = false;
    // Three allowances for an empty file. The row's own counter is used up first, then a MOD row
    // may wait while fewer than kMaxModZeroSizeWaits waits are counted, and other rows may wait if
    // none is. For a row that is not MOD and has counter 2, the first two calls wait and lower it
    // to 1 and 0; the third finds two waits counted and hashes the empty file.
    if (m_row.waitForZeroSize() >= 1) {
        instanceLog->trace(QStringLiteral("Waiting %3 :: %1 attempts left :: size still 0 when previous version was > 0")
                               .arg(m_row.waitForZeroSize())
                               .arg(m_row.absolutePath()));
        m_row.setWaitForZeroSize(m_row.waitForZeroSize() - 1);
        test = true;
    } else if (m_row.cmd() == QLatin1String("MOD")) {
        test = m_zeroSizeWaits < kMaxModZeroSizeWaits;
    } else {
        test = m_zeroSizeWaits == 0;
    }
    if (test && QFileInfo(m_row.absolutePath()).size() == 0) {
        // Keeps the checksum slot while it waits: an empty file is often one being written.
        m_delayed = true;
        setAction(FileChangingDelayed);
        PUploadDelayer *delayer = PUploadDelayer::instance();
        // The delayer is shared and its signal reaches each connected instance, so
        // delayCompleted() filters by the argument. The unique connection keeps a repeated set-up
        // from delivering one end twice.
        connect(delayer, &PUploadDelayer::finished, this, &UploadInstance::delayCompleted, Qt::UniqueConnection);
        connect(this, &UploadInstance::CancelDelay, delayer, &PUploadDelayer::cancelDelay, Qt::UniqueConnection);
        delayer->addDelay(this, m_context->timings.zeroSizeWaitMs);
        return;
    }

    m_bytesDone = 0;
    m_error.clear();
    setAction(Checksumming);

    // Made without a parent, since an object that has one cannot be moved to another thread. Its
    // signals then come back to this instance through the event loop of the instance's own thread.
    auto *worker = new checksumGenerator;
    connect(worker, &checksumGenerator::finished, this, &UploadInstance::checksumFinished);
    connect(worker, &checksumGenerator::progress, this, &UploadInstance::md5Update);
    worker->setFilePath(currentFilePath());
    worker->setType(QCryptographicHash::Md5);
    worker->setShouldUpdate(true);
    if (m_context->checksumThread)
        worker->moveToThread(m_context->checksumThread);
    m_checksumRunning = true;
    // The queued call runs in the thread the worker lives in. Without a checksum thread that is
    // the current one, and hashing starts once control is back in its event loop.
    QMetaObject::invokeMethod(worker, "startProcessing", Qt::QueuedConnection);
}

void UploadInstance::delayCompleted(UploadInstance *instance)
{
    if (instance != this)
        return;
    PUploadDelayer *delayer = PUploadDelayer::instance();
    disconnect(delayer, &PUploadDelayer::finished, this, &UploadInstance::delayCompleted);
    disconnect(this, &UploadInstance::CancelDelay, delayer, &PUploadDelayer::cancelDelay);
    // Counted before the restart, because startChecksumming() uses the number to decide whether a
    // file that is still empty may wait again or is hashed as it is.
    ++m_zeroSizeWaits;
    m_delayed = false;
    startChecksumming();
}

void UploadInstance::md5Update(qint64 done, qint64)
{
    m_bytesDone = done;
    m_row.setProgress(done);
    m_row.setSize(m_recordedSize);
    emit updateProgress(m_row, m_action);
}

void UploadInstance::checksumFinished(QString, QString text, int status)
{
    m_checksumRunning = false;
    if (m_stopping || m_action == Aborting) {
        emitStopped("Aborted md5 end %1");
        return;
    }

    const QString path = m_row.absolutePath();
    if (m_row.name().compare(kLockedTestFileName, Qt::CaseInsensitive) == 0 && !m_row.hasApath()) {
        instanceLog->trace("Faking error %1", description());
        m_error = ErrorRecord(3, text);
    } else if (status == 0 && QFileInfo(path).size() != m_recordedSize) {
        // The hash was read without error, but the size no longer matches. If 1000 bytes were
        // recorded and the file now has 1200, the digest is not stored, error 13 is set and the
        // record moves to 1200 for the next attempt.
        m_error = ErrorRecord(13, text, m_serverUrlText);
        refreshSize();
    } else if (status == 0) {
        if (m_row.hasApath())
            refreshSize();
        // The one branch that stores a digest. Both the post and the upload take it from the row,
        // so neither should start before this stage has succeeded.
        m_row.setMd5(text);
        m_error.clear();
    } else if (status == 1) {
        instanceLog->error("Checksum completed with error. Could not open file %1", path);
        m_error = ErrorRecord(15, text);
    } else if (status == 2) {
        instanceLog->error("MD5 completed with error : File does not exist %1", path);
        m_error = ErrorRecord(10, text);
    } else if (status == 3) {
        instanceLog->error("MD5 completed with error : File changed during pass %1", path);
        m_error = ErrorRecord(13, text);
        refreshSize();
    } else if (status == 4) {
        instanceLog->error("Checksum completed with error. Could not open file .. Launch VSS %1", path);
        m_error = ErrorRecord(3, text);
    } else {
        instanceLog->error("MD5 completed with error : Unknown error %1 %2", path, text);
        m_error = ErrorRecord(18, text);
    }
    if (m_error.isError())
        emit errorUploading();
    else
        emit finishedChecksum();
}

// --- hash post ----------------------------------------------------------------------------

void UploadInstance::startPosting()
{
    if (m_stopping || m_action == Aborting) {
        emitStopped("Aborted post front %1");
        return;
    }
    setAction(Posting);
    m_error.clear();
    // Cleared so that an offset from an earlier post cannot reach startUploading() when this
    // answer allows no resume.
    m_resume = false;
    m_resumeOffset = 0;
    m_postResult = PostNone;

    QNetworkRequest request = UploadRequests::hashPost(m_serverUrlText, m_row, RequestIdentity::current());
    request.setSslConfiguration(m_context->tls);
    // The body is empty: all that the server learns is in the URL and the headers, which are built
    // from the row.
    m_reply = m_context->manager->post(request, QByteArray());
    connect(m_reply.data(), &QNetworkReply::finished, this, &UploadInstance::postFinished);
    startWatchdog();
}

void UploadInstance::keepServerFile(const QByteArray &body)
{
    QXmlStreamReader reader(body);
    m_serverFile = std::make_unique<PNFile>(&reader);
}

void UploadInstance::postFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (m_stopping || reply != m_reply || m_action == Aborting) {
        // The pointer is cleared only if it is this reply's. A late end of an older request must
        // not make the instance lose track of the current one.
        if (reply == m_reply)
            m_reply.clear();
        reply->deleteLater();
        if (m_stopping || m_action == Aborting)
            emitStopped("Aborted post end %1");
        else
            instanceLog->trace("Aborted post end %1", m_row.absolutePath());
        return;
    }
    // Cleared before any signal goes out, since a receiver may start the next request inside the
    // emit and set m_reply again.
    m_reply.clear();
    stopWatchdog();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    if (status > 201 && status != 404)
        qDebug().noquote() << body;

    if (status == 404) {
        // Not an error: 404 is the server's answer for content it does not hold, so the stage
        // succeeds and an upload from byte 0 follows from it.
        m_postResult = PostMustUpload;
        emit finishedPost();
    } else if (status == 507) {
        instanceLog->warn("pCapacity warning %1", reply->errorString());
        m_error = ErrorRecord(4, reply->errorString());
        m_row.setUploadError(Pn::CapacityError);
        emit errorUploading();
    } else if (status == 200) {
        keepServerFile(body);
        // An INCOMPLETE or CORRUPT answer names no revision number, so its current revision
        // counts as not valid: its state, bytes held and digest are read from it directly.
        const PNFileRevision answer = m_serverFile->currentRevision();
        const QString state = answer.state();
        const qint64 held = answer.size();
        const QString serverMd5 = answer.md5();
        // Every post decides afresh: without a usable partial the upload starts at byte 0,
        // never at an offset an earlier answer named. A partial that holds the whole file or
        // more leaves no range to send ("bytes 50000-49999/..."), so it is sent again whole.
        if (state == QLatin1String("INCOMPLETE") && held > 0 && held < m_recordedSize) {
            // With 50000 bytes recorded, a partial of 20000 resumes at byte 20000. One of 0 or of
            // 50000 goes to the next branch and leaves the offset at 0.
            m_postResult = PostMustUpload;
            m_resume = true;
            m_resumeOffset = held;
            instanceLog->trace(QStringLiteral("INCOMPLETE on server. Resuming from from byte %1 %2")
                                   .arg(held)
                                   .arg(m_row.absolutePath()));
        } else if (state == QLatin1String("INCOMPLETE")) {
            m_postResult = PostMustUpload;
            instanceLog->trace(QStringLiteral("INCOMPLETE on server. Not resuming from from byte %1 %2")
                                   .arg(held)
                                   .arg(m_row.absolutePath()));
        } else if (state == QLatin1String("CORRUPT")) {
            m_postResult = PostMustUpload;
            instanceLog->trace("CORRUPT on server. Restarting upload %1", m_row.absolutePath());
        } else if (serverMd5 == m_row.md5()) {
            m_postResult = PostContentHeld;
            // The waiting instances learn now that the content is held. After PostMustUpload they
            // go on waiting until uploadFinished() or stopEverything() answers them.
            resolveDependents(true);
        } else {
            m_postResult = PostMustUpload;
            instanceLog->trace(QStringLiteral("Incorrect md5 for %3 >> %1 != %2")
                                   .arg(m_row.md5(), serverMd5, m_row.absolutePath()));
        }
        emit finishedPost();
    } else if (status == 401) {
        m_error = ErrorRecord(1, QString());
        m_row.setUploadError(Pn::AuthError);
        instanceLog->error("401 p %1", reply->url().toString());
        resolveDependents(false);
        emit errorUploading();
    } else if (status == 423) {
        m_error = ErrorRecord(2, reply->errorString());
        m_row.setUploadError(Pn::AccountLocked);
        resolveDependents(false);
        emit errorUploading();
    } else {
        // Takes the remaining statuses, including 0 when no HTTP answer came at all. The server's
        // own reason is preferred; if the body does not parse as a server error, the network
        // layer's text is used.
        m_postResult = PostNone;
        QXmlStreamReader reader(body);
        const PNServerError serverError(&reader);
        m_error = ErrorRecord(19, serverError.isValid() ? serverError.reason() : reply->errorString());
        resolveDependents(false);
        emit errorUploading();
    }
    // The reply is the sender of the signal being handled, so it may not be deleted directly here.
    reply->deleteLater();
}

// --- upload -------------------------------------------------------------------------------

void UploadInstance::startUploading()
{
    if (m_stopping || m_action == Aborting) {
        emitStopped("Aborted upload front %1");
        return;
    }
    setAction(Uploading);

    // Drops a device left from an earlier attempt, so that one device at most is open and known to
    // the rate limiter.
    releaseDevice();
    m_device = new pnUploadDevice(currentFilePath(), m_row.md5(), m_row.modified(), m_row.created(), this);
    m_device->setRateKey(m_serverUrlText);
    m_device->setRateController(m_context->rateLimiter);
    if (!m_device->open(QIODevice::ReadOnly)) {
        instanceLog->error("Upload could not open file for reading! %1", m_row.absolutePath());
        releaseDevice();
        m_error = ErrorRecord(10, QStringLiteral("Could not open file for upload %1").arg(m_row.absolutePath()));
        raiseErrorLater();
        return;
    }
    connect(m_device, &pnUploadDevice::streamReset, this, &UploadInstance::uploadStreamReset);

    QNetworkRequest request;
    if (m_resume) {
        instanceLog->trace("Resuming from %1", QString::number(m_resumeOffset));
        if (!m_device->seekFile(m_resumeOffset))
            instanceLog->trace("Unable to seek in uploaddevice");
        m_bytesDone = m_resumeOffset;
        // The announced range starts at the offset the device itself reports, not at
        // m_resumeOffset, so that the headers agree with the bytes sent. For an offset of 20000 in
        // a file of 50000 the range covers bytes 20000 to 49999.
        request = UploadRequests::upload(m_serverUrlText, m_row, *m_device, RequestIdentity::current(),
                                         m_device->resumeOffset(), m_recordedSize);
    } else {
        m_bytesDone = 0;
        request = UploadRequests::upload(m_serverUrlText, m_row, *m_device, RequestIdentity::current());
    }
    request.setSslConfiguration(m_context->tls);
    // The request reads from the device while it runs and does not own it. The device therefore
    // has to stay open until the reply has finished, which is why it is released in
    // uploadFinished().
    m_reply = m_context->manager->post(request, m_device);
    if (m_context->rateLimiter)
        m_context->rateLimiter->addUploadDevice(m_device);
    connect(m_reply.data(), &QNetworkReply::uploadProgress, this, &UploadInstance::uploadProgress);
    connect(m_reply.data(), &QNetworkReply::finished, this, &UploadInstance::uploadFinished);
    startWatchdog();
}

void UploadInstance::uploadProgress(qint64 sent, qint64)
{
    if (!m_device)
        return;
    // The sent count covers this request alone and includes the head and tail around the file
    // data. After a resume at 20000 with 5300 sent, the total is 25300; with a frame of 300 the
    // row shows 25000. While less than the frame has been sent from byte 0, the result would be
    // negative and is held at 0.
    m_bytesDone = sent + m_device->resumeOffset();
    // Restarting the clock is what keeps timeout() from aborting a slow upload that is still
    // moving.
    m_progressClock.start();
    const qint64 frame = m_device->head().size() + m_device->tail().size();
    m_row.setProgress(qMax<qint64>(0, m_bytesDone - frame));
    m_row.setSize(m_recordedSize);
    emit updateProgress(m_row, m_action);
}

void UploadInstance::uploadStreamReset()
{
    // The device starts its file part again at the resume offset, which the headers announce.
    instanceLog->warn("Stream reset %1", m_serverUrlText);
}

void UploadInstance::releaseDevice()
{
    if (!m_device)
        return;
    // The limiter has to let go of the pointer before the device is closed and deleted. The method
    // does nothing without a device, so exit paths can call it without checking.
    if (m_context->rateLimiter)
        m_context->rateLimiter->removeStarved(m_device);
    m_device->close();
    m_device->deleteLater();
    m_device = nullptr;
}

void UploadInstance::uploadFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    if (m_stopping || reply != m_reply || m_action == Aborting) {
        if (reply == m_reply) {
            m_reply.clear();
            // Released only together with its own reply; with an older reply, m_device may already
            // belong to the current request.
            releaseDevice();
        }
        reply->deleteLater();
        if (m_stopping || m_action == Aborting)
            emitStopped("Aborted upload end %1");
        else
            instanceLog->trace("Aborted upload end %1", m_row.absolutePath());
        return;
    }
    m_reply.clear();
    stopWatchdog();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_context->rateLimiter && m_device)
        m_context->rateLimiter->removeStarved(m_device);
    // Set directly and not through setAction(), so no progress report goes out and the byte count
    // stays for the messages below. It also makes actionErrorText() name the upload.
    m_action = Uploading;
    const QByteArray body = reply->readAll();
    const QString path = m_row.absolutePath();

    if (reply->error() != QNetworkReply::NoError) {
        if (m_timedOut) {
            // Tested before the status, because an aborted request ends with an error of its own
            // and would otherwise be filed under a general one.
            m_error = ErrorRecord(11, reply->errorString());
            instanceLog->error(QStringLiteral("Timeout %1 ( %2 / %3 )")
                                   .arg(path, sizeToText(m_bytesDone), sizeToText(m_recordedSize)));
        } else if (status == 507) {
            instanceLog->warn("Capacity warning %1", reply->errorString());
            m_error = ErrorRecord(4, reply->errorString());
            m_row.setUploadError(Pn::CapacityError);
        } else if (status == 401) {
            m_error = ErrorRecord(1, reply->errorString());
            m_row.setUploadError(Pn::AuthError);
            instanceLog->error("401 u %1", reply->url().toString());
        } else if (status == 423) {
            m_error = ErrorRecord(2, reply->errorString());
            m_row.setUploadError(Pn::AccountLocked);
            instanceLog->error("423 u %1", reply->url().toString());
        } else if (Platform::isDriveOfPathGone(path)) {
            // Reached only if the status is none of the three above, so a 401 is reported as such
            // even when the drive has gone as well.
            instanceLog->warn("Filesystem disappeared %1", path);
            m_error = ErrorRecord(24, QStringLiteral("File system not availiable"));
            m_row.setUploadError(Pn::InvalidError);
        } else {
            instanceLog->trace(QStringLiteral("Error %2 %1").arg(reply->url().toString()).arg(status));
            QXmlStreamReader reader(body);
            const PNServerError serverError(&reader);
            if (serverError.isValid()) {
                instanceLog->trace("Error uploading H:%1 R:%2 E:%3", serverError.hostname(), serverError.reason(),
                                   serverError.message());
            } else {
                instanceLog->trace(QStringLiteral("Error uploading. U:\n>>>>>>>>>%1\n>>>>>>>>")
                                       .arg(QString::fromUtf8(body)));
            }
            const QString errorText = reply->errorString();
            if (serverError.message() == kIllegalMd5) {
                // Going from the most exact match to the least: the full message, then the end of
                // the error text, then the reason. The first that fits sets the code.
                m_error = ErrorRecord(23, serverError.message());
            } else if (errorText.endsWith(QLatin1String("Invalid CSID"))) {
                // The suffix is compared because Qt puts its own words and the URL in front of the
                // server's phrase.
                m_error = ErrorRecord(22, errorText);
            } else if (serverError.reason().compare(QLatin1String("Account has insufficient storage available."),
                                                    Qt::CaseInsensitive)
                       == 0) {
                m_error = ErrorRecord(4, serverError.reason());
            } else {
                // The code is chosen from the body. The last three texts go in through one arg()
                // call, which replaces them together; chained calls would take a %2F in the URL
                // for a placeholder.
                m_error = ErrorRecord(classifyUploadErrorBody(QString::fromUtf8(body)),
                                      QStringLiteral("Unknown Error - %1 - %2 :: %3 - %4")
                                          .arg(int(reply->error()))
                                          .arg(reply->url().toString(), errorText, QString::fromUtf8(body)));
            }
        }
    } else {
        keepServerFile(body);
        const QString state = m_serverFile->state();
        const QString serverMd5 = m_serverFile->md5();
        const QFileInfo info(path);
        if (state == QLatin1String("COMPLETED") && serverMd5 == m_row.md5()) {
            // The only success: the request went through, the server calls the file completed and
            // its digest equals the local one. A reply without a network error is not enough.
            m_error.clear();
        } else if (state == QLatin1String("COMPLETED")) {
            m_error = ErrorRecord(17, QStringLiteral("Invalid md5 on return %1 %2")
                                          .arg(path, QStringLiteral("\nLocal Md5 %1 \nReturned Md5 %2")
                                                         .arg(m_row.md5(), serverMd5)));
        } else if (state == QLatin1String("INCOMPLETE")) {
            qDebug().noquote() << "RESP " << body;
            m_error = ErrorRecord(17, QStringLiteral("Incomplete on server after upload %1 ( %2 / %3 )")
                                          .arg(path, sizeToText(m_bytesDone), sizeToText(m_recordedSize)));
        } else if (!info.exists()) {
            // From here on the server's state explains nothing, so a local cause is looked for,
            // from the plainest to the finest: file gone, size changed, modified time changed. If
            // 1000 bytes were recorded and 1200 are found, the result is 7; the same size with
            // another time gives 9.
            m_error = ErrorRecord(10, QStringLiteral("No such file after upload %1").arg(path));
        } else if (info.size() != m_recordedSize) {
            m_error = ErrorRecord(7, QStringLiteral("Size change during upload %1 != %2")
                                         .arg(info.size())
                                         .arg(m_recordedSize));
        } else if (info.lastModified().toSecsSinceEpoch() != m_row.modified()) {
            m_error = ErrorRecord(9, QStringLiteral("Modified time change during upload %1 != %2")
                                         .arg(info.lastModified().toSecsSinceEpoch())
                                         .arg(m_row.modified()));
        } else {
            m_error = ErrorRecord(21, QStringLiteral("Unknown error after server ok %1 %2 %3")
                                          .arg(path, state, m_serverUrlText));
        }
    }
    // Done before the signals, so a receiver that starts another attempt finds neither the old
    // device nor the old reply in place.
    releaseDevice();
    reply->deleteLater();
    // Each branch above either sets or clears m_error, so an error left from an earlier stage
    // cannot decide the outcome here.
    const bool ok = !m_error.isError();
    resolveDependents(ok);
    if (ok)
        emit finishedUploading();
    else
        emit errorUploading();
}

// --- abort --------------------------------------------------------------------------------

void UploadInstance::stopEverything()
{
    // Handled before the check for a repeated stop, so a pending wait is cancelled whenever this
    // is called.
    if (m_delayed) {
        m_delayed = false;
        emit CancelDelay();
    }
    forgetWaitsFor();
    if (m_stopping)
        return;
    setAction(Aborting);
    // Has to be set before the abort at the end, whose finished() signal is handled inside that
    // call and must find the instance stopped.
    m_stopping = true;
    // Those who wait for this content learn that it will not arrive from here.
    resolveDependents(false);
    // A checksum still running is no request: its end finds the instance stopped.
    if (!m_reply) {
        // Reported at once even if a checksum is still running. When that ends, checksumFinished()
        // calls emitStopped() again, which then logs but does not repeat the signal.
        emitStopped("Aborted %1");
        return;
    }
    instanceLog->trace("Aborting %1", m_row.absolutePath());
    // No report follows here: postFinished() or uploadFinished() runs during the abort and emits
    // stoppedEverything.
    m_reply->abort();
}

}
