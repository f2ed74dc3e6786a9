/*
 * Turns change logs fetched over HTTP, plus records given directly, into download queue entries
 * that share one queue id. Files and requests must be added before startLoading(), which derives
 * the id from them and sends the requests. Arriving bytes go through feed() to readChangeLog(),
 * finished records through finishRecord() and accept() into m_pending, and flush() posts them to
 * the process-wide queue callbacks. When the last request is done, endOfAllRequests() either
 * reports the totals or drops the queue, and the parser schedules its own deletion.
 */
#include "pdlparser.h"

#include "pathnamechecks.h"

#include "downloadqueueparseritem.h"
#include "sizetotext.h"

#include "pnsettings.h"
#include "pntime.h"
#include "requestidentity.h"

#include "plog.h"

#include <QCryptographicHash>
#include <QMetaObject>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace PDownload {

namespace {

auto *parserLog = plog::logger("PDLParser");

// Guards the two callbacks below, which all parsers share.
QMutex s_queueMutex;
PDownloadParser::AddToQueue s_addToQueue;
PDownloadParser::DropQueue s_dropQueue;

// "/a/b/" with every section a safe name.
bool isSafeRelativeFolder(const QString &folder)
{
    // Empty parts are skipped here because a folder such as "/a/b/" has them at both ends; a
    // doubled slash inside is caught by the separate test at the end.
    const QStringList sections = folder.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &section : sections) {
        if (!PSync::isSafeName(section))
            return false;
    }
    return !folder.contains(QLatin1String("//")) && !folder.contains(QChar(0)) && !folder.contains(QLatin1Char('\\'));
}

}

void PDownloadParser::setDownloadQueue(const AddToQueue &add, const DropQueue &drop)
{
    QMutexLocker lock(&s_queueMutex);
    s_addToQueue = add;
    s_dropQueue = drop;
}

PDownloadParser::PDownloadParser(QObject *parent) : QObject(parent)
{
}

PDownloadParser::~PDownloadParser()
{
    for (PChangeLogRequest *request : qAsConst(m_requestOrder)) {
        if (request->m_reply)
            request->m_reply->deleteLater();
    }
    // m_requestOrder owns the requests; m_requests only looks them up by path.
    qDeleteAll(m_requestOrder);
}

void PDownloadParser::addFiles(const QList<PDLq> &files)
{
    // These records are counted now but posted in startLoading(), once the queue id exists. They
    // do not pass through accept(), so the filter for deleted files does not apply to them.
    for (const PDLq &file : files) {
        m_pending.append(file);
        ++m_fileCount;
        m_byteCount += file.remoteSize();
    }
}

void PDownloadParser::addRequest(const QString &remotePath)
{
    if (m_requests.contains(remotePath)) {
        parserLog->error("Duplicate request %1", remotePath);
        return;
    }
    auto *request = new PChangeLogRequest(remotePath);
    m_requests.insert(remotePath, request);
    m_requestOrder.append(request);
}

void PDownloadParser::startLoading()
{
    if (!m_manager)
        m_manager = new QNetworkAccessManager(this);
    // Kept for finishRecord(), which matches the user's section of each path against it.
    m_user = RequestIdentity::current().user();
    // UTF-8 rather than Latin-1: two selections of different non-Latin-1 names must not
    // share a queue id.
    QCryptographicHash sha1(QCryptographicHash::Sha1);
    for (const PDLq &record : qAsConst(m_pending))
        sha1.addData(record.remotePath().toUtf8());
    for (PChangeLogRequest *request : qAsConst(m_requestOrder)) {
        startRequest(request);
        sha1.addData(request->remotePath().toUtf8());
    }
    // The SHA-1 of the remote paths, files first and then requests, each in the order added: the
    // same selection in the same order gets the same 40-digit id.
    m_queueId = QString::fromLatin1(sha1.result().toHex());
    for (const PDLq &record : qAsConst(m_pending))
        post(record);
    m_pending.clear();
    // With no request there is no reply to wait for, so completion is signalled from inside this
    // call; receivers must be connected before startLoading().
    if (m_requestOrder.isEmpty()) {
        m_ended = true;
        emit completedParsing(false, m_queueId, m_fileCount, m_byteCount);
        deleteLater();
    }
}

void PDownloadParser::startRequest(PChangeLogRequest *request)
{
    const QString base = PNSettings::instance()->baseUrl();
    const QUrl url = serviceUrl(base, request->remotePath().split(QLatin1Char('/'), Qt::SkipEmptyParts),
                                {{QStringLiteral("mode"), QStringLiteral("changelog")}});
    QNetworkRequest networkRequest(url);
    RequestIdentity::current().addHeaders(networkRequest);
    QNetworkReply *reply = m_manager->get(networkRequest);
    // Bounds what the reply holds in memory; requestHasData() has to keep draining it for the
    // transfer to go on.
    reply->setReadBufferSize(kReadBufferSize);
    request->m_reply = reply;
    new downloadQueueParserItem(reply);
    connect(reply, &QNetworkReply::readyRead, this, &PDownloadParser::requestHasData);
    connect(reply, &QNetworkReply::finished, this, &PDownloadParser::requestFinished);
    parserLog->trace("Starting request %1", url.toString());
    m_replyPaths.insert(url.toString(), request->remotePath());
}

PChangeLogRequest *PDownloadParser::requestOf(QNetworkReply *reply) const
{
    if (!reply)
        return nullptr;
    for (PChangeLogRequest *request : m_requestOrder) {
        // m_reply is cleared once a request has finished, so a later signal from that reply finds
        // no request and is only logged.
        if (request->m_reply == reply)
            return request;
    }
    return nullptr;
}

void PDownloadParser::requestHasData()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    PChangeLogRequest *request = requestOf(reply);
    if (!request) {
        parserLog->error("No such request in requestHasData(); %1", reply ? reply->url().toString() : QString());
        return;
    }
    if (feed(request, reply->readAll()))
        readChangeLog(request);
}

bool PDownloadParser::feed(PChangeLogRequest *request, const QByteArray &bytes)
{
    if (request->m_refused)
        return false;
    if (request->m_reader.addData(bytes))
        return true;
    readChangeLog(request); // what came before the offending token
    parserLog->error("Change log of %1 refused: %2", request->remotePath(), request->m_reader.boundError());
    // Set before the abort, because abort() can emit finished() at once and requestFinished() must
    // then see a refusal rather than a cancellation.
    request->m_refused = true;
    if (request->m_reply)
        request->m_reply->abort();
    return false;
}

void PDownloadParser::readChangeLog(PChangeLogRequest *request)
{
    using PSync::XmlPullReader;
    XmlPullReader &reader = request->m_reader;
    // Element name, base path and half-filled record live in the request, so reading resumes where
    // the previous chunk of the reply ended.
    while (!reader.atEnd()) {
        const XmlPullReader::TokenType token = reader.readNext();
        if (token == XmlPullReader::Invalid) {
            // The rest of the document has not arrived yet; any other error ends the reading.
            if (reader.error() == XmlPullReader::PrematureEndOfDocument)
                return;
            parserLog->error("Unreadable change log of %1: %2", request->remotePath(), reader.errorString());
            return;
        }
        if (token == XmlPullReader::StartElement) {
            const std::string_view name = reader.name();
            // The first element inside "changelog" holds the base path as its text.
            request->m_awaitBasePath = request->m_element == "changelog" && !request->m_haveBasePath;
            request->m_element.assign(name.data(), name.size());
            if (name == "file") {
                // Replaces a record whose "md5" never came; such a record is not queued.
                request->m_current = std::make_unique<PDLq>(
                    UserDownload, XmlPullReader::toQString(reader.attribute("name")), m_queueId, 0);
                if (!reader.attribute("deleted").empty())
                    request->m_current->setDeleted(true);
            }
            continue;
        }
        // The flag lasts for one token after the start tag. If that token is not text, no base
        // path is set, and finishRecord() skips the records of this change log.
        if (request->m_awaitBasePath) {
            request->m_awaitBasePath = false;
            if (token == XmlPullReader::Characters) {
                request->m_basePath = XmlPullReader::toQString(reader.text());
                request->m_haveBasePath = true;
                parserLog->trace("Found base path %1", request->m_basePath);
                continue;
            }
        }
        // m_element keeps its name past the end tag, so without the whitespace test the
        // indentation after an element would be read as its value.
        if (token != XmlPullReader::Characters || reader.isWhitespace())
            continue;
        const QString text = XmlPullReader::toQString(reader.text());
        const std::string &element = request->m_element;
        PDLq *record = request->m_current.get();
        if (!record)
            continue;
        // For the fields up to "state" the first value that is neither empty nor zero stands, and
        // later elements of the same name do not replace it.
        if (element == "abspath") {
            if (record->remotePath().isEmpty())
                record->setRemotePath(text);
        } else if (element == "modified") {
            if (record->modified() == 0)
                record->setModified(PNTime::revisionTime(text));
        } else if (element == "created") {
            if (record->created() == 0)
                record->setCreated(PNTime::revisionTime(text));
        } else if (element == "size") {
            if (record->remoteSize() == 0)
                record->setRemoteSize(text.toLongLong());
        } else if (element == "number") {
            if (record->revision() == 0)
                record->setRevision(text.toInt());
        } else if (element == "state") {
            if (record->remoteState().isEmpty())
                record->setRemoteState(text);
        } else if (element == "md5") {
            // "md5" closes the record: values that follow it are ignored until the next "file"
            // element.
            record->setChecksum(text);
            finishRecord(request);
        }
    }
}

void PDownloadParser::finishRecord(PChangeLogRequest *request)
{
    // Moving the record out leaves m_current null, which is what makes readChangeLog() ignore text
    // between records.
    std::unique_ptr<PDLq> record = std::move(request->m_current);
    request->m_element.clear();
    const QString remote = record->remotePath();
    const QString base = request->m_basePath;
    // The record's folder must lie at or below the base path, or its place under the
    // restore folder cannot be told.
    if (base.isEmpty() || !(remote == base || remote.startsWith(base + QLatin1Char('/')))) {
        parserLog->warn("Skipping %1: not below %2", remote + QLatin1Char('/') + record->name(), base);
        return;
    }
    // With base "/u/docs" and remote "/u/docs/a/b", rest is "/a/b", then "docs/a/b" and finally
    // "/docs/a/b/". A record directly in the base folder gets "/docs/". The base folder's own name
    // thus becomes the top level under the restore folder.
    QString rest = remote.right(remote.size() - base.size());
    const QString baseName = base.section(QLatin1Char('/'), -1);
    if (!rest.isEmpty()) {
        rest.prepend(baseName);
        if (!rest.endsWith(QLatin1Char('/')))
            rest.append(QLatin1Char('/'));
        if (!rest.startsWith(QLatin1Char('/')))
            rest.prepend(QLatin1Char('/'));
    } else {
        rest = QLatin1Char('/') + baseName + QLatin1Char('/');
    }
    // What the service names becomes a path under the restore folder: ".", ".." and "/"
    // must not lead out of it.
    if (!PSync::isSafeName(record->name()) || !isSafeRelativeFolder(rest)) {
        parserLog->warn("Skipping unsafe name '%1' in %2", record->name(), remote);
        return;
    }
    record->setRelativeBase(rest);
    QString fullPath = remote + QLatin1Char('/') + record->name();
    // The service may answer with the user's section in another letter case.
    const QString firstSection = fullPath.section(QLatin1Char('/'), 1, 1);
    if (!m_user.isEmpty() && firstSection != m_user && firstSection.compare(m_user, Qt::CaseInsensitive) == 0)
        fullPath.replace(1, m_user.size(), m_user);
    record->setRemotePath(fullPath);
    accept(*record);
}

void PDownloadParser::accept(const PDLq &record)
{
    // Tested before counting, so ignored files appear neither in the totals nor in the progress
    // signal.
    if (record.deleted() && !m_includeDeleted) {
        parserLog->trace("Ignoring deleted file %1", record.remotePath());
        return;
    }
    ++m_fileCount;
    m_byteCount += record.remoteSize();
    emit parseProgress(m_fileCount, m_byteCount);
    m_pending.append(record);
    // Records go out in batches of kFlushSize; a smaller remainder waits for the flush in
    // requestFinished(). The batch is shared by all requests of this parser.
    if (m_pending.size() >= kFlushSize)
        flush();
}

void PDownloadParser::flush()
{
    while (!m_pending.isEmpty())
        post(m_pending.takeFirst());
}

void PDownloadParser::post(PDLq record)
{
    record.setQueueId(m_queueId);
    AddToQueue add;
    {
        QMutexLocker lock(&s_queueMutex);
        // The callback is copied under the lock and called after its release, so a slow queue does
        // not hold up other parsers, and the callback may itself call setDownloadQueue().
        add = s_addToQueue;
    }
    if (!add || !add(record))
        parserLog->error("Adding to invalid instance");
}

void PDownloadParser::requestFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    PChangeLogRequest *request = requestOf(reply);
    if (!request) {
        parserLog->error("No such request in requestFinished(); %1", reply ? reply->url().toString() : QString());
        return;
    }
    // Tested ahead of the reply's error: the abort in feed() shows up as OperationCanceledError,
    // which would otherwise count as a cancellation and drop the whole queue. The records read
    // before the refusal are kept.
    if (request->m_refused) {
        flush();
    } else if (reply->error() == QNetworkReply::NoError) {
        // Bytes may still be buffered when the reply ends. They are fed first, then finish() tells
        // the reader that nothing more will come, and the last tokens are read.
        if (feed(request, reply->readAll())) {
            request->m_reader.finish();
            readChangeLog(request);
        }
        flush();
    } else if (reply->error() == QNetworkReply::OperationCanceledError) {
        // No flush here: a cancelled request leads endOfAllRequests() to drop the queue.
        request->m_cancelled = true;
    } else {
        parserLog->error("Error on requestFinished(); %1", reply->errorString());
    }
    // Both fields must be set before endOfAllRequests(), which returns early while any request is
    // not done.
    request->m_done = true;
    request->m_reply = nullptr;
    reply->deleteLater();
    endOfAllRequests();
}

void PDownloadParser::endOfAllRequests()
{
    // One cancelled request cancels the whole restore. A stop request counts even if each reply
    // ended normally, as when the stop came after the last bytes.
    bool cancelled = m_stopRequested;
    bool refused = false;
    for (PChangeLogRequest *request : qAsConst(m_requestOrder)) {
        if (!request->isDone())
            return;
        cancelled = cancelled || request->isCancelled();
        refused = refused || request->m_refused;
    }
    if (m_ended)
        return;
    // Set before the signals, so that a slot calling stoprightnow() finds the parser ended and
    // drops the queue itself.
    m_ended = true;
    if (cancelled) {
        // What was queued of a cancelled restore goes too.
        emit cancelDownloadPreparedFiles(m_queueId);
        dropStaged();
    } else {
        parserLog->trace("Completed all requests %1 files %2", m_fileCount, sizeToText(m_byteCount));
        emit completedParsing(refused, m_queueId, m_fileCount, m_byteCount);
    }
    deleteLater();
}

void PDownloadParser::dropStaged()
{
    // Both endOfAllRequests() and stoprightnow() can get here for the same parser; the queue is
    // dropped once.
    if (m_dropped)
        return;
    m_dropped = true;
    DropQueue drop;
    {
        QMutexLocker lock(&s_queueMutex);
        drop = s_dropQueue;
    }
    if (drop)
        drop(m_queueId);
    else
        parserLog->error("Dropping to invalid instance");
}

void PDownloadParser::stoprightnow()
{
    // Set before the aborts, since an abort can run requestFinished() and endOfAllRequests()
    // inside this loop. The parser outlives the loop because they use deleteLater().
    m_stopRequested = true;
    for (PChangeLogRequest *request : qAsConst(m_requestOrder)) {
        if (request->m_reply && request->m_reply->isRunning())
            request->m_reply->abort(); // ends through requestFinished(), which drops the queue
    }
    // Once every request has ended (or none was sent) the parser is only waiting to be
    // deleted: nothing else would drop what it posted. A request whose end is still on its
    // way drops it there.
    if (m_ended)
        dropStaged();
}

}
