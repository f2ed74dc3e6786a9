// The ignore list: what the client itself is busy changing in the sync folder or on the
// service, so that the echo of that change (from the folder watcher or the notification
// server) is not taken for the user's own change.
//
// An actor registers a path with its kind (or a pair of paths for a move) before it acts;
// the sync controller takes the matching entry when the echo arrives, and an echo that finds
// its entry is dropped. ageEntries() marks every entry present for expiry; the marked ones
// still there after expiryIntervalMs are removed, unless clearExpiryLists() came first
// (every change that reaches the controller calls it).
//
// Created by the sync controller, lives on the sync thread and is used only there (no lock).
#pragma once

#include "pcommon/puuid.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

namespace PSync {

// The kind of a busy entry; part of the entry's identity. Named in queued slot calls.
enum BusyType {
    BusyLocalDelete = 1,
    BusyRemoteDelete = 2,
    BusyLocalWrite = 5,
    BusyRemoteWrite = 6,
    BusyLocalFolder = 7,
};

// One busy path. Two entries are the same when their keys are: the path compared exactly
// (letter case counts) and the kind.
struct BusyPath
{
    BusyPath() = default;
    BusyPath(const QString &path, BusyType type);

    QString path;
    BusyType type = BusyLocalDelete;
    // MD4 of the path's key bytes followed by the kind in decimal.
    QByteArray key;

    bool operator==(const BusyPath &other) const { return key == other.key; }
};

// One busy move, from one path to another.
struct BusyMove
{
    BusyMove() = default;
    BusyMove(const QString &from, const QString &to);

    QString from;
    QString to;
    // MD4 of the from path's key bytes followed by the to path's.
    QByteArray key;

    bool operator==(const BusyMove &other) const { return key == other.key; }
};

inline uint qHash(const BusyPath &entry, uint seed = 0)
{
    return ::qHash(entry.key, seed);
}
inline uint qHash(const BusyMove &entry, uint seed = 0)
{
    return ::qHash(entry.key, seed);
}

class PIgnoreList : public QObject
{
    Q_OBJECT

public:
    // How long marked entries wait for their echo after an ageing.
    static constexpr int kExpiryIntervalMs = 2000;

    explicit PIgnoreList(QObject *parent = nullptr);

    // The echo of a change: true when it was the client's own (the entry is consumed). A
    // remote echo's uuid, when newer than the last one swallowed, becomes lastIgnoredUuid.
    bool takeBusyPath(const QString &path, const PeltoCommon::PUuid &uuid, BusyType type);
    bool takeBusyPaths(const QString &from, const QString &to, const PeltoCommon::PUuid &uuid);

    // After an initial-download event: marks the entries present for expiry (only when busy
    // paths exist) and forgets the last ignored uuid.
    void ageEntries();
    // Before every change the controller handles: cancels a pending expiry.
    void clearExpiryLists();
    PeltoCommon::PUuid lastIgnoredUuid() const { return m_lastIgnoredUuid; }

    bool hasBusyPath(const QString &path, BusyType type) const;
    int busyPathCount() const { return m_busyPaths.size(); }
    int busyMoveCount() const { return m_busyMoves.size(); }

    // Tests shorten the wait.
    void setExpiryInterval(int ms) { m_expiry.setInterval(ms); }

public slots:
    void addBusyPath(const QString &path, PSync::BusyType type);
    void addBusyPaths(const QString &from, const QString &to);
    void timeoutSlot();

private:
    void noteUuid(const PeltoCommon::PUuid &uuid);

    PeltoCommon::PUuid m_lastIgnoredUuid;
    QTimer m_expiry;
    QSet<BusyPath> m_busyPaths;
    QList<BusyPath> m_expiringPaths;
    QSet<BusyMove> m_busyMoves;
    QList<BusyMove> m_expiringMoves;
};

}

Q_DECLARE_METATYPE(PSync::BusyType)
Q_DECLARE_METATYPE(PSync::BusyPath)
