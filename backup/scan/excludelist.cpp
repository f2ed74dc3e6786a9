/*
 * Decides whether a path, a folder about to be walked or a file row stays out of the backup. The
 * stored rules are split into absolute paths and name expressions, and built-in wildcards, the
 * sync folder and the trash are tested beside them. The absolute entries exist in three forms: the
 * list, a set for exact hits and component strings for files. excludesUpdated() and isExcluded()
 * change the list, and rebuildEntryForms() must follow each such change or the tests would
 * disagree. upgradeExclusions() stands apart and works on the stored rows, not on an instance.
 */
#include "excludelist.h"

#include "pndao.h"
#include "pnfl.h"
#include "pnsettings.h"
#include "syncfilesystem.h"
#include "systemutils.h"

#include "sysinfo/mounttable.h"
#include "plog.h"

#include <QDir>
#include <QStringView>

#include <unistd.h>

namespace {

plog::Logger *excluderLog() { return plog::logger("Excluder"); }

// Stored rules of this type are absolute paths; those of any other type are compiled as
// expressions for file names.
const QString kPathType = QStringLiteral("path");
const QString kNeverRemoved = QStringLiteral("__MACOSX");

// Built-in rules, in their order.
const QStringList kPathWildcards = {QStringLiteral("*/__MACOSX*")};
const QStringList kNameWildcards = {QStringLiteral("~*"),        QStringLiteral("*.~*"),      QStringLiteral("*.tmp"),
                                    QStringLiteral(".DS_Store"), QStringLiteral("thumbs.db"), QStringLiteral("*.part"),
                                    QStringLiteral(".crdownload")};

// The registry hive of the user's profile and its companion files; they only exist in a
// profile folder named by HOMEDRIVE and HOMEPATH.
const QString kHive = QStringLiteral("ntuser.dat");

// The components of a path joined by "/": "/data//x/" gives "data/x", "/" gives "".
QString componentForm(const QString &path)
{
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts).join(QLatin1Char('/'));
}

// The same without copying, for a folder path that is already clean (the scanner's form).
QStringView componentView(const QString &folder, QString &scratch)
{
    // The view points into folder or into scratch, so both must outlive it. "/data/x" gives
    // "data/x" without a copy, while "/data//x/" is rebuilt in scratch.
    const bool clean = !folder.contains(QLatin1String("//")) && !folder.endsWith(QLatin1Char('/'));
    if (clean)
        return folder.startsWith(QLatin1Char('/')) ? QStringView(folder).mid(1) : QStringView(folder);
    scratch = componentForm(folder);
    return QStringView(scratch);
}

QString xdgTrashFolder()
{
    QString dataHome = environmentVariable("XDG_DATA_HOME");
    // An unset or relative XDG_DATA_HOME is ignored in favour of the default. cleanPath() matters
    // to inTrash(), which expects no trailing or doubled slash: "/srv/d/" gives "/srv/d/Trash".
    if (!QDir::isAbsolutePath(dataHome))
        dataHome = QDir::homePath() + QStringLiteral("/.local/share");
    return QDir::cleanPath(dataHome + QStringLiteral("/Trash"));
}

}

excludeList::excludeList(const QString &ownerName, QObject *parent)
    : QObject(parent), m_ownerName(ownerName)
{
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        if (rule.type == kPathType)
            m_absolutePaths.append(rule.string);
        else
            m_nameRegexps.append(rule.string);
    }
    m_pathWildcards = kPathWildcards;
    m_nameWildcards = kNameWildcards;
    m_absolutePaths.append(dataFolderPath());
    // A stored row may already name the data folder.
    m_absolutePaths.removeDuplicates();
    m_nameRegexps.removeDuplicates();
    m_nameWildcards.removeDuplicates();
    rebuildEntryForms();

    m_userTrash = xdgTrashFolder();
    // For user id 1000 the first name is ".Trash-1000".
    m_mountTrashNames = QStringList{QStringLiteral(".Trash-%1").arg(getuid()), QStringLiteral(".Trash")};

    m_pathWildcardRx = compileWildcards(m_pathWildcards);
    m_nameRegexpRx = compile(m_nameRegexps);
    m_nameWildcardRx = compileWildcards(m_nameWildcards);

    // Queued, so a change is applied from this object's event loop and never in the middle of a
    // test; the owning thread therefore needs a running event loop.
    connect(PNDAO::instance(), &PNDAO::excludesUpdatedAndConfirmed, this, &excludeList::excludesUpdated,
            Qt::QueuedConnection);
    PNSettings *settings = PNSettings::instance();
    // Before setup is completed the location stays empty, which switches the sync folder test off
    // until the signal below brings one.
    if (settings->isSetupCompleted())
        m_syncFolderLocation = settings->syncFolderLocation();
    connect(settings, &PNSettings::syncFolderLocationChanged, this, &excludeList::syncFolderLocationSet);
}

QVector<excludeList::Pattern> excludeList::compile(const QStringList &patterns)
{
    QVector<Pattern> compiled;
    compiled.reserve(patterns.size());
    for (const QString &text : patterns)
        compiled.append(Pattern{text, QRegExp(text, Qt::CaseInsensitive, QRegExp::RegExp2)});
    return compiled;
}

QVector<PSync::WildcardMatcher> excludeList::compileWildcards(const QStringList &patterns)
{
    QVector<PSync::WildcardMatcher> compiled;
    compiled.reserve(patterns.size());
    // One matcher per pattern, in the same order: matchesPathWildcard() uses the index of a
    // matcher to name its pattern in the log.
    for (const QString &text : patterns)
        compiled.append(PSync::WildcardMatcher(text));
    return compiled;
}

void excludeList::rebuildEntryForms()
{
    m_absoluteSet = QSet<QString>(m_absolutePaths.cbegin(), m_absolutePaths.cend());
    m_entryComponents.clear();
    for (const QString &entry : qAsConst(m_absolutePaths)) {
        const QString form = componentForm(entry);
        if (!form.isEmpty())
            m_entryComponents.append(form);
    }
}

bool excludeList::inSyncFolder(const QString &path) const
{
    // Until a sync folder is set there is nothing to keep out: an empty location would put
    // every absolute path "below" it.
    if (m_syncFolderLocation.isEmpty())
        return false;
    return path == m_syncFolderLocation || isSubPath(m_syncFolderLocation, path);
}

bool excludeList::inTrash(const QString &path) const
{
    // The character after the prefix must be a slash, so a neighbour such as "Trash2" is not taken
    // for the trash.
    if (path.startsWith(m_userTrash)
        && (path.size() == m_userTrash.size() || path.at(m_userTrash.size()) == QLatin1Char('/')))
        return true;
    // The per-user (".Trash-<uid>") and shared (".Trash") trash folders at a mount root.
    const QLatin1String marker("/.Trash");
    // Each "/.Trash" in the path is tried. In "/mnt/usb/.Trash-1000/files/a" it is found at 8 and
    // the next slash at 20, which gives the name ".Trash-1000" and the root "/mnt/usb"; the path
    // is trash only if that root is a mount point.
    for (int at = path.indexOf(marker); at >= 0; at = path.indexOf(marker, at + 1)) {
        const int end = path.indexOf(QLatin1Char('/'), at + 1);
        const QString name = path.mid(at + 1, end < 0 ? -1 : end - at - 1);
        if (!m_mountTrashNames.contains(name))
            continue;
        // For "/.Trash" the part before the marker is empty, and the root is "/".
        const QString root = at == 0 ? QStringLiteral("/") : path.left(at);
        if (Platform::MountTable::current().isMountPoint(root))
            return true;
    }
    return false;
}

bool excludeList::matchesPathWildcard(const QString &path) const
{
    for (int i = 0; i < m_pathWildcardRx.size(); ++i) {
        const PSync::WildcardMatcher &matcher = m_pathWildcardRx.at(i);
        if (!matcher.isValid())
            excluderLog()->error(QStringLiteral("Using invalid PATH regexp %1"), m_pathWildcards.value(i));
        if (matcher.matches(QStringRef(&path)))
            return true;
    }
    return false;
}

bool excludeList::isExcluded(const QString &path)
{
    // The hash lookup comes first because it is the cheapest test; the walk over all entries and
    // the wildcards come last.
    if (m_absoluteSet.contains(path)) {
        excluderLog()->trace(QStringLiteral("Abs exclude %1"), path);
        return true;
    }
    if (inSyncFolder(path) || inTrash(path))
        return true;
    bool droppedEmpty = false;
    for (int i = 0; i < m_absolutePaths.size();) {
        const QString &entry = m_absolutePaths.at(i);
        // An empty entry is a prefix of everything and would exclude every absolute path below.
        // After the removal the next entry has moved to i, so i is not advanced.
        if (entry.isEmpty()) {
            m_absolutePaths.removeAt(i);
            droppedEmpty = true;
            continue;
        }
        // Entry "/data" covers "/data/x", where a slash stands at 5, but not "/data2". The size
        // test also keeps at() within the path.
        if (entry.size() < path.size() && path.at(entry.size()) == QLatin1Char('/') && path.startsWith(entry)) {
            // The set and the component strings must be renewed on this way out as well as after
            // the loop.
            if (droppedEmpty)
                rebuildEntryForms();
            return true;
        }
        ++i;
    }
    if (droppedEmpty)
        rebuildEntryForms();
    return matchesPathWildcard(path);
}

bool excludeList::isExcludedFolder(const QString &path) const
{
    // With "/data" excluded, "/data/x" is not recognised here, so a caller that does not walk down
    // from the top needs isExcluded().
    return m_absoluteSet.contains(path) || inSyncFolder(path) || inTrash(path) || matchesPathWildcard(path);
}

bool excludeList::isExcludedFile(const PNFL &file) const
{
    return isExcludedFile(file.path(), file.name());
}

bool excludeList::isExcludedFile(const QString &folder, const QString &name) const
{
    // The trash and the path wildcards are not tested for files here; the folder and path tests
    // cover them.
    if (inSyncFolder(folder))
        return true;
    // Only the beginning of the name is compared, so "NTUSER.DAT.LOG1" counts too.
    if (name.leftRef(kHive.size()).compare(kHive, Qt::CaseInsensitive) == 0) {
        // Both variables are unset on Linux, so this never holds there.
        const QString profile = environmentValue("HOMEDRIVE") + environmentValue("HOMEPATH");
        if (!profile.isEmpty()
            && QString(folder).replace(QLatin1Char('/'), QLatin1Char('\\')).compare(profile, Qt::CaseInsensitive) == 0)
            return true;
    }
    // The folder is an absolute entry or lies below it, compared component by component.
    QString scratch;
    const QStringView components = componentView(folder, scratch);
    for (const QString &entry : m_entryComponents) {
        // Entry "data/x" covers "data/x" and "data/x/y" but not "data/xy", where a "y" stands at
        // 6.
        if (components.size() >= entry.size() && components.startsWith(entry)
            && (components.size() == entry.size() || components.at(entry.size()) == QLatin1Char('/')))
            return true;
    }
    for (const Pattern &pattern : m_nameRegexpRx) {
        if (!pattern.rx.isValid())
            excluderLog()->error(QStringLiteral("Using invalid regexp"));
        // The expression may match anywhere in the name: "bak" excludes "a.bak.txt" unless the
        // rule anchors itself. An invalid QRegExp never matches, so it is only logged.
        if (pattern.rx.indexIn(name) != -1)
            return true;
    }
    for (const PSync::WildcardMatcher &matcher : m_nameWildcardRx) {
        if (!matcher.isValid())
            excluderLog()->error(QStringLiteral("Using invalid regexp"));
        if (matcher.matches(QStringRef(&name)))
            return true;
    }
    return false;
}

void excludeList::syncFolderLocationSet(const QString &location)
{
    // No updated() is emitted for this change.
    m_syncFolderLocation = location;
}

void excludeList::excludesUpdated(const QStringList &newE, const QStringList &oldE)
{
    // Several instances receive the same change; only this owner logs it.
    const bool traced = m_ownerName == QLatin1String("pftp");
    QStringList changed;
    QStringList added;
    QStringList removed;
    // Additions are applied before removals, so a path named in both lists ends up removed.
    for (const QString &path : newE) {
        if (m_absolutePaths.contains(path))
            continue;
        if (traced)
            excluderLog()->trace(QStringLiteral("Added exclude %1"), path);
        changed.append(path);
        added.append(path);
        m_absolutePaths.append(path);
    }
    for (const QString &path : oldE) {
        if (!m_absolutePaths.contains(path))
            continue;
        if (traced)
            excluderLog()->trace(QStringLiteral("Removed exclude %1"), path);
        changed.append(path);
        removed.append(path);
        m_absolutePaths.removeAll(path);
    }
    // A change that alters nothing here sends no signal.
    if (changed.isEmpty())
        return;
    // Renewed before the signals, so that a listener asking from its slot gets answers by the new
    // list.
    rebuildEntryForms();
    emit updated(changed);
    emit updated(added, removed);
}

void upgradeExclusions()
{
    for (const QString &folder : systemFolderPaths())
        PNDAO::deleteExcludeByPath(folder);
    for (const ExcludeRule &rule : PNDAO::selectExcludes()) {
        // A row such as "*.tmp" is dropped, while "/opt/x" stays.
        if (rule.string.startsWith(QLatin1Char('/')) || rule.string == kNeverRemoved)
            continue;
        excluderLog()->trace(QStringLiteral("removing old redundant exclude %1"), rule.string);
        PNDAO::deleteExcludeByPath(rule.string);
    }
    // Last, because the deletions above could take the new rows away again.
    PNDAO::createFirstTimeExclusions();
}
