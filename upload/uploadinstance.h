// One file on its way to the service. This holds what the parked-request queues and the
// upload table need of it: the queue row it works on and its current action.
#pragma once

#include "uploadfileaction.h"

#include "pnflq.h"

#include <QObject>

namespace PUpload {

class UploadInstance : public QObject
{
    Q_OBJECT

public:
    explicit UploadInstance(const PNFLq &row, QObject *parent = nullptr);
    ~UploadInstance() override;

    // The queue row the upload works on.
    PNFLq file() const { return m_row; }
    UploadFileAction action() const { return m_action; }
    // Stores the action and, when it changed, reports it with the row to the upload table.
    void setAction(UploadFileAction action);

signals:
    void updateProgress(PNFLq row, PUpload::UploadFileAction action);

private:
    PNFLq m_row;
    UploadFileAction m_action = Preparing;
    qint64 m_bytesDone = 0;
};

}
