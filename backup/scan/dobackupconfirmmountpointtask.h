// The device check of one backup folder: fetches the service's list of the folder's files as
// a stream of XML, keeps the records in memory or, for a long list, in the device check
// database, then looks every local row of the folder up in that list. A local file the service
// lacks is counted missing, one it holds as deleted is counted deleted; both get revision 0 so
// that the next scan queues them for upload again. The counts go into the folder's entry.
//
//   start ─ request ─┬─ 430: again after the retry delay (5 times) ─ "Server busy"
//                    └─ reply data ─ parse ─┬─ memory (below 100,000 paths)
//                                           └─ database mode: batches of records to the
//                                              database's thread; more than 5 waiting:
//                                              the rest of the reply spools to db/bmcp.buffer
//                                              (1 MiB at a time), read back in blocks, each
//                                              read and parsed in slices; what the reply
//                                              still holds at its end is parsed from memory
//   reply finished (+ every batch acknowledged) ─ local rows (one list up to 100,000, else
//   chunks of 50,000, each read on the backup database's thread) ─ compare in groups of
//   1,000 (database mode: each group looked up on the database's thread) ─ rows the service
//   lacks set back for upload on the backup database's thread ─ entry "COMPLETED" ─
//   (database mode: records cleared on the database's thread) ─ completed()
//   A reply that fails (an error, a cut, a time-out) ends the check at once: the part of the
//   list that arrived is never compared, and answers still on their way are dropped.
//
// Nothing here waits for another thread, and no step takes more than a slice of the reply
// (at most 256 KiB or about 20 ms, one slice per pass of the event loop) or a group of rows:
// the thread of the check (the GUI thread) keeps answering. The list is parsed on a thread of
// its own (DeviceCheckListThread): a slice is handed over in pieces, at most
// kPiecesInFlight of them on their way, and the records come back piece by piece. Large collections of records are
// handed to the database's thread and freed there. Every answer of
// another thread comes by a queued signal to this object, so an answer that arrives after it
// is gone is dropped with it.
//
// A child of the device check on its thread (the GUI thread); completed() comes once. The
// database is not owned and must outlive the check.
#pragma once

#include "backupconfirmentry.h"
#include "backupconfirmdbfile.h"
#include "devicechecklistparser.h"
#include "pftptask.h"
#include "pnmpl.h"

#include <QElapsedTimer>
#include <QHash>
#include <QPointer>
#include <QVector>

#include <functional>
#include <memory>

class BackupConfirmDb;
class LocalRowReader;
class QFile;

namespace PFTP {

class DoBackupConfirmMountpointTask : public PftpTask
{
    Q_OBJECT

public:
    static constexpr int kMemoryRecords = 100000;      // remote paths kept in memory at most
    static constexpr int kBatchRecords = 10000;        // records per later database batch
    static constexpr int kMaxUnacknowledged = 5;       // batches on their way before spooling
    static constexpr qint64 kBufferBlockBytes = 5242880; // spool read back in blocks of 5 MiB
    static constexpr qint64 kSpoolPieceBytes = 1048576;  // of the reply spooled at once
    static constexpr int kParseSliceBytes = 262144;    // parsed at most in one pass of the event loop
    static constexpr int kParsePieceBytes = 32768;     // fed to the parser at once
    static constexpr int kParseSliceMs = 20;           // a slice ends after its piece that used this up
    static constexpr int kPiecesInFlight = 8;          // pieces handed to the parser, not yet answered
    static constexpr int kLocalListRows = 100000;      // local rows fetched in one list at most
    static constexpr int kLocalChunkRows = 50000;      // rows per chunk above that
    static constexpr int kMaxBusyRetries = 5;          // HTTP 430 answers retried
    static constexpr int kBusyRetryDelayMs = 5000;
    static constexpr int kLookupGroup = 1000;          // database lookups per crossing of threads
    static constexpr int kTransferTimeoutMs = 300000;
    // What the reply may hold unread: the rest waits in the connection until it is parsed.
    static constexpr qint64 kReplyBufferBytes = 4 * 1024 * 1024;

    DoBackupConfirmMountpointTask(BackupConfirmDb *database, const PNMPL &folder, QNetworkAccessManager *manager,
                                  const BackupConfirmEntry &entry, QObject *parent = nullptr);
    ~DoBackupConfirmMountpointTask() override;

    bool start() override;
    QString name() const override;

    BackupConfirmEntry entry() const { return m_entry; }
    bool usedDatabase() const { return m_databaseMode; }
    bool usedBuffer() const { return m_spooled; }
    int remoteRecordCount() const { return m_remoteCount; }
    // The thread the list is parsed on.
    QThread *parserThread() { return m_parser.parserThread(); }

    // Tests shorten the waits; a negative value restores the default.
    static void setBusyRetryDelay(int milliseconds);
    // How long any request of the device check may go without data before it fails.
    static void setTransferTimeout(int milliseconds);
    static int transferTimeout();

private slots:
    void _start_net();
    void _finished();
    void _data();
    void _got_files(QList<BackupConfirmDbFile> files);
    void _got_count(int count);
    void _added(int batch);
    void _got_chunk(QList<BackupConfirmDbFile> rows);
    void _files_cleared(bool ok);
    void _parse_slice();
    void _parse_reply();
    void _compare_group();
    void _looked_up(quint64 ticket, QVector<int> answers);
    void _marked(int failed);
    void _parsed(quint64 generation, const QList<ConfirmFile> &records, const QString &error, bool last);

private:
    struct LaterDeleter
    {
        void operator()(QObject *object) const { object->deleteLater(); }
    };

    bool processData(bool final);
    bool parse(const QByteArray &block);
    void recordComplete(const ConfirmFile &record);
    void storeRecords();
    bool appendToBuffer(const QByteArray &bytes);
    bool parseBufferBlock();
    // Queues the parsing of the next slice of the block read back, unless it is queued.
    bool queueBlockSlice();
    bool parseSlice();
    // Feeds the parser with pieces from `take` until a slice's bytes or time are used up.
    bool parseBudgeted(const std::function<QByteArray(int)> &take);
    // Reads the next block back while few batches wait, or starts the local listing once
    // every record is stored.
    void continueSpool();
    bool bufferAtEnd() const;
    bool blockPending() const { return m_blockFileLeft > 0 || m_blockPosition < m_block.size(); }
    bool failParsing(const QString &text);
    // Room for another piece on its way to the parser.
    bool canHandOver() const { return m_inFlight < kPiecesInFlight; }
    // The whole list is handed over: the parser is told, and once it has answered every
    // piece the input ends.
    void allHandedOver();
    // Every byte of the list is parsed: the last records go to the database, or the local
    // listing starts.
    void endOfInput();
    void startLocalListing();
    // Compares `rows` group by group, then asks for the next chunk or ends the listing.
    void compareRows(const QList<BackupConfirmDbFile> &rows);
    QString remoteKey(const BackupConfirmDbFile &row) const;
    int groupEnd() const;
    // Counts the rows of the group from m_rowAt: by the database's answers, else by the
    // records in memory.
    void applyGroup(const QVector<int> *answers);
    void rowsCompared();
    void countRow(const BackupConfirmDbFile &row, bool deleted);
    void listingEnded(int localCount);
    void completeComparison(int localCount);
    bool requestChunk(int afterId);
    // The comparison and its writes are complete: the records go, then the check ends.
    void endComparison(int localCount);
    void failListing();
    void finish();
    QString dbbText(bool withReply) const;

    BackupConfirmDb *m_database;
    PNMPL m_folder;
    int m_pathLength;
    QString m_remotePrefix;
    QHash<QString, ConfirmFile> m_records;
    int m_busyRetries = 0;
    qint64 m_received = 0;
    BackupConfirmEntry m_entry;
    bool m_databaseMode = false;
    bool m_spooled = false;
    int m_remoteCount = 0;
    bool m_replyFinished = false;
    bool m_failed = false;
    // finish() has run: nothing more is done, whatever still arrives.
    bool m_over = false;
    bool m_listingStarted = false;
    int m_batchesSent = 0;
    int m_batchesAcknowledged = 0;
    QPointer<QNetworkReply> m_reply;
    QString m_bufferPath;
    std::unique_ptr<QFile> m_buffer;
    // What is being parsed after the reply ended: a block of the spool, read from the file as
    // it is parsed (m_blockFileLeft bytes still to read), or bytes in memory (the reply's
    // rest) parsed up to m_blockPosition.
    qint64 m_blockFileLeft = 0;
    QByteArray m_block;
    int m_blockPosition = 0;
    QByteArray m_tail; // the rest of a spooled reply, parsed after the spool
    bool m_sliceQueued = false;
    QElapsedTimer m_timer;
    DeviceCheckListThread m_parser;
    quint64 m_generation = 0;
    int m_inFlight = 0;
    bool m_lastHandedOver = false;
    bool m_lastParsed = false;
    bool m_replySliceQueued = false;
    bool m_inputEnded = false;
    std::unique_ptr<LocalRowReader, LaterDeleter> m_rowReader;
    bool m_chunked = false;
    int m_localCount = 0;
    int m_compared = 0;
    // The rows being compared and the first of the next group.
    QList<BackupConfirmDbFile> m_rows;
    int m_rowAt = 0;
    quint64 m_lookupTicket = 0;
    // Rows of the current list the service lacks, set back for upload at its end.
    QList<int> m_toMark;
    int m_marksSent = 0;
    int m_marksAnswered = 0;
    bool m_listingEnded = false;
};

}
