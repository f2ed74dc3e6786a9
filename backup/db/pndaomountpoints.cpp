// Backup folder rows (pnt_mpl).
#include "pndao.h"

#include "pndaocore.h"
#include "plog.h"

namespace {

// The columns an insert and an update write alike.
void bindMountpoint(Statement &q, const PNMPL &mpl)
{
    // The interval and the unsynched counts are not bound here, because an insert starts them at
    // zero while an update writes the values of `mpl`.
    q.bind(":name", mpl.name());
    q.bind(":path", mpl.path());
    q.bind(":device", mpl.device());
    q.bind(":files", mpl.files());
    q.bind(":size", mpl.size());
    q.bind(":synced", mpl.synced());
    q.bind(":status", mpl.status());
    q.bind(":type", mpl.type());
    q.bind(":ip", mpl.ip());
}

// An invalid date-time is stored as NULL.
QVariant dateTimeValue(const QDateTime &when)
{
    return when.isValid() ? QVariant(when) : QVariant(QVariant::DateTime);
}

}

// On success `mpl` carries its new id. pnc_lastcompleted is not in the column list and so begins
// as NULL.
bool PNDAO::insertMountpoint(PNMPL &mpl)
{
    Lock lock;
    Statement q(QStringLiteral("INSERT INTO pnt_mpl(pnc_name, pnc_path, pnc_device, pnc_files, pnc_size, pnc_synced, "
                               "pnc_status, pnc_type, pnc_interval,pnc_unsynchedfiles, pnc_unsynchedbytes,pnc_ip,"
                               "pnc_mountid) values(:name, :path, :device, :files, :size, :synced, :status, :type, "
                               ":interval, :ufiles, :ubytes, :ip, :mountid)"));
    bindMountpoint(q, mpl);
    // An empty identity is stored as NULL, which keeps "not known" apart from a real value.
    q.bind(":mountid", mpl.mountIdentity().isEmpty() ? QVariant(QVariant::String) : QVariant(mpl.mountIdentity()));
    q.bind(":interval", 0);
    q.bind(":ufiles", 0);
    q.bind(":ubytes", 0);
    if (!PNDAOCore::execOrLog(q, "Unable to insert pn_mpl:  %1"))
        return false;
    // The id has to be set before the call below is queued, since Qt copies the argument at that
    // moment and a later change would not reach the receiver.
    mpl.setId(lastInsertId());
    // Queued, so the slot or signal runs later from the event loop of the thread that owns self(),
    // not inside this locked section. Qt can queue a PNMPL only if it is registered as a metatype.
    QMetaObject::invokeMethod(self(), "mountpointInserted", Qt::QueuedConnection, Q_ARG(PNMPL, mpl));
    return true;
}

// Leaves pnc_mountid alone. After the insert that column is changed through setMountpointIdentity,
// so saving an older copy of a backup folder cannot overwrite it.
bool PNDAO::updateMountpoint(const PNMPL &mpl)
{
    Lock lock;
    Statement q(QStringLiteral("UPDATE pnt_mpl set pnc_name = :name,pnc_path = :path,pnc_device = :device,"
                               "pnc_files = :files,pnc_size = :size,pnc_synced = :synced,pnc_status = :status,"
                               "pnc_type = :type,pnc_interval = :interval,pnc_unsynchedfiles = :ufiles,"
                               "pnc_unsynchedbytes = :ubytes,pnc_lastcompleted = :lastcompleted,pnc_ip = :ip "
                               "WHERE pnc_id = :id"));
    bindMountpoint(q, mpl);
    q.bind(":interval", mpl.interval());
    q.bind(":ufiles", mpl.unsynchedFiles());
    q.bind(":ubytes", mpl.unsynchedBytes());
    q.bind(":lastcompleted", dateTimeValue(mpl.lastCompleted()));
    q.bind(":id", mpl.id());
    return PNDAOCore::execOrLog(q, "Unable to updateMountpoint pn_mpl:  %1");
}

// Takes no Lock here, because removeMountpointFolders calls it while removeAllFilesAndFoldersForMp
// already holds one.
PNMPL PNDAO::selectMountpointById(const qint64 &id)
{
    return PNDAOCore::selectOne<PNMPL>(QStringLiteral("SELECT * FROM pnt_mpl WHERE pnc_id = :id"), {{":id", id}},
                                       "Unable to select pnc_mpl by id:  %1");
}

// The table does not force names to be unique, and the query sets no order, so which of two rows
// with the same name is found is not defined.
PNMPL PNDAO::selectMountpointByName(const QString &name)
{
    Lock lock(Lock::Read);
    return PNDAOCore::selectOne<PNMPL>(QStringLiteral("SELECT * FROM pnt_mpl WHERE pnc_name = :name"),
                                       {{":name", name}}, "Unable to select pn_mpl:  %1");
}

// Ids come from AUTOINCREMENT and grow, so this is the order in which the backup folders were
// added.
QList<PNMPL> PNDAO::selectMountpoints()
{
    Lock lock(Lock::Read);
    return PNDAOCore::selectAll<PNMPL>(QStringLiteral("SELECT * FROM pnt_mpl ORDER BY pnc_id ASC"), {},
                                       "DAO.SelectMountPoints.Error : %1 ");
}

// Binds the identity as given, without the change from empty to NULL that insertMountpoint makes.
bool PNDAO::setMountpointIdentity(qint64 id, const QString &identity)
{
    Lock lock;
    return PNDAOCore::execOrLog(QStringLiteral("UPDATE pnt_mpl SET pnc_mountid = :mountid WHERE pnc_id = :id"),
                                {{":mountid", identity}, {":id", id}}, "Unable to store the mount of pn_mpl:  %1 ");
}

// Deletes the pnt_mpl row alone. Files, folders and queued uploads of the backup folder have their
// own removal methods.
bool PNDAO::removeMountpoint(const PNMPL &mpl)
{
    Lock lock;
    if (!PNDAOCore::execOrLog(QStringLiteral("DELETE FROM pnt_mpl WHERE pnc_id = :id"), {{":id", mpl.id()}},
                              "Unable to remove rmMPL:  %1 "))
        return false;
    // The whole object is passed rather than the id, since the row can no longer be looked up when
    // the receiver runs.
    QMetaObject::invokeMethod(self(), "mountpointRemoved", Qt::QueuedConnection, Q_ARG(PNMPL, mpl));
    return true;
}

// Writes nothing to the database; it only queues the announcement. False means that Qt could not
// queue the call.
bool PNDAO::notifyMountpointCreated(const qint64 &id)
{
    Lock lock;
    if (QMetaObject::invokeMethod(self(), "mountpointCreated", Qt::QueuedConnection, Q_ARG(qint64, id)))
        return true;
    dbLog()->error(QStringLiteral("Could not announce the creation of mp %1"), id);
    return false;
}

// True when `path` is a backup folder or contains one. With a row C:/Users/me, the path C:/Users
// matches, but C:/Users/me/docs does not. If the table cannot be read the answer is true, so
// callers take the cautious branch.
bool PNDAO::matchesMountpoint(const QString &path)
{
    Lock lock(Lock::Read);
    Statement q(QStringLiteral("select * from pnt_mpl"));
    if (!q.exec()) {
        dbLog()->error(QStringLiteral("Unable to check if %1 matches a mountpoint so returning true just incase. %2"),
                       path, q.errorText());
        return true;
    }
    // The closing slash keeps C:/Us from matching C:/Users/me. A path such as C:/ already ends in
    // one and must not get a second.
    const QString below = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    while (q.next()) {
        const QString rowPath = PNMPL(q.record()).path();
        const bool same = rowPath == path;
        // Here `path` is the ancestor and the row lies below it, not the other way round.
        const bool ancestor = rowPath.length() > path.length() && rowPath.startsWith(below, Qt::CaseInsensitive);
        if (same || ancestor) {
            dbLog()->trace(QStringLiteral("Match %1 ~= %2"), rowPath, path);
            return true;
        }
    }
    return false;
}
