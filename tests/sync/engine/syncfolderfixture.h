// A set-up sync folder for the engine's share and state tests: a sync root and a data folder
// below a path with a space, a sync database with the current state over them (user "anna")
// and its root row, the folder cache loaded from it as the event queue makes it, a fake
// clock, and a recycle bin that moves into a private folder and can be told to refuse.
#pragma once

#include "pignorelist.h"
#include "psyncdatabase.h"
#include "psyncfoldercache.h"
#include "psyncstate.h"
#include "sharedfolder.h"
#include "sharedfoldermanager.h"

#include "pnsettings.h"
#include "testtmp.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace syncfoldertest {

const QString kUser = QStringLiteral("anna");
const QString kRemoteRoot = QStringLiteral("/anna/Dev/Sync");

// Below the temporary folder: the sync root, the data folder with the sync database and a
// private recycle bin ("trash"); the database holds the current state (user "anna", the
// root and the remote root) and the root's folder row. False with a warning on a failure.
inline bool makeSyncFolder(const QTemporaryDir &dir, PDao::PSyncDatabase &db, const QString &root,
                           const QString &remoteRoot)
{
    PNSettings::instance()->setUname(kUser);
    if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("data/db")) || !QDir().mkpath(root)
        || !QDir(dir.path()).mkpath(QStringLiteral("trash"))) {
        qWarning() << "cannot make the folders below" << dir.path();
        return false;
    }
    db.setDataFolder(dir.path() + QStringLiteral("/data"));
    PSync::PSyncFolder rootRow(QFileInfo(root), root, remoteRoot, QStringLiteral("state-1"));
    if (!db.open() || !db.insertState(PSync::PSyncState::create(QStringLiteral("state-1"), root, remoteRoot))
        || !db.insertFolder(rootRow)) {
        qWarning("cannot open the sync database with a state and its root row");
        return false;
    }
    return true;
}

struct Fixture
{
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/sync folder XXXXXX")};
    PDao::PSyncDatabase db;
    PSync::PIgnoreList ignore;
    std::unique_ptr<PSync::PSyncFolderCache> cache;
    qint64 now = 100000;
    // Items the recycle bin refuses.
    std::function<bool(const QString &item)> refuses;
    // Every item moved to the recycle bin, in order.
    QStringList recycled;
    // What was done, in order: "folder <path>" for each folder the cache gained (noted when
    // an item is recycled and when the steps are read), "recycle <path>" for each item.
    QStringList calls;
    QSet<QString> knownFolders;
    QStringList trayTitles;

    QString root() const { return dir.path() + QStringLiteral("/Sync Root"); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const { return kRemoteRoot + QLatin1Char('/') + relative; }

    // False with a warning when the folders, the database or the state could not be made.
    bool setUp()
    {
        if (!makeSyncFolder(dir, db, root(), kRemoteRoot))
            return false;
        cache = std::make_unique<PSync::PSyncFolderCache>(&ignore, db.currentState()->rootPaths(), &db);
        if (!cache->initialize()) {
            qWarning("cannot load the folder cache");
            return false;
        }
        knownFolders.insert(root());
        return true;
    }

    // The folders the cache gained since the last look, sorted, as "folder <path>" steps.
    void noteNewFolders()
    {
        QStringList added;
        for (const PSync::PSyncFolderCacheEntry *entry : cache->entries()) {
            if (!knownFolders.contains(entry->localPath()))
                added.append(entry->localPath());
        }
        added.sort();
        for (const QString &path : qAsConst(added)) {
            knownFolders.insert(path);
            calls.append(QStringLiteral("folder ") + path);
        }
    }
    QStringList steps()
    {
        noteNewFolders();
        return calls;
    }
    void clearSteps()
    {
        noteNewFolders();
        calls.clear();
    }

    // A folder the cache holds, made on disk and in the database, and saved as Updated.
    bool cacheFolder(const QString &path)
    {
        return cache->getOrCreateFolderId(path) > 0 && cache->saveAll();
    }

    PSync::SharedFolderManager::Hooks hooks()
    {
        PSync::SharedFolderManager::Hooks h;
        h.now = [this] { return now; };
        h.recycle = [this](const QString &item) {
            if (refuses && refuses(item))
                return false;
            recycled.append(item);
            noteNewFolders();
            calls.append(QStringLiteral("recycle ") + item);
            return QFile::rename(item, dir.path() + QStringLiteral("/trash/%1").arg(recycled.size()));
        };
        h.showTrayMessage = [this](const Pelto::TrayMessage &message) { trayTitles.append(message.title()); };
        return h;
    }

    void attach(PSync::SharedFolderManager &manager)
    {
        manager.setHooks(hooks());
        manager.setContext(&db, cache.get());
    }

    PSync::SharedFolder share(const QString &id, const QString &relative, const QString &owner = QStringLiteral("bob"),
                              const QStringList &members = {QStringLiteral("anna"), QStringLiteral("carl")}) const
    {
        return PSync::SharedFolder(id, path(relative), remote(relative), owner, members);
    }

    static QByteArray read(const QString &file)
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    static bool write(const QString &file, const QByteArray &bytes)
    {
        QFile f(file);
        return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
    }
};

// The shares' local paths, sorted: one text for a QCOMPARE.
inline QStringList localPaths(const SharedFolderSet &set)
{
    QStringList paths;
    for (const PSync::SharedFolder &share : set)
        paths.append(share.localPath);
    paths.sort();
    return paths;
}

}
