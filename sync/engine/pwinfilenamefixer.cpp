/*
 * Collects roots and renames them in one go when additions have paused. addRoot() stores a root,
 * restarts the settle clock and starts the tick timer; tickTimeout() does the work once the clock
 * has run long enough. For each settled root, fixPath() renames from the top down and
 * collectFailures() then reads the tree again, and that second reading decides whether the root is
 * finished or kept for another try. The timer stops when no root is left.
 */
#include "pwinfilenamefixer.h"

#include "plog.h"
#include "syncfilesystem.h"

#include <QDir>
#include <QFileInfo>

namespace Encoding {

namespace {

auto *fixerLog = plog::logger("PWinFilenameFixer");

// Symbolic links are left out, so the recursive walks neither rename links nor follow one into a
// loop. Hidden entries are included.
QFileInfoList fixerListing(const QString &folder)
{
    return QDir(folder).entryInfoList(QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot,
                                      QDir::Unsorted);
}

}

PWinFilenameFixer::PWinFilenameFixer(QObject *parent) : QObject(parent)
{
    m_tick.setInterval(kTickMs);
    connect(&m_tick, &QTimer::timeout, this, &PWinFilenameFixer::tickTimeout);
    m_settle.start();
}

void PWinFilenameFixer::setIntervals(int tickMs, int quietMs)
{
    m_tick.setInterval(tickMs);
    m_quietMs = quietMs;
}

void PWinFilenameFixer::addRoot(const QString &path)
{
    // Restarted before the duplicate checks, so that even a known or covered path postpones the
    // fix: it shows that the tree is still changing.
    m_settle.restart();
    if (m_roots.contains(path))
        return;
    for (const PathFix &root : qAsConst(m_roots)) {
        if (root.coversPath(path))
            return;
    }
    m_roots.insert(path, PathFix(path));
    fixerLog->trace("Added root %1", path);
    if (!m_tick.isActive())
        m_tick.start();
}

void PWinFilenameFixer::tickTimeout()
{
    if (m_settle.elapsed() < m_quietMs)
        return;
    // Gathered first and emitted after the loop, because a directly connected receiver may call
    // addRoot(), which would change m_roots during the iteration.
    QStringList paths;
    for (auto it = m_roots.begin(); it != m_roots.end();) {
        if (!it->isSettled()) {
            ++it;
            continue;
        }
        fixerLog->trace("\n\nRoot '%1' is ready for fixing", it->source);
        QString fixed;
        const bool renamed = fixPath(it->source, &fixed);
        // The root is reported too (a single file is nothing but its root), before what is in it.
        QStringList found;
        if (renamed && pathExists(fixed))
            found.append(fixed);
        if (collectFailures(fixed, found)) {
            paths += found;
            it = m_roots.erase(it);
        } else {
            fixerLog->error("unable to verify tree. Retrying shortly");
            // The root waits for another full quiet period. What was found in it is dropped, so
            // the next attempt reports the tree as a whole.
            m_settle.restart();
            ++it;
        }
    }
    fixerLog->trace("Got %1 paths to report", paths.size());
    for (const QString &path : qAsConst(paths))
        emit completedFileFix(path);
    if (m_roots.isEmpty()) {
        fixerLog->trace("No more");
        m_tick.stop();
    }
}

// The folder is renamed before it is listed, so the child paths already contain its new name; in
// the other order they would point to a folder that is gone. The first failed rename ends the
// walk, and the renames already made stay.
bool PWinFilenameFixer::fixPath(const QString &path, QString *fixed)
{
    QString folder = path;
    if (fixed)
        *fixed = path;
    if (nameNeedsUnicodeNormalization(path)) {
        PathFix fix(path);
        if (!fix.apply()) {
            fixerLog->error("Failed to fix %1", path);
            return false;
        }
        folder = fix.target;
        if (fixed)
            *fixed = fix.target;
    }
    // A file (or a folder deleted meanwhile) lists nothing.
    for (const QFileInfo &entry : fixerListing(folder)) {
        const QString child = entry.absoluteFilePath();
        if (entry.isDir()) {
            if (!fixPath(child))
                return false;
        } else if (nameNeedsUnicodeNormalization(child)) {
            PathFix fix(child);
            if (!fix.apply()) {
                fixerLog->error("Failed to fix file %1", child);
                return false;
            }
        }
    }
    return true;
}

bool PWinFilenameFixer::collectFailures(const QString &folder, QStringList &paths)
{
    for (const QFileInfo &entry : fixerListing(folder)) {
        const QString child = entry.absoluteFilePath();
        // Added before the check, so after a false return the list is partial and includes the
        // offending path. The name of the starting folder itself is not checked.
        paths.append(child);
        if (nameNeedsUnicodeNormalization(child)) {
            fixerLog->trace("Fail found %1", child);
            return false;
        }
        if (entry.isDir() && !collectFailures(child, paths))
            return false;
    }
    return true;
}

}
