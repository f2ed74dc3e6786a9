/*
 * Describes one file of a shadow-copy request and registers the list type that queued signals
 * need.
 */
#include "pcopyfileoperation.h"

#include "systemutils.h"

PCopyFileOperation::PCopyFileOperation(PNFLq *row, const QString &sourcePath, const QString &fileName, QObject *parent)
    : QObject(parent), sourcePath(sourcePath), fileName(fileName), row(row)
{
    // Doubled slashes in the root become single ones.
    volume = volumeRoot(sourcePath).replace(QLatin1String("//"), QLatin1String("/"));
}

void PCopyFileOperation::registerMetaType()
{
    qRegisterMetaType<QList<PCopyFileOperation *>>("QList<PCopyFileOperation*>");
}
