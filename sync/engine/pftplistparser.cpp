/*
 * Pulls an XML listing out of a network reply as it arrives and turns it into addPath and addFile
 * signals. dataReady() feeds the reader and readListing() runs over the tokens it yields; a
 * folder's path has to come before its files, which reuse the prefixes and checks worked out from
 * it. The open folder, the current record and the skip depth survive between chunks, so a chunk
 * may end anywhere. When the reply finishes, networkFinished() reads the rest, compares the counts
 * with the announced totals and queues completed(), after success and failure alike.
 */
#include "pftplistparser.h"

#include "pathnamechecks.h"
#include "ppathblacklist.h"
#include "selectiveindex.h"

#include "pntime.h"
#include "plog.h"
#include "requestidentity.h"

#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace PSync {

namespace {
auto *listLog = plog::logger("PFTPListParser");
const QString kSyncSuffix = QStringLiteral("/Pelto/Sync");
// The usual states, shared by every record instead of one string each.
const QString kCompleted = QStringLiteral("COMPLETED");
const QString kIncomplete = QStringLiteral("INCOMPLETE");
const QString kCorrupt = QStringLiteral("CORRUPT");
}

PftpListParser::PftpListParser(QNetworkReply *reply, const PSyncListRequest &request, QObject *parent,
                               int timeoutMs, int stallMs)
    : PHttpTimeout(timeoutMs, parent), m_address(loggedUrl(reply->url())), m_request(request), m_stallMs(stallMs)
{
    attach(reply);
}

PftpListParser::~PftpListParser()
{
    // Set only while a reply is unfinished: networkFinished() clears the pointer before it
    // schedules that reply's deletion.
    if (m_reply)
        m_reply->deleteLater();
}

void PftpListParser::attach(QNetworkReply *reply)
{
    m_reply = reply;
    // The old batch must end before the new one begins; the assignment alone would build the new
    // one first, and the two would overlap.
    m_indexBatch.reset();
    m_indexBatch = std::make_unique<SelectiveIndex::Batch>();
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &PftpListParser::dataReady);
    connect(reply, &QNetworkReply::finished, this, &PftpListParser::networkFinished);
    // Started here and not at the first data, so a reply that never sends anything also counts as
    // stalled.
    m_lastData.start();
}

void PftpListParser::dataReady()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply->bytesAvailable() <= 0)
        return;
    if (reply->error() == QNetworkReply::NoError && !m_refused) {
        const bool fed = m_reader.addData(reply->readAll());
        readListing(); // also when refused: what came before the offending token
        if (!fed) {
            refuseReply();
            return;
        }
    }
    // Timeout() measures the silence from here, so a slow listing lives on as long as pieces keep
    // coming.
    m_lastData.restart();
}

void PftpListParser::refuseReply()
{
    listLog->error("Listing %1 refused: %2", m_address, m_reader.boundError());
    // Set before the abort, because abort() can emit finished() at once and networkFinished() must
    // then already see the refusal.
    m_refused = true;
    if (m_reply)
        m_reply->abort();
}

// A name not in the table becomes Other, whose text fileCharacters() ignores, so unknown elements
// in the listing do no harm.
PftpListParser::Element PftpListParser::elementOf(std::string_view name)
{
    static const struct
    {
        std::string_view name;
        Element element;
    } kTexts[] = {{"path", Element::Path}, {"modified", Element::Modified}, {"created", Element::Created},
                  {"updated", Element::Updated}, {"size", Element::Size}, {"number", Element::Number},
                  {"state", Element::State}, {"md5", Element::Md5}};
    for (const auto &text : kTexts) {
        if (text.name == name)
            return text.element;
    }
    return Element::Other;
}

void PftpListParser::readListing()
{
    while (!m_reader.atEnd()) {
        const XmlPullReader::TokenType token = m_reader.readNext();
        if (token == XmlPullReader::Invalid) {
            // A premature end waits for more data; any other error ends the reading.
            if (m_reader.error() != XmlPullReader::PrematureEndOfDocument)
                listLog->warn("Unreadable listing %1: %2", m_address, m_reader.errorString());
            return;
        }
        // A deleted file sets the depth to 1; a child's start tag makes it 2, its end tag 1, and
        // the file's own end tag 0, after which normal reading resumes. That last end tag is
        // consumed here too and never reaches fileEnded().
        if (m_skipDepth > 0) {
            if (token == XmlPullReader::StartElement)
                ++m_skipDepth;
            else if (token == XmlPullReader::EndElement)
                --m_skipDepth;
            continue;
        }
        switch (token) {
        case XmlPullReader::StartElement: {
            const std::string_view name = m_reader.name();
            m_element = Element::Other;
            if (name == "folder") {
                // A fresh Folder also clears the prepared prefixes and the refusal of the folder
                // before it.
                m_folder = Folder();
                m_folder.name = XmlPullReader::toQString(m_reader.attribute("name"));
                m_folder.deleted = !m_reader.attribute("deleted").empty();
                ++m_foldersSeen;
            } else if (name == "file") {
                // Deleted files count here as well, because this number, not the accepted one, is
                // compared with the announced total.
                ++m_filesSeen;
                if (!m_reader.attribute("deleted").empty()) {
                    ++m_deletedFilesSkipped;
                    m_skipDepth = 1;
                    break;
                }
                fileStarted();
            } else {
                m_element = elementOf(name);
            }
            break;
        }
        case XmlPullReader::EndElement:
            if (m_current && m_reader.name() == "file")
                fileEnded();
            break;
        case XmlPullReader::Characters:
            // m_element keeps its value past the end tag, so the line break after a closing size
            // element would otherwise be taken as more text of that size.
            if (m_reader.isWhitespace())
                break;
            if (m_element == Element::Path) {
                // The first path text of a folder wins; a later path element, even one inside a
                // file, changes nothing.
                if (m_folder.path.isEmpty())
                    folderPathArrived(XmlPullReader::toQString(m_reader.text()));
            } else if (m_current) {
                fileCharacters(m_reader.text());
            }
            break;
        default:
            break;
        }
    }
}

void PftpListParser::folderPathArrived(const QString &text)
{
    m_folder.path = text + QLatin1Char('/') + m_folder.name;
    m_folder.prepared = false;
    // A deleted folder keeps its path, so files listed under it still get their prefixes, but it
    // is neither checked nor announced.
    if (m_folder.deleted) {
        ++m_deletedFoldersSeen;
        return;
    }
    // The path starts with "/", so section 0 is empty and section 1 is the user: in "/User1" +
    // kSyncSuffix + "/docs" it is "User1", which becomes "user1". The replacement needs the sync
    // suffix right behind the name, so the same word further down the path keeps its case.
    const QString user = m_folder.path.section(QLatin1Char('/'), 1, 1);
    const QString lower = user.toLower();
    if (user != lower) {
        listLog->trace("Corrected path");
        m_folder.path.replace(user + kSyncSuffix, lower + kSyncSuffix);
    }
    checkFolder(m_folder.path);
}

// The first matching case decides, and only a folder that passes them all is announced. Only the
// unsafe case marks the folder as refused, which drops its files silently in fileEnded(); files
// below a path with illegal characters go through checkFile() one by one and are indexed there.
void PftpListParser::checkFolder(const QString &path)
{
    if (containsIllegalCharacter(path)) {
        listLog->warn("Illegal charachter in folderpath %1", path);
        SelectiveIndex::addFolder(path);
    } else if (isReservedDeviceName(path)) {
        listLog->warn("Illegal folder name %1", path);
        SelectiveIndex::addFolder(path);
    } else if (PPathBlackList::instance()->isBlacklisted(path)) {
        listLog->warn("Illegal folder name %1", path);
        SelectiveIndex::addFolderChecked(path);
    } else if (!isSafeName(m_folder.name) || !isSafeRemotePath(path)) {
        // The engine makes a local folder of it: nothing may climb out of the sync folder.
        listLog->warn("Refused folder with unsafe name or path %1", path);
        m_folder.refused = true;
    } else {
        ++m_foldersAnnounced;
        emit addPath(path);
    }
}

void PftpListParser::prepareFiles()
{
    // A file's remote path is the folder's path, "/" and its name, so the folder part that
    // is cut out of it below the listed path is the same for all files of the folder.
    Folder &folder = m_folder;
    const QString &listed = m_request.remotePath;
    folder.remotePrefix = folder.path + QLatin1Char('/');
    // With "/u/S" listed and the folder "/u/S/docs", the remote prefix "/u/S/docs/" has 10
    // characters and the listed path 4, so the length is 6 and the relative prefix "/docs/". A
    // negative length means the folder's path is too short to lie below the listed one.
    const int folderLength = folder.remotePrefix.size() - listed.size();
    folder.relativePrefix = folderLength >= 0 ? folder.remotePrefix.mid(listed.size()) : QString();
    folder.localPrefix = m_request.localPath + folder.relativePrefix;
    folder.pathIllegal = containsIllegalCharacter(folder.path);
    // The local path is the sync root followed by the relative path: the file must lie
    // below the listed folder, and the relative path begin with "/" and hold safe names.
    const QString &relative = folder.relativePrefix;
    // The leading "/" is what tells a child from a neighbour: with "/u/S" listed, "/u/S2/" also
    // starts with it but leaves "2/", and is not safe. A relative prefix of just "/" is the listed
    // folder itself; otherwise the final slash is cut off before the sections are checked.
    folder.pathSafe = folderLength >= 0 && folder.remotePrefix.startsWith(listed)
        && relative.startsWith(QLatin1Char('/'))
        && (relative.size() == 1 || isSafeRemotePath(relative.left(relative.size() - 1)));
    folder.prepared = true;
}

void PftpListParser::fileStarted()
{
    // Worked out at the first live file, so a folder without one costs nothing.
    if (!m_folder.prepared)
        prepareFiles();
    const QString fileName = XmlPullReader::toQString(m_reader.attribute("name"));
    m_current.emplace(PDownload::SyncDownload, fileName, m_request.identifier, 0);
    m_current->setRemotePath(m_folder.remotePrefix + fileName);
}

namespace {

// Plain decimal digits as the number they write; false for anything else (a sign, blanks,
// too many digits), which the string conversion then reads as it reads any text.
bool plainDigits(std::string_view text, int maxDigits, qint64 *value)
{
    if (text.empty() || int(text.size()) > maxDigits)
        return false;
    qint64 v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        // Cannot overflow within the callers' limits: 18 digits stay below the qint64 maximum of
        // about 9.2e18, and 9 digits below the int maximum of 2147483647.
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

}

// The result refers to m_scratch and holds only until the next call, so it must be used up at
// once. Pure ASCII is widened byte by byte; the first byte from 0x80 up sends the whole text
// through the full conversion instead.
const QString &PftpListParser::scratchText(std::string_view text)
{
    for (const char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            m_scratch = XmlPullReader::toQString(text);
            return m_scratch;
        }
    }
    m_scratch.resize(int(text.size())); // keeps its buffer from text to text
    QChar *out = m_scratch.data();
    for (const char c : text)
        *out++ = QLatin1Char(c);
    return m_scratch;
}

// Each field is filled only while it still has its empty value, so the first text that gives a
// non-empty value wins and repeated elements are ignored.
void PftpListParser::fileCharacters(std::string_view text)
{
    PDLq *record = &*m_current;
    switch (m_element) {
    case Element::Modified:
        if (record->modified() == 0)
            record->setModified(PNTime::revisionTime(scratchText(text)));
        break;
    case Element::Created:
        if (record->created() == 0)
            record->setCreated(PNTime::revisionTime(scratchText(text)));
        break;
    case Element::Updated:
        if (record->updated() == 0)
            record->setUpdated(PNTime::revisionTime(scratchText(text)));
        break;
    case Element::Size:
        if (record->remoteSize() == 0) {
            qint64 size = 0;
            record->setRemoteSize(plainDigits(text, 18, &size) ? size : scratchText(text).toLongLong());
        }
        break;
    case Element::Number:
        if (record->revision() == 0) {
            qint64 number = 0;
            record->setRevision(plainDigits(text, 9, &number) ? int(number) : scratchText(text).toInt());
        }
        break;
    case Element::State:
        if (record->remoteState().isEmpty()) {
            if (text == "COMPLETED")
                record->setRemoteState(kCompleted);
            else if (text == "INCOMPLETE")
                record->setRemoteState(kIncomplete);
            else if (text == "CORRUPT")
                record->setRemoteState(kCorrupt);
            else
                record->setRemoteState(XmlPullReader::toQString(text));
        }
        break;
    case Element::Md5:
        if (record->checksum().isEmpty())
            record->setChecksum(XmlPullReader::toQString(text));
        break;
    case Element::Other:
    case Element::Path:
        break;
    }
}

// The record is judged at its end tag because its state, on which the verdict depends, arrives as
// a child element. It is dropped afterwards whatever the verdict, so m_current is set only between
// the tags of a live file.
void PftpListParser::fileEnded()
{
    PDLq &record = *m_current;
    if (!m_folder.refused) { // else refused with its folder
        record.setRelativeBase(m_folder.relativePrefix);
        record.setLocalPath(m_folder.localPrefix + record.name());
        checkFile(record, m_folder.pathSafe && isSafeName(record.name()));
    }
    m_current.reset();
}

void PftpListParser::checkFile(const PDLq &record, bool safe)
{
    const QString remote = record.remotePath();
    // The folder's part of the remote path was looked at once for all its files.
    if (m_folder.pathIllegal || containsIllegalCharacter(record.name()) || isReservedDeviceName(record.name())) {
        listLog->warn("Illegal charachter in filepath  %1", remote);
        SelectiveIndex::addFolderChecked(remote);
        return;
    }
    if (PPathBlackList::instance()->isBlacklisted(record.localPath())) {
        listLog->warn("Illegal filename %1", remote);
        SelectiveIndex::addFolderChecked(remote);
        return;
    }
    if (record.name().isEmpty() || remote.isEmpty())
        return;
    if (!safe) {
        listLog->warn("Refused file with unsafe name or path %1", remote);
        return;
    }
    const QString state = record.remoteState();
    // Incomplete and corrupt files are passed on too but do not count as accepted; a file in any
    // other state, or with none, is dropped without a log line.
    if (state == kCompleted) {
        ++m_filesAccepted;
        emit addFile(record);
    } else if (state == kCorrupt || state == kIncomplete) {
        emit addFile(record);
    }
}

void PftpListParser::networkFinished()
{
    QNetworkReply *reply = m_reply;
    // Must run from the reply's own finished() signal: a direct call has another sender and
    // returns here, as does a late signal of a reply that was replaced by a retry.
    if (!reply || reply != sender())
        return;
    listLog->trace("GOT %1 %2", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), m_address);
    if (!m_refused && reply->error() == QNetworkReply::NoError) {
        dataReady();
        // Asked again because dataReady() may itself have refused the last bytes.
        if (!m_refused) {
            m_reader.finish();
            readListing();
        }
    }
    if (m_refused) {
        m_succeeded = false;
    } else if (reply->error() != QNetworkReply::NoError) {
        noteAuthOrLockError(reply);
    } else {
        m_succeeded = true;
        const QByteArray foldersHeader = reply->rawHeader("path_list_total_folders");
        const QByteArray filesHeader = reply->rawHeader("path_list_total_files");
        bool foldersOk = false;
        bool filesOk = false;
        const int totalFolders = foldersHeader.isNull() ? -1 : foldersHeader.toInt(&foldersOk);
        const int totalFiles = filesHeader.isNull() ? -1 : filesHeader.toInt(&filesOk);
        listLog->debug("Finished %1", QStringLiteral("files: %1/%2 (%3) folders: %4/%5(%6) header: %7 %8")
                                          .arg(m_filesAccepted)
                                          .arg(m_filesSeen)
                                          .arg(m_deletedFilesSkipped)
                                          .arg(m_foldersAnnounced)
                                          .arg(m_foldersSeen)
                                          .arg(m_deletedFoldersSeen)
                                          .arg(totalFiles)
                                          .arg(totalFolders));
        // Compared only when both headers were sent. With 120 files announced and 119 seen the
        // listing fails, although its signals have already gone out.
        if (!foldersHeader.isNull() && !filesHeader.isNull()
            && (totalFiles != m_filesSeen || totalFolders != m_foldersSeen)) {
            listLog->warn("Failed folder / file count");
            m_succeeded = false;
        }
    }
    m_reply = nullptr;
    // The batch ends before completed() is queued, so the index has its names announced by the
    // time a listener hears of the end.
    m_indexBatch.reset();
    reply->deleteLater();
    // Queued, so that a listener may retry or delete this parser without doing so inside its own
    // handler.
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

void PftpListParser::Timeout()
{
    // The timer alone does not end a listing. With the default limits, data that came 10 s before
    // it fires re-arms it, while more than 30 s of silence aborts the reply, and networkFinished()
    // then reports the failure.
    if (!m_reply || m_lastData.elapsed() <= m_stallMs) {
        restartTimeout();
        return;
    }
    listLog->warn("Timeout %1", m_address);
    m_reply->abort();
}

bool PftpListParser::retryRequest(QNetworkAccessManager *manager)
{
    const QNetworkRequest request = freshFailedRequest();
    resetErrorState();
    m_reader.clear();
    m_refused = false;
    m_element = Element::Other;
    m_current.reset();
    m_folder = Folder();
    // A depth left over from a reply cut off inside a deleted file would make readListing()
    // swallow the start of the new listing.
    m_skipDepth = 0;
    attach(manager->get(request));
    listLog->trace("GET %1", loggedUrl(request.url()));
    return true;
}

void PftpListParser::abandonRequest()
{
    m_succeeded = false;
    resetErrorState();
    // Signalled although nothing was sent again, so whoever waits for the listing learns that it
    // has failed.
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PftpListParser::requestDescription() const
{
    return QStringLiteral("PathLister");
}

}
