// The process-wide registry of managed mountpoints: the first instance built from a folder's
// row becomes the folder's master, every later one is wired to it, and copies get their sync
// answer through it, found by key.
//
// Any thread may call it; one mutex guards its creation and its tables. Under that mutex it
// only posts queued calls (nothing runs there); a call that may run at once on the caller's
// thread (the master's sync request, the copy's answer, the broker's signals) is made after
// the mutex is released, because it may come straight back into the mapper. An instance is
// only ever posted to while it is in the tables, and it leaves them (in its destructor) under
// the same mutex, so no call is posted to an instance that is gone; Qt drops what was posted
// to an instance destroyed before delivery.
//
// Created on first use and never destroyed.
#pragma once

#include "mountpointstate.h"

#include <QHash>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>

class PManagedMountpoint;

class PManagedMountpointMapper : public QObject
{
    Q_OBJECT

public:
    // The master's state as a copy receives it.
    struct SyncAnswer
    {
        qint64 files = 0;
        qint64 bytes = 0;
        qint64 newFiles = 0;
        qint64 newBytes = 0;
        qint64 modFiles = 0;
        qint64 modBytes = 0;
        qint64 queuedFiles = 0;
        qint64 queuedBytes = 0;
        Pn::MountpointState state = Pn::MountpointNew;
        // typeText, device, lastCompleted, networkDrive and, for a network folder, ip.
        QVariantList extra;
    };

    static PManagedMountpointMapper *instance();

    // An instance built from a row becomes the master when its id has no live master and is
    // announced by the broker; otherwise it is wired to the live master. A copy whose sync
    // answer arrived is wired to the master; when the master has gone meanwhile it stays
    // unconnected.
    void registerMountpoint(PManagedMountpoint *mp);
    // Asks the master of mp's id for its state; false when the id has no master.
    bool requestSync(PManagedMountpoint *mp);
    // Run by every instance's destructor on the instance's thread.
    void unregisterMountpoint(PManagedMountpoint *mp);
    // The instances registered for an id (master included), by key. The pointers belong to
    // their threads: read them, do not call them from another thread.
    QHash<QString, PManagedMountpoint *> instancesFor(qint64 id);
    bool hasMaster(qint64 id);

    // The master's answer to the copy of that key; dropped when that copy is gone.
    void deliverSyncAnswer(const QString &key, const SyncAnswer &answer);

private:
    PManagedMountpointMapper();

    QMap<qint64, QHash<QString, PManagedMountpoint *>> m_instances;
    QHash<qint64, PManagedMountpoint *> m_masters;
    // Copies that asked for their state and have not got it yet, by key.
    QHash<QString, PManagedMountpoint *> m_waiting;
};
