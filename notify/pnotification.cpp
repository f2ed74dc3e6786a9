/*
 * Turns event objects of the notification server into records and answers questions about them.
 * loadObject does the loading for both object forms, a QVariantMap wrapped in VariantObject or a
 * JsonObjectRef read without maps, so both give the same record. It reads type and sub-type first,
 * because they decide which members of "D" go into which field. Loading only fills fields; whether
 * the record is usable is decided by isValid, which notificationsFromList asks itself and other
 * callers must ask. Records are copy-on-write: a new one shares a single empty record, and the
 * first write gives it data of its own.
 */
#include "pnotification.h"

#include "jsonreader.h"
#include "textpool.h"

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
    // Null means the key is absent; a key that holds a null value still gives a pointer. The
    // pointer goes into m_map and lives as long as this object.
    const QVariant *find(const QString &key) const
    {
        const auto it = m_map.constFind(key);
        return it == m_map.constEnd() ? nullptr : &it.value();
    }
    QVariant value(const QString &key) const { return m_map.value(key); }
    // The view points into `held`, so the caller must keep `held` alive and unchanged while it
    // uses the view.
    bool textOf(const QString &key, QString &held, QStringView &view) const
    {
        const QVariant *found = find(key);
        if (!found)
            return false;
        held = found->toString();
        view = held;
        return true;
    }
    // A missing key, or a value that is no object, gives an empty object, in which every later
    // lookup finds nothing.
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
        // A value above the signed range gives 0, just as its text would when toLongLong
        // overflows: 9223372036854775807 is kept, 9223372036854775808 becomes 0.
        const qulonglong ms = value.toULongLong();
        return ms <= qulonglong(std::numeric_limits<qint64>::max()) ? qint64(ms) : 0;
    }
    bool ok = false;
    const qint64 ms = value.toString().toLongLong(&ok, 10);
    return ok ? ms : 0;
}

// A text that textOf showed, as a QString of its own or the pool's copy.
QString takeText(QStringView view, const QString &held, TextPool *pool)
{
    // With a pool its copy wins even when `held` already has the text, so that equal texts of many
    // records share one buffer. Without one, `held` is shared as it is, and only a bare view costs
    // a new string.
    if (pool)
        return pool->text(view);
    if (!held.isNull())
        return held;
    // An empty string is the null text, as the reader gives it.
    return view.isEmpty() ? QString() : view.toString();
}

// The text of a member, fresh or as the pool's copy; false when the key is absent.
template <class Object>
bool readText(const Object &object, const QString &key, QString &out, TextPool *pool = nullptr)
{
    QString held;
    QStringView view;
    // `out` keeps its old value when the key is absent, so loading leaves such a field at its
    // default.
    if (!object.textOf(key, held, view))
        return false;
    out = takeText(view, held, pool);
    return true;
}

template <class Object>
QString textOr(const Object &object, const QString &key)
{
    QString text;
    readText(object, key, text);
    return text;
}

// Milliseconds a QDateTime surely holds: the loader keeps the number and tests only what
// lies beyond.
constexpr qint64 kSafeMs = Q_INT64_C(1000000000000000);

// Upper-case digits are refused on purpose: checksum() writes lower case, so a packed "AB" would
// come back as "ab". A checksum with such a digit stays text.
int hexValue(ushort c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Stores the text as `data`'s checksum: packed when it reads back the same.
void storeChecksum(PNotificationData &data, QStringView text, const QString &held = QString())
{
    // The flag decides which of the two forms counts. With it off, whatever md5 still holds is
    // ignored, so the paths that end in text need not clear the bytes.
    data.md5Packed = false;
    if (text.size() == 32) {
        // Decoded into a local buffer first, so that a bad digit halfway leaves the record's bytes
        // alone. For the pair "3f", high is 3 and low is 15, which gives (3 << 4) | 15 = 63.
        uchar bytes[16];
        int i = 0;
        for (; i < 16; ++i) {
            const int high = hexValue(text[2 * i].unicode());
            const int low = hexValue(text[2 * i + 1].unicode());
            if (high < 0 || low < 0)
                break;
            bytes[i] = uchar((high << 4) | low);
        }
        // Reached with i below 16 when a digit was refused; the whole text is then kept below.
        // When packed, the text form is cleared, so one checksum is never held in two forms.
        if (i == 16) {
            memcpy(data.md5, bytes, sizeof bytes);
            data.md5Packed = true;
            data.checksum.clear();
            return;
        }
    }
    data.checksum = takeText(text, held, nullptr);
}

// The static pointer holds a reference of its own for the life of the program. A notification that
// shares this record therefore sees a count of at least two, and its first write copies instead of
// changing the common empty record. This is what makes the const_cast in the default constructor
// work, and default construction costs no allocation.
const PNotificationData *sharedEmptyData()
{
    static const QSharedDataPointer<PNotificationData> empty(new PNotificationData);
    return empty.constData();
}
}

EventType eventTypeFromText(QStringView text)
{
    if (text.compare(QLatin1String("PATH"), Qt::CaseInsensitive) == 0)
        return PathEvent;
    if (text.compare(QLatin1String("META"), Qt::CaseInsensitive) == 0)
        return MetaEvent;
    if (text.compare(QLatin1String("JOB"), Qt::CaseInsensitive) == 0)
        return JobEvent;
    return UnsupportedEvent;
}

// Several server names fold into one value, so the exact name survives only in `operation`.
// RESTORE counts as an upload, while RESTORE_DIR has a value of its own. An unknown name gives
// NoSubEvent, which isValid rejects.
SubEventType subEventTypeFromText(QStringView text)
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
        // "DELETE" has 6 characters and "DELETE_DIR" 10, so the size test alone tells them apart;
        // "move_file" passes it for MOVE_FILE and then matches without regard to case.
        const QLatin1String name(entry.text);
        if (text.size() == name.size() && text.compare(name, Qt::CaseInsensitive) == 0)
            return entry.type;
    }
    return NoSubEvent;
}

PNotification::PNotification()
    : d(const_cast<PNotificationData *>(sharedEmptyData()))
{
}

// Id, user and time stay unset, and timeValid is set only by loading, so isValid is false for a
// record built by hand.
PNotification::PNotification(PNote::EventType type, PNote::SubEventType subType, QString path)
    : PNotification()
{
    PNotificationData *m = d.data();
    m->eventType = qint16(type);
    m->subType = qint16(subType);
    m->path = std::move(path);
}

PNotification::PNotification(PNote::EventType type, PNote::SubEventType subType, PeltoCommon::PUuid id,
                             QString username, QString actor, QString path, QString path2)
    : PNotification(type, subType, std::move(path))
{
    PNotificationData *m = d.data();
    // path2 goes through rare(), which allocates the rare part; a null path2 skips that, and
    // remotePath2() gives a null string either way.
    m->uuid = id;
    m->username = std::move(username);
    m->actor = std::move(actor);
    if (!path2.isNull())
        rare().path2 = std::move(path2);
}

PNotification::PNotification(const QVariantMap &event)
    : PNotification()
{
    load_json_map(event);
}

PNotification::PNotification(const QByteArray &data)
    : PNotification()
{
    load_data(data);
}

PNotification::PNotification(const PNotification *other)
    : d(other->d)
{
    // Written only where there is something to clear: the copy shares the rest (reads go
    // through the const record, which does not detach it).
    const PNotificationData *c = d.constData();
    // The first clear detaches d, after which `c` still points at the record of `other`. That one
    // stays alive because `other` holds it, and its remaining fields equal those of the new copy,
    // so the later tests remain right.
    if (!c->username.isNull())
        d->username.clear();
    if (!c->operation.isNull())
        d->operation.clear();
    if (c->rare && !c->rare->extra.isEmpty())
        rare().extra.clear();
}

QString PNotification::checksum() const
{
    if (!d->md5Packed)
        return d->checksum;
    // The reverse of storeChecksum: the high four bits come first, so the byte 63 is written as
    // "3f". The text is built anew on each call.
    static const char digits[] = "0123456789abcdef";
    QString text(32, Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = QLatin1Char(digits[d->md5[i] >> 4]);
        out[2 * i + 1] = QLatin1Char(digits[d->md5[i] & 0x0f]);
    }
    return text;
}

void PNotification::setChecksum(const QString &checksum)
{
    // The string is passed both as the view to decode and as the held text, so one that cannot be
    // packed is shared rather than copied.
    storeChecksum(*d, checksum, checksum);
}

// Two levels detach here. The access through d gives this record its own data, whose copy still
// shares the rare part; dereferencing the rare pointer then separates that too. Reading should go
// through d->rare with a null test, since this call allocates.
PNotificationRare &PNotification::rare()
{
    if (!d->rare)
        d->rare = new PNotificationRare;
    return *d->rare;
}

QDateTime PNotification::eventTime() const
{
    return d->timeValid ? QDateTime::fromMSecsSinceEpoch(d->eventMs, Qt::UTC) : QDateTime();
}

// Put together on each call from three fields; without a rare part the folder stays as Owner's
// constructor leaves it.
PeltoCommon::Owner PNotification::owner() const
{
    PeltoCommon::Owner owner;
    owner.SetUsername(d->actor);
    owner.SetDevice(d->device);
    if (d->rare)
        owner.SetFolder(d->rare->folder);
    return owner;
}

void PNotification::addSharedFolderInfo(const PeltoCommon::PathInfo &info)
{
    // Most paths lie in no share: their records stay shared with the library's copy.
    const PNotificationData *c = d.constData();
    if (info == (c->rare ? c->rare->folder : PeltoCommon::PathInfo()))
        return;
    rare().folder = info;
}

void PNotification::set_queue_identifier(QString identifier)
{
    rare().queueIdentifier = std::move(identifier);
}

bool PNotification::load_data(const QByteArray &data)
{
    // One character per byte, up to the first zero byte.
    const QString text = QString::fromLatin1(data.constData(), int(qstrnlen(data.constData(), uint(data.size()))));
    bool ok = false;
    // JSON that parses but is no object becomes an empty map: no field is set and no error is
    // recorded, yet isValid rejects the record.
    const QVariantMap object = parseJson(text, ok).toMap();
    if (ok) {
        load_json_map(object);
        qDebug() << "Valid JSON > Notification parsing";
    } else {
        PNotificationRare &r = rare();
        r.error = true;
        r.errorText = QStringLiteral("Failed to parse json from %1 bytes of data").arg(data.size());
    }
    return isError();
}

template <class Object>
bool PNotification::loadObject(const Object &event, TextPool *pool)
{
    // data() detaches now, so `m` is this record's own data. The calls of rare() below go through
    // d again but find it unshared, which keeps `m` valid; copying this notification in between
    // would break that.
    PNotificationData *m = d.data();
    readText(event, kU, m->username, pool);
    readText(event, kA, m->actor, pool);
    QString held;
    QStringView text;
    if (event.textOf(kT, held, text))
        m->eventType = qint16(eventTypeFromText(text));
    // takeText prefers a `held` that is not null. It is cleared before each reuse so that a text
    // left from the last member cannot win over a view into the reader's own text.
    held.clear();
    if (event.textOf(kST, held, text)) {
        m->operation = takeText(text, held, pool);
        m->subType = qint16(subEventTypeFromText(text));
    }
    if (const QVariant *value = event.find(kTS)) {
        // Held in UTC and shown in local time: converting every event to local time costs
        // a time-zone lookup per event.
        const qint64 ms = eventMs(*value);
        // A "TS" that is no integer gives 0 and so counts as the valid time 1970-01-01; only a
        // missing one leaves timeValid as it was. The range test covers about 31,700 years on
        // either side of 1970, so the QDateTime is built only for values beyond that.
        m->eventMs = ms;
        m->timeValid = (ms > -kSafeMs && ms < kSafeMs) || QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).isValid();
    }
    if (!event.contains(kD))
        return true;
    // Type, sub-type, user and time are already stored here, so an event without "D" keeps them
    // but has no path and fails isValid.
    const Object data = event.object(kD);
    held.clear();
    if (data.textOf(kUuid, held, text))
        m->uuid = PeltoCommon::PUuid(text);

    switch (m->eventType) {
    case UnsupportedEvent:
        qDebug() << "No parsing of UnsupportedEvent";
        return true;
    case JobEvent:
        qDebug() << "No parsing of jobevents...";
        return true;
    case PathEvent: {
        // Taken before the branches, one of which changes eventType, and used again for the file
        // fields further down.
        const int subType = m->subType;
        if (subType == FolderMoved || subType == FileMoved) {
            // `path` is the old place for a move and the new place for a copy. Moving /a/x to /b/x
            // gives path /a/x and path2 /b/x; copying gives path /b/x and path2 /a/x, so a copy
            // can be treated as a download of `path`.
            rare().path2 = textOr(data, kTo);
            m->path = textOr(data, kFrom);
        } else if (subType == Copied) {
            rare().path2 = textOr(data, kFrom);
            m->path = textOr(data, kTo);
        } else if (subType == MountPointCreated) {
            // From here on the record answers Meta() rather than Path(). The switch has already
            // chosen its case, so the meta members below are not read for it.
            m->eventType = MetaEvent;
        } else {
            m->path = textOr(data, kFrom);
        }
        // Only events that concern a file's content or place carry these members. A missing md5
        // clears the checksum, and a missing size or revision becomes 0.
        if (subType == Uploaded || subType == 3 || subType == Copied || subType == FileMoved) {
            held.clear();
            if (data.textOf(kMd5, held, text))
                storeChecksum(*m, text, held);
            else
                storeChecksum(*m, QStringView());
            m->created = PeltoCommon::get_timestamp_from_string(textOr(data, kCreated));
            m->modified = PeltoCommon::get_timestamp_from_string(textOr(data, kModified));
            m->size = data.value(kSize).toLongLong();
            m->revision = data.value(kRevision).toInt();
        }
        readText(data, kActorDevice, m->device, pool);
        return true;
    }
    case MetaEvent: {
        const int subType = m->subType;
        // isValid demands this owner for an initiated share and an accepted invite, but not for an
        // unshare.
        if (subType == ShareInitiated || subType == ShareInviteAccepted || subType == ShareUnshared) {
            QString owner;
            if (readText(data, kOwner, owner))
                rare().extra.insert(kOwner, owner);
        }
        // The range test relies on the five share values being consecutive, 16 to 20; a value put
        // between them would be read here as well.
        if (subType >= ShareInitiated && subType <= ShareUnshared) {
            // `key` is the server's name and `extra` the name it gets in Extra(), where two change
            // to upper case. A null `extra` marks the member that becomes the path.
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
                QString value;
                if (!readText(data, QLatin1String(k.key), value))
                    continue;
                if (k.extra)
                    rare().extra.insert(QLatin1String(k.extra), value);
                else
                    m->path = value;
            }
            return true;
        }
        qDebug() << "INVALID SUBEVENT TYPE FOR META EVENT" << data.toMap();
        return true;
    }
    }
    return true;
}

bool PNotification::load_json_map(const QVariantMap &event)
{
    return loadObject(VariantObject(event), nullptr);
}

// The record is returned even when it is incomplete; unlike notificationsFromList, nothing is
// dropped here, so the caller has to ask isValid.
PNotification notificationFromJson(const JsonObjectRef &event, TextPool *pool)
{
    PNotification notification;
    notification.loadObject(event, pool);
    return notification;
}

bool PNotification::Path() const
{
    return d->eventType == PathEvent;
}

bool PNotification::Meta() const
{
    return d->eventType == MetaEvent;
}

bool PNotification::isDelete() const
{
    return d->subType == Deleted;
}

bool PNotification::isDownload() const
{
    return d->subType == Uploaded || d->subType == 3 || d->subType == Copied;
}

// False for every delete: file and folder deletions share one sub-type, so the record cannot tell
// them apart except by its operation text.
bool PNotification::isFile() const
{
    return isDownload() || d->subType == FileMoved;
}

bool PNotification::isMove() const
{
    return d->subType == FolderMoved || d->subType == FileMoved;
}

bool PNotification::isFolder() const
{
    return d->subType == FolderCreated;
}

bool PNotification::isRestore() const
{
    return d->subType == FolderRestored || d->subType == ShareMounted;
}

bool PNotification::WasSharedWithUser() const
{
    return d->subType == ShareMounted;
}

bool PNotification::isInitShare() const
{
    return d->eventType == MetaEvent && d->subType == ShareInitiated;
}

bool PNotification::isUserAdded() const
{
    return d->eventType == MetaEvent && d->subType == ShareInviteAccepted;
}

bool PNotification::isUserLeft() const
{
    return d->eventType == MetaEvent && d->subType == ShareUserLeft;
}

bool PNotification::isUserRemoved() const
{
    return d->eventType == MetaEvent && d->subType == ShareUserRemoved;
}

bool PNotification::isUnshare() const
{
    return d->eventType == MetaEvent && d->subType == ShareUnshared;
}

bool PNotification::hasQueue() const
{
    return !queue_identifier().isEmpty();
}

bool PNotification::isError() const
{
    return d->rare && d->rare->error;
}

// First the fields that every event needs, then those of its type: a checksum for uploads and
// copies, a second path for moves, an owner for two of the share events. Job events match neither
// type and end up invalid.
bool PNotification::isValid() const
{
    if (d->eventType == UnsupportedEvent || d->subType == NoSubEvent || d->username.isEmpty() || actor().isEmpty()
        || d->uuid.isNull() || !d->timeValid)
        return false;
    if (d->path.isEmpty()) {
        qDebug() << "NO PATH";
        return false;
    }
    if (d->eventType == PathEvent) {
        switch (int(d->subType)) {
        case MountPointCreated:
            return true;
        case Uploaded:
        case 3:
        case Copied:
            return hasChecksum() && d->size != -1;
        case FolderMoved:
        case FileMoved:
            return !remotePath2().isEmpty();
        default:
            return true;
        }
    }
    if (d->eventType == MetaEvent) {
        switch (int(d->subType)) {
        case ShareInitiated:
        case ShareInviteAccepted:
            if (d->rare && d->rare->extra.contains(kOwner))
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

// Neither the event type nor the time, user or checksum counts: two uploads of /A/x and /a/X an
// hour apart are equal. Any hash used beside this operator would have to ignore the path's case
// too.
bool PNotification::operator==(const PNotification &other) const
{
    return d->subType == other.d->subType && d->path.compare(other.d->path, Qt::CaseInsensitive) == 0;
}

bool PNotification::operator!=(const PNotification &other) const
{
    return !(*this == other);
}

QString PNotification::toString() const
{
    const QString owner = this->owner().toString();
    // This time comes from the uuid, not from "TS", so it can differ from the one pp() shows.
    const QString idTime = d->uuid.toDateTime().toString(QStringLiteral("hh:mm:ss:zzz"));
    if (d->eventType == MetaEvent) {
        QString share;
        switch (int(d->subType)) {
        case ShareInitiated: share = QStringLiteral("Share initiated"); break;
        case ShareInviteAccepted: share = QStringLiteral("Share invite accepted"); break;
        case ShareUserLeft: share = QStringLiteral("Share user left"); break;
        case ShareUserRemoved: share = QStringLiteral("Share user removed"); break;
        case ShareUnshared: share = QStringLiteral("Share unshared"); break;
        default: share = QStringLiteral("Invalid event"); break;
        }
        return QStringLiteral(" Meta event %1 %2 - %3").arg(share, d->path, d->uuid.toString());
    }
    // The texts go to arg in one call, which replaces all place markers in a single pass; chained
    // calls would also replace a "%2" that occurs in a path. The markers count the arguments, not
    // their order in the text: in the upload line the path is third and so %3.
    switch (int(d->subType)) {
    case Deleted:
        return QStringLiteral(" ### %3 Deleted %1 - %2").arg(d->path, idTime, owner);
    case Uploaded:
    case 3:
    case Copied:
        return QStringLiteral(" ### %5 Uploaded  %3 - %1 - %2 - %4")
            .arg(checksum(), QString::number(d->size), d->path, QString::number(d->modified), owner);
    case FolderMoved:
    case FileMoved:
        return QStringLiteral(" ### %4 Moved %1 >> %2 - %3").arg(d->path, remotePath2(), d->uuid.toString(), owner);
    case FolderRestored:
    case ShareMounted:
        return QStringLiteral(" ### %3 Restored %1 - %2").arg(d->path, idTime, owner);
    case FolderCreated:
        return QStringLiteral(" ### %3 Added folder %2 - %1").arg(d->path, idTime, owner);
    default:
        break;
    }
    return QStringLiteral(" ### - Invalid event");
}

// A record that failed to load has no useful fields, so its error text is shown instead. The time
// is stored in UTC and converted to local time only here.
QString PNotification::pp() const
{
    if (isError())
        return errorString();
    return QStringLiteral("%1 - USERNAME:%2 - Operation:%3 Path:%4")
        .arg(eventTime().toLocalTime().time().toString(), d->username, d->operation, d->path);
}

QList<PNotification> notificationsFromList(const QVariantMap &listObject, TextPool *pool)
{
    QList<PNotification> result;
    if (listObject.isEmpty())
        return result;
    // The list is found by position, not by name: the first value in key order is taken and any
    // other is ignored. Without the test for an empty map this would read past its end. A value
    // that is no list gives no events.
    const QVariantList events = listObject.constBegin().value().toList();
    for (const QVariant &element : events) {
        PNotification notification;
        // An element that is no object loads as an empty record and is dropped by the validity
        // test, so one bad element does not cost the others.
        notification.loadObject(VariantObject(element.toMap()), pool);
        if (notification.isValid())
            result.append(notification);
    }
    return result;
}

}
