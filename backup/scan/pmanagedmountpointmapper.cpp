/*
 * Three tables, all guarded by one mutex, hold the registered instances by id and key, the one
 * master per id, and the copies still waiting for an answer. A sync request parks the copy in the
 * waiting table and calls the master's slot by name; the answer comes back with the key, which
 * takes the copy out again and calls its own slot. Registration then connects that copy to the
 * master's signals. Each call runs directly when the target lives on the calling thread, after the
 * mutex is released, and is queued otherwise.
 */
#include "pmanagedmountpointmapper.h"

#include "pmanagedmountpoint.h"
#include "pmanagedmountpointbroker.h"

#include "plog.h"
#include "uploaderrorkind.h"

#include <QDebug>
#include <QMutex>
#include <QThread>

namespace {

plog::Logger *mapperLog() { return plog::logger("PMMPM"); }

// Guards the mapper's creation and all its tables.
QMutex s_mutex;
PManagedMountpointMapper *s_instance = nullptr;

// Compares the object's thread with the running one, not with the thread that created it. The
// result decides between a direct and a queued call.
bool livesHere(const QObject *object)
{
    return object->thread() == QThread::currentThread();
}

// Posts the master's handling of a copy's sync request; runs it at once when the master lives
// on this thread. Either way it reaches the master by name, as a copy holder would.
void askMaster(PManagedMountpoint *master, const QString &key, Qt::ConnectionType type)
{
    if (!QMetaObject::invokeMethod(master, "jmm_receiveSyncRequest", type, Q_ARG(QString, key)))
        mapperLog()->error(QStringLiteral("Could not ask the master of %1 for its state"), master->id());
}

void answerCopy(PManagedMountpoint *copy, const PManagedMountpointMapper::SyncAnswer &a, Qt::ConnectionType type)
{
    // The argument type names must match the slot's signature as text, because the slot is looked
    // up at run time; a mismatch shows only as a false result.
    const bool posted = QMetaObject::invokeMethod(
        copy, "jmm_syncUpdateSlot", type, Q_ARG(qint64, a.files), Q_ARG(qint64, a.bytes), Q_ARG(qint64, a.newFiles),
        Q_ARG(qint64, a.newBytes), Q_ARG(qint64, a.modFiles), Q_ARG(qint64, a.modBytes), Q_ARG(qint64, a.queuedFiles),
        Q_ARG(qint64, a.queuedBytes), Q_ARG(Pn::MountpointState, a.state), Q_ARG(QVariantList, a.extra));
    if (!posted)
        mapperLog()->error(QStringLiteral("Could not hand the sync answer to a copy of %1"), copy->id());
}

// On the broker's own thread the signal is emitted inside this call, so the caller must have
// released the mutex.
void announceAdded(qint64 id, const QString &name, const QString &path)
{
    QMetaObject::invokeMethod(PManagedMountpointBroker::instance(), "MountpointAdded", Qt::AutoConnection,
                              Q_ARG(qint64, id), Q_ARG(QString, name), Q_ARG(QString, path));
}

void announceDeleted(qint64 id)
{
    QMetaObject::invokeMethod(PManagedMountpointBroker::instance(), "MountpointDeleted", Qt::AutoConnection,
                              Q_ARG(qint64, id));
}

}

PManagedMountpointMapper::PManagedMountpointMapper()
{
    // Queued calls copy their arguments by registered type name. Registering here is early enough
    // for the calls below, as the mapper exists before any of them is made.
    qRegisterMetaType<PManagedMountpoint *>("PManagedMountpoint*");
    qRegisterMetaType<Pn::MountpointState>("Pn::MountpointState");
    // Copies follow their master's error changes across threads.
    qRegisterMetaType<Pn::UploadError>("Pn::UploadError");
}

PManagedMountpointMapper *PManagedMountpointMapper::instance()
{
    QMutexLocker lock(&s_mutex);
    if (!s_instance)
        s_instance = new PManagedMountpointMapper;
    return s_instance;
}

void PManagedMountpointMapper::registerMountpoint(PManagedMountpoint *mp)
{
    QMutexLocker lock(&s_mutex);
    const qint64 id = mp->id();
    // Indexing creates an empty table for an id not seen before, so a path that registers nothing
    // has to remove it again.
    QHash<QString, PManagedMountpoint *> &table = m_instances[id];
    if (table.contains(mp->key())) {
        mapperLog()->error(QStringLiteral("Attempting to add existing mountpoint..."));
        // Leaving here keeps a second registration of the same key from doubling the connections,
        // which would deliver each change twice.
        return;
    }
    PManagedMountpoint *master = m_masters.value(id);
    if (!master) {
        if (!mp->m_fromRow) {
            // The master answered and was destroyed before the answer arrived: there is
            // nothing to follow, and a copy must never stand in for a master.
            mapperLog()->error(QStringLiteral("No live master for mountpoint %1; the copy stays unconnected"), id);
            if (table.isEmpty())
                m_instances.remove(id);
            return;
        }
        mp->m_registeredMaster = true;
        mp->m_wired = true;
        m_masters.insert(id, mp);
        table.insert(mp->key(), mp);
        // Taken while the mutex is held, so the announcement does not read the instance after the
        // unlock.
        const QString name = mp->name();
        const QString path = mp->path();
        lock.unlock();
        announceAdded(id, name, path);
        return;
    }
    // The master cannot be destroyed while it is in the tables and the mutex is held (its
    // destructor unregisters it under the same mutex), so it may be connected to here.
    connect(master, &PManagedMountpoint::jmm_filesChanged, mp, &PManagedMountpoint::jmm_filesChangedSlot);
    connect(master, &PManagedMountpoint::jmm_stateChanged, mp, &PManagedMountpoint::jmm_stateChangedSlot);
    connect(master, &PManagedMountpoint::jmm_unsynchedFilesChanged, mp,
            &PManagedMountpoint::jmm_unsynchedFilesChangedSlot);
    connect(master, &PManagedMountpoint::jmm_lastcompletedChanged, mp, &PManagedMountpoint::jmm_lastCompletedUpdated);
    connect(master, &PManagedMountpoint::jmm_errorChanged, mp, &PManagedMountpoint::jmm_errorUpdateSlot);
    connect(master, &PManagedMountpoint::jmm_isNetworkDrive, mp, &PManagedMountpoint::jmm_isNetworkDriveSlot);
    connect(mp, &PManagedMountpoint::jmm_startedDelete, master, &PManagedMountpoint::jmm_deleteRequest);
    mp->m_wired = true;
    table.insert(mp->key(), mp);
}

bool PManagedMountpointMapper::requestSync(PManagedMountpoint *mp)
{
    QMutexLocker lock(&s_mutex);
    const qint64 id = mp->id();
    const auto table = m_instances.constFind(id);
    if (table == m_instances.constEnd() || table->isEmpty()) {
        qDebug() << "Attempting to sync mountpoint that does have any registered counterpart in the managed "
                    "mountpoint mapper";
        return false;
    }
    PManagedMountpoint *master = m_masters.value(id);
    // A table can outlive its master: when a master unregisters, its copies stay listed, so a
    // non-empty table does not prove that there is someone to ask.
    if (!master) {
        qDebug() << "PMM::FATAL ";
        return false;
    }
    const QString key = mp->key();
    // Must come before the master is asked, since a direct call can deliver the answer before it
    // returns. Two requests from one copy share this entry: the first answer takes it and the
    // second finds nothing.
    m_waiting.insert(key, mp);
    if (livesHere(master)) {
        lock.unlock();
        // Same thread: the master stays alive while this call runs.
        askMaster(master, key, Qt::DirectConnection);
    } else {
        askMaster(master, key, Qt::QueuedConnection);
    }
    // True means that the master was asked, not that the answer has arrived.
    return true;
}

void PManagedMountpointMapper::deliverSyncAnswer(const QString &key, const SyncAnswer &answer)
{
    QMutexLocker lock(&s_mutex);
    PManagedMountpoint *copy = m_waiting.take(key);
    if (!copy)
        return;
    if (livesHere(copy)) {
        lock.unlock();
        answerCopy(copy, answer, Qt::DirectConnection);
    } else {
        answerCopy(copy, answer, Qt::QueuedConnection);
    }
}

void PManagedMountpointMapper::unregisterMountpoint(PManagedMountpoint *mp)
{
    QMutexLocker lock(&s_mutex);
    const qint64 id = mp->id();
    // A copy destroyed before its answer is listed only here; removing it makes the late answer
    // find no key.
    m_waiting.remove(mp->key());
    auto table = m_instances.find(id);
    if (table != m_instances.end()) {
        table->remove(mp->key());
        if (table->isEmpty())
            m_instances.erase(table);
    }
    // Copies stop here, and so does an instance whose id has no master, because the lookup then
    // gives null.
    if (m_masters.value(id) != mp)
        return;
    m_masters.remove(id);
    // A null receiver and slot match every connection of the signal, so all copies are cut off in
    // one call.
    disconnect(mp, &PManagedMountpoint::jmm_filesChanged, nullptr, nullptr);
    disconnect(mp, &PManagedMountpoint::jmm_stateChanged, nullptr, nullptr);
    disconnect(mp, &PManagedMountpoint::jmm_unsynchedFilesChanged, nullptr, nullptr);
    lock.unlock();
    announceDeleted(id);
}

QHash<QString, PManagedMountpoint *> PManagedMountpointMapper::instancesFor(qint64 id)
{
    QMutexLocker lock(&s_mutex);
    // Returns a snapshot, empty for an unknown id; later registrations do not show in it.
    return m_instances.value(id);
}

bool PManagedMountpointMapper::hasMaster(qint64 id)
{
    QMutexLocker lock(&s_mutex);
    return m_masters.contains(id);
}
