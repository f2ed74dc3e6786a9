/*
 * Builds the comparable records of files and the digests that stand for their identity. A
 * constructor hashes the identifying fields once into the key; equality and qHash then read only
 * that key, so set look-ups never touch the paths again. The case-rename tests go back to the
 * plain fields, because a path that differs in letter case gives a different key.
 */
#include "confirmentries.h"

#include "psyncfile.h"

#include "pdlq.h"

#include <QCryptographicHash>

#include <algorithm>

namespace PSync {

namespace {

ConfirmKey keyOf(const QCryptographicHash &hash)
{
    ConfirmKey key;
    const QByteArray digest = hash.result();
    // SHA-1 gives 20 bytes and the key holds 20, so the whole digest is copied; qMin keeps the
    // copy inside both buffers.
    std::copy_n(digest.constData(), qMin(int(key.bytes.size()), digest.size()), key.bytes.begin());
    return key;
}

}

ConfirmKey confirmFileKey(qint64 size, qint64 time, const QString &path)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(size));
    hash.addData(QByteArray::number(time));
    hash.addData(pathKeyBytes(path));
    return keyOf(hash);
}

ConfirmKey confirmRemoteKey(qint64 size, const QString &path, const QString &checksum)
{
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(QByteArray::number(size));
    hash.addData("0", 1);
    hash.addData(pathKeyBytes(path + checksum));
    return keyOf(hash);
}

uint qHash(const ConfirmKey &key, uint seed)
{
    return ::qHashBits(key.bytes.data(), key.bytes.size(), seed);
}

// The key is computed from the arguments here and not again: changing size, time or path
// afterwards would leave the entry comparing by its old values.
ConfirmFileEntry::ConfirmFileEntry(qint64 size, qint64 time, const QString &path)
    : size(size)
    , time(time)
    , path(path)
    , key(confirmFileKey(size, time, path))
{
}

ConfirmFileEntry ConfirmFileEntry::fromListing(const PDLq &item)
{
    return ConfirmFileEntry(item.remoteSize(), item.modified(), item.localPath());
}

ConfirmFileEntry ConfirmFileEntry::fromRow(const PSyncFile &row)
{
    return ConfirmFileEntry(row.localSize, row.modified, row.localPath);
}

bool ConfirmFileEntry::isCaseRenameOf(const ConfirmFileEntry &other) const
{
    // The PSync:: prefix is needed, since inside the class the member of the same name hides the
    // free function.
    return size == other.size && time == other.time && PSync::isCaseRenameOf(path, other.path);
}

ConfirmRemoteEntry::ConfirmRemoteEntry(qint64 size, const QString &path, const QString &checksum)
    : size(size)
    , path(path)
    , checksum(checksum)
    , key(confirmRemoteKey(size, path, checksum))
{
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromListing(const PDLq &item)
{
    ConfirmRemoteEntry entry(item.remoteSize(), item.remotePath(), item.checksum());
    // These three are set after the key was made and take no part in it: two listings that differ
    // only in revision still compare equal.
    entry.modified = item.modified();
    entry.created = item.created();
    entry.revision = item.revision();
    return entry;
}

ConfirmRemoteEntry ConfirmRemoteEntry::fromRow(const PSyncFile &row)
{
    return ConfirmRemoteEntry(row.localSize, row.remotePath, row.checksum);
}

bool ConfirmRemoteEntry::isCaseRenameOf(const ConfirmRemoteEntry &other) const
{
    return size == other.size && checksum == other.checksum && PSync::isCaseRenameOf(path, other.path);
}

// The offsets keep the two kinds of entry apart in a mixed table; they change no equality.
uint qHash(const ConfirmFileEntry &entry, uint seed)
{
    // Unsigned arithmetic wraps, so the subtraction is defined for any hash value.
    return (qHash(entry.key, seed) - 0x58EF9021u) ^ 0x234098u;
}

uint qHash(const ConfirmRemoteEntry &entry, uint seed)
{
    return (qHash(entry.key, seed) - 0x60FD69F5u) ^ 0x32948u;
}

bool isCaseRenameOf(const QString &added, const QString &removed)
{
    // Identical paths pass as well, so a caller looking for real renames must first remove what
    // both sides share.
    return added.compare(removed, Qt::CaseInsensitive) == 0;
}

}
