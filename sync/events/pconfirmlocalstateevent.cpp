#include "pconfirmlocalstateevent.h"

#include "confirmlog.h"

#include "localnames.h"

#include "ppathblacklist.h"
#include "psyncdatabase.h"
#include "psyncfile.h"
#include "psyncfoldercache.h"

#include "log/plog.h"

#include <QDir>
#include <QElapsedTimer>

namespace PSync {

namespace {

plog::Logger *localConfirmLog()
{
    static plog::Logger *log = plog::logger("PCONFLCL");
    return log;
}

}

PConfirmLocalStateEvent::PConfirmLocalStateEvent(const QUuid &uuid)
    : m_stateUuid(uuid)
{
}

QString PConfirmLocalStateEvent::description() const
{
    return QStringLiteral("LCE %2 - %1").arg(context().roots.localRoot, m_stateUuid.toString());
}

bool PConfirmLocalStateEvent::start()
{
    if (!markStarted())
        return false;
    QMetaObject::invokeMethod(this, &PConfirmLocalStateEvent::startComparing, Qt::QueuedConnection);
    return true;
}

bool PConfirmLocalStateEvent::abort()
{
    localConfirmLog()->trace("Event aborting");
    setAborted();
    return true;
}

void PConfirmLocalStateEvent::startComparing()
{
    QElapsedTimer timer;
    timer.start();
    const QString root = context().roots.localRoot;
    if (!localRootIsFolder(root)) {
        localConfirmLog()->error("The sync folder %1 is missing or not a folder", root);
        m_success = false;
        completeLater();
        return;
    }
    loadDatabaseData();
    loadFilesystemData();
    m_success = true;
    if (fsFolders != dbFolders) {
        if (isVerbose())
            localConfirmLog()->error("Folder diff.... Fs:%1 Db:%2", fsFolders.size(), dbFolders.size());
        m_success = false;
    } else if (isVerbose()) {
        localConfirmLog()->trace("No folder diff %1 folders", dbFolders.size());
    }
    if (dbFiles == fsFiles) {
        if (isVerbose())
            localConfirmLog()->trace("No file diff %1 files", dbFiles.size());
    } else {
        if (isVerbose())
            localConfirmLog()->error("File diff.... Fs:%1 Db:%2", fsFiles.size(), dbFiles.size());
        m_success = false;
    }
    if (isVerbose())
        localConfirmLog()->trace("Completed local confirm in %1 ms", timer.elapsed());
    completeLater();
}

void PConfirmLocalStateEvent::loadDatabaseData()
{
    if (PDao::PSyncDatabase *db = context().db) {
        const QList<PSyncFile> rows = db->getUpdatedFiles();
        dbFiles.reserve(rows.size());
        for (const PSyncFile &row : rows) {
            dbFiles.insert(ConfirmFileEntry::fromRow(row));
            m_heldPaths.insert(row.localPath);
        }
    }
    if (PSyncFolderCache *cache = context().folderCache) {
        for (const PSyncFolderCacheEntry *entry : cache->entries()) {
            dbFolders.insert(entry->localPath());
            m_heldPaths.insert(entry->localPath());
        }
    }
}

void PConfirmLocalStateEvent::loadFilesystemData()
{
    const QString root = context().roots.localRoot;
    fsFolders.insert(root);
    scanFolder(root);
}

void PConfirmLocalStateEvent::scanFolder(const QString &folder)
{
    if (folder.size() > context().roots.localRoot.size())
        fsFolders.insert(folder);
    PPathBlackList *blackList = context().blackList;
    const QFileInfoList entries = confirmListing(folder);
    QStringList paths;
    paths.reserve(entries.size());
    for (const QFileInfo &entry : entries)
        paths.append(entry.absoluteFilePath());
    // Names the full confirmation keeps out never reach the database: counting them here
    // would fail every check.
    const QStringList twins = LocalNames::caseTwinsKeptOut(
        paths, [this](const QString &path) { return m_heldPaths.contains(path); });
    const QString root = context().roots.localRoot;
    for (int i = 0; i < entries.size(); ++i) {
        const QFileInfo &entry = entries.at(i);
        const QString &path = paths.at(i);
        if (LocalNames::keepsOut(root, path) || (!twins.isEmpty() && twins.contains(path)))
            continue;
        if (entry.isDir()) {
            if (!blackList || !blackList->isExplicitlyListed(path))
                scanFolder(path);
        } else if (entry.isFile()) {
            if (!blackList || !blackList->isBlacklisted(path))
                fsFiles.insert(ConfirmFileEntry(entry.size(), entry.lastModified().toSecsSinceEpoch(), path));
        }
    }
}

}
