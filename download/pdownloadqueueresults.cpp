// The download queue: hand-out, the downloader's answers, retries and give-ups, the error
// log of the restore folders, pause and clear.
#include "pdownloadqueue.h"

#include "downloadqueuelog.h"
#include "downloadtarget.h"
#include "pdownloadcache.h"
#include "pdownloaddatabase.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

namespace PDownload {

namespace {

// Errors that say the server holds no good copy: retrying cannot help.
bool isGivenUpAtOnce(int error)
{
    return error == FileNotFoundOnServerError || error == WrongBytesOnServerError
        || error == PhysicalFileMissingError || error == ServerHasWrongNumberOfBytesError;
}

// The content arrived damaged: worth a few more tries.
bool isCountedRetry(int error)
{
    return error == InvalidDataError || error == InvalidNumberOfBytesError;
}

}

void PDownloadQueue::tick()
{
    if (!storesReady() || m_inFlight.size() > kMaxInFlight || m_quitting || m_paused)
        return;
    for (int attempt = 1;; ++attempt) {
        HandOut result = handOutCommitted();
        if (result == HandOut::Nothing)
            result = handOutFailed();
        if (attempt > 100)
            queueLog()->trace("Tick %1", attempt);
        if (result != HandOut::Handed || m_inFlight.size() > kMaxInFlight)
            return;
    }
}

PDownloadQueue::HandOut PDownloadQueue::handOutCommitted()
{
    if (m_quitting || !m_db->hasPending())
        return HandOut::Nothing;
    const QString queueId = m_db->firstQueueId();
    if (m_clearing.contains(queueId))
        return HandOut::Nothing;
    bool error = false;
    PDLq file = m_db->getFromQueue(queueId, &error);
    if (error)
        queueLog()->trace("Error getFromQueue");
    if (!file.isValid())
        return HandOut::Nothing;
    file.setStatus(StatusStarted);
    if (!m_db->setUploading(file)) {
        queueLog()->error("Error setting upload status for %1", file.remotePath());
        return HandOut::EndTick;
    }
    handOut(file);
    return HandOut::Handed;
}

PDownloadQueue::HandOut PDownloadQueue::handOutFailed()
{
    if (!m_db->hasError() || !m_errorRowsMayBeDue)
        return HandOut::Nothing;
    bool error = false;
    PDLq file = m_db->getFromErrorQueue(
        &error, [this](const PDLq &row) { return isWaitingForRetry(row.remotePath()); });
    if (error)
        queueLog()->trace("Error getFromErrorQueue");
    if (!file.isValid()) {
        // Every error row waits for its retry time: scan again when one is due.
        if (!error)
            m_errorRowsMayBeDue = false;
        return HandOut::Nothing;
    }
    queueLog()->trace("Pushing erorr file %1", file.remotePath());
    file.markRetried();
    handOut(file);
    return HandOut::Handed;
}

void PDownloadQueue::handOut(const PDLq &record)
{
    m_inFlight.insert(record.key(), record);
    emit startDownload(record);
    emitQueueChanged();
}

void PDownloadQueue::completeDownload(PDLq item)
{
    if (!m_inFlight.remove(item.key())) {
        queueLog()->error("Attempting to complete download not in queue %1", item.key());
        return;
    }
    if (m_quitting || !storesReady())
        return;
    if (m_awaitedStops.contains(item.key())) {
        answerAwaitedStop(item.key());
        return;
    }
    m_retryWaits.remove(item.remotePath());
    const Totals before = totals();
    // A record that is not Verified keeps its row; it is still announced, and the row is
    // handed out again after a restart.
    if (!m_db->completeFromQueue(item, false))
        queueLog()->error("Could not complete download %1", item.remotePath());
    emitQueueChangedAfter(before);
    emit downloadCompleted(item);
    tick();
}

void PDownloadQueue::completeDownloadWithError(PDLq item, PDownload::DownloadError error, QVariant detail)
{
    if (!m_inFlight.remove(item.key())) {
        queueLog()->error("Attempting to completeWithError download not in queue %1", item.key());
        return;
    }
    if (m_paused && item.type() == SyncDownload) {
        // Its queue went with the pause; the sync event must count this file as failed.
        emit downloadSyncfileCompletedButWithError(item, AbortedDueToPauseError);
        return;
    }
    if (m_quitting || !storesReady())
        return;
    if (m_awaitedStops.contains(item.key())) {
        answerAwaitedStop(item.key());
        tick();
        return;
    }
    if (item.type() == SyncDownload) {
        giveUp(item, error, detail);
    } else if (!m_db->setError(item)) {
        queueLog()->error("Could not complete error download %1", item.remotePath());
    } else {
        m_errorRowsMayBeDue = true;
        applyRetryPolicy(item, error, detail);
    }
    tick();
}

void PDownloadQueue::applyRetryPolicy(const PDLq &record, PDownload::DownloadError error, const QVariant &detail)
{
    const QString path = record.remotePath();
    const auto counter = m_retries.find(path);
    if (counter != m_retries.end()) {
        counter->count += 1;
        if (counter->count > kRetryLimit) {
            m_retries.erase(counter);
            giveUp(record, error, detail);
        }
        return;
    }
    if (isCountedRetry(error)) {
        m_retries.insert(path, RetryCounter{path, error, 1});
        return;
    }
    if (isGivenUpAtOnce(error)) {
        giveUp(record, error, detail);
        return;
    }
    // Retried without limit, but not at once: a failing server is not hammered every tick.
    waitBeforeRetry(record);
}

void PDownloadQueue::giveUp(const PDLq &record, PDownload::DownloadError error, const QVariant &detail)
{
    m_retryWaits.remove(record.remotePath());
    const Totals before = totals();
    if (record.type() == SyncDownload) {
        if (!m_db->deleteFromErrorQueue(record))
            queueLog()->error("Unable to remove error after completing with error %1", record.remotePath());
        if (!m_db->completeFromQueue(record, true))
            queueLog()->error("Unable to remove download from queue after error %1", record.remotePath());
        emitQueueChangedAfter(before);
        emit stopDownloading(record);
        emit downloadSyncfileCompletedButWithError(record, error);
        return;
    }
    if (!writeErrorLog(record, error, detail)) {
        queueLog()->error("Unable to report error for file %1", record.remotePath());
        return;
    }
    if (!m_db->completeFromQueue(record, true))
        queueLog()->error("Unable to complete download after reporting error %1", record.remotePath());
    if (!m_db->deleteFromErrorQueue(record))
        queueLog()->error("Unable to remove error after completing with error %1", record.remotePath());
    emitQueueChangedAfter(before);
    emit stopDownloading(record);
}

bool PDownloadQueue::writeErrorLog(const PDLq &record, int error, const QVariant &detail)
{
    const QString path = downloadErrorLogPath(m_db->basePathForQueue(record.queueId()), record.relativePath());
    if (path.isEmpty())
        return false;
    QFile file(path);
    const bool existed = file.exists();
    // A restore refused before any of its files arrived finds no folder yet.
    if (!existed)
        QDir().mkpath(QFileInfo(path).absolutePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        queueLog()->debug(existed ? QStringLiteral("Could not open existing logfile for error %1")
                                  : QStringLiteral("Could not open new logfile for error %1"),
                          record.remotePath());
        return false;
    }
    const QString text = detail.isValid() ? detail.toString() : downloadErrorToString(error);
    const QString line = QDateTime::currentDateTime().toString(Qt::TextDate)
        + (error == InvalidDataError ? QStringLiteral(" - WARNING - ") : QStringLiteral(" - ERROR - ")) + text
        + QStringLiteral(" - File: ") + record.remotePath() + QStringLiteral("\r\n");
    const QByteArray bytes = line.toUtf8();
    return file.write(bytes) == bytes.size();
}

void PDownloadQueue::waitBeforeRetry(const PDLq &record)
{
    RetryWait &wait = m_retryWaits[record.remotePath()];
    wait.queueId = record.queueId();
    wait.waitMs = wait.waitMs == 0 ? m_timing.firstRetryWaitMs : qMin(wait.waitMs * 2, m_timing.maxRetryWaitMs);
    wait.notBefore = now() + wait.waitMs;
    m_retryDue.insert(wait.notBefore, record.remotePath());
    queueLog()->debug("Retrying %1 in %2 ms", record.remotePath(), wait.waitMs);
    scheduleRetryWake();
}

bool PDownloadQueue::isWaitingForRetry(const QString &remotePath) const
{
    const auto wait = m_retryWaits.constFind(remotePath);
    return wait != m_retryWaits.constEnd() && now() < wait->notBefore;
}

void PDownloadQueue::scheduleRetryWake()
{
    if (!m_retryWake)
        return;
    if (m_retryDue.isEmpty()) {
        m_retryWake->stop();
        return;
    }
    m_retryWake->start(int(qBound<qint64>(0, m_retryDue.firstKey() - now(), m_timing.maxRetryWaitMs)));
}

void PDownloadQueue::retryWaitsOver()
{
    const qint64 time = now();
    while (!m_retryDue.isEmpty() && m_retryDue.firstKey() <= time)
        m_retryDue.erase(m_retryDue.begin());
    m_errorRowsMayBeDue = true;
    tick();
    scheduleRetryWake();
}

void PDownloadQueue::ApplicationPaused()
{
    m_paused = true;
    if (!m_inFlight.isEmpty() && storesReady()) {
        QSet<QString> syncQueues;
        for (const PDLq &record : qAsConst(m_inFlight)) {
            emit stopDownloading(record);
            if (record.type() == SyncDownload)
                syncQueues.insert(record.queueId());
        }
        for (const QString &queueId : qAsConst(syncQueues)) {
            if (m_db->hasQueue(queueId) && !m_db->dropQueue(queueId))
                queueLog()->error("Unable to drop sync queue on pause");
        }
    }
    emit queueChanged(0, 0, 0, 0);
}

void PDownloadQueue::ApplicationResumed()
{
    m_paused = false;
}

void PDownloadQueue::clearDownloadRequested(PDownload::DownloadType type)
{
    queueLog()->trace("CLEAR REQUESTED");
    if (!storesReady())
        return;
    if (!m_clearing.isEmpty()) {
        queueLog()->error("Error, cannot clear download atm. already clearing");
        return;
    }
    const QStringList staged = m_commitTotals.keys();
    for (const QString &queueId : staged) {
        m_commitTotals.remove(queueId);
        if (!m_cache->dropCache(queueId))
            queueLog()->error("Unable to drop cache when  clearing %1", queueId);
        removeCommitting(queueId);
        queueLog()->trace("Aborted commiting queue due to clear request %1", queueId);
    }
    // Every open queue but the kept one, whatever the type asked for.
    m_clearing = m_db->clearableQueueIds();
    if (m_clearing.isEmpty()) {
        queueLog()->trace("No downloads to clear for type '%1'", downloadTypeToString(type));
        emit clearDownloadCompleted(type);
        return;
    }
    for (auto wait = m_retryWaits.begin(); wait != m_retryWaits.end();) {
        if (m_clearing.contains(wait->queueId))
            wait = m_retryWaits.erase(wait);
        else
            ++wait;
    }
    QSet<QString> busy;
    for (const PDLq &record : qAsConst(m_inFlight)) {
        if (m_clearing.contains(record.queueId())) {
            m_awaitedStops.insert(record.key());
            busy.insert(record.queueId());
        }
    }
    for (const QString &queueId : qAsConst(m_clearing)) {
        if (!m_db->dropQueue(queueId))
            queueLog()->error("Could not drop queue on clear %1", queueId);
        if (m_db->hasError()) {
            m_db->dropErrorsForQueue(queueId);
            emit stopDownloadingError(queueId);
        }
    }
    m_clearing.intersect(busy);
    for (const PDLq &record : qAsConst(m_inFlight)) {
        if (m_clearing.contains(record.queueId()))
            emit stopDownloading(record);
    }
    if (busy.isEmpty())
        finishClear();
}

void PDownloadQueue::answerAwaitedStop(const QString &key)
{
    m_awaitedStops.remove(key);
    if (m_awaitedStops.isEmpty())
        finishClear();
}

void PDownloadQueue::finishClear()
{
    for (const QString &queueId : qAsConst(m_clearing)) {
        if (!m_db->hasQueue(queueId) || !m_db->dropQueue(queueId))
            queueLog()->error("CLEAR: Could not drop queue %1", queueId);
    }
    queueLog()->trace("CLEAR: Clear completed %1", m_db->totalFiles());
    m_clearing.clear();
    emit clearDownloadCompleted(UserDownload);
    emitQueueChanged();
}

}
