/*
 * Adds up activity entries in a list of owners, each with a map by action code. Writes go through
 * addEntry, which makes the owner's slot before filling it, and merge feeds another object's
 * entries down the same path. Reads look the owner up and give empty or zero results when it is
 * missing.
 */
#include "activitycounters.h"

namespace PSync {

ActivityCounters::OwnerEntries *ActivityCounters::find(const PeltoCommon::Owner &owner)
{
    for (OwnerEntries &held : m_owners) {
        if (held.owner == owner)
            return &held;
    }
    return nullptr;
}

const ActivityCounters::OwnerEntries *ActivityCounters::find(const PeltoCommon::Owner &owner) const
{
    for (const OwnerEntries &held : m_owners) {
        if (held.owner == owner)
            return &held;
    }
    return nullptr;
}

void ActivityCounters::ensureOwner(const PeltoCommon::Owner &owner)
{
    if (!find(owner))
        m_owners.append(OwnerEntries{owner, {}});
}

void ActivityCounters::addEntry(const ActivityEntry &entry)
{
    ensureOwner(entry.owner);
    // ensureOwner has just run, so find cannot return null here.
    Entries &entries = find(entry.owner)->entries;
    auto it = entries.find(entry.action);
    if (it == entries.end()) {
        entries.insert(entry.action, entry);
        return;
    }
    it->count += entry.count;
    it->second += entry.second;
    it->third += entry.third;
}

void ActivityCounters::merge(const ActivityCounters &other)
{
    for (const OwnerEntries &held : other.m_owners) {
        // Carries over an owner that has no entries, which the inner loop alone would drop.
        ensureOwner(held.owner);
        for (const ActivityEntry &entry : held.entries)
            addEntry(entry);
    }
}

QList<PeltoCommon::Owner> ActivityCounters::owners() const
{
    QList<PeltoCommon::Owner> list;
    for (const OwnerEntries &held : m_owners)
        list.append(held.owner);
    return list;
}

ActivityCounters::Entries ActivityCounters::entriesOf(const PeltoCommon::Owner &owner) const
{
    const OwnerEntries *held = find(owner);
    return held ? held->entries : Entries();
}

qint64 ActivityCounters::count(const PeltoCommon::Owner &owner, int action) const
{
    const OwnerEntries *held = find(owner);
    // value() gives a default entry with count 0 for an unknown action and, unlike operator[],
    // adds nothing to the map.
    return held ? held->entries.value(action).count : 0;
}

}
