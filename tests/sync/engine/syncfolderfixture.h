// A set-up sync folder for the engine's share and state tests: a sync root and a data folder
// below a path with a space, a sync database with the current state over them (user "anna"),
// a fake clock, a folder cache fake that makes folders on disk and records what it was asked,
// and a recycle bin that moves into a private folder and can be told to refuse.
#pragma once

#include "pfoldercacheaccess.h"
#include "psyncdatabase.h"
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

namespace syncfoldertest {

const QString kUser = QStringLiteral("anna");
const QString kRemoteRoot = QStringLiteral("/anna/Dev/Sync");

// Knows the folders it was told of or made; every question leaves a line in `calls`.
class FakeFolderCache : public PSync::PFolderCacheAccess
{
public:
    QSet<QString> known;
    QSet<QString> notUpdated;
    QStringList calls;

    bool hasFolder(const QString &path) override { return known.contains(path); }
    PSync::FolderState folderState(const QString &path) override
    {
        return notUpdated.contains(path) ? PSync::NotUpdated : PSync::Updated;
    }
    qint64 folderIdForPath(const QString &path) override
    {
        calls.append(QStringLiteral("folder ") + path);
        if (!QDir().mkpath(path))
            return 0;
        known.insert(path);
        return known.size();
    }
};

struct Fixture
{
    QTemporaryDir dir{testTempRoot() + QStringLiteral("/sync folder XXXXXX")};
    PDao::PSyncDatabase db;
    FakeFolderCache cache;
    qint64 now = 100000;
    // Items the recycle bin refuses.
    std::function<bool(const QString &item)> refuses;
    // Every item moved to the recycle bin, in order; each also leaves "recycle <path>" in
    // the cache's calls, so that one list shows the order of both.
    QStringList recycled;
    QStringList trayTitles;

    QString root() const { return dir.path() + QStringLiteral("/Sync Root"); }
    QString path(const QString &relative) const { return root() + QLatin1Char('/') + relative; }
    QString remote(const QString &relative) const { return kRemoteRoot + QLatin1Char('/') + relative; }

    // False with a warning when the folders, the database or the state could not be made.
    bool setUp()
    {
        PNSettings::instance()->setUname(kUser);
        if (!dir.isValid() || !QDir(dir.path()).mkpath(QStringLiteral("data/db")) || !QDir().mkpath(root())
            || !QDir(dir.path()).mkpath(QStringLiteral("trash"))) {
            qWarning() << "cannot make the folders below" << dir.path();
            return false;
        }
        db.setDataFolder(dir.path() + QStringLiteral("/data"));
        if (!db.open() || !db.insertState(PSync::PSyncState::create(QStringLiteral("state-1"), root(), kRemoteRoot))) {
            qWarning("cannot open the sync database with a state");
            return false;
        }
        return true;
    }

    PSync::SharedFolderManager::Hooks hooks()
    {
        PSync::SharedFolderManager::Hooks h;
        h.now = [this] { return now; };
        h.recycle = [this](const QString &item) {
            if (refuses && refuses(item))
                return false;
            recycled.append(item);
            cache.calls.append(QStringLiteral("recycle ") + item);
            return QFile::rename(item, dir.path() + QStringLiteral("/trash/%1").arg(recycled.size()));
        };
        h.showTrayMessage = [this](const Pelto::TrayMessage &message) { trayTitles.append(message.title()); };
        return h;
    }

    void attach(PSync::SharedFolderManager &manager)
    {
        manager.setHooks(hooks());
        manager.setContext(&db, &cache);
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
