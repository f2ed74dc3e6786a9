/*
 * Pairs fixed folder labels with the user's XDG directories, as an ordered list or as a hash for
 * lookup by label. The labels are static, while the paths are asked for on each call.
 */
#include "standardfolders.h"

#include "userdirs/userdirs.h"

QList<QPair<QString, QString>> standardUserFolderList()
{
    // Label to the XDG directory that holds that folder; none for the favourites.
    static const QList<QPair<QString, QString>> kFolders{
        {QStringLiteral("My Documents"), QStringLiteral("DOCUMENTS")},
        {QStringLiteral("My Pictures"), QStringLiteral("PICTURES")},
        {QStringLiteral("My Music"), QStringLiteral("MUSIC")},
        {QStringLiteral("Desktop"), QStringLiteral("DESKTOP")},
        {QStringLiteral("My Videos"), QStringLiteral("VIDEOS")},
        {QStringLiteral("Favorites"), QString()},
    };
    const QHash<QString, QString> dirs = Platform::xdgUserDirs();
    QList<QPair<QString, QString>> folders;
    // A directory missing from the hash yields an empty path, as Favorites does, so callers get
    // each label and must test the path.
    for (const auto &folder : kFolders)
        folders.append({folder.first, folder.second.isEmpty() ? QString() : dirs.value(folder.second)});
    return folders;
}

QHash<QString, QString> standardUserFolders()
{
    QHash<QString, QString> folders;
    // Copying into a hash gives up the list's order.
    for (const auto &folder : standardUserFolderList())
        folders.insert(folder.first, folder.second);
    return folders;
}

QHash<QString, QString> extraDefaultFolders()
{
    // No extra folders are offered here.
    return {};
}
