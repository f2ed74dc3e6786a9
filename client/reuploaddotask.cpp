/*
 * Fetches a list of digests, looks up local files for them and uploads those in a chain.
 * GetReuploadList only reads the list. ReuploadDoTask makes one DoUploadTask per file found, links
 * them with setNext() and starts the first; each finished upload comes back through handleChild().
 * An entry moves from found to inProgress and then to done or failed, while its row stays in rows
 * for the signals. The last upload in the chain decides the result of the whole run.
 */
#include "reuploaddotask.h"

#include "reuploadtask.h"
#include "taskconfig.h"

#include "plog.h"

#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include "requestidentity.h"

namespace PFTP {

namespace {

auto *doLog = plog::logger("PFTPTRUDT");
// The MD5 of zero bytes. GetReuploadList leaves it out of its result: there is no content to send
// again.
const QString kEmptyDigest = QStringLiteral("d41d8cd98f00b204e9800998ecf8427e");
// The uploading action of the upload table.
constexpr int kUploadingAction = 2;

ChecksumLookup &lookupStore()
{
    // Built on first use, so it can be set from another file's static initialiser. No lock guards
    // it: set it on the thread that runs the tasks.
    static ChecksumLookup lookup;
    return lookup;
}

}

void setChecksumLookup(const ChecksumLookup &lookup)
{
    lookupStore() = lookup;
}

bool isChecksumText(const QString &text)
{
    // Upper-case hex does not match, nor do 31 digits.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{32}$"));
    return pattern.match(text).hasMatch();
}

GetReuploadList::GetReuploadList(const QString &token, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(token, manager, parent)
{
}

bool GetReuploadList::start()
{
    if (!beginSaneRun())
        return false;
    const QUrl url = serviceUrl(serverTaskBase(), {QStringLiteral("opin"), QStringLiteral("tasks"), taskConfig().user,
                                                   QStringLiteral("UPLOAD_CHECKSUMS"), QStringLiteral("getInfo")});
    QNetworkRequest request(url);
    // An empty user name ends here too, since serviceUrl() returns an invalid URL for an empty
    // segment.
    if (!url.isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare http request"));
    sendGet(request, &GetReuploadList::finishedNetwork);
    return true;
}

void GetReuploadList::finishedNetwork()
{
    finishReply(senderReply(), [this](QNetworkReply *reply) {
        QStringList checksums;
        QXmlStreamReader reader(reply);
        while (!reader.atEnd()) {
            reader.readNext();
            if (reader.isStartElement() && reader.name() == QLatin1String("checksum")) {
                // A child element inside the checksum is a parse error for readElementText(); it
                // ends the loop and fails the task.
                const QString text = reader.readElementText();
                // The text goes into a request path later: only a real digest is taken.
                if (isChecksumText(text) && text != kEmptyDigest)
                    checksums << text;
            }
        }
        // A document that breaks off discards the digests read so far, so a partial list never
        // counts as a result. An empty list is a success.
        if (reader.hasError())
            fail(reader.errorString());
        else
            succeedWithResult(checksums);
    });
}

ReuploadDoTask::ReuploadDoTask(const QString &token, const QStringList &checksums, QNetworkAccessManager *manager,
                               QObject *parent)
    : PftpTask(token, manager, parent), m_checksums(checksums)
{
}

bool ReuploadDoTask::start()
{
    if (!beginSaneRun())
        return false;
    // Queued, so start() returns before the lookups run and before the first addDownload is
    // emitted.
    QMetaObject::invokeMethod(this, &ReuploadDoTask::_start, Qt::QueuedConnection);
    return true;
}

void ReuploadDoTask::_start()
{
    doLog->trace("Checking %1 checksums", m_checksums.size());
    // One copy for the whole run, even if the lookup is replaced meanwhile.
    const ChecksumLookup lookup = lookupStore();
    for (const QString &checksum : qAsConst(m_checksums)) {
        if (!isChecksumText(checksum))
            continue;
        // Without a lookup each path is empty, and the run ends as "Found 0/n files locally".
        const QString path = lookup ? lookup(checksum) : QString();
        if (path.isEmpty())
            continue;
        const QFileInfo info(path);
        // The lookup may name a file that has since gone, or a directory; both are passed over and
        // the run goes on.
        if (!info.isFile()) {
            doLog->warn("Unable to stat file %1", path);
            continue;
        }
        // One content is uploaded once, however often it is listed. Looking in found is enough,
        // because nothing leaves that map until this loop is over.
        if (m_tally.found.contains(checksum)) {
            doLog->warn("duplicate checksum detected %1", checksum);
            continue;
        }
        m_tally.found.insert(checksum, ReuploadEntry{path, checksum, info.size(), 0});
        const ReuploadRow row{info.absoluteFilePath(), checksum, info.size(), 0};
        m_tally.rows.insert(checksum, row);
        emit addDownload(row);
    }
    // Without uploads no child will ever report back, so the run concludes itself here, as a
    // success.
    if (m_tally.found.isEmpty()) {
        m_report = QStringLiteral("Found 0/%1 files locally").arg(m_checksums.size());
        succeedWithResult(m_report.toUtf8());
        announceCompleted();
        return;
    }
    // Counted before moveToInProgress() takes the first entry out of found: 3 files for 5
    // checksums must read "Found 3 / 5".
    m_report = QStringLiteral("Found %1 / %2 files locally").arg(m_tally.found.size()).arg(m_checksums.size());
    doLog->trace("Found %1 / %2", m_tally.found.size(), m_checksums.size());

    DoUploadTask *first = nullptr;
    DoUploadTask *previous = nullptr;
    // QMap iterates by key, so the uploads go in the order of their digests and not of the list.
    // The map must not change inside this loop, which is why the first move comes after it.
    for (const ReuploadEntry &entry : qAsConst(m_tally.found)) {
        auto *upload = new DoUploadTask(authToken(), entry.path, entry.checksum, entry.size, 0,
                                        networkAccessManager(), this);
        connect(upload, &DoUploadTask::Progress, this, &ReuploadDoTask::_progress);
        if (previous)
            previous->setNext(upload);
        else
            first = upload;
        previous = upload;
    }
    // first is not null here, since found has at least one entry. The others are reached through
    // the chain.
    connect(first, &PftpTask::completed, this, &PftpTask::completedInternal);
    // Moved before the start, because _progress() and handleChild() look for the entry in
    // inProgress.
    moveToInProgress(first);
    if (!first->start()) {
        doLog->error("Unable to start %1", first->name());
        fail(first->errorString());
        announceCompleted();
    }
}

void ReuploadDoTask::moveToInProgress(PftpTask *task)
{
    auto *upload = qobject_cast<DoUploadTask *>(task);
    if (!upload)
        return;
    const QString checksum = upload->checksum();
    // take() removes the entry as it is copied, so it is in one map at a time and a repeated call
    // changes nothing.
    if (m_tally.found.contains(checksum))
        m_tally.inProgress.insert(checksum, m_tally.found.take(checksum));
}

void ReuploadDoTask::_progress(qint64 sent, qint64 total)
{
    auto *upload = qobject_cast<DoUploadTask *>(sender());
    if (!upload)
        return;
    const QString checksum = upload->checksum();
    auto entry = m_tally.inProgress.find(checksum);
    // Progress that arrives after handleChild() has taken the entry is dropped.
    if (entry == m_tally.inProgress.end())
        return;
    entry->sent = sent;
    // The total is -1 when it is unknown; the size from the lookup then stays. A file found at
    // 1000 bytes that is sent with 1200 counts as 1200 in uploadedBytes.
    if (total > 0)
        entry->size = total;
    // The row exists: it was inserted along with the found entry, and rows never loses one.
    ReuploadRow &row = m_tally.rows[checksum];
    row.progress = sent;
    emit updatedUpload(row, kUploadingAction);
}

bool ReuploadDoTask::handleChild(PftpTask *child)
{
    auto *upload = qobject_cast<DoUploadTask *>(child);
    if (!upload)
        return false;
    const QString checksum = upload->checksum();
    const ReuploadEntry entry = m_tally.inProgress.take(checksum);
    if (upload->isSuccess()) {
        m_tally.done.insert(checksum, entry);
        m_tally.uploadedBytes += entry.size;
    } else {
        // A failure is only noted. The rest of the chain still gets its turn, and the outcome is
        // settled after the last upload.
        m_tally.failed.insert(checksum, entry);
    }
    emit removeDownload(m_tally.rows.value(checksum));
    if (PftpTask *following = upload->next()) {
        // The next entry is moved before control returns; this method does not start the upload
        // itself.
        moveToInProgress(following);
        return true;
    }
    // One failure is enough to fail the run: with 2 done and 1 failed the error reads "1 / 3
    // reuploads failed", and the report keeps only its first line.
    if (m_tally.failed.isEmpty()) {
        m_report += QStringLiteral("\nUploaded %1 / %2 found files %3 bytes")
                        .arg(m_tally.done.size())
                        .arg(m_tally.done.size() + m_tally.failed.size())
                        .arg(m_tally.uploadedBytes);
        succeedWithResult(m_report.toUtf8());
    } else {
        fail(QStringLiteral("%1 / %2 reuploads failed")
                 .arg(m_tally.failed.size())
                 .arg(m_tally.failed.size() + m_tally.done.size()));
    }
    return true;
}

DoUploadTask::DoUploadTask(const QString &token, const QString &path, const QString &checksum, qint64 size,
                           qint64 sent, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(token, manager, parent), m_path(path), m_checksum(checksum), m_size(size), m_sent(sent)
{
}

bool DoUploadTask::start()
{
    if (!beginSaneRun())
        return false;
    const QUrl url = serviceUrl(serverTaskBase(),
                                {QStringLiteral("opin"), QStringLiteral("reupload"), taskConfig().user, m_checksum});
    QNetworkRequest request(url);
    // The constructor accepts any text, so the digest is tested again before the request is sent.
    if (!isChecksumText(m_checksum) || !url.isValid() || !addTaskHeaders(request))
        return fail(QStringLiteral("Unable to prepare post request"));
    // A second start drops the file of the first; deleting null is harmless.
    delete m_file;
    m_file = new QFile(m_path, this);
    if (!m_file->open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Unable to open file for upload"));
    // Taken from the open file and not from m_size, because the file may have changed since the
    // lookup and Content-Length has to match the bytes sent.
    const qint64 size = m_file->size();
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
    request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    request.setRawHeader("x-file-size", QByteArray::number(size));
    // The network layer reads the file as it sends: nothing holds the whole content.
    QNetworkReply *reply = watchReply(networkAccessManager()->post(request, m_file), &DoUploadTask::_finished);
    connect(reply, &QNetworkReply::uploadProgress, this, &DoUploadTask::_progress);
    return true;
}

void DoUploadTask::_progress(qint64 sent, qint64 total)
{
    m_sent = sent;
    emit Progress(sent, total);
}

void DoUploadTask::_finished()
{
    QNetworkReply *finished = senderReply();
    if (!finished)
        return;
    // The network layer reads from the file until the reply has finished, so it cannot be closed
    // earlier.
    if (m_file)
        m_file->close();
    finishReply(finished, [this](QNetworkReply *reply) {
        QString state;
        bool seen = false;
        QXmlStreamReader reader(reply);
        while (!reader.atEnd()) {
            reader.readNext();
            // A later state replaces an earlier one until COMPLETED ends the search. "RUNNING"
            // alone fails as "Invalid state 'RUNNING'", and an answer without a state element as
            // "Invalid state ''".
            if (reader.isStartElement() && reader.name() == QLatin1String("state")) {
                state = reader.readElementText();
                seen = true;
                if (state == QLatin1String("COMPLETED"))
                    break;
            }
        }
        if (seen && state == QLatin1String("COMPLETED"))
            succeed(true);
        else
            failWithArg(QStringLiteral("Invalid state '%1'"), state);
    });
}

}
