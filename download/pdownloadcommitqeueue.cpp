/*
 * Keeps running sums of staged and committed files and bytes; isComplete compares the file counts
 * alone, so bytes never decide.
 */
#include "pdownloadcommitqeueue.h"

namespace PDownload {

PDownloadCommitQeueue::PDownloadCommitQeueue(const QString &queueId)
    : m_queueId(queueId)
{
}

void PDownloadCommitQeueue::addStaged(qint64 files, qint64 bytes)
{
    m_totalFiles += files;
    m_totalBytes += bytes;
}

void PDownloadCommitQeueue::addCommitted(qint64 files, qint64 bytes)
{
    m_committedFiles += files;
    m_committedBytes += bytes;
}

}
