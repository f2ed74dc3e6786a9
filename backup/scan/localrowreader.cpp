/*
 * Turns each slot call into one database step and one answering signal.
 */
#include "localrowreader.h"

#include "pndao.h"

LocalRowReader::LocalRowReader(const PNMPL &folder, QObject *parent) : QObject(parent), m_folder(folder)
{
    qRegisterMetaType<QList<BackupConfirmDbFile>>("QList<BackupConfirmDbFile>");
    qRegisterMetaType<QList<int>>("QList<int>");
}

void LocalRowReader::readChunk(int afterId, int max)
{
    emit chunkRead(PNDAO::selectFilesChunk(m_folder, afterId, max));
}

void LocalRowReader::markForUpload(QList<int> rowIds)
{
    int failed = 0;
    // A row that fails is counted and the rest still go on; an empty list answers 0.
    for (const int id : qAsConst(rowIds)) {
        if (!PNDAO::setFileRevision(id, 0))
            ++failed;
    }
    emit marked(failed);
}
