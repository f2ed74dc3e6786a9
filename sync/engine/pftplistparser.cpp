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
}

PftpListParser::PftpListParser(QNetworkReply *reply, const PSyncListRequest &request, QObject *parent,
                               int timeoutMs, int stallMs)
    : PHttpTimeout(timeoutMs, parent), m_address(reply->url().toString()), m_request(request), m_stallMs(stallMs)
{
    attach(reply);
}

PftpListParser::~PftpListParser()
{
    if (m_reply)
        m_reply->deleteLater();
}

void PftpListParser::attach(QNetworkReply *reply)
{
    m_reply = reply;
    m_indexBatch.reset();
    m_indexBatch = std::make_unique<SelectiveIndex::Batch>();
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::readyRead, this, &PftpListParser::dataReady);
    connect(reply, &QNetworkReply::finished, this, &PftpListParser::networkFinished);
    m_lastData.start();
}

void PftpListParser::dataReady()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply->bytesAvailable() <= 0)
        return;
    if (reply->error() == QNetworkReply::NoError && !m_refused) {
        const bool fed = m_feed.add(reply->readAll());
        readListing(); // also when refused: what came before the offending token
        if (!fed) {
            refuseReply();
            return;
        }
    }
    m_lastData.restart();
}

void PftpListParser::refuseReply()
{
    listLog->error("Listing %1 refused: %2", m_address, m_feed.errorString());
    m_refused = true;
    if (m_reply)
        m_reply->abort();
}

void PftpListParser::readListing()
{
    while (!m_reader.atEnd()) {
        const QXmlStreamReader::TokenType token = m_reader.readNext();
        if (token == QXmlStreamReader::Invalid) {
            // A premature end waits for more data; any other error ends the reading.
            if (m_reader.error() != QXmlStreamReader::PrematureEndOfDocumentError)
                listLog->warn("Unreadable listing %1: %2", m_address, m_reader.errorString());
            return;
        }
        if (m_skipDepth > 0) {
            if (token == QXmlStreamReader::StartElement)
                ++m_skipDepth;
            else if (token == QXmlStreamReader::EndElement)
                --m_skipDepth;
            continue;
        }
        switch (token) {
        case QXmlStreamReader::StartElement: {
            const QStringRef name = m_reader.name();
            m_element = name.toString();
            const QXmlStreamAttributes attributes = m_reader.attributes();
            if (name == QLatin1String("folder")) {
                m_folder = Folder();
                m_folder.name = attributes.value(QLatin1String("name")).toString();
                m_folder.deleted = !attributes.value(QLatin1String("deleted")).isEmpty();
                ++m_foldersSeen;
            } else if (name == QLatin1String("file")) {
                ++m_filesSeen;
                if (!attributes.value(QLatin1String("deleted")).isEmpty()) {
                    ++m_deletedFilesSkipped;
                    m_skipDepth = 1;
                    break;
                }
                const QString fileName = attributes.value(QLatin1String("name")).toString();
                m_current = std::make_unique<PDLq>(PDownload::SyncDownload, fileName, m_request.identifier, 0);
                m_current->setRemotePath(m_folder.path + QLatin1Char('/') + fileName);
            }
            break;
        }
        case QXmlStreamReader::EndElement:
            if (m_reader.name() == QLatin1String("file") && m_current)
                fileEnded();
            break;
        case QXmlStreamReader::Characters:
            if (m_reader.isWhitespace())
                break;
            if (m_element == QLatin1String("path")) {
                if (m_folder.path.isEmpty())
                    folderPathArrived(m_reader.text().toString());
            } else if (m_current) {
                fileCharacters(m_reader.text().toString());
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
    if (m_folder.deleted) {
        ++m_deletedFoldersSeen;
        return;
    }
    const QString user = m_folder.path.section(QLatin1Char('/'), 1, 1);
    const QString lower = user.toLower();
    if (user != lower) {
        listLog->trace("Corrected path");
        m_folder.path.replace(user + kSyncSuffix, lower + kSyncSuffix);
    }
    checkFolder(m_folder.path);
}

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

void PftpListParser::fileCharacters(const QString &text)
{
    PDLq *record = m_current.get();
    if (m_element == QLatin1String("modified")) {
        if (record->modified() == 0)
            record->setModified(PNTime::revisionTime(text));
    } else if (m_element == QLatin1String("created")) {
        if (record->created() == 0)
            record->setCreated(PNTime::revisionTime(text));
    } else if (m_element == QLatin1String("updated")) {
        if (record->updated() == 0)
            record->setUpdated(PNTime::revisionTime(text));
    } else if (m_element == QLatin1String("size")) {
        if (record->remoteSize() == 0)
            record->setRemoteSize(text.toLongLong());
    } else if (m_element == QLatin1String("number")) {
        if (record->revision() == 0)
            record->setRevision(text.toInt());
    } else if (m_element == QLatin1String("state")) {
        if (record->remoteState().isEmpty())
            record->setRemoteState(text);
    } else if (m_element == QLatin1String("md5")) {
        if (record->checksum().isEmpty())
            record->setChecksum(text);
    }
}

void PftpListParser::fileEnded()
{
    std::unique_ptr<PDLq> record = std::move(m_current);
    if (m_folder.refused)
        return; // refused with its folder
    const QString &listed = m_request.remotePath;
    const QString remote = record->remotePath();
    const int folderLength = remote.size() - record->name().size() - listed.size();
    const QString folderPart = folderLength >= 0 ? remote.mid(listed.size(), folderLength) : QString();
    const QString relative = folderPart + record->name();
    record->setRelativeBase(folderPart);
    record->setLocalPath(m_request.localPath + relative);
    // The local path is the sync root followed by the relative path: the file must lie
    // below the listed folder, and the relative path begin with "/" and hold safe names.
    const bool safe = folderLength >= 0 && remote.startsWith(listed) && relative.startsWith(QLatin1Char('/'))
        && isSafeName(record->name()) && isSafeRemotePath(relative);
    checkFile(*record, safe);
}

void PftpListParser::checkFile(const PDLq &record, bool safe)
{
    const QString remote = record.remotePath();
    if (containsIllegalCharacter(remote) || isReservedDeviceName(remote)) {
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
    if (state == QLatin1String("COMPLETED")) {
        ++m_filesAccepted;
        emit addFile(record);
    } else if (state == QLatin1String("CORRUPT") || state == QLatin1String("INCOMPLETE")) {
        emit addFile(record);
    }
}

void PftpListParser::networkFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply || reply != sender())
        return;
    listLog->trace("GOT %1 %2", reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), m_address);
    if (!m_refused && reply->error() == QNetworkReply::NoError) {
        dataReady();
        if (!m_refused) {
            m_feed.finish();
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
        if (!foldersHeader.isNull() && !filesHeader.isNull()
            && (totalFiles != m_filesSeen || totalFolders != m_foldersSeen)) {
            listLog->warn("Failed folder / file count");
            m_succeeded = false;
        }
    }
    m_reply = nullptr;
    m_indexBatch.reset();
    reply->deleteLater();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

void PftpListParser::Timeout()
{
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
    m_feed.clear();
    m_refused = false;
    m_element.clear();
    m_current.reset();
    m_folder = Folder();
    m_skipDepth = 0;
    attach(manager->get(request));
    listLog->trace("GET %1", request.url().toString());
    return true;
}

void PftpListParser::abandonRequest()
{
    m_succeeded = false;
    resetErrorState();
    QMetaObject::invokeMethod(this, "completed", Qt::QueuedConnection);
}

QString PftpListParser::requestDescription() const
{
    return QStringLiteral("PathLister");
}

}
