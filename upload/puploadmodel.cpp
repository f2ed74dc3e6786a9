/*
 * Holds the rows of a Qt table of running uploads and the overall totals of files, bytes and speed
 * that go with it. A row enters with addDownload, changes with updatedUpload and leaves with
 * removeDownload. Each item is reachable by hash through m_items and by position through m_rows,
 * and both must change together because they point to the same object. The totals join the last
 * figures given to QueueState with the table's own sums for sync rows, and recompute publishes
 * them. A pause empties the table and the sums, and a resume starts again from zero.
 */
#include "puploadmodel.h"

#include "applicationstate.h"
#include "sizetotext.h"
#include "syncfilesystem.h"

#include "plog.h"

#include <QMetaObject>

namespace PUpload {

namespace {

auto *modelLog = plog::logger("ULMODEL");

// Indexed by column number, so the order here must match the column constants. The macro only
// marks the texts for translation; headerData translates them on each request.
const char *const kColumnTitles[PUploadModel::kColumnCount] = {
    QT_TRANSLATE_NOOP("PUploadModel", "Filename"), QT_TRANSLATE_NOOP("PUploadModel", "State"),
    QT_TRANSLATE_NOOP("PUploadModel", "Progress"), QT_TRANSLATE_NOOP("PUploadModel", "Speed"),
    QT_TRANSLATE_NOOP("PUploadModel", "Completed"), QT_TRANSLATE_NOOP("PUploadModel", "Size")};

// Hashing counts too, so a row shows progress while its file is being read, although speed and
// completed bytes stay blank until it is uploading.
bool isTransferringAction(int action)
{
    return action == Checksumming || action == Uploading;
}

}

// The timer is only set up here. It starts with the first updatedUpload for a known row and stops
// itself once it finds the table empty.
PUploadModel::PUploadModel(QObject *parent, const MonotonicClock *clock)
    : QAbstractTableModel(parent), m_monitor(clock)
{
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &PUploadModel::updateProgressTimeout);
}

PUploadModel::~PUploadModel()
{
    qDeleteAll(m_rows);
}

int PUploadModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows.size();
}

int PUploadModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QModelIndex PUploadModel::index(int row, int column, const QModelIndex &parent) const
{
    if (!hasIndex(row, column, parent) || row >= m_rows.size())
        return {};
    // The item pointer travels inside the index, which lets moveToBottom find the new row of an
    // index after the order has changed.
    return createIndex(row, column, m_rows.at(row));
}

QVariant PUploadModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal)
        return {};
    if (role == Qt::DisplayRole && section >= 0 && section < kColumnCount)
        return tr(kColumnTitles[section]);
    if (role == Qt::TextAlignmentRole) {
        if (section >= SpeedColumn && section <= SizeColumn)
            return int(Qt::AlignRight);
        if ((section >= FilenameColumn && section <= ProgressColumn) || section == kColumnCount)
            return int(Qt::AlignLeft);
    }
    return {};
}

QVariant PUploadModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_rows.size())
        return {};
    const int column = index.column();
    if (role == Qt::TextAlignmentRole) {
        if (column >= SpeedColumn && column <= SizeColumn)
            return int(Qt::AlignRight);
        if (column >= FilenameColumn && column <= ProgressColumn)
            return int(Qt::AlignLeft);
        return {};
    }
    if (role != Qt::DisplayRole)
        return {};
    const PUploadModelItem *item = m_rows.at(index.row());
    switch (column) {
    case FilenameColumn:
        return item->row.name();
    case StateColumn:
        return tr(uploadFileActionText(item->action));
    case ProgressColumn:
        if (!isTransferringAction(item->action))
            return {};
        return progressAt(index.row());
    case SpeedColumn:
        if (item->action != Uploading)
            return {};
        // The const_cast is needed because rateFor is not const, while data() has to be.
        return tr("rate.%1sec").arg(transferSpeedText(const_cast<PRateMonitor &>(m_monitor).rateFor(item->row.hash())));
    case CompletedColumn:
        if (item->action != Uploading)
            return {};
        return sizeToText(item->row.progress());
    case SizeColumn:
        return sizeToText(item->row.size());
    default:
        return {};
    }
}

bool PUploadModel::isTransferring(int row) const
{
    return row >= 0 && row < m_rows.size() && isTransferringAction(m_rows.at(row)->action);
}

UploadFileAction PUploadModel::statusAt(int row) const
{
    return row >= 0 && row < m_rows.size() ? m_rows.at(row)->action : Preparing;
}

// Gives a fraction, not a percentage: 512 of 2048 bytes is 0.25. A row out of range gives 0.
double PUploadModel::progressAt(int row) const
{
    if (row < 0 || row >= m_rows.size())
        return 0.0;
    const PNFLq &file = m_rows.at(row)->row;
    // An empty file has nothing to show as done until it is gone from the table.
    if (file.size() <= 0)
        return 0.0;
    return double(file.progress()) / double(file.size());
}

QList<PNFLq> PUploadModel::rows() const
{
    QList<PNFLq> out;
    out.reserve(m_rows.size());
    for (const PUploadModelItem *item : m_rows)
        out.append(item->row);
    return out;
}

// A linear search by pointer, giving -1 for an item not in the table. Positions shift with each
// removal or move, so they are looked up when needed and not stored in the item.
int PUploadModel::rowOf(const PUploadModelItem *item) const
{
    return m_rows.indexOf(const_cast<PUploadModelItem *>(item));
}

void PUploadModel::addDownload(PNFLq file)
{
    // A second add of the same hash changes nothing, so its size can't enter the totals twice.
    if (m_items.contains(file.hash()))
        return;
    if (m_items.isEmpty())
        Pelto::ApplicationState::setUploading(true);
    auto *item = new PUploadModelItem(file);
    m_items.insert(file.hash(), item);
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(item);
    endInsertRows();
    // Only sync rows are counted here; removeDownload applies the same test, which keeps the added
    // and removed sums in balance.
    if (file.sync()) {
        ++m_addedFiles;
        m_addedBytes += file.size();
    }
    m_monitor.addItem(file.hash());
}

// Puts a waiting row last, and the rows below it move up by one. With A, B, C and B waiting, the
// order becomes A, C, B, and a persistent index on C goes from row 2 to row 1.
void PUploadModel::moveToBottom(PUploadModelItem *item)
{
    const int from = rowOf(item);
    if (from < 0 || from == m_rows.size() - 1)
        return;
    emit layoutAboutToBeChanged();
    // Read after layoutAboutToBeChanged, since views and proxies may create persistent indexes in
    // answer to that signal.
    const QModelIndexList before = persistentIndexList();
    m_rows.move(from, m_rows.size() - 1);
    // Views keep their selection on the rows that moved.
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex &index : before) {
        auto *moved = static_cast<PUploadModelItem *>(index.internalPointer());
        after.append(createIndex(rowOf(moved), index.column(), moved));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged();
}

void PUploadModel::updatedUpload(PNFLq file, UploadFileAction action)
{
    PUploadModelItem *item = m_items.value(file.hash());
    // An update for a row already removed, for example by a pause, is dropped and does not bring
    // the row back.
    if (!item)
        return;
    // The stored size has to follow the file, because removeDownload later adds it to the removed
    // bytes. A sync row growing from 1000 to 1200 adds 200 here and counts 1200 on removal, so
    // both sums agree.
    if (file.size() != item->row.size()) {
        m_addedBytes += file.size() - item->row.size();
        item->row.setSize(file.size());
    }
    // The file carries its absolute progress, but the monitor is fed differences: going from 300
    // to 500 adds 200. This must be taken before setProgress overwrites the old value.
    const qint64 grown = file.progress() - item->row.progress();
    item->row.setProgress(file.progress());
    item->action = action;
    if (action == Uploading)
        m_monitor.addBytes(file.hash(), grown);
    if (isWaitingAction(action)) {
        moveToBottom(item);
    } else {
        const int row = rowOf(item);
        emit dataChanged(index(row, ProgressColumn), index(row, kColumnCount - 1));
    }
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void PUploadModel::removeDownload(PNFLq file)
{
    PUploadModelItem *item = m_items.value(file.hash());
    if (!item)
        return;
    const int row = rowOf(item);
    beginRemoveRows(QModelIndex(), row, row);
    if (item->row.sync()) {
        ++m_removedFiles;
        m_removedBytes += item->row.size();
    }
    m_monitor.removeItem(file.hash());
    m_items.remove(file.hash());
    m_rows.removeAt(row);
    endRemoveRows();
    delete item;
    if (m_rows.isEmpty()) {
        // The table's own sums restart once it is empty. The last QueueState figures stay, so this
        // recompute publishes the queue alone.
        m_removedFiles = m_removedBytes = m_addedFiles = m_addedBytes = 0;
        recompute();
        Pelto::ApplicationState::setUploading(false);
    }
}

void PUploadModel::removeUploadOfPath(const QString &absolutePath)
{
    for (const PUploadModelItem *item : qAsConst(m_rows)) {
        if (item->row.absolutePath() == absolutePath) {
            removeDownload(item->row);
            // Must return at once, as the removal has changed the list this loop runs over.
            return;
        }
    }
}

// While paused the figures are stored but not published.
void PUploadModel::QueueState(qint64 completedFiles, qint64 queuedFiles, qint64 completedBytes, qint64 queuedBytes)
{
    m_queueCompletedFiles = completedFiles;
    m_queueQueuedFiles = queuedFiles;
    m_queueCompletedBytes = completedBytes;
    m_queueQueuedBytes = queuedBytes;
    if (!m_paused)
        recompute();
}

void PUploadModel::updateProgressTimeout()
{
    if (m_rows.isEmpty()) {
        m_progressTimer.stop();
        return;
    }
    if (!m_paused)
        recompute();
}

// A live row adds its progress to the bytes done; on removal a sync row's full size takes that
// place, so nothing counts twice. If the queue reports 10 of 50 files done and one sync row has
// sent 400 of 1000 bytes, the files left are 51 - 10 = 41, and that row leaves 600 bytes.
void PUploadModel::recompute()
{
    const qint64 filesDone = m_queueCompletedFiles + m_removedFiles;
    qint64 bytesDone = m_queueCompletedBytes + m_removedBytes;
    for (const PUploadModelItem *item : qAsConst(m_rows)) {
        // Bytes hashed are no bytes sent.
        if (item->action != Checksumming)
            bytesDone += item->row.progress();
    }
    const qint64 filesTotal = m_queueQueuedFiles + m_addedFiles;
    const qint64 bytesTotal = m_queueQueuedBytes + m_addedBytes;
    if (Pelto::ApplicationState *state = Pelto::ApplicationState::instance()) {
        // Queued, so the call runs later from the event loop of the thread that state lives in.
        QMetaObject::invokeMethod(state, "setUploadingCount", Qt::QueuedConnection,
                                  Q_ARG(qint64, filesTotal - filesDone), Q_ARG(qint64, bytesTotal - bytesDone));
    }
    emit bytesUpdated(filesDone, bytesDone, filesTotal, bytesTotal, m_monitor.totalRate());
}

void PUploadModel::zeroCounters()
{
    m_removedFiles = m_removedBytes = m_addedFiles = m_addedBytes = 0;
    m_queueCompletedFiles = m_queueCompletedBytes = m_queueQueuedFiles = m_queueQueuedBytes = 0;
}

void PUploadModel::removeAllRows()
{
    // An empty table would give beginRemoveRows the invalid range 0 to -1.
    if (m_rows.isEmpty())
        return;
    beginRemoveRows(QModelIndex(), 0, m_rows.size() - 1);
    while (!m_rows.isEmpty()) {
        PUploadModelItem *item = m_rows.takeFirst();
        m_items.remove(item->row.hash());
        m_monitor.removeItem(item->row.hash());
        delete item;
    }
    endRemoveRows();
}

void PUploadModel::ApplicationPaused()
{
    m_paused = true;
    zeroCounters();
    removeAllRows();
    modelLog->debug("Paused: upload table cleared");
    // Called directly because the timer and QueueState publish nothing during a pause. With rows
    // and counters cleared first, it sends zero files and bytes.
    recompute();
}

void PUploadModel::ApplicationResumed()
{
    m_paused = false;
    // Drops any queue figures stored during the pause, so the totals wait for the next QueueState.
    zeroCounters();
    removeAllRows();
}

}
