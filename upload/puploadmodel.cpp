#include "puploadmodel.h"

namespace PUpload {

PUploadModel::PUploadModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int PUploadModel::rowCount(const QModelIndex &) const { return 0; }

int PUploadModel::columnCount(const QModelIndex &) const { return 0; }

QVariant PUploadModel::data(const QModelIndex &, int) const { return {}; }

void PUploadModel::addDownload(PNFLq) {}

void PUploadModel::removeDownload(PNFLq) {}

void PUploadModel::updatedUpload(PNFLq, PUpload::UploadFileAction) {}

void PUploadModel::QueueState(qint64, qint64, qint64, qint64) {}

}
