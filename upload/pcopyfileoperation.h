// One file of one shadow-copy request: the locked file, where its copy is to land, and
// whether it landed there. Made on the engine thread for each file of a batch, written by the
// shadow-copy client on the copy thread (copyPath, copied) before it reports the batch, read
// again on the engine thread after that report. The queue row belongs to the upload queue
// manager, which deletes it once the batch has been processed; the operation itself is
// deleted by the manager too (deleteLater).
#pragma once

#include "pnflq.h"

#include <QList>
#include <QMetaType>
#include <QObject>
#include <QString>

class PCopyFileOperation : public QObject
{
    Q_OBJECT

public:
    PCopyFileOperation(PNFLq *row, const QString &sourcePath, const QString &fileName, QObject *parent = nullptr);

    // Registers "QList<PCopyFileOperation*>" for the queued report across threads.
    static void registerMetaType();

    // Absolute path of the locked file.
    QString sourcePath;
    // Empty until the shadow-copy client names the copy's path.
    QString copyPath;
    QString fileName;
    // The volume (mount) that holds the source.
    QString volume;
    // True when this file was copied in the last request.
    bool copied = false;
    // Not owned.
    PNFLq *row = nullptr;
};

Q_DECLARE_METATYPE(PCopyFileOperation *)
Q_DECLARE_METATYPE(QList<PCopyFileOperation *>)
