// Base of a component that keeps its own copy of every live backup folder's managed
// mountpoint: it makes a copy for each folder the broker announces after its construction,
// indexes the copies by id, name and path, and re-announces additions and removals.
//
// Lives on its holder's thread and takes no lock: the broker's signals arrive there, so the
// copies belong to that thread too. It owns its copies (without Qt parent) and releases a
// copy with a deferred delete when its folder goes.
#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <vector>

class PManagedMountpoint;

class PeltoManagedObject : public QObject
{
    Q_OBJECT

public:
    explicit PeltoManagedObject(QObject *parent = nullptr);
    ~PeltoManagedObject() override;

    bool hasMountpoint(qint64 id) const { return m_byId.contains(id); }
    bool hasMountpointByName(const QString &name) const { return m_byName.contains(name); }
    PManagedMountpoint *mountpoint(qint64 id) const { return m_byId.value(id); }
    // Of two folders with one name, the one announced later.
    PManagedMountpoint *mountpointByName(const QString &name) const { return m_byName.value(name); }
    PManagedMountpoint *mountpointByPath(const QString &path) const { return m_byPath.value(path); }
    // The copies in order of arrival.
    QList<PManagedMountpoint *> mountpoints() const;

signals:
    void jmo_mountpointsChanged();
    void mpadded(qint64 MountpointId, const QString &MountpointPath);
    void mpdeleted(qint64 MountpointId);

public slots:
    void MountpointAdded(qint64 MountpointId, const QString &MountpointName, const QString &MountpointPath);
    void MountpointRemoved(qint64 MountpointId);
    void MountpointQueueChanged(qint64 newfiles, qint64 newbytes, qint64 modfiles, qint64 modbytes);

private:
    std::vector<std::unique_ptr<PManagedMountpoint>> m_mountpoints;
    QHash<qint64, PManagedMountpoint *> m_byId;
    QHash<QString, PManagedMountpoint *> m_byName;
    QHash<QString, PManagedMountpoint *> m_byPath;
};
