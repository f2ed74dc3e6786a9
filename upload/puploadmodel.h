// The upload table model of the main window and the tray. Here only its slots and the
// rows they keep, one per file path.
#pragma once

#include "pnflq.h"
#include "uploadfileaction.h"

#include <QAbstractTableModel>
#include <QList>

namespace PUpload {

class PUploadModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit PUploadModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

    QList<PNFLq> rows() const { return m_rows; }
    bool isPaused() const { return m_paused; }
    bool isConnected() const { return m_connected; }

public slots:
    void addDownload(PNFLq file);
    void removeDownload(PNFLq file);
    void updatedUpload(PNFLq file, PUpload::UploadFileAction action);
    void QueueState(qint64 files, qint64 bytes, qint64 newFiles, qint64 newBytes);
    void ApplicationPaused() { m_paused = true; }
    void ApplicationResumed() { m_paused = false; }
    void NetConnected() { m_connected = true; }
    void NetDisconnected() { m_connected = false; }

private:
    int rowOf(const PNFLq &file) const;

    QList<PNFLq> m_rows;
    bool m_paused = false;
    bool m_connected = false;
};

}
