#include "dobackupconfirmmountpointtask.h"

#include "backupconfirmdb.h"
#include "localrowreader.h"
#include "pndao.h"
#include "requestidentity.h"
#include "reuploadtask.h"
#include "sizetotext.h"
#include "syncfilesystem.h"
#include "taskconfig.h"

#include "plog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QNetworkRequest>
#include <QTimer>

#include <atomic>

namespace PFTP {

namespace {

auto *mpLog = plog::logger("PFTPDOBCM");

std::atomic<int> s_busyRetryDelayMs{DoBackupConfirmMountpointTask::kBusyRetryDelayMs};
std::atomic<int> s_transferTimeoutMs{DoBackupConfirmMountpointTask::kTransferTimeoutMs};

}

DoBackupConfirmMountpointTask::DoBackupConfirmMountpointTask(BackupConfirmDb *database, const PNMPL &folder,
                                                             QNetworkAccessManager *manager,
                                                             const BackupConfirmEntry &entry, QObject *parent)
    : PftpTask(manager, parent),
      m_database(database),
      m_folder(folder),
      m_pathLength(folder.path().size()),
      m_remotePrefix(QLatin1Char('/') + taskConfig().user + QLatin1Char('/') + folder.device() + QLatin1Char('/')
                     + folder.name()),
      m_entry(entry),
      // Beside the database, in the data folder's db/.
      m_bufferPath(QFileInfo(database->filePath()).path() + QStringLiteral("/bmcp.buffer")),
      m_parser([this](const ConfirmFile &record) { recordComplete(record); })
{
}

DoBackupConfirmMountpointTask::~DoBackupConfirmMountpointTask()
{
    if (m_buffer) {
        m_buffer->close();
        m_buffer.reset();
        removeFileForced(m_bufferPath);
    }
}

void DoBackupConfirmMountpointTask::setBusyRetryDelay(int milliseconds)
{
    s_busyRetryDelayMs = milliseconds < 0 ? kBusyRetryDelayMs : milliseconds;
}

void DoBackupConfirmMountpointTask::setTransferTimeout(int milliseconds)
{
    s_transferTimeoutMs = milliseconds < 0 ? kTransferTimeoutMs : milliseconds;
}

int DoBackupConfirmMountpointTask::transferTimeout()
{
    return s_transferTimeoutMs;
}

QString DoBackupConfirmMountpointTask::name() const
{
    return QStringLiteral("Confirm of %1").arg(m_folder.path());
}

bool DoBackupConfirmMountpointTask::start()
{
    if (!beginSaneRun())
        return false;
    m_timer.start();
    QMetaObject::invokeMethod(this, "_start_net", Qt::QueuedConnection);
    return true;
}

void DoBackupConfirmMountpointTask::_start_net()
{
    // A new request: whatever an earlier answer (a 430) marked or began is forgotten, so that
    // the local listing waits for this reply.
    m_replyFinished = false;
    m_parser.reset();

    // Every name is its own path segment, encoded: none can change where the request goes.
    const QUrl url = serviceUrl(serverTaskBase(), {QStringLiteral("opin"), QStringLiteral("devicecheck"),
                                                   taskConfig().user, QStringLiteral("getMountPointFileList"),
                                                   m_folder.device(), m_folder.name()});
    QNetworkRequest request(url);
    if (!url.isValid() || !addTaskHeaders(request)) {
        fail(QStringLiteral("unable to prepare http req"));
        completeLater();
        return;
    }
    request.setTransferTimeout(s_transferTimeoutMs.load());
    QNetworkReply *reply = networkAccessManager()->get(request);
    if (!reply->isRunning()) {
        reply->deleteLater();
        fail(QStringLiteral("unable to start http"));
        completeLater();
        return;
    }
    m_reply = reply;
    connect(reply, &QNetworkReply::finished, this, &DoBackupConfirmMountpointTask::_finished);
    connect(reply, &QNetworkReply::readyRead, this, &DoBackupConfirmMountpointTask::_data);
    logRequest(reply);
}

void DoBackupConfirmMountpointTask::_data()
{
    QNetworkReply *reply = senderReply();
    if (!reply || reply != m_reply || m_failed)
        return;
    if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() < 300)
        processData(false);
}

bool DoBackupConfirmMountpointTask::processData(bool final)
{
    if (!m_reply)
        return true;
    if (!final) {
        if (m_reply->bytesAvailable() <= 0)
            return true;
        if (m_databaseMode && m_batchesSent - m_batchesAcknowledged > kMaxUnacknowledged && !m_buffer) {
            if (QFile::exists(m_bufferPath) && !removeFileForced(m_bufferPath))
                mpLog->warn("Unable to delete buffer file %1", m_bufferPath);
            auto buffer = std::make_unique<QFile>(m_bufferPath);
            if (buffer->open(QIODevice::ReadWrite | QIODevice::Truncate)) {
                buffer->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
                m_buffer = std::move(buffer);
                m_spooled = true;
            } else {
                mpLog->warn("Failed to open HDD buffer %1", m_bufferPath);
                mpLog->warn("Use RAM in stead");
            }
        }
        if (m_buffer)
            return appendToBuffer(m_reply->readAll());
        return parse(m_reply->readAll());
    }
    if (!m_buffer)
        return parse(m_reply->readAll());
    const QByteArray rest = m_reply->readAll();
    if (!rest.isEmpty() && !appendToBuffer(rest))
        return false;
    m_buffer->seek(0);
    return parseBufferBlock();
}

bool DoBackupConfirmMountpointTask::appendToBuffer(const QByteArray &bytes)
{
    // Appended at the end while earlier blocks may have been read back from the start.
    const qint64 readPosition = m_buffer->pos();
    m_buffer->seek(m_buffer->size());
    const bool written = m_buffer->write(bytes) == bytes.size();
    m_buffer->seek(readPosition);
    if (!written)
        return failParsing(QStringLiteral("Failed to write to buffer..."));
    return true;
}

bool DoBackupConfirmMountpointTask::bufferAtEnd() const
{
    return !m_buffer || (!blockPending() && m_buffer->pos() >= m_buffer->size());
}

bool DoBackupConfirmMountpointTask::parseBufferBlock()
{
    m_block = m_buffer->read(kBufferBlockBytes);
    m_blockPosition = 0;
    return parseSlice();
}

// Parsing 5 MiB of XML at once would hold this thread (the GUI thread) for a noticeable time:
// a block is parsed in slices, the next one queued behind the events waiting meanwhile.
bool DoBackupConfirmMountpointTask::parseSlice()
{
    const QByteArray slice = m_block.mid(m_blockPosition, kParseSliceBytes);
    m_blockPosition += slice.size();
    if (!blockPending())
        m_block.clear();
    // With the last slice of the last block parsed, the buffer is at its end.
    if (!parse(slice))
        return false;
    if (blockPending() && !m_sliceQueued) {
        m_sliceQueued = QMetaObject::invokeMethod(this, "_parse_slice", Qt::QueuedConnection);
        if (!m_sliceQueued)
            return failParsing(QStringLiteral("Unable to go on reading the buffer"));
    }
    return true;
}

void DoBackupConfirmMountpointTask::_parse_slice()
{
    m_sliceQueued = false;
    if (m_failed)
        return;
    if (!parseSlice()) {
        finish();
        return;
    }
    if (!blockPending())
        continueSpool();
}

void DoBackupConfirmMountpointTask::continueSpool()
{
    if (m_buffer && m_replyFinished) {
        while (!blockPending() && m_batchesSent - m_batchesAcknowledged < kMaxUnacknowledged && !bufferAtEnd()) {
            if (!parseBufferBlock()) {
                finish();
                return;
            }
        }
    }
    if (m_batchesSent == m_batchesAcknowledged && m_replyFinished && bufferAtEnd())
        startLocalListing();
}

bool DoBackupConfirmMountpointTask::failParsing(const QString &text)
{
    m_failed = true;
    fail(text);
    // Nothing more is read: a reply still arriving is ended, and its end finishes the check.
    if (m_reply && m_reply->isRunning())
        m_reply->abort();
    return false;
}

bool DoBackupConfirmMountpointTask::parse(const QByteArray &block)
{
    if (m_failed)
        return false;
    m_received += block.size();
    if (!m_parser.feed(block))
        return failParsing(m_parser.errorText());
    if (m_buffer && bufferAtEnd() && m_replyFinished)
        storeRecords();
    return true;
}

void DoBackupConfirmMountpointTask::recordComplete(const ConfirmFile &record)
{
    ++m_remoteCount;
    m_records.insert(record.path, record);
    if (!m_databaseMode && m_records.size() >= kMemoryRecords) {
        connect(m_database, &BackupConfirmDb::added, this, &DoBackupConfirmMountpointTask::_added,
                Qt::UniqueConnection);
        storeRecords();
        m_databaseMode = true;
    } else if (m_databaseMode && m_records.size() >= kBatchRecords) {
        storeRecords();
    }
}

void DoBackupConfirmMountpointTask::storeRecords()
{
    ++m_batchesSent;
    const QList<ConfirmFile> batch = m_records.values();
    m_records.clear();
    const bool posted = QMetaObject::invokeMethod(m_database, "addFiles", Qt::QueuedConnection,
                                                  Q_ARG(QList<ConfirmFile>, batch), Q_ARG(int, m_batchesSent));
    if (!posted)
        failParsing(QStringLiteral("Unable to hand records to the database"));
}

QString DoBackupConfirmMountpointTask::dbbText(bool withReply) const
{
    const int waiting = m_batchesSent - m_batchesAcknowledged;
    const QString unread = sizeToText(m_buffer ? m_buffer->size() - m_buffer->pos() : 0);
    if (!withReply) {
        return QStringLiteral("DBB: %4/%3 L:%1 T:%2 B:%5 BR:%6")
            .arg(waiting * kBatchRecords)
            .arg(m_remoteCount)
            .arg(m_batchesSent)
            .arg(m_batchesAcknowledged)
            .arg(unread, sizeToText(m_received));
    }
    return QStringLiteral("DBB: %4/%3 L:%1 T:%2 BA:%5 B:%6 BR:%7")
        .arg(waiting * kBatchRecords)
        .arg(m_remoteCount)
        .arg(m_batchesSent)
        .arg(m_batchesAcknowledged)
        .arg(sizeToText(m_reply ? m_reply->bytesAvailable() : 0), unread, sizeToText(m_received));
}

void DoBackupConfirmMountpointTask::_added(int batch)
{
    m_batchesAcknowledged = batch;
    if (m_failed)
        return;
    continueSpool();
    if (m_failed || m_listingStarted)
        return;
    if (!m_reply) {
        if (m_batchesSent != m_batchesAcknowledged)
            mpLog->trace(dbbText(false));
        return;
    }
    mpLog->trace(dbbText(true));
    if (!processData(false) && !m_reply)
        finish();
}

void DoBackupConfirmMountpointTask::_finished()
{
    QNetworkReply *reply = senderReply();
    if (!reply || reply != m_reply)
        return;
    logReply(reply);
    m_replyFinished = true;
    bool finishNow = false;
    if (m_failed) {
        finishNow = true;
    } else if (reply->error() != QNetworkReply::NoError) {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (status == 430 && m_busyRetries < kMaxBusyRetries) {
            ++m_busyRetries;
            QTimer::singleShot(s_busyRetryDelayMs.load(), this, &DoBackupConfirmMountpointTask::_start_net);
        } else if (status == 430) {
            fail(QStringLiteral("Server busy"));
            finishNow = true;
        } else {
            failFromReply(reply);
            finishNow = true;
        }
    } else if (processData(true)) {
        if (m_databaseMode)
            storeRecords();
        else
            startLocalListing();
    } else {
        finishNow = true;
    }
    reply->deleteLater();
    m_reply = nullptr;
    if (finishNow)
        finish();
}

void DoBackupConfirmMountpointTask::startLocalListing()
{
    if (m_listingStarted)
        return;
    m_listingStarted = true;
    mpLog->trace("Remote listing complete(%1). Starting local listing", m_remoteCount);
    PNDAO *dao = PNDAO::instance();
    connect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
    if (!QMetaObject::invokeMethod(dao, "GetCountForMountpointSlot", Qt::QueuedConnection, Q_ARG(PNMPL, m_folder))) {
        disconnect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
        fail(QStringLiteral("Unable to ask for the local rows"));
        finish();
    }
}

void DoBackupConfirmMountpointTask::_got_count(int count)
{
    PNDAO *dao = PNDAO::instance();
    disconnect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
    if (count < 0) {
        fail(QStringLiteral("Unable to count the local rows"));
        finish();
        return;
    }
    if (count <= kLocalListRows) {
        connect(dao, QOverload<QList<BackupConfirmDbFile>>::of(&PNDAO::GotFilesForMountpoint), this,
                &DoBackupConfirmMountpointTask::_got_files);
        if (!QMetaObject::invokeMethod(dao, "GetFilesForMountpointSlot", Qt::QueuedConnection,
                                       Q_ARG(PNMPL, m_folder))) {
            disconnect(dao, QOverload<QList<BackupConfirmDbFile>>::of(&PNDAO::GotFilesForMountpoint), this,
                       &DoBackupConfirmMountpointTask::_got_files);
            fail(QStringLiteral("Unable to ask for the local rows"));
            finish();
        }
        return;
    }
    mpLog->trace("Count %1 > %2 too hight for in memory comparison. Starting db iteration %3 remote - %4 data received",
                 count, kLocalListRows, m_remoteCount, sizeToText(m_received));
    // Each chunk is read on the database object's thread: a query of 50,000 rows here would
    // hold this thread (the GUI thread) for a noticeable time.
    m_localCount = count;
    m_compared = 0;
    m_rowReader.reset(new LocalRowReader(m_folder));
    m_rowReader->moveToThread(dao->thread());
    connect(m_rowReader.get(), &LocalRowReader::chunkRead, this, &DoBackupConfirmMountpointTask::_got_chunk);
    if (!requestChunk(-1)) {
        fail(QStringLiteral("Unable to ask for the local rows"));
        finish();
    }
}

bool DoBackupConfirmMountpointTask::requestChunk(int afterId)
{
    return QMetaObject::invokeMethod(m_rowReader.get(), "readChunk", Qt::QueuedConnection, Q_ARG(int, afterId),
                                     Q_ARG(int, kLocalChunkRows));
}

void DoBackupConfirmMountpointTask::_got_chunk(QList<BackupConfirmDbFile> rows)
{
    if (rows.isEmpty()) {
        m_rowReader.reset();
        endComparison(m_localCount);
        return;
    }
    if (!compareRows(rows, &m_compared))
        return;
    mpLog->trace("Processed %1", m_compared);
    if (!requestChunk(rows.constLast().id)) {
        fail(QStringLiteral("Unable to ask for the local rows"));
        finish();
    }
}

void DoBackupConfirmMountpointTask::endComparison(int localCount)
{
    completeComparison(localCount);
    if (!m_databaseMode) {
        finish();
        return;
    }
    // Deleting a million records takes a while: the database answers when it is done.
    connect(m_database, &BackupConfirmDb::filesCleared, this, &DoBackupConfirmMountpointTask::_files_cleared,
            Qt::UniqueConnection);
    if (!QMetaObject::invokeMethod(m_database, "clearFilesAndAnswer", Qt::QueuedConnection)) {
        mpLog->error("Unable to ask the database to clear files");
        finish();
    }
}

void DoBackupConfirmMountpointTask::_files_cleared(bool ok)
{
    disconnect(m_database, &BackupConfirmDb::filesCleared, this, &DoBackupConfirmMountpointTask::_files_cleared);
    if (!ok)
        mpLog->error("Unable to clear files %1", m_database->errorText());
    finish();
}

void DoBackupConfirmMountpointTask::_got_files(QList<BackupConfirmDbFile> files)
{
    disconnect(PNDAO::instance(), QOverload<QList<BackupConfirmDbFile>>::of(&PNDAO::GotFilesForMountpoint), this,
               &DoBackupConfirmMountpointTask::_got_files);
    int compared = 0;
    if (!compareRows(files, &compared))
        return;
    endComparison(files.size());
}

bool DoBackupConfirmMountpointTask::compareRows(const QList<BackupConfirmDbFile> &rows, int *compared)
{
    QPointer<DoBackupConfirmMountpointTask> alive(this);
    for (int start = 0; start < rows.size(); start += kLookupGroup) {
        const int end = qMin(rows.size(), start + kLookupGroup);
        QStringList keys;
        keys.reserve(end - start);
        for (int i = start; i < end; ++i)
            keys << m_remotePrefix + rows.at(i).path.mid(m_pathLength);
        QVector<int> answers;
        if (m_databaseMode)
            answers = m_database->lookupPaths(keys);
        for (int i = start; i < end; ++i) {
            // Keeps the program answering during a long walk.
            QCoreApplication::processEvents();
            if (!alive)
                return false;
            const BackupConfirmDbFile &row = rows.at(i);
            m_entry.stats.totalbytes += row.size;
            ++*compared;
            if (m_databaseMode) {
                switch (answers.value(i - start, BackupConfirmDb::LookupFailed)) {
                case BackupConfirmDb::Present:
                    break;
                case BackupConfirmDb::PresentDeleted:
                    countRow(row, true);
                    break;
                case BackupConfirmDb::Absent:
                    countRow(row, false);
                    break;
                default:
                    mpLog->error("Unable to check database %1", m_database->errorText());
                    break;
                }
                continue;
            }
            const auto found = m_records.constFind(keys.at(i - start));
            if (found == m_records.constEnd())
                countRow(row, false);
            else if (found->deleted)
                countRow(row, true);
        }
    }
    return true;
}

void DoBackupConfirmMountpointTask::countRow(const BackupConfirmDbFile &row, bool deleted)
{
    BackupConfirmStats &stats = m_entry.stats;
    if (deleted) {
        ++stats.deleted;
        stats.deletedbytes += row.size;
    } else {
        ++stats.missing;
        stats.missingbytes += row.size;
    }
    if (!PNDAO::setFileRevision(row.id, 0))
        mpLog->error("Unable to update client db");
}

void DoBackupConfirmMountpointTask::completeComparison(int localCount)
{
    BackupConfirmStats &stats = m_entry.stats;
    mpLog->trace("Got %1 files vs %2 remote (%3 deleted %4 missing) %5 data parsed", localCount, m_remoteCount,
                 stats.deleted, stats.missing, sizeToText(m_received));
    stats.total = localCount;
    m_entry.state = QLatin1String(BackupConfirmEntry::kCompleted);
    m_records.clear();
    stats.elapsed = int(m_timer.elapsed());
    succeed(true);
}

void DoBackupConfirmMountpointTask::finish()
{
    if (m_buffer) {
        m_buffer->close();
        m_buffer.reset();
    }
    // Every file name of the folder: deleted, never left in the trash.
    if (QFile::exists(m_bufferPath) && !removeFileForced(m_bufferPath))
        mpLog->warn("Unable to delete buffer file %1", m_bufferPath);
    disconnect(m_database, &BackupConfirmDb::added, this, &DoBackupConfirmMountpointTask::_added);
    disconnect(m_database, &BackupConfirmDb::filesCleared, this, &DoBackupConfirmMountpointTask::_files_cleared);
    m_rowReader.reset();
    announceCompleted();
}

}
