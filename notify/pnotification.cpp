#include "pnotification.h"

#include "jsonreader.h"

#include <pcommon/timetext.h>

#include <QDebug>
#include <QVariantList>

#include <limits>

namespace PNote {

namespace {
const QString kU = QStringLiteral("U");
const QString kA = QStringLiteral("A");
const QString kT = QStringLiteral("T");
const QString kST = QStringLiteral("ST");
const QString kTS = QStringLiteral("TS");
const QString kD = QStringLiteral("D");
const QString kUuid = QStringLiteral("uuid");
const QString kFrom = QStringLiteral("FROM");
const QString kTo = QStringLiteral("TO");
const QString kOwner = QStringLiteral("owner");
const QString kMd5 = QStringLiteral("md5");
const QString kCreated = QStringLiteral("created");
const QString kModified = QStringLiteral("modified");
const QString kSize = QStringLiteral("size");
const QString kRevision = QStringLiteral("revision");
const QString kActorDevice = QStringLiteral("actorDevice");

// A QVariantMap as the loader reads objects (the members JsonObjectRef has).
class VariantObject
{
public:
    explicit VariantObject(QVariantMap map)
        : m_map(std::move(map))
    {
    }
    bool contains(const QString &key) const { return m_map.contains(key); }
    const QVariant *find(const QString &key) const
    {
        const auto it = m_map.constFind(key);
        return it == m_map.constEnd() ? nullptr : &it.value();
    }
    QVariant value(const QString &key) const { return m_map.value(key); }
    VariantObject object(const QString &key) const { return VariantObject(m_map.value(key).toMap()); }
    QVariantMap toMap() const { return m_map; }

private:
    QVariantMap m_map;
};

// The milliseconds of "TS": its text read as a base-10 64-bit integer, 0 when it is none.
// The reader's integers are taken as they are, which is what their decimal text reads
// back as, without the detour through text.
qint64 eventMs(const QVariant &value)
{
    if (value.userType() == QMetaType::LongLong)
        return value.toLongLong();
    if (value.userType() == QMetaType::ULongLong) {
        const qulonglong ms = value.toULongLong();
        return ms <= qulonglong(std::numeric_limits<qint64>::max()) ? qint64(ms) : 0;
    }
    bool ok = false;
    const qint64 ms = value.toString().toLongLong(&ok, 10);
    return ok ? ms : 0;
}
}

EventType eventTypeFromText(const QString &text)
{
    if (text.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0)
        return PathEvent;
    if (text.compare(QLatin1String("META"), Qt::CaseInsensitive) == 0)
        return MetaEvent;
    if (text.compare(QLatin1String("JOB"), Qt::CaseInsensitive) == 0)
        return JobEvent;
    return UnsupportedEvent;
}

SubEventType subEventTypeFromText(const QString &text)
{
    static const struct {
        const char *text;
        SubEventType type;
    } table[] = {
        {"DELETE", Deleted},
        {"DELETE_DIR", Deleted},
        {"HARD_DELETE_DIR", Deleted},
        {"HARD_DELETE_FILE", Deleted},
        {"NEW_UPLOAD", Uploaded},
        {"PARTIAL_UPLOAD", Uploaded},
        {"RESTORE", Uploaded},
        {"COPY", Copied},
        {"INTERN_COPY", Copied},
        {"MOVE_DIR", FolderMoved},
        {"MOVE_FILE", FileMoved},
        {"CREATE_DIR", FolderCreated},
        {"RESTORE_DIR", FolderRestored},
        {"FOLDERSHARE_MOUNTED", ShareMounted},
        {"CREATE_MP", MountPointCreated},
        {"INIT_SHARE_FOLDER", ShareInitiated},
        {"ACCEPT_SHARE_FOLDER_INVITE", ShareInviteAccepted},
        {"LEAVE_SHARE_FOLDER", ShareUserLeft},
        {"OWNER_REMOVED_MEMBER", ShareUserRemoved},
        {"UNSHARE_SHARED_FOLDER", ShareUnshared},
    };
    // Called for every event: texts of another length are passed over without comparing.
    for (const auto &entry : table) {
        const QLatin1String name(entry.text);
        if (text.size() == name.size() && text.compare(name, Qt::CaseInsensitive) == 0)
            return entry.type;
    }
    return NoSubEvent;
}

PNotification::PNotification() = default;

PNotification::PNotification(PNote::EventType type, PNote::SubEventType subType, QString path)
    : m_eventType(type)
    , m_subType(subType)
    , m_path(std::move(path))
{
}

PNotification::PNotification(PNote::EventType type, PNote::SubEventType subType, PeltoCommon::PUuid id,
                             QString username, QString actor, QString path, QString path2)
    : m_uuid(std::move(id))
    , m_eventType(type)
    , m_subType(subType)
    , m_path(std::move(path))
    , m_path2(std::move(path2))
    , m_username(std::move(username))
{
    m_owner.SetUsername(actor);
}

PNotification::PNotification(const QVariantMap &event)
{
    load_json_map(event);
}

PNotification::PNotification(const QByteArray &data)
{
    load_data(data);
}

PNotification::PNotification(const PNotification *other)
    : PNotification(*other)
{
    m_username.clear();
    m_operation.clear();
    m_extra.clear();
}

bool PNotification::load_data(const QByteArray &data)
{
    // One character per byte, up to the first zero byte.
    const QString text = QString::fromLatin1(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
    bool ok = false;
    const QVariantMap object = parseJson(text, ok).toMap();
    if (ok) {
        load_json_map(object);
        qDebug() << "Valid JSON > Notification parsing";
    } else {
        m_error = true;
        m_errorText = QStringLiteral("Failed to parse json from %1 bytes of data").arg(data.size());
    }
    return m_error;
}

template <class Object>
bool PNotification::loadObject(const Object &event)
{
    if (const QVariant *value = event.find(kU))
        m_username = value->toString();
    if (const QVariant *value = event.find(kA))
        m_owner.SetUsername(value->toString());
    if (const QVariant *value = event.find(kT))
        m_eventType = eventTypeFromText(value->toString());
    if (const QVariant *value = event.find(kST)) {
        m_operation = value->toString();
        m_subType = subEventTypeFromText(m_operation);
    }
    if (const QVariant *value = event.find(kTS)) {
        const qint64 ms = eventMs(*value);
        // Held in UTC and shown in local time: converting every event to local time costs
        // a time-zone lookup per event.
        m_eventTime = QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
    }
    if (!event.contains(kD))
        return true;
    const Object d = event.object(kD);
    if (const QVariant *value = d.find(kUuid))
        m_uuid = PeltoCommon::PUuid(value->toString());

    switch (m_eventType) {
    case UnsupportedEvent:
        qDebug() << "No parsing of UnsupportedEvent";
        return true;
    case JobEvent:
        qDebug() << "No parsing of jobevents...";
        return true;
    case PathEvent: {
        if (m_subType == FolderMoved || m_subType == FileMoved) {
            m_path2 = d.value(kTo).toString();
            m_path = d.value(kFrom).toString();
        } else if (m_subType == Copied) {
            m_path2 = d.value(kFrom).toString();
            m_path = d.value(kTo).toString();
        } else if (m_subType == MountPointCreated) {
            m_eventType = MetaEvent;
        } else {
            m_path = d.value(kFrom).toString();
        }
        if (m_subType == Uploaded || m_subType == 3 || m_subType == Copied || m_subType == FileMoved) {
            m_checksum = d.value(kMd5).toString();
            m_created = PeltoCommon::get_timestamp_from_string(d.value(kCreated).toString());
            m_modified = PeltoCommon::get_timestamp_from_string(d.value(kModified).toString());
            m_size = d.value(kSize).toLongLong();
            m_revision = d.value(kRevision).toInt();
        }
        if (const QVariant *value = d.find(kActorDevice))
            m_owner.SetDevice(value->toString());
        return true;
    }
    case MetaEvent: {
        if (m_subType == ShareInitiated || m_subType == ShareInviteAccepted || m_subType == ShareUnshared) {
            if (const QVariant *value = d.find(kOwner))
                m_extra.insert(kOwner, value->toString());
        }
        if (m_subType >= ShareInitiated && m_subType <= ShareUnshared) {
            static const struct {
                const char *key;
                const char *extra;
            } keys[] = {
                {"members", "members"},
                {"FROM", nullptr},
                {"shareId", "SHAREID"},
                {"userRemoved", "USERREMOVED"},
                {"deleteOnUnshare", "deleteOnUnshare"},
            };
            for (const auto &k : keys) {
                const QString key = QLatin1String(k.key);
                const QVariant *value = d.find(key);
                if (!value)
                    continue;
                if (k.extra)
                    m_extra.insert(QLatin1String(k.extra), value->toString());
                else
                    m_path = value->toString();
            }
            return true;
        }
        qDebug() << "INVALID SUBEVENT TYPE FOR META EVENT" << d.toMap();
        return true;
    }
    }
    return true;
}

bool PNotification::load_json_map(const QVariantMap &event)
{
    return loadObject(VariantObject(event));
}

PNotification notificationFromJson(const JsonObjectRef &event)
{
    PNotification notification;
    notification.loadObject(event);
    return notification;
}

bool PNotification::Path() const
{
    return m_eventType == PathEvent;
}

bool PNotification::Meta() const
{
    return m_eventType == MetaEvent;
}

bool PNotification::isDelete() const
{
    return m_subType == Deleted;
}

bool PNotification::isDownload() const
{
    return m_subType == Uploaded || m_subType == 3 || m_subType == Copied;
}

bool PNotification::isFile() const
{
    return isDownload() || m_subType == FileMoved;
}

bool PNotification::isMove() const
{
    return m_subType == FolderMoved || m_subType == FileMoved;
}

bool PNotification::isFolder() const
{
    return m_subType == FolderCreated;
}

bool PNotification::isRestore() const
{
    return m_subType == FolderRestored || m_subType == ShareMounted;
}

bool PNotification::WasSharedWithUser() const
{
    return m_subType == ShareMounted;
}

bool PNotification::isInitShare() const
{
    return m_eventType == MetaEvent && m_subType == ShareInitiated;
}

bool PNotification::isUserAdded() const
{
    return m_eventType == MetaEvent && m_subType == ShareInviteAccepted;
}

bool PNotification::isUserLeft() const
{
    return m_eventType == MetaEvent && m_subType == ShareUserLeft;
}

bool PNotification::isUserRemoved() const
{
    return m_eventType == MetaEvent && m_subType == ShareUserRemoved;
}

bool PNotification::isUnshare() const
{
    return m_eventType == MetaEvent && m_subType == ShareUnshared;
}

bool PNotification::hasQueue() const
{
    return !m_queueIdentifier.isEmpty();
}

bool PNotification::isError() const
{
    return m_error;
}

bool PNotification::isValid() const
{
    if (m_eventType == UnsupportedEvent || m_subType == NoSubEvent || m_username.isEmpty() || actor().isEmpty()
        || m_uuid.isNull() || !m_eventTime.isValid())
        return false;
    if (m_path.isEmpty()) {
        qDebug() << "NO PATH";
        return false;
    }
    if (m_eventType == PathEvent) {
        switch (int(m_subType)) {
        case MountPointCreated:
            return true;
        case Uploaded:
        case 3:
        case Copied:
            return !m_checksum.isEmpty() && m_size != -1;
        case FolderMoved:
        case FileMoved:
            return !m_path2.isEmpty();
        default:
            return true;
        }
    }
    if (m_eventType == MetaEvent) {
        switch (int(m_subType)) {
        case ShareInitiated:
        case ShareInviteAccepted:
            if (m_extra.contains(kOwner))
                return true;
            qDebug() << "INVALID TO THE END";
            return false;
        case ShareUserLeft:
        case ShareUserRemoved:
        case ShareUnshared:
            return true;
        default:
            qDebug() << "Invalid meta event subtype";
            return false;
        }
    }
    qDebug() << "INVALID TO THE END";
    return false;
}

bool PNotification::operator==(const PNotification &other) const
{
    return m_subType == other.m_subType && m_path.compare(other.m_path, Qt::CaseInsensitive) == 0;
}

bool PNotification::operator!=(const PNotification &other) const
{
    return !(*this == other);
}

QString PNotification::toString() const
{
    const QString owner = m_owner.toString();
    const QString idTime = m_uuid.toDateTime().toString(QStringLiteral("hh:mm:ss:zzz"));
    if (m_eventType == MetaEvent) {
        QString share;
        switch (int(m_subType)) {
        case ShareInitiated: share = QStringLiteral("Share initiated"); break;
        case ShareInviteAccepted: share = QStringLiteral("Share invite accepted"); break;
        case ShareUserLeft: share = QStringLiteral("Share user left"); break;
        case ShareUserRemoved: share = QStringLiteral("Share user removed"); break;
        case ShareUnshared: share = QStringLiteral("Share unshared"); break;
        default: share = QStringLiteral("Invalid event"); break;
        }
        return QStringLiteral(" Meta event %1 %2 - %3").arg(share, m_path, m_uuid.toString());
    }
    switch (int(m_subType)) {
    case Deleted:
        return QStringLiteral(" ### %3 Deleted %1 - %2").arg(m_path, idTime, owner);
    case Uploaded:
    case 3:
    case Copied:
        return QStringLiteral(" ### %5 Uploaded  %3 - %1 - %2 - %4")
            .arg(m_checksum, QString::number(m_size), m_path, QString::number(m_modified), owner);
    case FolderMoved:
    case FileMoved:
        return QStringLiteral(" ### %4 Moved %1 >> %2 - %3").arg(m_path, m_path2, m_uuid.toString(), owner);
    case FolderRestored:
    case ShareMounted:
        return QStringLiteral(" ### %3 Restored %1 - %2").arg(m_path, idTime, owner);
    case FolderCreated:
        return QStringLiteral(" ### %3 Added folder %2 - %1").arg(m_path, idTime, owner);
    default:
        break;
    }
    return QStringLiteral(" ### - Invalid event");
}

QString PNotification::pp() const
{
    if (m_error)
        return m_errorText;
    return QStringLiteral("%1 - USERNAME:%2 - Operation:%3 Path:%4")
        .arg(m_eventTime.toLocalTime().time().toString(), m_username, m_operation, m_path);
}

QList<PNotification> notificationsFromList(const QVariantMap &listObject)
{
    QList<PNotification> result;
    if (listObject.isEmpty())
        return result;
    const QVariantList events = listObject.constBegin().value().toList();
    for (const QVariant &element : events) {
        PNotification notification(element.toMap());
        if (notification.isValid())
            result.append(notification);
    }
    return result;
}

}
