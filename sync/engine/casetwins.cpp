/*
 * Answers whether a path would clash, by letter case alone, with a sibling already held. A path
 * counts as held when it was claimed in this run or has a file or folder row in the database. The
 * look-up goes from cheap to costly: folded digests first, then the path itself, then a listing of
 * its folder.
 */
#include "casetwins.h"

#include "psyncdatabase.h"
#include "psyncfile.h"

#include "dirlist/direntries.h"

#include <QFile>
#include <QHash>

namespace PSync {

namespace {

quint64 exactDigest(const QString &path)
{
    // Two 32-bit hashes with different seeds fill the two halves, which makes a chance match
    // between paths far rarer than with one hash.
    return (quint64(qHash(path, 0)) << 32) | quint64(qHash(path, 0x85ebca6bU));
}

QString lastNameOf(const QString &path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

}

bool CaseTwins::sameNameButCase(const QString &a, const QString &b)
{
    const QString first = lastNameOf(a);
    const QString second = lastNameOf(b);
    return first != second && first.toCaseFolded() == second.toCaseFolded();
}

bool CaseTwins::isHeld(const QString &path) const
{
    if (m_claimedExact.contains(exactDigest(path)))
        return true;
    if (!m_db)
        return false;
    const QString key = syncPathHash(path);
    return m_db->getFileByLocalHash(key).isValid() || m_db->getFolderByLocalHash(key).isValid();
}

QString CaseTwins::heldTwinOf(const QString &path, const QString &except) const
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return QString();
    const quint64 folded = syncCaseFoldedDigest(path);
    if (!m_claimedFolded.contains(folded) && !(m_db && m_db->mayHoldCaseVariant(path)))
        return QString();
    // A path that is itself held wins over its siblings, so the folder is not listed for it.
    if (isHeld(path))
        return QString();
    // Some held path has this one's letters: the folder's listing names the sibling.
    const QString folder = path.left(slash);
    const QString name = path.mid(slash + 1).toCaseFolded();
    Platform::DirEntries entries(QFile::encodeName(folder));
    const char *entry = nullptr;
    unsigned char type = 0;
    while (entries.next(&entry, &type, false)) {
        const QString sibling = QFile::decodeName(entry);
        if (sibling.toCaseFolded() != name)
            continue;
        const QString candidate = folder + QLatin1Char('/') + sibling;
        if (candidate == path || candidate == except)
            continue;
        // A matching name on disk is not enough: an unheld sibling is passed over and the search
        // goes on.
        if (isHeld(candidate))
            return candidate;
    }
    return QString();
}

void CaseTwins::claim(const QString &path)
{
    // Both sets are needed: the folded digest gets a later twin past the early return in
    // heldTwinOf, the exact one lets isHeld confirm the sibling.
    m_claimedFolded.insert(syncCaseFoldedDigest(path));
    m_claimedExact.insert(exactDigest(path));
}

void CaseTwins::clearClaims()
{
    m_claimedFolded.clear();
    m_claimedExact.clear();
}

}
