#include "puploadmodel.h"

namespace PUpload {

PUploadModel::PUploadModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int PUploadModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : m_rows.size(); }

int PUploadModel::columnCount(const QModelIndex &) const { return 0; }

QVariant PUploadModel::data(const QModelIndex &, int) const { return {}; }

int PUploadModel::rowOf(const PNFLq &file) const
{
    for (int i = 0; i < m_rows.size(); ++i) {
        if (m_rows.at(i).absolutePath() == file.absolutePath())
            return i;
    }
    return -1;
}

void PUploadModel::addDownload(PNFLq file)
{
    if (rowOf(file) >= 0)
        return;
    beginInsertRows(QModelIndex(), m_rows.size(), m_rows.size());
    m_rows.append(file);
    endInsertRows();
}

void PUploadModel::removeDownload(PNFLq file)
{
    const int row = rowOf(file);
    if (row < 0)
        return;
    beginRemoveRows(QModelIndex(), row, row);
    m_rows.removeAt(row);
    endRemoveRows();
}

void PUploadModel::updatedUpload(PNFLq file, PUpload::UploadFileAction)
{
    const int row = rowOf(file);
    if (row >= 0)
        m_rows[row] = file;
}

void PUploadModel::QueueState(qint64, qint64, qint64, qint64) {}

}
