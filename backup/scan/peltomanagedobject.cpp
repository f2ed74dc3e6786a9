/*
 * Turns the broker's two folder signals into a set of owned PManagedMountpoint objects with three
 * lookup tables. The vector owns the objects; the hashes and the list from mountpoints() hold
 * plain pointers to them, so a pointer must not be kept past its folder's removal. Both slots
 * finish with the vector and the hashes before they emit, so a receiver that looks a folder up
 * sees the new state.
 */
#include "peltomanagedobject.h"

#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"

#include <algorithm>

PeltoManagedObject::PeltoManagedObject(QObject *parent)
    : QObject(parent)
{
    PManagedMountpointBroker *broker = PManagedMountpointBroker::instance();
    connect(broker, &PManagedMountpointBroker::MountpointAdded, this, &PeltoManagedObject::MountpointAdded);
    connect(broker, &PManagedMountpointBroker::MountpointDeleted, this, &PeltoManagedObject::MountpointRemoved);
}

// Defined here, where PManagedMountpoint is a complete type, because destroying the unique_ptr
// elements needs that.
PeltoManagedObject::~PeltoManagedObject() = default;

QList<PManagedMountpoint *> PeltoManagedObject::mountpoints() const
{
    QList<PManagedMountpoint *> copies;
    copies.reserve(int(m_mountpoints.size()));
    for (const auto &copy : m_mountpoints)
        copies.append(copy.get());
    return copies;
}

void PeltoManagedObject::MountpointAdded(qint64 MountpointId, const QString &MountpointName,
                                         const QString &MountpointPath)
{
    m_mountpoints.push_back(std::make_unique<PManagedMountpoint>(MountpointId, MountpointName, MountpointPath));
    PManagedMountpoint *copy = m_mountpoints.back().get();
    m_byId.insert(MountpointId, copy);
    m_byName.insert(MountpointName, copy);
    m_byPath.insert(MountpointPath, copy);
    emit jmo_mountpointsChanged();
    emit mpadded(MountpointId, MountpointPath);
}

void PeltoManagedObject::MountpointRemoved(qint64 MountpointId)
{
    if (PManagedMountpoint *copy = m_byId.take(MountpointId)) {
        // Another copy of the same name or path (announced later) keeps its index entry.
        if (m_byName.value(copy->name()) == copy)
            m_byName.remove(copy->name());
        if (m_byPath.value(copy->path()) == copy)
            m_byPath.remove(copy->path());
        const auto it = std::find_if(m_mountpoints.begin(), m_mountpoints.end(),
                                     [copy](const std::unique_ptr<PManagedMountpoint> &p) { return p.get() == copy; });
        if (it != m_mountpoints.end()) {
            // release() gives the object up before erase() destroys its slot; otherwise the
            // unique_ptr would delete it at once, even while a caller up the stack still uses it.
            it->release()->deleteLater();
            m_mountpoints.erase(it);
        }
    }
    emit jmo_mountpointsChanged();
    emit mpdeleted(MountpointId);
}

void PeltoManagedObject::MountpointQueueChanged(qint64, qint64, qint64, qint64) {}
