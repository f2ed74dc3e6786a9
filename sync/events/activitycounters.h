// What sync events did, counted per owner of the items (the user's own, or the owner of a
// shared folder) and per kind of action. Every event keeps counters of its own; the event
// log adds up those of completed events and turns them into tray summaries.
//
// A plain value used on the sync thread. Owners keep the order in which they were first
// counted; each owner's entries are ordered by action code.
#pragma once

#include "pcommon/owner.h"

#include <QList>
#include <QMap>

namespace PSync {

// The kinds of counted action; the codes are what the summaries are built from.
enum ActivityAction {
    UploadedFiles = 0,
    DownloadedFiles = 1,
    AddedFiles = 2,
    ModifiedFiles = 3,
    RenamedFiles = 4,
    MovedFolders = 5,
    DeletedFiles = 6,
    DeletedFolders = 7,
    CreatedFolders = 8,
    CreatedRemoteFolders = 9,
};

struct ActivityEntry
{
    qint64 count = 0; // the only counter the summaries show
    qint64 second = 0;
    qint64 third = 0;
    int action = 0;
    PeltoCommon::Owner owner;
};

class ActivityCounters
{
public:
    using Entries = QMap<int, ActivityEntry>; // by action code

    // Stores a copy when the owner has no entry for the action, else adds the three counters.
    void addEntry(const ActivityEntry &entry);
    // addEntry of every entry of the other counters.
    void merge(const ActivityCounters &other);
    // An owner with an empty inner map counts as present.
    void ensureOwner(const PeltoCommon::Owner &owner);
    void clear() { m_owners.clear(); }
    bool isEmpty() const { return m_owners.isEmpty(); }

    QList<PeltoCommon::Owner> owners() const;
    // Empty for an owner not counted.
    Entries entriesOf(const PeltoCommon::Owner &owner) const;
    // The count of one owner's action; 0 when not counted.
    qint64 count(const PeltoCommon::Owner &owner, int action) const;

private:
    struct OwnerEntries
    {
        PeltoCommon::Owner owner;
        Entries entries;
    };
    OwnerEntries *find(const PeltoCommon::Owner &owner);
    const OwnerEntries *find(const PeltoCommon::Owner &owner) const;

    // Few owners (one per shared folder at most): a list searched by equality.
    QList<OwnerEntries> m_owners;
};

}
