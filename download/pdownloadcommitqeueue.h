// The totals of one queue while its files are staged and committed: what was staged (or, for
// a commit resumed after a restart, what the queue database says the queue holds) and what
// has been moved into the queue database so far.
//
// Made without a parent and owned by the download queue, on the engine thread.
#pragma once

#include <QObject>
#include <QString>

namespace PDownload {

class PDownloadCommitQeueue : public QObject
{
    Q_OBJECT

public:
    explicit PDownloadCommitQeueue(const QString &queueId);

    void addStaged(qint64 files, qint64 bytes);
    void addCommitted(qint64 files, qint64 bytes);
    bool isComplete() const { return m_committedFiles >= m_totalFiles; }

    QString queueId() const { return m_queueId; }
    qint64 totalFiles() const { return m_totalFiles; }
    qint64 totalBytes() const { return m_totalBytes; }
    qint64 committedFiles() const { return m_committedFiles; }
    qint64 committedBytes() const { return m_committedBytes; }

private:
    QString m_queueId;
    qint64 m_totalFiles = 0;
    qint64 m_totalBytes = 0;
    qint64 m_committedFiles = 0;
    qint64 m_committedBytes = 0;
};

}
