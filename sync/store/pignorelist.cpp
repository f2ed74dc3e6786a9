/*
 * Keeps the client's pending changes in two sets keyed by digest, so that registering a change and
 * recognising its echo are both set operations on equal keys. Registering the same change twice
 * leaves one entry, which a single take consumes. Ageing copies the sets into lists and starts a
 * single-shot timer, whose slot removes the copied entries from the sets.
 */
#include "pignorelist.h"

#include "psyncfile.h"

#include <QCryptographicHash>

namespace PSync {

BusyPath::BusyPath(const QString &path, BusyType type) : path(path), type(type)
{
    QCryptographicHash hash(QCryptographicHash::Md4);
    hash.addData(pathKeyBytes(path));
    // A write (5) and a delete (1) pending on one path give different digests, so each echo takes
    // its own entry only.
    hash.addData(QByteArray::number(int(type)));
    key = hash.result();
}

BusyMove::BusyMove(const QString &from, const QString &to) : from(from), to(to)
{
    QCryptographicHash hash(QCryptographicHash::Md4);
    hash.addData(pathKeyBytes(from));
    hash.addData(pathKeyBytes(to));
    key = hash.result();
}

PIgnoreList::PIgnoreList(QObject *parent) : QObject(parent)
{
    // Queued slot calls copy their arguments by meta-type, which has to be registered at run time
    // first.
    qRegisterMetaType<PSync::BusyType>("PSync::BusyType");
    qRegisterMetaType<PSync::BusyPath>("PSync::BusyPath");
    m_expiry.setSingleShot(true);
    // A coarse timer may fire 5% early; the echoes it waits for get their full interval.
    m_expiry.setTimerType(Qt::PreciseTimer);
    m_expiry.setInterval(kExpiryIntervalMs);
    connect(&m_expiry, &QTimer::timeout, this, &PIgnoreList::timeoutSlot);
}

void PIgnoreList::addBusyPath(const QString &path, PSync::BusyType type)
{
    m_busyPaths.insert(BusyPath(path, type));
}

void PIgnoreList::addBusyPaths(const QString &from, const QString &to)
{
    m_busyMoves.insert(BusyMove(from, to));
}

bool PIgnoreList::takeBusyPath(const QString &path, const PeltoCommon::PUuid &uuid, BusyType type)
{
    if (!m_busyPaths.remove(BusyPath(path, type)))
        return false;
    noteUuid(uuid);
    return true;
}

bool PIgnoreList::takeBusyPaths(const QString &from, const QString &to, const PeltoCommon::PUuid &uuid)
{
    if (!m_busyMoves.remove(BusyMove(from, to)))
        return false;
    noteUuid(uuid);
    return true;
}

bool PIgnoreList::hasBusyPath(const QString &path, BusyType type) const
{
    return m_busyPaths.contains(BusyPath(path, type));
}

void PIgnoreList::noteUuid(const PeltoCommon::PUuid &uuid)
{
    // Echoes can be taken out of order, so an older timestamp never replaces a newer one.
    if (!uuid.isNull() && uuid.toTimestamp() > m_lastIgnoredUuid.toTimestamp())
        m_lastIgnoredUuid = uuid;
}

void PIgnoreList::ageEntries()
{
    if (!m_busyPaths.isEmpty()) {
        m_expiringPaths = m_busyPaths.values();
        m_expiringMoves = m_busyMoves.values();
        // Restarts a timer that is still running, so entries from an earlier ageing wait the full
        // interval again.
        m_expiry.start();
    }
    m_lastIgnoredUuid = PeltoCommon::PUuid();
}

void PIgnoreList::timeoutSlot()
{
    for (const BusyPath &entry : qAsConst(m_expiringPaths))
        m_busyPaths.remove(entry);
    for (const BusyMove &entry : qAsConst(m_expiringMoves))
        m_busyMoves.remove(entry);
    m_expiringPaths.clear();
    m_expiringMoves.clear();
}

void PIgnoreList::clearExpiryLists()
{
    // The entries themselves stay in the sets; only their marking is undone.
    m_expiry.stop();
    m_expiringPaths.clear();
    m_expiringMoves.clear();
}

}
