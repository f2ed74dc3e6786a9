// The records the confirmations compare: a file as seen by size, time and path (the disk, the
// database, the listing), and a file as the service sees it (size, path, MD5). Each carries a
// key computed once when it is built (a 20-byte SHA-1 digest), and two records are equal
// exactly when their keys are, so the views are compared as hash sets at one look-up per
// record. Paths enter the key as the database's key bytes (pathKeyBytes: UTF-8), so that
// /S/日本.txt and /S/中国.txt stay two files.
//
// ConfirmPairMatcher finds renames that changed only the letter case between an added and a
// removed set.
//
// Plain values; any thread.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <QString>

#include <algorithm>
#include <array>

class PDLq;

namespace PSync {

class PSyncFile;

// A 20-byte SHA-1 digest held in place: the identity of an entry.
struct ConfirmKey
{
    std::array<char, 20> bytes{};
    bool operator==(const ConfirmKey &other) const { return bytes == other.bytes; }
    bool operator!=(const ConfirmKey &other) const { return !(*this == other); }
};
uint qHash(const ConfirmKey &key, uint seed = 0);

// The key of a file seen by size, time and path; of a file the service holds by size, path
// and MD5.
ConfirmKey confirmFileKey(qint64 size, qint64 time, const QString &path);
ConfirmKey confirmRemoteKey(qint64 size, const QString &path, const QString &checksum);

struct ConfirmFileEntry
{
    qint64 size = 0;
    qint64 time = 0;
    QString path;
    ConfirmKey key;

    ConfirmFileEntry() = default;
    ConfirmFileEntry(qint64 size, qint64 time, const QString &path);
    // A listed file by its local path, a database row by its local path.
    static ConfirmFileEntry fromListing(const PDLq &item);
    static ConfirmFileEntry fromRow(const PSyncFile &row);

    bool operator==(const ConfirmFileEntry &other) const { return key == other.key; }
    // Same size and time, paths equal but for letter case.
    bool isCaseRenameOf(const ConfirmFileEntry &other) const;
};

struct ConfirmRemoteEntry
{
    qint64 size = 0;
    QString path;
    QString checksum;
    qint64 modified = 0;
    qint64 created = 0;
    int revision = 0;
    ConfirmKey key;

    ConfirmRemoteEntry() = default;
    ConfirmRemoteEntry(qint64 size, const QString &path, const QString &checksum);
    static ConfirmRemoteEntry fromListing(const PDLq &item);
    // The row's local size and remote path; no times.
    static ConfirmRemoteEntry fromRow(const PSyncFile &row);

    bool operator==(const ConfirmRemoteEntry &other) const { return key == other.key; }
    // Same size and checksum, paths equal but for letter case.
    bool isCaseRenameOf(const ConfirmRemoteEntry &other) const;
};

uint qHash(const ConfirmFileEntry &entry, uint seed = 0);
uint qHash(const ConfirmRemoteEntry &entry, uint seed = 0);

using ConfirmFileSet = QSet<ConfirmFileEntry>;
using ConfirmRemoteSet = QSet<ConfirmRemoteEntry>;

// Paths equal but for letter case: the folder rule of the pair matcher.
bool isCaseRenameOf(const QString &added, const QString &removed);

// What orders the items of a difference, so that the same difference always makes the same
// plan (parents before what lies below them).
inline const QString &confirmSortKey(const QString &path) { return path; }
inline const QString &confirmSortKey(const ConfirmFileEntry &entry) { return entry.path; }
inline const QString &confirmSortKey(const ConfirmRemoteEntry &entry) { return entry.path; }

template <class Item>
QList<Item> sortedByPath(const QSet<Item> &set)
{
    QList<Item> list = set.values();
    std::sort(list.begin(), list.end(),
              [](const Item &a, const Item &b) { return confirmSortKey(a) < confirmSortKey(b); });
    return list;
}

// Pairs each added item with the first removed item that matches it (match(added, removed)),
// each item in at most one pair; what is left of both stays in order (by path). Quadratic,
// but only over the differences of two views.
template <class Item>
struct ConfirmPairMatcher
{
    QList<QPair<Item, Item>> pairs;
    QList<Item> added;
    QList<Item> removed;

    template <class Match>
    ConfirmPairMatcher(const QSet<Item> &addedSet, const QSet<Item> &removedSet, Match match)
        : added(sortedByPath(addedSet))
        , removed(sortedByPath(removedSet))
    {
        if (added.isEmpty() || removed.isEmpty())
            return;
        for (int i = 0; i < added.size();) {
            int found = -1;
            for (int j = 0; j < removed.size(); ++j) {
                if (match(added.at(i), removed.at(j))) {
                    found = j;
                    break;
                }
            }
            if (found < 0) {
                ++i;
                continue;
            }
            pairs.append(qMakePair(added.takeAt(i), removed.takeAt(found)));
        }
    }
};

}
