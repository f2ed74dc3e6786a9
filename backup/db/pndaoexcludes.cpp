// Exclusion rule rows (pnt_excludes) and the cache of the strings known to be stored.
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"
#include "systemutils.h"

#include <QSet>

namespace {

// Keeps the stored exclusion rules in step with a wanted list of paths. An update merges the
// stored strings into excludeCache, inserts the wanted paths the cache lacks and deletes the
// cached strings the list does not name; the cache changes only after the statement for that row
// has succeeded. The mutex is not recursive, so insertExclude, refreshExcludeCache and the
// Unlocked methods rely on a Lock held by their caller, while the other entry points take it
// themselves or through the method they call.
const char *const kNeverRemoved = "__MACOSX";

// Rules are stored with "/" separators; the cache and the comparisons use the stored form,
// so that a path given with backslashes is not taken for a different one on the next update.
QString storedForm(const QString &path)
{
    // Works on a copy because replace() edits in place: "C:\Users\me" becomes "C:/Users/me" and
    // the caller's string stays as it was.
    return QString(path).replace(QLatin1Char('\\'), QLatin1Char('/'));
}

}

bool PNDAO::insertExclude(const ExcludeRule &rule)
{
    return PNDAOCore::execOrLog(sqlFor("excludes.Insert"),
                                {{":type", rule.type}, {":string", rule.string}, {":active", rule.active}},
                                "Unable to : excludes.Insert  %1");
}

bool PNDAO::deleteExcludeByPathUnlocked(const QString &path)
{
    return PNDAOCore::execOrLog(sqlFor("excludes.DeleteByPath"), {{":streng", path}},
                                "Unable to : excludes.DeleteByPath %1 ");
}

bool PNDAO::deleteExcludeByPath(const QString &path)
{
    Lock lock;
    // A failed delete leaves the cache alone, as the row is still stored. Success means the
    // statement ran, even if no row matched the path.
    if (!deleteExcludeByPathUnlocked(path))
        return false;
    // The row is gone, so a later list naming the path must store it again.
    if (self())
        self()->excludeCache.removeAll(path);
    return true;
}

QList<ExcludeRule> PNDAO::selectExcludesUnlocked()
{
    return PNDAOCore::selectAll<ExcludeRule>(sqlFor("excludes.SelectAll"), {}, "Unable to : excludes.SelectAll %1 ");
}

QList<ExcludeRule> PNDAO::selectExcludes()
{
    Lock lock(Lock::Read);
    return selectExcludesUnlocked();
}

void PNDAO::refreshExcludeCache()
{
    if (!self())
        return;
    QStringList &cache = self()->excludeCache;
    // Only adds what is missing, so strings already cached keep their place; removal from the
    // cache is left to the methods that delete rows.
    for (const ExcludeRule &rule : selectExcludesUnlocked()) {
        if (!cache.contains(rule.string))
            cache.append(rule.string);
    }
}

void PNDAO::createFirstTimeExclusions()
{
    createFirstTimeExclusions(systemFolderPaths());
}

void PNDAO::createFirstTimeExclusions(const QStringList &systemFolders)
{
    Lock lock;
    dbLog()->info(QStringLiteral("Creating first time exclusions"));
    for (const QString &entry : systemFolders) {
        if (entry.isEmpty())
            continue;
        // The cache is not touched here; the next updateExcludes picks these rows up through
        // refreshExcludeCache. One failed folder does not stop the rest.
        if (!insertExclude(ExcludeRule(QStringLiteral("path"), entry, true)))
            dbLog()->error(QStringLiteral("Could not insert exclude :S %1"), entry);
    }
    dbLog()->info(QStringLiteral("Created %1 first time exclusions"), systemFolders.size());
}

bool PNDAO::updateExcludes(const QStringList &paths, const QStringList &other)
{
    Q_UNUSED(other)
    QStringList added;
    QStringList removed;
    {
        Lock lock;
        PNDAO *dao = self();
        if (!dao)
            return true;
        refreshExcludeCache();
        QStringList wanted;
        for (const QString &path : paths)
            wanted.append(storedForm(path));
        const QSet<QString> wantedSet(wanted.cbegin(), wanted.cend());

        for (const QString &path : qAsConst(wanted)) {
            // Also skips a path listed twice, since the first one is in the cache by then. A path
            // whose insert fails stays out of the cache and is tried again by the next update.
            if (dao->excludeCache.contains(path))
                continue;
            if (insertExclude(ExcludeRule(QStringLiteral("path"), path, true))) {
                dbLog()->trace(QStringLiteral("Added exclude ... %1"), path);
                dao->excludeCache.append(path);
                added.append(path);
            } else {
                dbLog()->error(QStringLiteral("Error adding exclude ... %1"), path);
            }
        }

        // Loops over a copy because the loop removes entries from the cache itself. With "a", "b"
        // and "__MACOSX" cached and only "b" wanted, "a" is deleted and "__MACOSX" stays.
        const QStringList cached = dao->excludeCache;
        for (const QString &string : cached) {
            if (wantedSet.contains(string) || string == QLatin1String(kNeverRemoved))
                continue;
            if (deleteExcludeByPathUnlocked(string)) {
                dao->excludeCache.removeAll(string);
                removed.append(string);
            }
        }
        // Queued, so the receiver runs later from its event loop and not under the mutex held
        // here. It is sent even when both lists are empty.
        QMetaObject::invokeMethod(dao, "excludesUpdatedAndConfirmed", Qt::QueuedConnection,
                                  Q_ARG(QStringList, added), Q_ARG(QStringList, removed));
    }
    return true;
}

void PNDAO::updateExcludesSlot(QStringList paths, QStringList other)
{
    updateExcludes(paths, other);
}
