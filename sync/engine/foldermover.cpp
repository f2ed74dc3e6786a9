/*
 * Moves a folder tree in one blocking pass: list the source, create the target folders, move the
 * files one by one, then recycle the emptied source. The order matters, since files need their
 * folders and the source may go only once it is known which files stayed behind. Counts and
 * failures gather in one result, which moveTree returns.
 */
#include "foldermover.h"

#include "pignorelist.h"
#include "plog.h"
#include "syncfilesystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace PSync {

namespace {

plog::Logger *moverLog()
{
    static plog::Logger *log = plog::logger("FolderMover");
    return log;
}

}

FolderMover::FolderMover(const QString &from, const QString &to, PIgnoreList *ignoreList, QObject *parent)
    : QObject(parent), m_ignoreList(ignoreList)
{
    m_result.from = from;
    m_result.to = to;
}

FolderMoveResult FolderMover::moveTree()
{
    FolderMoveResult &result = m_result;
    const QString &from = result.from;
    const QString &to = result.to;
    // Swaps the root prefix: from "/a/x" to "/b/y", "/a/x/s/f" keeps its tail "/s/f" and becomes
    // "/b/y/s/f". The listed paths must therefore begin with `from` exactly as it is spelled.
    const auto targetOf = [&](const QString &path) { return to + path.mid(from.size()); };

    QStringList folders;
    QStringList files;
    // The tree is listed before anything changes, so the counts cover what was found, not what was
    // moved.
    listTreeRecursive(QDir(from), folders, files);
    result.fileCount = files.size();
    result.folderCount = folders.size();

    // Without a target root the move ends here, before any file is touched or any path is marked
    // busy.
    if (!pathExists(to) && !makePathFor(QFileInfo(to))) {
        moverLog()->error("Unable to create root folder for move :S ");
        result.rootFailed = true;
        return result;
    }
    for (const QString &folder : qAsConst(folders)) {
        const QString target = targetOf(folder);
        if (!pathExists(target) && !makePathFor(QFileInfo(target)))
            moverLog()->trace("Unable to mkpath %1", target);
    }

    // Folders that hold a file left behind; they stay with it.
    QSet<QString> keep;
    for (const QString &file : qAsConst(files)) {
        const QString target = targetOf(file);
        if (m_ignoreList) {
            m_ignoreList->addBusyPath(file, BusyLocalDelete);
            m_ignoreList->addBusyPath(target, BusyLocalWrite);
        }
        if (moveFileAcrossVolumes(file, target)) {
            // The size is read at the target, because the file is no longer at its source after a
            // successful move.
            result.bytesMoved += fileSizeOf(target);
            moverLog()->trace("Moved file %1 %2", file, target);
        } else {
            moverLog()->error("Unable to move file %1 >> %2", file, target);
            ++result.failedFiles;
            // Climbs from the file's folder to just below the source root. With the root "/a/x", a
            // failed "/a/x/s/t/f" keeps "/a/x/s/t" and "/a/x/s". The root needs no entry, as it is
            // recycled only when no file failed.
            for (QString folder = parentPathOf(file); folder.size() > from.size(); folder = parentPathOf(folder))
                keep.insert(folder);
        }
        if (isDesktopIni(target)) {
            if (!hasDesktopIni(parentPathOf(target)))
                moverLog()->error("Unable to reset shared folder icon %1", target);
        } else if (isShareDotfile(target)) {
            setPathHidden(target);
            moverLog()->trace("Hid %1", target.section(QLatin1Char('/'), -1));
        }
    }

    // The folders are marked before the recycling below starts, as their removal would otherwise
    // reach the watcher unmarked.
    if (m_ignoreList) {
        for (const QString &folder : qAsConst(folders))
            m_ignoreList->addBusyPath(folder, BusyLocalDelete);
        m_ignoreList->addBusyPath(QDir(from).absolutePath(), BusyLocalDelete);
    }

    int undeleted = 0;
    if (result.failedFiles == 0) {
        if (recycleDirectory(QDir(from), &undeleted))
            moverLog()->trace("Deleted tree %1", QDir(from).absolutePath());
        else
            moverLog()->trace("unable to recursivly delete %2 source folder(s) %1", from, undeleted);
    } else {
        // Only the subtrees without a file left behind go; the listing is depth first, so
        // a folder comes before everything below it.
        QString recycled;
        for (const QString &folder : qAsConst(folders)) {
            // Whatever lies below the last recycled folder went with it. If "s" is kept for a file
            // in "s/t", then "s/t" is skipped too, "s/v" is recycled and "s/v/w" is passed over.
            if (keep.contains(folder) || (!recycled.isEmpty() && isSubPath(recycled, folder)))
                continue;
            recycled = folder;
            recycleDirectory(QDir(folder), &undeleted);
        }
        moverLog()->trace("unable to recursivly delete %2 source folder(s) %1", from, undeleted);
    }
    result.undeletedSources += undeleted;
    return result;
}

}
