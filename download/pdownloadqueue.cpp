// The download queue: the instance and its posts, initialisation, staging, commits and stop.
#include "pdownloadqueue.h"

#include "downloadqueuelog.h"
#include "downloadtarget.h"
#include "pdownloadcache.h"
#include "pdownloaddatabase.h"

#include "pnstatemanager.h"
#include "sizetotext.h"

#include <QAtomicPointer>
#include <QTimer>

namespace PDownload {

namespace {

QAtomicPointer<PDownloadQueue> s_instance;

// Posts `call` to the instance; false with `missing` logged when there is none.
template <typename Call>
bool post(const char *missing, Call call)
{
    PDownloadQueue *queue = s_instance.loadAcquire();
    if (!queue) {
        queueLog()->error(QString::fromLatin1(missing));
        return false;
    }
    return QMetaObject::invokeMethod(queue, [queue, call] { call(queue); }, Qt::QueuedConnection);
}

}

plog::Logger *queueLog()
{
    static plog::Logger *const log = plog::logger("DLQ");
    return log;
}

PDownloadQueue::PDownloadQueue(QObject *parent)
    : QObject(parent)
{
    m_clock.start();
    s_instance.storeRelease(this);
}

PDownloadQueue::~PDownloadQueue()
{
    s_instance.testAndSetOrdered(this, nullptr);
}

PDownloadQueue *PDownloadQueue::instance()
{
    return s_instance.loadAcquire();
}

bool PDownloadQueue::addToQueue(const PDLq &record)
{
    return post("Adding to invalid instance", [record](PDownloadQueue *q) { q->_addToQueue(record); });
}

bool PDownloadQueue::commitToQueue(const QString &queueId, const QString &basePath)
{
    return post("Commiting to invalid instance",
                [queueId, basePath](PDownloadQueue *q) { q->_commitToQueue(queueId, basePath); });
}

bool PDownloadQueue::commitToSyncQueue(const QString &queueId, const QString &basePath)
{
    return post("Commiting to invalid instance",
                [queueId, basePath](PDownloadQueue *q) { q->_commitToSyncQueue(queueId, basePath); });
}

bool PDownloadQueue::dropQueue(const QString &queueId)
{
    return post("Dropping to invalid instance", [queueId](PDownloadQueue *q) { q->_dropQueue(queueId); });
}

int PDownloadQueue::retryCount(const QString &remotePath) const
{
    const auto counter = m_retries.constFind(remotePath);
    return counter == m_retries.constEnd() ? 0 : counter->count;
}

bool PDownloadQueue::storesReady() const
{
    return m_db && m_cache && m_db->isInitialized() && m_cache->isInitialized();
}

qint64 PDownloadQueue::now() const
{
    return m_timing.clock ? m_timing.clock() : m_clock.elapsed();
}

void PDownloadQueue::initializeDownloadQueue(Pelto::InitError *error, const QString &dataFolder)
{
    const auto fail = [error](const char *line) {
        queueLog()->error(QString::fromLatin1(line));
        if (error)
            *error = Pelto::InitError::failure(QStringLiteral("Invalid download cache"));
    };
    if (m_cache) {
        queueLog()->error("Download queue already initialized");
        emit init_complete();
        return;
    }
    m_dataFolder = dataFolder;
    m_cache = new PDownloadCache(this);
    m_cache->setDataFolder(dataFolder);
    if (!m_cache->init()) {
        fail("Failed to initialize download cache");
        emit init_complete();
        return;
    }
    m_db = new PDao::PDownloadDatabase(this);
    m_db->setDataFolder(dataFolder);
    connect(m_db, &PDao::PDownloadDatabase::commitQueueTriggered, this, &PDownloadQueue::commitQueueTriggered);
    connect(m_db, &PDao::PDownloadDatabase::queue_completed, this, &PDownloadQueue::queueCompleted);
    if (!m_db->init()) {
        fail("Failed to initialize download database...");
        emit init_complete();
        return;
    }
    m_tick = new QTimer(this);
    m_tick->setInterval(m_timing.tickMs);
    connect(m_tick, &QTimer::timeout, this, &PDownloadQueue::tick);
    m_retryWake = new QTimer(this);
    m_retryWake->setSingleShot(true);
    m_retryWake->setTimerType(Qt::PreciseTimer);
    connect(m_retryWake, &QTimer::timeout, this, &PDownloadQueue::retryWaitsOver);
    QTimer::singleShot(m_timing.delayedStartMs, this, &PDownloadQueue::delayedStart);
    emit init_complete();
}

void PDownloadQueue::delayedStart()
{
    if (!storesReady())
        return;
    if (m_db->hasPending()) {
        queueLog()->trace("Delayed hasPending");
        startTimer();
    } else if (m_db->hasError()) {
        queueLog()->trace("Delayed hasError");
        startTimer();
    }
}

void PDownloadQueue::startTimer()
{
    if (m_tick && !m_tick->isActive() && !m_quitting)
        m_tick->start();
}

void PDownloadQueue::emitQueueChanged()
{
    emit queueChanged(m_db->completedFiles(), m_db->completedBytes(), m_db->totalFiles(), m_db->totalBytes());
}

PDownloadQueue::Totals PDownloadQueue::totals() const
{
    return {m_db->totalFiles(), m_db->totalBytes()};
}

void PDownloadQueue::emitQueueChangedAfter(const Totals &before)
{
    // The last file of every queue: the queues are gone and would report nothing, so the
    // totals are reported once as all done and the user sees the download finish.
    if (before.files > 0 && m_db->totalFiles() == 0)
        emit queueChanged(before.files, before.bytes, before.files, before.bytes);
    else
        emitQueueChanged();
}

bool PDownloadQueue::isCommitting(const QString &queueId) const
{
    for (const auto &entry : m_committing) {
        if (entry.first == queueId)
            return true;
    }
    return false;
}

void PDownloadQueue::removeCommitting(const QString &queueId)
{
    for (int i = 0; i < m_committing.size(); ++i) {
        if (m_committing.at(i).first == queueId) {
            m_committing.removeAt(i);
            return;
        }
    }
}

void PDownloadQueue::_addToQueue(PDLq record)
{
    if (!storesReady() || m_quitting) {
        queueLog()->error("Adding to invalid instance");
        return;
    }
    const QString queueId = record.queueId();
    const bool user = record.type() == UserDownload;
    std::shared_ptr<PDownloadCommitQeueue> &totals = m_commitTotals[queueId];
    if (!totals) {
        totals = std::make_shared<PDownloadCommitQeueue>(queueId);
        if (user)
            queueLog()->trace("Created download queue %1", queueId);
    }
    if (!m_cache->addToCache(record)) {
        queueLog()->debug("FAIL");
        return;
    }
    totals->addStaged(1, record.remoteSize());
    if (user && totals->totalFiles() % kProgressEvery == 0)
        emit parseQueueProgress(totals->totalFiles(), queueId);
}

void PDownloadQueue::_commitToQueue(const QString &queueId, const QString &basePath)
{
    if (!storesReady() || m_quitting)
        return;
    if (isCommitting(queueId)) {
        queueLog()->error("Attempting to commit already commiting queue %1 -%2", queueId, basePath);
        return;
    }
    const std::shared_ptr<PDownloadCommitQeueue> totals = m_commitTotals.value(queueId);
    if (!totals) {
        queueLog()->error("Attempting to commit invalid queue _commitToQueue %1 - %2", queueId, basePath);
        return;
    }
    if (!m_db->createQueue(queueId, basePath, totals->totalFiles(), totals->totalBytes())) {
        queueLog()->error("Could not create queue %1 - %2", queueId, basePath);
        return;
    }
    m_committing.append({queueId, basePath});
    QMetaObject::invokeMethod(this, &PDownloadQueue::startCommitting, Qt::QueuedConnection);
    emitQueueChanged();
    startTimer();
}

void PDownloadQueue::commitQueueTriggered(const QString &queueId, qint64 committedFiles, qint64 committedBytes,
                                          qint64 totalFiles, qint64 totalBytes, const QString &basePath)
{
    queueLog()->trace("Trigger created commit queue %2 / %3 - %1 ", queueId, committedFiles, totalFiles);
    queueLog()->trace("BASEPATH %1", basePath);
    if (m_cache->countInCache(queueId) == totalFiles - committedFiles)
        queueLog()->trace("verified queue to continue committing");
    else
        queueLog()->error("Something is wrong with this queue %1", queueId);
    if (isCommitting(queueId)) {
        queueLog()->error("Attempting to commit already commiting queue %1 -%2", queueId, basePath);
        return;
    }
    if (m_commitTotals.contains(queueId)) {
        queueLog()->error("Attempting to commit invalid queue commitQueueTriggered %1 - %2", queueId, basePath);
        return;
    }
    auto totals = std::make_shared<PDownloadCommitQeueue>(queueId);
    totals->addStaged(totalFiles, totalBytes);
    totals->addCommitted(committedFiles, committedBytes);
    queueLog()->trace("Starting at %1 / %2", committedFiles, totalFiles);
    m_commitTotals.insert(queueId, totals);
    m_committing.append({queueId, basePath});
    QMetaObject::invokeMethod(this, &PDownloadQueue::startCommitting, Qt::QueuedConnection);
}

void PDownloadQueue::startCommitting()
{
    if (m_quitting || !storesReady())
        return;
    if (m_committing.isEmpty()) {
        queueLog()->error("Attempting to commit when no queues");
        return;
    }
    const QString queueId = m_committing.first().first;
    const QString basePath = m_committing.first().second;
    const std::shared_ptr<PDownloadCommitQeueue> totals = m_commitTotals.value(queueId);
    if (!totals) {
        queueLog()->error("Attempting to add too invalid downloadqueue %1 %2 %3", queueId, m_commitTotals.size(),
                          m_committing.size());
        for (const auto &entry : m_committing)
            queueLog()->trace(" %1", entry.first);
        return;
    }
    bool nothingStaged = false;
    for (int i = 0; i < kCommitBatch; ++i) {
        bool error = false;
        const PDLq file = m_cache->getFromCache(queueId, &error);
        if (error) {
            queueLog()->error("Cache error while committing queue");
            break;
        }
        if (!file.isValid()) {
            nothingStaged = i == 0;
            break;
        }
        moveStagedFile(file, basePath, *totals);
    }
    queueLog()->trace("Committed %1 / %2 - %3 / %4 %5 %6", totals->committedFiles(), totals->totalFiles(),
                      m_db->committedFiles(), m_db->totalFiles(), queueId, totals->queueId());
    if (nothingStaged && !totals->isComplete()) {
        // Staged rows went missing (a damaged cache, or a resumed commit that did not match
        // the cache): waiting would never end and the queue would never complete.
        const qint64 files = totals->totalFiles() - totals->committedFiles();
        const qint64 bytes = totals->totalBytes() - totals->committedBytes();
        queueLog()->error("Queue %1 lacks %2 staged files; committing without them", queueId, files);
        m_db->countOutOfQueue(queueId, files, bytes);
        totals->addCommitted(files, bytes);
    }
    if (totals->isComplete())
        finishCommiting(queueId);
    else
        QTimer::singleShot(m_timing.commitStepMs, this, &PDownloadQueue::startCommitting);
}

PDownloadQueue::Move PDownloadQueue::moveStagedFile(PDLq file, const QString &basePath,
                                                   PDownloadCommitQeueue &totals)
{
    file.setLocalPath(basePath + file.relativePath());
    file.setStatus(StatusComitted);
    if (!isSafeDownloadTarget(basePath, file.relativePath())) {
        m_cache->dropFromCache(file);
        totals.addCommitted(1, file.remoteSize());
        // Reported while its queue still knows the restore folder: counting the last file
        // out completes the queue.
        refuseUnsafeTarget(file);
        m_db->countOutOfQueue(file.queueId(), 1, file.remoteSize());
        return Move::Refused;
    }
    if (!m_db->addToQueue(file)) {
        queueLog()->error("Error adding file to real queue %1", file.remotePath());
        return Move::Failed;
    }
    m_cache->dropFromCache(file);
    totals.addCommitted(1, file.remoteSize());
    return Move::Moved;
}

void PDownloadQueue::refuseUnsafeTarget(const PDLq &file)
{
    queueLog()->error("Refusing download outside its folder %1 - %2", file.remotePath(), file.relativePath());
    if (file.type() == SyncDownload) {
        emit downloadSyncfileCompletedButWithError(file, UnknownDownloadError);
        return;
    }
    if (!writeErrorLog(file, UnknownDownloadError, QStringLiteral("Refused a local path outside the download folder")))
        queueLog()->error("Unable to report error for file %1", file.remotePath());
}

void PDownloadQueue::finishCommiting(const QString &queueId)
{
    if (!isCommitting(queueId)) {
        queueLog()->error("Attempting to commit invalid queue %1", queueId);
        for (const auto &entry : m_committing)
            queueLog()->trace(" %1", entry.first);
        return;
    }
    removeCommitting(queueId);
    m_commitTotals.remove(queueId);
}

void PDownloadQueue::_commitToSyncQueue(const QString &queueId, const QString &basePath)
{
    if (!storesReady() || m_quitting)
        return;
    const std::shared_ptr<PDownloadCommitQeueue> totals = m_commitTotals.take(queueId);
    if (!totals)
        return;
    if (!m_db->createSyncQueue(queueId, basePath, totals->totalFiles(), totals->totalBytes())) {
        queueLog()->error("Could not create queue %1 - %2", queueId, basePath);
        return;
    }
    const bool transaction = m_db->beginTransaction();
    const bool cacheTransaction = m_cache->beginTransaction();
    for (;;) {
        bool error = false;
        const PDLq file = m_cache->getFromCache(queueId, &error);
        if (error) {
            queueLog()->error("Cache error while committing queue");
            break;
        }
        if (!file.isValid() || moveStagedFile(file, basePath, *totals) == Move::Failed)
            break;
    }
    if (transaction)
        m_db->endTransaction(true);
    if (cacheTransaction)
        m_cache->endTransaction(true);
    startTimer();
}

void PDownloadQueue::_dropQueue(const QString &queueId)
{
    if (!storesReady())
        return;
    if (m_cache->dropCache(queueId))
        queueLog()->info("Dropped cache %1", queueId);
    else
        queueLog()->error("Failed to drop cache %1", queueId);
    if (!m_commitTotals.remove(queueId))
        queueLog()->error("Attempting to drop invalid queue %1", queueId);
}

void PDownloadQueue::_addToSyncQueue(PDLq record, const QString &basePath, qint64 files, qint64 bytes)
{
    if (!storesReady() || m_quitting)
        return;
    if (!m_db->hasQueue(record.queueId()) && !m_db->createQueue(record.queueId(), basePath, files, bytes)) {
        queueLog()->error("Could not create queue %1 - %2", record.queueId(), basePath);
        return;
    }
    queueLog()->trace("Added to sync Queue %1 %2", record.queueId(), record.toString());
    record.setStatus(StatusComitted);
    if (!m_db->addToQueue(record))
        queueLog()->error("Unable to add syn download to queue %1", record.remotePath());
    startTimer();
}

void PDownloadQueue::databaseQueueCompleted(qint64 files, qint64 bytes)
{
    queueLog()->trace("Completed queue %1 %2", files, bytes);
    emit downloadingCompleted(files, bytes);
    pnStateManager::addSystemMessage(tr("Download finished!"),
                                     tr("Completed download of %1 in %2 files").arg(sizeToText(bytes)).arg(files),
                                     QStringLiteral("Downloader"));
}

void PDownloadQueue::applicationIsQuitting()
{
    m_quitting = true;
    emit readyToQuit();
}

void PDownloadQueue::stop(Pelto::StopLatchPtr latch)
{
    m_quitting = true;
    if (m_tick)
        m_tick->stop();
    if (m_retryWake)
        m_retryWake->stop();
    if (m_db)
        m_db->unload();
    if (m_cache)
        m_cache->unload();
    if (latch)
        latch->release();
}

}
