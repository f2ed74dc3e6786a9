// Uploading again the file contents the service names by MD5 digest: the checksum list,
// the run that finds local files with those contents and uploads them one at a time, and
// the upload of one file, streamed from disk.
#pragma once

#include "pftptask.h"

#include <QMap>
#include <QMetaType>
#include <QStringList>

#include <functional>

class QFile;

namespace PFTP {

// The transfer-table row of one re-uploaded file; whoever shows the uploads turns it into
// its own row type.
struct ReuploadRow
{
    QString path;
    QString checksum;
    qint64 size = 0;
    qint64 progress = 0;
};

// The local path of a file with that content, or empty text: the backup database first,
// then the sync folder. Supplied by whoever owns those stores; none by default.
using ChecksumLookup = std::function<QString(const QString &checksum)>;
void setChecksumLookup(const ChecksumLookup &lookup);

// Lower-case hex MD5 text, the only form that may go into a request path.
bool isChecksumText(const QString &text);

class GetReuploadList : public PftpTask
{
    Q_OBJECT

public:
    GetReuploadList(const QString &token, QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("GetReuploadList"); }

private slots:
    void finishedNetwork();
};

struct ReuploadEntry
{
    QString path;
    QString checksum;
    qint64 size = 0;
    qint64 sent = 0;
};

struct ReuploadTally
{
    qint64 uploadedBytes = 0;
    QMap<QString, ReuploadRow> rows;
    QMap<QString, ReuploadEntry> found;
    QMap<QString, ReuploadEntry> inProgress;
    QMap<QString, ReuploadEntry> done;
    QMap<QString, ReuploadEntry> failed;
};

class ReuploadDoTask : public PftpTask
{
    Q_OBJECT

public:
    ReuploadDoTask(const QString &token, const QStringList &checksums, QNetworkAccessManager *manager,
                   QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("ReuploadDoTask"); }
    bool handleChild(PftpTask *child) override;

    const ReuploadTally &tally() const { return m_tally; }
    QString report() const { return m_report; }

signals:
    void addDownload(PFTP::ReuploadRow row);
    void updatedUpload(PFTP::ReuploadRow row, int action);
    void removeDownload(PFTP::ReuploadRow row);

private slots:
    void _start();
    void _progress(qint64 sent, qint64 total);

private:
    void moveToInProgress(PftpTask *task);

    QStringList m_checksums;
    ReuploadTally m_tally;
    QString m_report;
};

class DoUploadTask : public PftpTask
{
    Q_OBJECT

public:
    DoUploadTask(const QString &token, const QString &path, const QString &checksum, qint64 size, qint64 sent,
                 QNetworkAccessManager *manager, QObject *parent = nullptr);

    bool start() override;
    QString name() const override { return QStringLiteral("DoUpload %1").arg(m_checksum); }
    QString checksum() const { return m_checksum; }

signals:
    void Progress(qint64 sent, qint64 total);

private slots:
    void _progress(qint64 sent, qint64 total);
    void _finished();

private:
    QString m_path;
    QString m_checksum;
    qint64 m_size;
    qint64 m_sent;
    QFile *m_file = nullptr;
};

}

Q_DECLARE_METATYPE(PFTP::ReuploadRow)
