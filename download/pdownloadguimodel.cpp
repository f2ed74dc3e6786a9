/*
 * Applies download events to a list of rows and derives the overall progress figures from them. A
 * record enters through addDownload, changes in updateDownload and leaves through removeDownload
 * or removeDownloadsForQueue; the hash by key and the ordered list point to the same row objects,
 * so both must change together. The queue's totals come in separately, through queueChanged and
 * queueComitted. Both streams meet in recompute, which runs on queue events, on a timer while rows
 * exist, and once more when the last row goes.
 */
#include "pdownloadguimodel.h"

#include "applicationstate.h"
#include "plog.h"
#include "sizetotext.h"
#include "syncfilesystem.h"

namespace PDownload {

namespace {

plog::Logger *modelLog()
{
    static plog::Logger *const log = plog::logger("DLMODEL");
    return log;
}

// Decides which rows show a progress fraction and completed bytes; queued and failed rows leave
// those cells empty.
bool isActive(int status)
{
    return status == DownloadConfirming || status == DownloadDownloading;
}

// The cast comes before the division because integers would give 0 until the end: 50 of 200 bytes
// is 0.25. With a remote size of 0 or less the answer is 1, or 0 if the local size is negative.
double fraction(const PDLq &record)
{
    // A zero-byte file has nothing left to fetch.
    if (record.remoteSize() <= 0)
        return record.localSize() >= 0 ? 1.0 : 0.0;
    return double(record.localSize()) / double(record.remoteSize());
}

}

PDownloadGuiModel::PDownloadGuiModel(QObject *parent, const MonotonicClock *clock)
    : QAbstractTableModel(parent)
    , m_monitor(clock)
{
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &PDownloadGuiModel::updateProgressTimeout);
    m_finishedTimer.setSingleShot(true);
    m_finishedTimer.setInterval(kFinishedShownMs);
    connect(&m_finishedTimer, &QTimer::timeout, this, &PDownloadGuiModel::clearFinishedTotals);
}

PDownloadGuiModel::~PDownloadGuiModel() = default;

// The table is flat: a valid parent is a cell, and cells have no children.
int PDownloadGuiModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int PDownloadGuiModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QModelIndex PDownloadGuiModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent) || row >= m_rows.size())
        return QModelIndex();
    return createIndex(row, column, m_rows.at(row));
}

QVariant PDownloadGuiModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return QVariant();
    // The range test relies on the speed, completed and size columns being adjacent in the enum;
    // data() aligns its cells by the same test.
    if (role == Qt::TextAlignmentRole)
        return int(section >= SpeedColumn && section <= SizeColumn ? Qt::AlignRight : Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case FilenameColumn:
        return tr("Filename");
    case StateColumn:
        return tr("State");
    case ProgressColumn:
        return tr("Progress");
    case SpeedColumn:
        return tr("Speed");
    case CompletedColumn:
        return tr("Completed");
    case SizeColumn:
        return tr("Size");
    default:
        return QVariant();
    }
}

QString PDownloadGuiModel::stateText(int status)
{
    switch (status) {
    case DownloadConfirming:
        return tr("Confirming");
    case DownloadDownloading:
        return tr("Downloading...");
    case DownloadAuthError:
        return tr("AuthError");
    case DownloadQueued:
        return tr("Queued...");
    case DownloadFailed:
        return tr("Error...");
    default:
        return QString();
    }
}

QVariant PDownloadGuiModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return QVariant();
    if (role == Qt::TextAlignmentRole)
        return int(index.column() >= SpeedColumn && index.column() <= SizeColumn ? Qt::AlignRight : Qt::AlignLeft);
    if (role != Qt::DisplayRole)
        return QVariant();
    const PDownloadGuiModelItem *item = m_rows.at(index.row());
    const PDLq &record = item->record;
    switch (index.column()) {
    case FilenameColumn:
        return record.name();
    case StateColumn:
        return stateText(item->status);
    case ProgressColumn:
        return isActive(item->status) ? QVariant(fraction(record)) : QVariant();
    case SpeedColumn:
        if (item->status != DownloadDownloading)
            return QVariant();
        // data() is const, so the cast is what lets it ask the monitor for a rate.
        return tr("rate.%1sec").arg(transferSpeedText(const_cast<PRateMonitor &>(m_monitor).rateFor(record.key())));
    case CompletedColumn:
        return isActive(item->status) ? QVariant(sizeToText(record.localSize())) : QVariant();
    case SizeColumn:
        return sizeToText(record.remoteSize());
    default:
        return QVariant();
    }
}

bool PDownloadGuiModel::statusAt(int row) const
{
    return row >= 0 && row < m_rows.size() && isActive(m_rows.at(row)->status);
}

double PDownloadGuiModel::progressAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? fraction(m_rows.at(row)->record) : 0.0;
}

QStringList PDownloadGuiModel::rowKeys() const
{
    QStringList keys;
    for (const PDownloadGuiModelItem *item : m_rows)
        keys << item->record.key();
    return keys;
}

void PDownloadGuiModel::addDownload(PDLq item)
{
    const QString key = item.key();
    // A key already in the table, such as a retried download, keeps its row, place and stored
    // record; only the status goes back to queued. A second row would leave the first one
    // unreachable through the hash.
    if (PDownloadGuiModelItem *shown = m_items.value(key)) {
        shown->status = DownloadQueued;
        const int row = m_rows.indexOf(shown);
        emit dataChanged(index(row, StateColumn), index(row, SizeColumn));
        return;
    }
    emit layoutAboutToBeChanged();
    auto *row = new PDownloadGuiModelItem(item, this);
    m_items.insert(key, row);
    // Right after the last row that has not failed, so that failed rows stay at the bottom.
    int at = 0;
    // With rows downloading, queued, failed, the scan from the end stops at index 1 and the new
    // row goes in at 2. If all rows have failed, or there are none, it goes in at 0.
    for (int i = m_rows.size() - 1; i >= 0; --i) {
        if (m_rows.at(i)->status != DownloadFailed) {
            at = i + 1;
            break;
        }
    }
    m_rows.insert(at, row);
    m_monitor.addItem(key);
    emit layoutChanged();
}

void PDownloadGuiModel::updateDownload(PDLq item, PDownload::DownloadFileAction action)
{
    PDownloadGuiModelItem *row = m_items.value(item.key());
    if (!row) {
        modelLog()->error("Invalid update %1", item.remotePath());
        return;
    }
    // Bytes of a check (confirming) count toward the bytes done, not toward the speed.
    if (row->status == DownloadDownloading)
        m_monitor.addBytes(item.key(), item.localSize() - row->record.localSize());
    // Must follow the subtraction above: going from 1000 to 1500 bytes credits 500 to the speed,
    // while storing the size first would credit 0.
    row->record.setLocalSize(item.localSize());
    // Also set after the speed test, which needs the previous status: the first downloading report
    // after a check therefore adds nothing to the speed.
    row->status = action;
    // Failed rows move to the end and confirming rows to the front; other actions leave the order
    // alone and refresh just the changed cells.
    if (action == DownloadFailed || action == DownloadConfirming) {
        emit layoutAboutToBeChanged();
        m_rows.removeOne(row);
        if (action == DownloadFailed)
            m_rows.append(row);
        else
            m_rows.prepend(row);
        emit layoutChanged();
    } else {
        const int at = m_rows.indexOf(row);
        emit dataChanged(index(at, ProgressColumn), index(at, SizeColumn));
    }
    // Restarting a running timer would postpone its timeout, and updates arriving faster than the
    // interval could then hold back the totals indefinitely.
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

// Callers wrap this in the layout signals. The delete comes last because the key is read from the
// row itself.
void PDownloadGuiModel::removeRow(PDownloadGuiModelItem *item)
{
    m_monitor.removeItem(item->record.key());
    m_items.remove(item->record.key());
    m_rows.removeOne(item);
    delete item;
}

void PDownloadGuiModel::removeDownload(PDLq item)
{
    PDownloadGuiModelItem *row = m_items.value(item.key());
    if (!row)
        return;
    emit layoutAboutToBeChanged();
    removeRow(row);
    emit layoutChanged();
    // The next timer tick finds no rows and stops without recomputing, so the last figures have to
    // be sent from here.
    if (m_rows.isEmpty())
        recompute();
}

void PDownloadGuiModel::removeDownloadsForQueue(const QString &queueId)
{
    int removed = 0;
    emit layoutAboutToBeChanged();
    // The loop walks a copy because removeRow takes entries out of m_rows.
    const QList<PDownloadGuiModelItem *> rows = m_rows;
    for (PDownloadGuiModelItem *row : rows) {
        if (row->record.queueId() == queueId) {
            removeRow(row);
            ++removed;
        }
    }
    emit layoutChanged();
    if (m_rows.isEmpty())
        recompute();
    modelLog()->trace("Removed %1 files due to clear request for %2", removed, queueId);
}

void PDownloadGuiModel::queueChanged(qint64 completedFiles, qint64 completedBytes, qint64 totalFiles,
                                     qint64 totalBytes)
{
    // These are absolute figures that replace the stored ones, including whatever queueComitted
    // added in the meantime.
    m_completedFiles = completedFiles;
    m_completedBytes = completedBytes;
    m_totalFiles = totalFiles;
    m_totalBytes = totalBytes;
    // The queue reports its last batch done as all of all; those figures stay a moment.
    if (totalFiles > 0 && completedFiles >= totalFiles)
        m_finishedTimer.start();
    else
        m_finishedTimer.stop();
    recompute();
}

void PDownloadGuiModel::clearFinishedTotals()
{
    m_completedFiles = m_completedBytes = m_totalFiles = m_totalBytes = 0;
    recompute();
}

// Raises the totals ahead of the next queueChanged, so the amount left already includes the new
// files.
void PDownloadGuiModel::queueComitted(qint64 files, qint64 bytes)
{
    modelLog()->trace("Queue precommitted %1 %2", files, sizeToText(bytes));
    m_totalFiles += files;
    m_totalBytes += bytes;
    recompute();
}

void PDownloadGuiModel::updateProgressTimeout()
{
    if (m_rows.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    recompute();
}

// Bytes done are those of completed files plus what each row holds so far: 300 completed with rows
// at 50 and 20 gives 370.
void PDownloadGuiModel::recompute()
{
    const qint64 filesDone = m_completedFiles;
    qint64 bytesDone = m_completedBytes;
    for (const PDownloadGuiModelItem *row : qAsConst(m_rows))
        bytesDone += row->record.localSize();
    const bool finished = m_totalFiles > 0 && filesDone >= m_totalFiles;
    if (finished) // a completed row not yet removed is counted in the completed bytes already
        bytesDone = m_totalBytes;
    // Totals of zero count as not downloading, as does a finished batch.
    Pelto::ApplicationState::setDownloading(m_totalFiles != 0 && !finished);
    emit bytesUpdated(filesDone, bytesDone, m_totalFiles, m_totalBytes, m_monitor.totalRate());
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        // Queued, so the state object updates from its own event loop and not inside this call; it
        // receives what is left, not what is done.
        QMetaObject::invokeMethod(state, "setDownloadingCount", Qt::QueuedConnection,
                                  Q_ARG(qint64, m_totalFiles - filesDone), Q_ARG(qint64, m_totalBytes - bytesDone));
    }
}

}
