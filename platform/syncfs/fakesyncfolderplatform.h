// A sync folder platform for tests: the Linux answers, except that the trash is a private
// folder of the test (items keep their names, numbered when taken), shell notices, folder
// icons and favourites are written down (no bookmarks file is touched), the on-disk spelling
// of chosen paths can be given, and a path can be made to refuse the trash and the
// favourites to fail. Install it with FakeSyncFolderPlatform::Installer.
#pragma once

#include "syncfolderplatform.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QStringList>

namespace Platform {

class FakeSyncFolderPlatform : public SyncFolderPlatform
{
public:
    explicit FakeSyncFolderPlatform(const QString &trashFolder) : m_trash(trashFolder)
    {
        QDir().mkpath(trashFolder);
    }

    bool moveToTrash(const QString &path) override
    {
        QMutexLocker lock(&m_mutex);
        if (m_refuseTrash.contains(path) || !QDir().mkpath(m_trash))
            return false;
        const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
        QString target = m_trash + QLatin1Char('/') + name;
        for (int n = 1; QFileInfo::exists(target) || QFileInfo(target).isSymLink(); ++n)
            target = m_trash + QLatin1Char('/') + name + QStringLiteral(".%1").arg(n);
        if (!QFile::rename(path, target))
            return false;
        m_trashed.append(path);
        return true;
    }

    QString actualPathCase(const QString &path) const override
    {
        QMutexLocker lock(&m_mutex);
        return m_spelling.value(path, path);
    }

    void notifyShellUpdate(const QString &path) override
    {
        QMutexLocker lock(&m_mutex);
        m_notices.append(path);
    }

    bool setFolderIcon(const QString &folder, const QString &iconFile) override
    {
        QMutexLocker lock(&m_mutex);
        m_icons.append(QStringLiteral("set %1 %2").arg(folder, iconFile));
        return SyncFolderPlatform::setFolderIcon(folder, iconFile);
    }

    bool clearFolderIcon(const QString &folder, const QString &iconFile) override
    {
        QMutexLocker lock(&m_mutex);
        m_icons.append(QStringLiteral("clear %1 %2").arg(folder, iconFile));
        return SyncFolderPlatform::clearFolderIcon(folder, iconFile);
    }

    bool addFavouriteLink(const QString &folder, const QString &name) override
    {
        QMutexLocker lock(&m_mutex);
        m_favourites.append(QStringLiteral("%1 %2").arg(folder, name));
        return !m_refuseFavourites;
    }

    // Setup.
    void refuseFavourites(bool refuse)
    {
        QMutexLocker lock(&m_mutex);
        m_refuseFavourites = refuse;
    }
    void refuseTrash(const QString &path)
    {
        QMutexLocker lock(&m_mutex);
        m_refuseTrash.insert(path);
    }
    void setSpelling(const QString &path, const QString &onDisk)
    {
        QMutexLocker lock(&m_mutex);
        m_spelling.insert(path, onDisk);
    }

    // What was asked.
    QString trashFolder() const { return m_trash; }
    QStringList trashed() const
    {
        QMutexLocker lock(&m_mutex);
        return m_trashed;
    }
    QStringList notices() const
    {
        QMutexLocker lock(&m_mutex);
        return m_notices;
    }
    QStringList icons() const
    {
        QMutexLocker lock(&m_mutex);
        return m_icons;
    }
    // "<folder> <name>" per favourite asked for.
    QStringList favourites() const
    {
        QMutexLocker lock(&m_mutex);
        return m_favourites;
    }
    void clearRecords()
    {
        QMutexLocker lock(&m_mutex);
        m_trashed.clear();
        m_notices.clear();
        m_icons.clear();
        m_favourites.clear();
    }

    class Installer
    {
    public:
        explicit Installer(SyncFolderPlatform *platform) : m_previous(&SyncFolderPlatform::current())
        {
            SyncFolderPlatform::setCurrent(platform);
        }
        ~Installer() { SyncFolderPlatform::setCurrent(m_previous); }
        Installer(const Installer &) = delete;
        Installer &operator=(const Installer &) = delete;

    private:
        SyncFolderPlatform *m_previous;
    };

private:
    mutable QMutex m_mutex;
    const QString m_trash;
    QSet<QString> m_refuseTrash;
    QHash<QString, QString> m_spelling;
    QStringList m_trashed;
    QStringList m_notices;
    QStringList m_icons;
    QStringList m_favourites;
    bool m_refuseFavourites = false;
};

}
