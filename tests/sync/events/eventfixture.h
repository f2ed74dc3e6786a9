// The surroundings of a sync event, for tests of the events and their queue:
//
//   - real store parts, made as for the engine's tests (syncfolderfixture.h): a sync folder
//     and a data folder below a path with a blank, the sync database with the current state
//     (user "anna", remote root /anna/Pelto/Sync) and its root row, the ignore list, the
//     black list and the shared-folder manager (with hooks that recycle into a private
//     folder); the event queue's setContext makes the folder cache and the path-state
//     watcher from them and fills the shared context;
//   - the blocked index with fake hooks (clocks the test moves, every drive present);
//   - a scripted request client (ScriptedRequests: moves, deletes, new folders, listings,
//     the guide), a fake uploader (FakeUploader) and a fake download queue (FakeDownloads),
//     on threads of their own like the real ones, reached by name. They record every call
//     as a line ("mv FROM TO", "dl PATH", "mkDir PATH", "upload PATH CMD", "list PATH", "add
//     PATH", "commit ROOT") and answer as scripted: at once, or held until the test releases
//     the answer.
//
// A case adds an event (f.queue.addEvent(event)) or starts one by itself, waits with
// f.waitFinished() (the fixture frees what the queue hands over) or a QSignalSpy on
// eventCompleted, and reads the database rows
// (f.row(path)), the ignore list, the blocks (f.blocks()) and the recorded calls.
#pragma once

#include "blockindex.h"
#include "peventmaker.h"
#include "psynceventqueue.h"
#include "psyncrequests.h"
#include "sharedfoldermanager.h"
#include "syncfolderfixture.h"

#include "blockedentry.h"
#include "pignorelist.h"
#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfolder.h"
#include "psyncfoldercache.h"
#include "psyncstate.h"

#include "pnfilerevision.h"
#include "pnflq.h"

#include "downloadtypes.h"
#include "pdlq.h"

#include "pnsettings.h"
#include "syncfs/fakesyncfolderplatform.h"
#include "testtmp.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMap>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

namespace eventtest {

using syncfoldertest::kUser;
const QString kRemoteRoot = QStringLiteral("/anna/Pelto/Sync");

// Every call as a line, in order; safe to read from the test thread.
class CallLog
{
public:
    void record(const QString &line)
    {
        QMutexLocker lock(&m_mutex);
        m_lines.append(line);
    }
    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// A revision as the service returns it for an upload: COMPLETED (or another state) with the
// file's MD5 and size.
inline PNFileRevision revisionOf(const QString &state, const QByteArray &md5, qint64 size, qint64 number = 1,
                                 qint64 created = 1600000000)
{
    const QString xml = QStringLiteral("<revision><number>%1</number><state>%2</state><size>%3</size><md5>%4</md5>"
                                       "<created>%5</created></revision>")
                            .arg(number)
                            .arg(state)
                            .arg(size)
                            .arg(QString::fromLatin1(md5))
                            .arg(QDateTime::fromSecsSinceEpoch(created, Qt::UTC).toString(QStringLiteral("yyyy-MM-dd-'T'HH:mm:ss'Z'")));
    QXmlStreamReader reader(xml);
    return PNFileRevision(&reader);
}

// A version 1 uuid whose time stamp is `time`.
inline QUuid uuidAt(quint64 time)
{
    return QUuid(uint(time & 0xffffffff), ushort((time >> 32) & 0xffff), ushort(0x1000 | ((time >> 48) & 0x0fff)), 0x80,
                 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77);
}

inline QByteArray md5Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

// The uploader as the upload event reaches it: startSyncUpload(PNFLq) in,
// completedSyncUpload(PNFLq, PNFileRevision) out. By default every file completes with its
// content's MD5 and its size as read when the row arrives.
class FakeUploader : public QObject
{
    Q_OBJECT
public:
    CallLog calls;

    // Every row handed in, in order.
    QList<PNFLq> rows() const
    {
        QMutexLocker lock(&m_mutex);
        return m_rows;
    }

    // How the file answers: an upload error (Pn::NoError: completed), or held.
    void answer(const QString &path, Pn::UploadError error)
    {
        QMutexLocker lock(&m_mutex);
        m_errors.insert(path, error);
    }
    void hold(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_held.insert(path, PNFLq());
    }
    // The held row's answer goes now; any thread.
    void release(const QString &path, Pn::UploadError error = Pn::NoError)
    {
        QMetaObject::invokeMethod(this, [this, path, error] {
            PNFLq row;
            {
                QMutexLocker lock(&m_mutex);
                row = m_held.take(path);
            }
            if (row.isValid())
                reply(row, error);
        });
    }
    // A result for a row the event never handed out (another event's, or a repeat).
    void sendResult(PNFLq row, Pn::UploadError error)
    {
        QMetaObject::invokeMethod(this, [this, row, error] { reply(row, error); });
    }

signals:
    void completedSyncUpload(PNFLq file, PNFileRevision revision);

public slots:
    void startSyncUpload(PNFLq file)
    {
        calls.record(QStringLiteral("upload %1 %2").arg(file.absolutePath(), file.cmd()));
        Pn::UploadError error = Pn::NoError;
        {
            QMutexLocker lock(&m_mutex);
            m_rows.append(file);
            if (m_held.contains(file.absolutePath())) {
                m_held.insert(file.absolutePath(), file);
                return;
            }
            error = m_errors.value(file.absolutePath(), Pn::NoError);
        }
        reply(file, error);
    }

private:
    void reply(PNFLq row, Pn::UploadError error)
    {
        row.setUploadError(error);
        PNFileRevision revision;
        if (error == Pn::NoError)
            revision = revisionOf(QStringLiteral("COMPLETED"), md5Of(row.absolutePath()), row.size(), 7);
        emit completedSyncUpload(row, revision);
    }

    mutable QMutex m_mutex;
    QList<PNFLq> m_rows;
    QMap<QString, Pn::UploadError> m_errors;
    QMap<QString, PNFLq> m_held;
};

// The download queue as the download events reach it: _addToQueue(PDLq) stages an item,
// _commitToSyncQueue(queue id, local root) fetches every item staged under the id,
// _dropQueue(id) forgets them. A fetched item is written to its local path (the content
// given, or "remote content") and reported done (status Verified); a scripted one fails with
// its error (error 24 with the target's new place), or is held until released.
class FakeDownloads : public QObject
{
    Q_OBJECT
public:
    CallLog calls;

    void content(const QString &remotePath, const QByteArray &bytes)
    {
        QMutexLocker lock(&m_mutex);
        m_contents.insert(remotePath, bytes);
    }
    void fail(const QString &remotePath, PDownload::DownloadError error, const QString &movedTo = QString())
    {
        QMutexLocker lock(&m_mutex);
        m_errors.insert(remotePath, qMakePair(error, movedTo));
    }
    void hold(const QString &remotePath)
    {
        QMutexLocker lock(&m_mutex);
        m_held.insert(remotePath, PDLq());
    }
    // The held item's answer goes now (a scripted error, else done); any thread.
    void release(const QString &remotePath)
    {
        QMetaObject::invokeMethod(this, [this, remotePath] {
            PDLq item;
            {
                QMutexLocker lock(&m_mutex);
                item = m_held.take(remotePath);
            }
            if (item.isValid())
                answer(item);
        });
    }
    // A report of an item the event never staged (a user download, another event's).
    void report(const PDLq &item, PDownload::DownloadError error = PDownload::NoDownloadError)
    {
        QMetaObject::invokeMethod(this, [this, item, error] {
            if (error == PDownload::NoDownloadError)
                emit downloadCompleted(item);
            else
                emit downloadSyncfileCompletedButWithError(item, error);
        });
    }
    // Every item staged, in order.
    QList<PDLq> staged() const
    {
        QMutexLocker lock(&m_mutex);
        return m_all;
    }

signals:
    void downloadCompleted(PDLq item);
    void downloadSyncfileCompletedButWithError(PDLq item, PDownload::DownloadError error);

public slots:
    void _addToQueue(PDLq item)
    {
        calls.record(QStringLiteral("add %1").arg(item.remotePath()));
        QMutexLocker lock(&m_mutex);
        m_staged[item.queueId()].append(item);
        m_all.append(item);
    }
    void _commitToSyncQueue(const QString &queueId, const QString &basePath)
    {
        calls.record(QStringLiteral("commit %1").arg(basePath));
        QList<PDLq> items;
        {
            QMutexLocker lock(&m_mutex);
            items = m_staged.take(queueId);
        }
        for (const PDLq &item : qAsConst(items)) {
            {
                QMutexLocker lock(&m_mutex);
                if (m_held.contains(item.remotePath())) {
                    m_held.insert(item.remotePath(), item);
                    continue;
                }
            }
            answer(item);
        }
    }
    void _dropQueue(const QString &queueId)
    {
        calls.record(QStringLiteral("drop"));
        QMutexLocker lock(&m_mutex);
        m_staged.remove(queueId);
    }

private:
    void answer(PDLq item)
    {
        QPair<PDownload::DownloadError, QString> error(PDownload::NoDownloadError, QString());
        QByteArray bytes = "remote content";
        {
            QMutexLocker lock(&m_mutex);
            error = m_errors.value(item.remotePath(), error);
            bytes = m_contents.value(item.remotePath(), bytes);
        }
        if (error.first != PDownload::NoDownloadError) {
            item.setMovedTo(error.second);
            emit downloadSyncfileCompletedButWithError(item, error.first);
            return;
        }
        QDir().mkpath(QFileInfo(item.localPath()).absolutePath());
        QFile out(item.localPath());
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(bytes) != bytes.size()) {
            emit downloadSyncfileCompletedButWithError(item, PDownload::UnknownDownloadError);
            return;
        }
        out.close();
        item.setStatus(PDownload::StatusVerified);
        item.setLocalSize(bytes.size());
        emit downloadCompleted(item);
    }

    mutable QMutex m_mutex;
    QMap<QString, QList<PDLq>> m_staged;
    QList<PDLq> m_all;
    QMap<QString, QByteArray> m_contents;
    QMap<QString, QPair<PDownload::DownloadError, QString>> m_errors;
    QMap<QString, PDLq> m_held;
};

// One file of a scripted listing, as the listing parser hands it out for a listing of
// `listed` (remote) into `local`: relative path below the listed folder, local path there.
inline PDLq listedFile(const QString &listed, const QString &local, const QString &remotePath, const QString &state,
                       const QByteArray &content = "remote content", qint64 modified = 1600000000)
{
    const QString below = remotePath.mid(listed.size());
    const QString relative = below.startsWith(QLatin1Char('/')) ? below : QLatin1Char('/') + below;
    PDLq item(PDownload::SyncDownload, remotePath, local + relative, relative,
              QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Md5).toHex()), 1, modified,
              modified, content.size());
    item.setRevision(1);
    item.setRemoteState(state);
    return item;
}

// The request client's moves, deletes, new folders, listings and guide download as the
// events reach them. By default every request succeeds; a scripted one fails (refuse, by its
// remote path), is held until released, or (a move) first reports an inner move.
class ScriptedRequests : public QObject
{
    Q_OBJECT
public:
    CallLog calls;

    void refuse(const QString &remoteFrom)
    {
        QMutexLocker lock(&m_mutex);
        m_refused.insert(remoteFrom);
    }
    void hold(const QString &remoteFrom)
    {
        QMutexLocker lock(&m_mutex);
        m_held.insert(remoteFrom, PSync::PSyncMoveRequest());
    }
    // The service first moves another item out of the way.
    void innerMoveFirst(const QString &remoteFrom, const PSync::PSyncMoveRequest &inner)
    {
        QMutexLocker lock(&m_mutex);
        m_inner.insert(remoteFrom, inner);
    }
    // The held request (a move by its source, a delete or a new folder by its path)
    // answers now.
    void release(const QString &remoteFrom, bool succeeded)
    {
        QMetaObject::invokeMethod(this, [this, remoteFrom, succeeded] {
            PSync::PSyncMoveRequest request;
            PSync::PSyncDeleteRequest deleted;
            PSync::PSyncPostPathRequest posted;
            {
                QMutexLocker lock(&m_mutex);
                request = m_held.take(remoteFrom);
                deleted = m_heldDeletes.take(remoteFrom);
                posted = m_heldPosts.take(remoteFrom);
            }
            if (!request.remoteFrom.isEmpty())
                emit movedPath(request, succeeded);
            if (!deleted.remotePath.isEmpty())
                emit deletedPath(deleted, succeeded);
            if (!posted.requestPath.isEmpty())
                emit postedPath(posted, succeeded);
        });
    }
    // Deletes and new folders held by their remote path.
    void holdPath(const QString &remotePath)
    {
        QMutexLocker lock(&m_mutex);
        m_heldDeletes.insert(remotePath, PSync::PSyncDeleteRequest());
        m_heldPosts.insert(remotePath, PSync::PSyncPostPathRequest());
    }
    // An answer to a request nobody sent.
    void sendMoved(const PSync::PSyncMoveRequest &request, bool succeeded)
    {
        QMetaObject::invokeMethod(this, [this, request, succeeded] { emit movedPath(request, succeeded); });
    }

    // The listing of a remote folder: its folders (remote paths) and its files (made for
    // the request by listedFile from remote path and state), or a failure. An unscripted
    // listing is empty and succeeds.
    struct Listing
    {
        QStringList folders;
        QList<QPair<QString, QString>> files; // remote path, revision state
        QList<PDLq> items;                     // handed out as they are, after the files
        bool succeeded = true;
    };
    void list(const QString &remotePath, const Listing &listing)
    {
        QMutexLocker lock(&m_mutex);
        m_listings.insert(remotePath, listing);
    }
    // How the share list answers ("shares" is recorded for each ask).
    void sharesAnswer(bool succeeded)
    {
        QMutexLocker lock(&m_mutex);
        m_sharesOk = succeeded;
    }
    // Copies the service makes from a digest ("cphash TARGET MD5"): refused by their target,
    // or held until released.
    void refuseHash(const QString &target)
    {
        QMutexLocker lock(&m_mutex);
        m_refusedHashes.insert(target);
    }
    void holdHash(const QString &target)
    {
        QMutexLocker lock(&m_mutex);
        m_heldHashes.insert(target, PSync::PSyncPostHashRequest());
    }
    void releaseHash(const QString &target, bool succeeded)
    {
        QMetaObject::invokeMethod(this, [this, target, succeeded] {
            PSync::PSyncPostHashRequest request;
            {
                QMutexLocker lock(&m_mutex);
                request = m_heldHashes.take(target);
            }
            if (!request.remotePath.isEmpty())
                emit postedHash(request, succeeded);
        });
    }
    // How the guide download answers.
    void guideAnswers(bool succeeded)
    {
        QMutexLocker lock(&m_mutex);
        m_guideOk = succeeded;
    }

signals:
    void movedPath(PSync::PSyncMoveRequest request, bool succeeded);
    void movePathTriggeredInnerMove(PSync::PSyncMoveRequest move);
    void gotFile(PDLq file);
    void gotFolder(QString path);
    void fileListingCompletedR(PSync::PSyncListRequest request, bool succeeded);
    void pdfDownloadded(bool succeeded);
    void deletedPath(PSync::PSyncDeleteRequest request, bool succeeded);
    void postedPath(PSync::PSyncPostPathRequest request, bool succeeded);
    void gotShares(SharedFolderSet shares, bool succeeded);
    void postedHash(PSync::PSyncPostHashRequest request, bool succeeded);

public slots:
    void getShares()
    {
        calls.record(QStringLiteral("shares"));
        bool succeeded = true;
        {
            QMutexLocker lock(&m_mutex);
            succeeded = m_sharesOk;
        }
        emit gotShares(SharedFolderSet(), succeeded);
    }
    void postHash(PSync::PSyncPostHashRequest request)
    {
        calls.record(QStringLiteral("cphash %1 %2").arg(request.remotePath, request.md5));
        bool refused = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_heldHashes.contains(request.remotePath)) {
                m_heldHashes.insert(request.remotePath, request);
                return;
            }
            refused = m_refusedHashes.contains(request.remotePath);
        }
        emit postedHash(request, !refused);
    }
    void getFileListing(PSync::PSyncListRequest request)
    {
        calls.record(QStringLiteral("list %1").arg(request.remotePath));
        Listing listing;
        {
            QMutexLocker lock(&m_mutex);
            listing = m_listings.value(request.remotePath);
        }
        if (listing.succeeded) {
            for (const QString &folder : qAsConst(listing.folders))
                emit gotFolder(folder);
            for (const auto &file : qAsConst(listing.files))
                emit gotFile(listedFile(request.remotePath, request.localPath, file.first, file.second));
            for (const PDLq &item : qAsConst(listing.items))
                emit gotFile(item);
        }
        emit fileListingCompletedR(request, listing.succeeded);
    }
    void downloadPeltoskyPDF(const QString &localPath)
    {
        calls.record(QStringLiteral("guide %1").arg(localPath));
        bool succeeded = true;
        {
            QMutexLocker lock(&m_mutex);
            succeeded = m_guideOk;
        }
        if (succeeded) {
            QFile out(localPath);
            succeeded = out.open(QIODevice::WriteOnly) && out.write("%PDF-1.4\n") > 0;
        }
        emit pdfDownloadded(succeeded);
    }

    // "dl PATH" or "dlDir PATH"; refused when its remote path is.
    void deletePath(PSync::PSyncDeleteRequest request)
    {
        calls.record(QStringLiteral("%1 %2").arg(request.isFolder ? "dlDir" : "dl", request.remotePath));
        bool refused = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_heldDeletes.contains(request.remotePath)) {
                m_heldDeletes.insert(request.remotePath, request);
                m_heldPosts.remove(request.remotePath);
                return;
            }
            refused = m_refused.contains(request.remotePath);
        }
        emit deletedPath(request, !refused);
    }
    // "mkDir PATH" (the path as sent).
    void postPath(PSync::PSyncPostPathRequest request)
    {
        calls.record(QStringLiteral("mkDir %1").arg(request.requestPath));
        bool refused = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_heldPosts.contains(request.requestPath)) {
                m_heldPosts.insert(request.requestPath, request);
                m_heldDeletes.remove(request.requestPath);
                return;
            }
            refused = m_refused.contains(request.requestPath);
        }
        emit postedPath(request, !refused);
    }
    // An answer to a delete nobody sent.
    void sendDeleted(const PSync::PSyncDeleteRequest &request, bool succeeded)
    {
        QMetaObject::invokeMethod(this, [this, request, succeeded] { emit deletedPath(request, succeeded); });
    }

    void movePath(PSync::PSyncMoveRequest request)
    {
        calls.record(QStringLiteral("%1 %2 %3").arg(request.isFolder ? "mvDir" : "mv", request.remoteFrom, request.remoteTo));
        bool refused = false;
        {
            QMutexLocker lock(&m_mutex);
            if (m_inner.contains(request.remoteFrom))
                emit movePathTriggeredInnerMove(m_inner.take(request.remoteFrom));
            if (m_held.contains(request.remoteFrom)) {
                m_held.insert(request.remoteFrom, request);
                return;
            }
            refused = m_refused.contains(request.remoteFrom);
        }
        emit movedPath(request, !refused);
    }

private:
    QMutex m_mutex;
    QSet<QString> m_refused;
    QMap<QString, PSync::PSyncMoveRequest> m_held;
    QMap<QString, PSync::PSyncMoveRequest> m_inner;
    QMap<QString, Listing> m_listings;
    bool m_guideOk = true;
    bool m_sharesOk = true;
    QSet<QString> m_refusedHashes;
    QMap<QString, PSync::PSyncPostHashRequest> m_heldHashes;
    QMap<QString, PSync::PSyncDeleteRequest> m_heldDeletes;
    QMap<QString, PSync::PSyncPostPathRequest> m_heldPosts;
};

struct Fixture
{
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/sync events XXXXXX")};
    PDao::PSyncDatabase db;
    PSync::PIgnoreList ignore;
    PSync::PPathBlackList blackList;
    PSync::SharedFolderManager shares;
    std::unique_ptr<PSync::PSyncEventQueue> queue;
    // Every event the queue handed over, in order.
    std::unique_ptr<QSignalSpy> finished;
    QThread requestThread;
    QThread uploadThread;
    ScriptedRequests *requests = nullptr;
    FakeUploader *uploader = nullptr;
    // On the upload thread too (the engine's thread in the program).
    FakeDownloads *downloads = nullptr;
    qint64 nowSecs = 1600000000;
    qint64 elapsedMs = 0;
    QStringList recycled;
    int m_taken = 0;
    // The sync folder's file functions with a trash of the test's own (fakeTrash()).
    std::unique_ptr<Platform::FakeSyncFolderPlatform> platform;
    std::unique_ptr<Platform::FakeSyncFolderPlatform::Installer> platformInstalled;

    // Items sent to the trash land in a folder of the test ("trash items" beside the sync
    // folder), where a test may also make the trash refuse a path.
    Platform::FakeSyncFolderPlatform *fakeTrash()
    {
        if (!platform) {
            platform = std::make_unique<Platform::FakeSyncFolderPlatform>(dir.path() + QStringLiteral("/trash items"));
            platformInstalled = std::make_unique<Platform::FakeSyncFolderPlatform::Installer>(platform.get());
        }
        return platform.get();
    }

    QString root() const { return dir.path() + QStringLiteral("/Sync Root"); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const { return kRemoteRoot + QLatin1Char('/') + relative; }
    PSync::PSyncFolderCache *cache() const { return queue->folderCache(); }

    ~Fixture()
    {
        if (finished) {
            for (const QList<QVariant> &args : qAsConst(*finished))
                delete args.first().value<PSync::PAbstractEvent *>();
        }
        queue.reset();
        PSync::BlockIndex::destroy();
        *PSync::eventContext() = PSync::PEventContext();
        for (QThread *thread : {&requestThread, &uploadThread}) {
            thread->quit();
            thread->wait(5000);
        }
        delete requests;
        delete uploader;
        delete downloads;
    }

    // False with a warning when a part could not be made.
    bool setUp(const std::shared_ptr<const PSync::PEventMaker> &maker = nullptr)
    {
        if (!syncfoldertest::makeSyncFolder(dir, db, root(), kRemoteRoot))
            return false;
        PSync::SharedFolderManager::Hooks hooks = PSync::SharedFolderManager::defaultHooks();
        hooks.recycle = [this](const QString &item) {
            recycled.append(item);
            return QFile::rename(item, dir.path() + QStringLiteral("/trash/%1").arg(recycled.size()));
        };
        hooks.showTrayMessage = [](const Pelto::TrayMessage &) {};
        hooks.now = [this] { return elapsedMs; };
        shares.setHooks(hooks);

        PSync::BlockIndex::Hooks blockHooks;
        blockHooks.nowSecs = [this] { return nowSecs; };
        blockHooks.elapsedMs = [this] { return elapsedMs; };
        blockHooks.driveRootPresent = [](const QString &) { return true; };
        blockHooks.authBlocked = [] { return false; };
        blockHooks.requestCapacityUpdate = [] {};
        if (!PSync::BlockIndex::initialize(&db, blockHooks)) {
            qWarning("cannot make the blocked index");
            return false;
        }
        PSync::BlockIndex::setRootPaths(db.currentState()->rootPaths());

        // The fakes' queued signals carry these.
        qRegisterMetaType<PDLq>("PDLq");
        qRegisterMetaType<PDownload::DownloadError>("PDownload::DownloadError");
        requests = new ScriptedRequests;
        requests->moveToThread(&requestThread);
        requestThread.start();
        uploader = new FakeUploader;
        uploader->moveToThread(&uploadThread);
        downloads = new FakeDownloads;
        downloads->moveToThread(&uploadThread);
        uploadThread.start();

        queue = std::make_unique<PSync::PSyncEventQueue>();
        finished = std::make_unique<QSignalSpy>(queue.get(), &PSync::PSyncEventQueue::eventFinished);
        queue->setUploader(uploader);
        queue->setDownloadQueue(downloads);
        queue->setEventMaker(maker);
        queue->setContext(&db, requests, &blackList, &ignore, db.currentState()->rootPaths(), &shares);
        if (!queue->folderCache() || !queue->pathWatcher()) {
            qWarning("the queue made no folder cache or watcher");
            return false;
        }
        return true;
    }

    bool write(const QString &relative, const QByteArray &bytes = "content")
    {
        const QString file = path(relative);
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile out(file);
        return out.open(QIODevice::WriteOnly | QIODevice::Truncate) && out.write(bytes) == bytes.size();
    }

    // The file's row, invalid when there is none.
    PSync::PSyncFile row(const QString &relative)
    {
        return db.getFileByLocalHash(PSync::syncPathHash(path(relative)));
    }

    // A file row as an earlier upload left it: Updated, with the file's size and time.
    bool addUpdatedRow(const QString &relative)
    {
        const QFileInfo file(path(relative));
        PSync::PSyncFile record = PSync::PSyncFile::fromLocalFile(file);
        record.setRemotePath(remote(relative));
        record.setRelativePath(QLatin1Char('/') + relative);
        record.localSize = record.remoteSize = file.size();
        record.modified = file.lastModified().toSecsSinceEpoch();
        record.setChecksum(QString::fromLatin1(md5Of(file.absoluteFilePath())));
        record.state = PSync::UpdatedFileState;
        record.setFolderId(cache()->parentFolderIdForFile(file.absoluteFilePath()));
        return db.insertFile(record);
    }

    // Files written with their folders cached and an Updated row each, as a synchronised
    // tree stands.
    bool addKnownFiles(const QStringList &files)
    {
        for (const QString &file : files) {
            if (!write(file) || cache()->getOrCreateFolderId(QFileInfo(path(file)).absolutePath()) < 0
                || !addUpdatedRow(file))
                return false;
        }
        return true;
    }

    // The held blocks as "type path", sorted.
    QStringList blocks() const
    {
        QStringList lines;
        const auto entries = PSync::BlockIndex::instance()->entries();
        for (const PSync::BlockedEntry &entry : entries)
            lines.append(QStringLiteral("%1 %2").arg(entry.type).arg(entry.path));
        lines.sort();
        return lines;
    }

    // Waits until the queue hands the next finished event over (one not taken before); the
    // event, or null. The fixture frees every event handed over.
    PSync::PAbstractEvent *waitFinished(int timeoutMs = 5000)
    {
        if (finished->count() <= m_taken && !finished->wait(timeoutMs)) {
            qWarning("no event finished");
            return nullptr;
        }
        return finished->at(m_taken++).first().value<PSync::PAbstractEvent *>();
    }
};

// The sum of the busy counts of every cached folder: 0 when no work is held.
inline int busyCountSum(PSync::PSyncFolderCache *cache)
{
    int sum = 0;
    for (const PSync::PSyncFolderCacheEntry *entry : cache->entries())
        sum += entry->workCount();
    return sum;
}

}
