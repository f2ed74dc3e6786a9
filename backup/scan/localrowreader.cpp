#include "localrowreader.h"

#include "pndao.h"

LocalRowReader::LocalRowReader(const PNMPL &folder, QObject *parent) : QObject(parent), m_folder(folder)
{
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
}

void LocalRowReader::readChunk(int afterId, int max)
{
    emit chunkRead(PNDAO::selectFilesChunk(m_folder, afterId, max));
}
