// The download table model of the main window. Here only its slots.
#pragma once

#include "downloadtypes.h"
#include "pdlq.h"

#include <QAbstractTableModel>

namespace PDownload {

class PDownloadGuiModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit PDownloadGuiModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

public slots:
    void addDownload(PDLq item);
    void updateDownload(PDLq item, PDownload::DownloadFileAction action);
    void removeDownload(PDLq item);
    void removeDownloadsForQueue(const QString &queueId);
    void queueChanged(qint64 files, qint64 bytes, qint64 doneFiles, qint64 doneBytes);
};

}
