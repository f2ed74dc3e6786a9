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
      m_bufferPath(QFileInfo(database->filePath()).path() + QStringLiteral("/bmcp.buffer"))
{
    connect(&m_parser, &DeviceCheckListThread::parsed, this, &DoBackupConfirmMountpointTask::_parsed);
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
    m_inputEnded = false;
    // What the parser still answers of an earlier reply is dropped.
    ++m_generation;
    m_inFlight = 0;
    m_lastHandedOver = false;
    m_lastParsed = false;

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
    reply->setReadBufferSize(kReplyBufferBytes);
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
    if (!reply || reply != m_reply || m_failed || m_over)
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
        // Parsed (or spooled) a slice at a time, one slice per pass of the event loop: every
        // arrival of data taking a slice of its own would run them back to back while the
        // arrivals queue up behind a busy thread.
        if (!m_replySliceQueued && canHandOver()) {
            m_replySliceQueued = QMetaObject::invokeMethod(this, "_parse_reply", Qt::QueuedConnection);
            if (!m_replySliceQueued)
                return failParsing(QStringLiteral("Unable to go on reading the reply"));
        }
        return true;
    }
    // The reply ends: what it still holds (at most its read buffer) is parsed in slices.
    if (!m_buffer) {
        m_block = m_reply->readAll();
        m_blockPosition = 0;
        return queueBlockSlice();
    }
    // The rest of a spooled reply is parsed from memory after the spool: writing it out only
    // to read it back would hold this thread twice as long.
    m_tail = m_reply->readAll();
    m_buffer->seek(0);
    return parseBufferBlock();
}

void DoBackupConfirmMountpointTask::_parse_reply()
{
    m_replySliceQueued = false;
    if (!m_reply || m_failed || m_over || m_replyFinished)
        return;
    // Read from the reply piece by piece: it keeps what is not taken, and its read buffer
    // holds the connection back meanwhile. A reply that timed out is closed before its end
    // arrives.
    if (!m_reply->isOpen())
        return;
    const bool taken = m_buffer ? appendToBuffer(m_reply->read(kSpoolPieceBytes)) : parseBudgeted([this](int bytes) {
        return m_reply ? m_reply->read(bytes) : QByteArray();
    });
    if (!taken || !processData(false)) {
        if (!m_reply)
            finish();
    }
}

bool DoBackupConfirmMountpointTask::parseBudgeted(const std::function<QByteArray(int)> &take)
{
    QElapsedTimer clock;
    clock.start();
    for (qint64 used = 0; used < kParseSliceBytes && canHandOver();) {
        const QByteArray piece = take(kParsePieceBytes);
        if (piece.isEmpty())
            break;
        used += piece.size();
        if (!parse(piece))
            return false;
        if (clock.elapsed() >= kParseSliceMs)
            break;
    }
    return true;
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
    return !m_buffer || (!blockPending() && m_buffer->pos() >= m_buffer->size() && m_tail.isEmpty());
}

bool DoBackupConfirmMountpointTask::parseBufferBlock()
{
    // A block of the spool is read piece by piece as its slices are parsed; after the spool,
    // the rest of the reply.
    m_blockFileLeft = qMin(kBufferBlockBytes, m_buffer->size() - m_buffer->pos());
    if (m_blockFileLeft <= 0) {
        m_blockFileLeft = 0;
        m_block = m_tail;
        m_blockPosition = 0;
        m_tail.clear();
    }
    return queueBlockSlice();
}

// Parsing 5 MiB of XML at once would hold this thread (the GUI thread) for a noticeable time:
// a block is parsed in slices, each one queued behind the events waiting meanwhile.
bool DoBackupConfirmMountpointTask::queueBlockSlice()
{
    if (blockPending() && !m_sliceQueued && canHandOver()) {
        m_sliceQueued = QMetaObject::invokeMethod(this, "_parse_slice", Qt::QueuedConnection);
        if (!m_sliceQueued)
            return failParsing(QStringLiteral("Unable to go on reading the buffer"));
    }
    return true;
}

bool DoBackupConfirmMountpointTask::parseSlice()
{
    bool readFailed = false;
    const bool parsed = parseBudgeted([this, &readFailed](int bytes) {
        if (m_blockFileLeft > 0) {
            const QByteArray piece = m_buffer->read(qMin<qint64>(bytes, m_blockFileLeft));
            readFailed = piece.isEmpty();
            m_blockFileLeft = readFailed ? 0 : m_blockFileLeft - piece.size();
            return piece;
        }
        const QByteArray piece = m_block.mid(m_blockPosition, bytes);
        m_blockPosition += piece.size();
        return piece;
    });
    if (!blockPending()) {
        m_block.clear();
        m_blockPosition = 0;
    }
    if (readFailed)
        return failParsing(QStringLiteral("Failed to read from buffer..."));
    return parsed && queueBlockSlice();
}

void DoBackupConfirmMountpointTask::_parse_slice()
{
    m_sliceQueued = false;
    if (m_failed || m_over)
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
    if (m_replyFinished && !m_inputEnded) {
        while (m_buffer && !blockPending() && m_batchesSent - m_batchesAcknowledged < kMaxUnacknowledged
               && !bufferAtEnd()) {
            if (!parseBufferBlock()) {
                finish();
                return;
            }
        }
        if (!blockPending() && bufferAtEnd())
            allHandedOver();
    }
    if (m_inputEnded && m_batchesSent == m_batchesAcknowledged)
        startLocalListing();
}

void DoBackupConfirmMountpointTask::allHandedOver()
{
    if (!m_lastHandedOver) {
        if (!m_parser.post(m_generation, QByteArray(), true)) {
            failParsing(QStringLiteral("Unable to hand the list to its reader"));
            finish();
            return;
        }
        ++m_inFlight;
        m_lastHandedOver = true;
    }
    // The last piece is answered last.
    if (m_lastParsed)
        endOfInput();
}

void DoBackupConfirmMountpointTask::_parsed(quint64 generation, const QList<ConfirmFile> &records,
                                            const QString &error, bool last)
{
    if (generation != m_generation || m_failed || m_over)
        return;
    --m_inFlight;
    if (!error.isEmpty()) {
        failParsing(error);
        // A reply still running is aborted, and its end finishes the check.
        if (!m_reply)
            finish();
        return;
    }
    for (const ConfirmFile &record : records) {
        recordComplete(record);
        if (m_failed)
            break;
    }
    if (m_failed) {
        if (!m_reply)
            finish();
        return;
    }
    if (last) {
        m_lastParsed = true;
        continueSpool();
        return;
    }
    // The reading waits for room among the pieces on their way.
    if (m_reply && !m_replyFinished) {
        if (!processData(false) && !m_reply)
            finish();
    } else if (blockPending()) {
        if (!queueBlockSlice())
            finish();
    } else {
        continueSpool();
    }
}

void DoBackupConfirmMountpointTask::endOfInput()
{
    m_inputEnded = true;
    if (m_databaseMode)
        storeRecords();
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
    if (!m_parser.post(m_generation, block, false))
        return failParsing(QStringLiteral("Unable to hand the list to its reader"));
    ++m_inFlight;
    return true;
}

void DoBackupConfirmMountpointTask::recordComplete(const ConfirmFile &record)
{
    ++m_remoteCount;
    // Room for all at once: growing by rehashing moves up to 100,000 records in one go.
    if (m_records.isEmpty())
        m_records.reserve(m_databaseMode ? kBatchRecords : kMemoryRecords);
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
    // The records cross to the database's thread as they are, and their list is made and the
    // hash freed there: at the switch to database mode they are 100,000.
    QHash<QString, ConfirmFile> records;
    records.swap(m_records);
    BackupConfirmDb *database = m_database;
    const int batch = m_batchesSent;
    const bool posted = QMetaObject::invokeMethod(
        database,
        [database, batch, records = std::move(records)]() mutable {
            const QList<ConfirmFile> files = records.values();
            records = {};
            database->addFiles(files, batch);
        },
        Qt::QueuedConnection);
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
    if (m_failed || m_over)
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
    if (m_over) {
        reply->deleteLater();
        m_reply = nullptr;
        return;
    }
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
        // Otherwise the queued slices go on and end the input.
        if (!blockPending())
            continueSpool();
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
    // Reads chunks and writes revisions where the backup database's object lives: a query of
    // 50,000 rows here, or a write waiting for the store's lock while such a query holds it,
    // would hold this thread (the GUI thread) for a noticeable time.
    m_rowReader.reset(new LocalRowReader(m_folder));
    m_rowReader->moveToThread(dao->thread());
    connect(m_rowReader.get(), &LocalRowReader::chunkRead, this, &DoBackupConfirmMountpointTask::_got_chunk);
    connect(m_rowReader.get(), &LocalRowReader::marked, this, &DoBackupConfirmMountpointTask::_marked);
    if (m_databaseMode)
        connect(m_database, &BackupConfirmDb::pathsLookedUp, this, &DoBackupConfirmMountpointTask::_looked_up,
                Qt::UniqueConnection);
    connect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
    if (!QMetaObject::invokeMethod(dao, "GetCountForMountpointSlot", Qt::QueuedConnection, Q_ARG(PNMPL, m_folder))) {
        disconnect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
        failListing();
    }
}

void DoBackupConfirmMountpointTask::_got_count(int count)
{
    PNDAO *dao = PNDAO::instance();
    disconnect(dao, &PNDAO::GotCountForMountpoint, this, &DoBackupConfirmMountpointTask::_got_count);
    if (m_over)
        return;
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
            failListing();
        }
        return;
    }
    mpLog->trace("Count %1 > %2 too hight for in memory comparison. Starting db iteration %3 remote - %4 data received",
                 count, kLocalListRows, m_remoteCount, sizeToText(m_received));
    m_chunked = true;
    m_localCount = count;
    m_compared = 0;
    if (!requestChunk(-1))
        failListing();
}

bool DoBackupConfirmMountpointTask::requestChunk(int afterId)
{
    return QMetaObject::invokeMethod(m_rowReader.get(), "readChunk", Qt::QueuedConnection, Q_ARG(int, afterId),
                                     Q_ARG(int, kLocalChunkRows));
}

void DoBackupConfirmMountpointTask::failListing()
{
    fail(QStringLiteral("Unable to ask for the local rows"));
    finish();
}

void DoBackupConfirmMountpointTask::_got_chunk(QList<BackupConfirmDbFile> rows)
{
    if (!m_chunked || m_over)
        return;
    if (rows.isEmpty()) {
        listingEnded(m_localCount);
        return;
    }
    compareRows(rows);
}

void DoBackupConfirmMountpointTask::_got_files(QList<BackupConfirmDbFile> files)
{
    disconnect(PNDAO::instance(), QOverload<QList<BackupConfirmDbFile>>::of(&PNDAO::GotFilesForMountpoint), this,
               &DoBackupConfirmMountpointTask::_got_files);
    if (m_over)
        return;
    m_localCount = files.size();
    compareRows(files);
}

void DoBackupConfirmMountpointTask::compareRows(const QList<BackupConfirmDbFile> &rows)
{
    m_rows = rows;
    m_rowAt = 0;
    _compare_group();
}

QString DoBackupConfirmMountpointTask::remoteKey(const BackupConfirmDbFile &row) const
{
    return m_remotePrefix + row.path.mid(m_pathLength);
}

int DoBackupConfirmMountpointTask::groupEnd() const
{
    return qMin(m_rows.size(), m_rowAt + kLookupGroup);
}

void DoBackupConfirmMountpointTask::_compare_group()
{
    if (m_over)
        return;
    if (m_rowAt >= m_rows.size()) {
        rowsCompared();
        return;
    }
    if (m_databaseMode) {
        QStringList keys;
        keys.reserve(groupEnd() - m_rowAt);
        for (int i = m_rowAt; i < groupEnd(); ++i)
            keys << remoteKey(m_rows.at(i));
        // A ticket no other check holds: the answer of a lookup this one did not ask for is
        // not taken for its own.
        static std::atomic<quint64> tickets{0};
        m_lookupTicket = ++tickets;
        if (!QMetaObject::invokeMethod(m_database, "lookupPathsAndAnswer", Qt::QueuedConnection,
                                       Q_ARG(QStringList, keys), Q_ARG(quint64, m_lookupTicket))) {
            fail(QStringLiteral("Unable to check database"));
            finish();
        }
        return;
    }
    applyGroup(nullptr);
    // The next group after the events that waited meanwhile.
    if (!QMetaObject::invokeMethod(this, "_compare_group", Qt::QueuedConnection)) {
        fail(QStringLiteral("Unable to go on comparing"));
        finish();
    }
}

void DoBackupConfirmMountpointTask::_looked_up(quint64 ticket, QVector<int> answers)
{
    if (ticket != m_lookupTicket || m_rowAt >= m_rows.size() || m_over)
        return;
    applyGroup(&answers);
    _compare_group();
}

void DoBackupConfirmMountpointTask::applyGroup(const QVector<int> *answers)
{
    const int end = groupEnd();
    bool lookupFailed = false;
    for (int i = m_rowAt; i < end; ++i) {
        const BackupConfirmDbFile &row = m_rows.at(i);
        m_entry.stats.totalbytes += row.size;
        ++m_compared;
        if (answers) {
            switch (answers->value(i - m_rowAt, BackupConfirmDb::LookupFailed)) {
            case BackupConfirmDb::Present:
                break;
            case BackupConfirmDb::PresentDeleted:
                countRow(row, true);
                break;
            case BackupConfirmDb::Absent:
                countRow(row, false);
                break;
            default:
                lookupFailed = true;
                break;
            }
            continue;
        }
        const auto found = m_records.constFind(remoteKey(row));
        if (found == m_records.constEnd())
            countRow(row, false);
        else if (found->deleted)
            countRow(row, true);
    }
    // Once per group: the error text is the database's, read on its thread.
    if (lookupFailed)
        mpLog->error("Unable to check database %1", m_database->errorText());
    m_rowAt = end;
}

void DoBackupConfirmMountpointTask::rowsCompared()
{
    if (!m_toMark.isEmpty()) {
        const QList<int> ids = m_toMark;
        m_toMark.clear();
        if (QMetaObject::invokeMethod(m_rowReader.get(), "markForUpload", Qt::QueuedConnection,
                                      Q_ARG(QList<int>, ids)))
            ++m_marksSent;
        else
            mpLog->error("Unable to update client db");
    }
    const int lastId = m_rows.isEmpty() ? -1 : m_rows.constLast().id;
    m_rows.clear();
    m_rowAt = 0;
    if (!m_chunked) {
        listingEnded(m_localCount);
        return;
    }
    mpLog->trace("Processed %1", m_compared);
    // Asked for behind the marks: the reader answers in order.
    if (!requestChunk(lastId))
        failListing();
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
    m_toMark << row.id;
}

void DoBackupConfirmMountpointTask::_marked(int failed)
{
    ++m_marksAnswered;
    for (int i = 0; i < failed; ++i)
        mpLog->error("Unable to update client db");
    if (m_over)
        return;
    if (m_listingEnded && m_marksAnswered == m_marksSent)
        endComparison(m_localCount);
}

void DoBackupConfirmMountpointTask::listingEnded(int localCount)
{
    m_listingEnded = true;
    m_localCount = localCount;
    // The revisions are in main.db before the check counts as done.
    if (m_marksAnswered == m_marksSent)
        endComparison(m_localCount);
}

void DoBackupConfirmMountpointTask::endComparison(int localCount)
{
    m_rowReader.reset();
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

void DoBackupConfirmMountpointTask::completeComparison(int localCount)
{
    BackupConfirmStats &stats = m_entry.stats;
    mpLog->trace("Got %1 files vs %2 remote (%3 deleted %4 missing) %5 data parsed", localCount, m_remoteCount,
                 stats.deleted, stats.missing, sizeToText(m_received));
    stats.total = localCount;
    m_entry.state = QLatin1String(BackupConfirmEntry::kCompleted);
    // As many as 99,999 records: the database's thread frees them.
    QHash<QString, ConfirmFile> records;
    records.swap(m_records);
    QMetaObject::invokeMethod(m_database, [records = std::move(records)]() mutable { records = {}; },
                              Qt::QueuedConnection);
    stats.elapsed = int(m_timer.elapsed());
    succeed(true);
}

void DoBackupConfirmMountpointTask::finish()
{
    // The check is over, failed or not: what the parser, the databases or a reply still
    // answer is dropped. Records parsed after a failed list would otherwise be compared as if
    // they were the whole list, and every file beyond the cut set back for upload.
    m_over = true;
    ++m_generation;
    if (m_buffer) {
        m_buffer->close();
        m_buffer.reset();
    }
    // Every file name of the folder: deleted, never left in the trash.
    if (QFile::exists(m_bufferPath) && !removeFileForced(m_bufferPath))
        mpLog->warn("Unable to delete buffer file %1", m_bufferPath);
    disconnect(m_database, &BackupConfirmDb::added, this, &DoBackupConfirmMountpointTask::_added);
    disconnect(m_database, &BackupConfirmDb::filesCleared, this, &DoBackupConfirmMountpointTask::_files_cleared);
    disconnect(m_database, &BackupConfirmDb::pathsLookedUp, this, &DoBackupConfirmMountpointTask::_looked_up);
    m_rowReader.reset();
    m_rows.clear();
    announceCompleted();
}

}
