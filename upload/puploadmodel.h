// The table of the uploads in progress on the main window's transfers page: one row per
// upload instance of the uploader (backup and sync uploads alike) and the re-upload rows of
// the service client, keyed by the row's path hash. From the rows and the batch totals of the
// upload queue manager it computes the progress display (files and bytes done and in total,
// current speed) and tells the application state how much is left.
//
// Rows that wait (for another upload, an open or changing file, a retry) move to the bottom.
// The figures are recomputed at most every 100 ms by a timer, not on every progress report,
// and not while the application is paused.
//
// Made by the upload component on the GUI thread; every input arrives there by queued signal.
// It owns its items.
#pragma once

#include "pnflq.h"
#include "uploadfileaction.h"

#include "pratemonitor.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QObject>
#include <QTimer>

#include <memory>

class MonotonicClock;

namespace PUpload {

// One row of the table.
class PUploadModelItem : public QObject
{
    Q_OBJECT

public:
    explicit PUploadModelItem(const PNFLq &row) : row(row) {}

    UploadFileAction action = Preparing;
    PNFLq row;
};

class PUploadModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { FilenameColumn = 0, StateColumn, ProgressColumn, SpeedColumn, CompletedColumn, SizeColumn };
    static constexpr int kColumnCount = 6;
    static constexpr int kProgressIntervalMs = 100;

    // `clock` (not owned; null for the system's) times the speeds, for tests.
    explicit PUploadModel(QObject *parent = nullptr, const MonotonicClock *clock = nullptr);
    ~PUploadModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // For the item delegate: the row is checksumming or uploading, and its progress fraction.
    bool isTransferring(int row) const;
    UploadFileAction statusAt(int row) const;
    double progressAt(int row) const;

    // The rows in display order.
    QList<PNFLq> rows() const;
    bool isPaused() const { return m_paused; }
    bool isConnected() const { return m_connected; }
    QTimer *progressTimer() { return &m_progressTimer; }

public slots:
    void addDownload(PNFLq file);
    void removeDownload(PNFLq file);
    // The row of a file that left the upload path by its absolute path (a dropped locked file).
    void removeUploadOfPath(const QString &absolutePath);
    void updatedUpload(PNFLq file, PUpload::UploadFileAction action);
    void QueueState(qint64 completedFiles, qint64 queuedFiles, qint64 completedBytes, qint64 queuedBytes);
    void ApplicationPaused();
    void ApplicationResumed();
    void NetConnected() { m_connected = true; }
    void NetDisconnected() { m_connected = false; }
    void updateProgressTimeout();

signals:
    // Files done, bytes done, files in total, bytes in total, bytes per second.
    void bytesUpdated(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal, qint64 bytesPerSecond);

private:
    int rowOf(const PUploadModelItem *item) const;
    void moveToBottom(PUploadModelItem *item);
    void removeAllRows();
    void zeroCounters();
    void recompute();

    QHash<QString, PUploadModelItem *> m_items;
    QList<PUploadModelItem *> m_rows;
    qint64 m_removedFiles = 0;
    qint64 m_removedBytes = 0;
    qint64 m_addedFiles = 0;
    qint64 m_addedBytes = 0;
    qint64 m_queueCompletedFiles = 0;
    qint64 m_queueCompletedBytes = 0;
    qint64 m_queueQueuedFiles = 0;
    qint64 m_queueQueuedBytes = 0;
    PRateMonitor m_monitor;
    QTimer m_progressTimer;
    bool m_paused = false;
    bool m_connected = false;
};

}
