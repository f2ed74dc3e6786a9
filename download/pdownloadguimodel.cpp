#include "pdownloadguimodel.h"

namespace PDownload {

PDownloadGuiModel::PDownloadGuiModel(QObject *parent)
    : QAbstractTableModel(parent)
{
}

int PDownloadGuiModel::rowCount(const QModelIndex &) const { return 0; }

int PDownloadGuiModel::columnCount(const QModelIndex &) const { return 0; }

QVariant PDownloadGuiModel::data(const QModelIndex &, int) const { return {}; }

void PDownloadGuiModel::addDownload(PDLq) {}

void PDownloadGuiModel::updateDownload(PDLq, PDownload::DownloadFileAction) {}

void PDownloadGuiModel::removeDownload(PDLq) {}

void PDownloadGuiModel::removeDownloadsForQueue(const QString &) {}

void PDownloadGuiModel::queueChanged(qint64, qint64, qint64, qint64) {}

}
