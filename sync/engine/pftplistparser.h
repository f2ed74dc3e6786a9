// Reads the service's full listing of the sync folder (GET with mode=list) while it
// streams in: one download record per live file whose content is complete, incomplete or
// corrupt, and the remote path of every live folder. Names the local file system cannot
// hold go to the selective index; names that would lead out of the sync folder are
// refused. At the end the counts are checked against the totals the service announced.
//
// What runs per file stays small: the reader hands out views, a file's folder part, local
// prefix and path checks are worked out once per folder, and a record is built in place.
#pragma once

#include "psyncrequests.h"
#include "selectiveindex.h"
#include "xmlpullreader.h"

#include "pdlq.h"
#include "pftperrorhelper.h"
#include "phttptimeout.h"

#include <QElapsedTimer>
#include <QPointer>

#include <memory>
#include <optional>
#include <string_view>

class QNetworkReply;

namespace PSync {

class PftpListParser : public PHttpTimeout, public PftpErrorHelper
{
    Q_OBJECT

public:
    static constexpr int kTimeoutMs = 300000;
    // A listing that has sent nothing for longer than this is given up at the time-out.
    static constexpr int kStallMs = 30000;
    // What the reply holds for the parser at most. Each time it fills, the network thread
    // waits for this one to read it: at 4 KiB that round trip, once per 13 files, held a
    // listing to about 40,000 files/s; 64 KiB still never holds a listing whole.
    static constexpr int kReadBufferSize = 64 * 1024;

    PftpListParser(QNetworkReply *reply, const PSyncListRequest &request, QObject *parent = nullptr,
                   int timeoutMs = kTimeoutMs, int stallMs = kStallMs);
    ~PftpListParser() override;

    bool succeeded() const { return m_succeeded; }
    PSyncListRequest request() const { return m_request; }
    // The listing's address, the key of the creator's table of running listings.
    QString address() const { return m_address; }

    int filesAccepted() const { return m_filesAccepted; }
    int filesSeen() const { return m_filesSeen; }
    int deletedFilesSkipped() const { return m_deletedFilesSkipped; }
    int foldersAnnounced() const { return m_foldersAnnounced; }
    int foldersSeen() const { return m_foldersSeen; }
    int deletedFoldersSeen() const { return m_deletedFoldersSeen; }

    bool retryRequest(QNetworkAccessManager *manager) override;
    void abandonRequest() override;
    QString requestDescription() const override;

signals:
    void addFile(PDLq file);
    void addPath(QString path);
    void completed();

public slots:
    void dataReady();
    void networkFinished();
    void Timeout() override;

private:
    struct Folder
    {
        QString name;
        QString path;
        bool deleted = false;
        bool refused = false; // its name or path would lead out of the sync folder
        // What its files share, set by prepareFiles(): remote path + "/", the part of it
        // below the listed path (the files' relative folder), and the local folder + "/".
        bool prepared = false;
        QString remotePrefix;
        QString relativePrefix;
        QString localPrefix;
        bool pathIllegal = false; // a character the file system refuses
        bool pathSafe = false;    // below the listed folder, every section a safe name
    };
    // The element whose text is read.
    enum class Element { Other, Path, Modified, Created, Updated, Size, Number, State, Md5 };
    static Element elementOf(std::string_view name);

    void attach(QNetworkReply *reply);
    void readListing();
    void folderPathArrived(const QString &text);
    void checkFolder(const QString &path);
    void prepareFiles();
    void fileStarted();
    void fileEnded();
    void checkFile(const PDLq &record, bool safe);
    void fileCharacters(std::string_view text);
    // The text in a string kept for the purpose: no allocation for the short ASCII texts
    // that are only read.
    const QString &scratchText(std::string_view text);
    void refuseReply();

    QString m_address;
    PSyncListRequest m_request;
    QPointer<QNetworkReply> m_reply;
    bool m_succeeded = false;
    Folder m_folder;
    XmlPullReader m_reader;
    // The reply passed a bound of the feed: it was aborted and the listing fails.
    bool m_refused = false;
    Element m_element = Element::Other;
    std::optional<PDLq> m_current;
    QString m_scratch;
    int m_skipDepth = 0; // inside a deleted file element
    int m_filesAccepted = 0;
    int m_filesSeen = 0;
    int m_deletedFilesSkipped = 0;
    int m_foldersAnnounced = 0;
    int m_foldersSeen = 0;
    int m_deletedFoldersSeen = 0;
    QElapsedTimer m_lastData;
    int m_stallMs;
    // Names this computer cannot hold are announced once the listing has ended, not once
    // each: every announcement copies the whole state.
    std::unique_ptr<SelectiveIndex::Batch> m_indexBatch;
};

}
