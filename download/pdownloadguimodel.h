// The table of downloads in progress on the transfers page: one row per record the downloader
// announces (restores and sync downloads alike), failed rows kept together at the bottom, and
// from the rows and the queue's totals the figures of the progress display (files and bytes
// done and in total, current speed), which also tell the application state whether anything
// is being downloaded and how much is left.
//
// Made by the download component and used on the GUI thread only; the downloader and the
// queue reach it by queued signals. It owns its rows (children of the model).
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"
#include "pratemonitor.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QTimer>

class MonotonicClock;

namespace PDownload {

// One row: the last action the downloader reported for it and a copy of its record.
class PDownloadGuiModelItem : public QObject
{
    Q_OBJECT

public:
    explicit PDownloadGuiModelItem(const PDLq &record, QObject *parent = nullptr)
        : QObject(parent), record(record)
    {
    }
    int status = DownloadQueued;
    PDLq record;
};

class PDownloadGuiModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    enum Column { FilenameColumn, StateColumn, ProgressColumn, SpeedColumn, CompletedColumn, SizeColumn, ColumnCount };
    static constexpr int kProgressIntervalMs = 100;
    // How long the totals of a finished download stay shown as complete before they clear.
    static constexpr int kFinishedShownMs = 2000;

    // `clock` (not owned; null for the system's) is the rate monitor's, for tests.
    explicit PDownloadGuiModel(QObject *parent = nullptr, const MonotonicClock *clock = nullptr);
    ~PDownloadGuiModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QModelIndex index(int row, int column, const QModelIndex &parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    // For the item delegate: the row is confirming or downloading; its progress fraction.
    bool statusAt(int row) const;
    double progressAt(int row) const;

    void setProgressInterval(int ms) { m_progressTimer.setInterval(ms); }
    bool isProgressTimerActive() const { return m_progressTimer.isActive(); }
    void setFinishedShownInterval(int ms) { m_finishedTimer.setInterval(ms); }
    // The key of each row in display order.
    QStringList rowKeys() const;

signals:
    void bytesUpdated(qint64 filesDone, qint64 bytesDone, qint64 filesTotal, qint64 bytesTotal, qint64 bytesPerSecond);

public slots:
    void queueChanged(qint64 completedFiles, qint64 completedBytes, qint64 totalFiles, qint64 totalBytes);
    void addDownload(PDLq item);
    void updateDownload(PDLq item, PDownload::DownloadFileAction action);
    void removeDownload(PDLq item);
    void removeDownloadsForQueue(const QString &queueId);
    void queueComitted(qint64 files, qint64 bytes);
    void updateProgressTimeout();

private:
    void removeRow(PDownloadGuiModelItem *item);
    void recompute();
    void clearFinishedTotals();
    static QString stateText(int status);

    QHash<QString, PDownloadGuiModelItem *> m_items;
    QList<PDownloadGuiModelItem *> m_rows;
    qint64 m_completedFiles = 0;
    qint64 m_completedBytes = 0;
    qint64 m_totalFiles = 0;
    qint64 m_totalBytes = 0;
    PRateMonitor m_monitor;
    QTimer m_progressTimer;
    QTimer m_finishedTimer;
};

}
