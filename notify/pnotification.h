// One change event of the notification server: what happened, where, to which file, who
// caused it and when.
#pragma once

#include "pnoteglobal.h"

#include <pcommon/owner.h>
#include <pcommon/puuid.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaType>
#include <QSharedData>
#include <QSharedDataPointer>
#include <QString>
#include <QStringView>
#include <QVariantMap>

namespace PNote {

class JsonObjectRef;

enum EventType : qint32 {
    UnsupportedEvent = 0,
    PathEvent = 1,
    MetaEvent = 2,
    JobEvent = 3,
};

enum SubEventType : qint32 {
    NoSubEvent = 0,
    Deleted = 1,
    Uploaded = 2,
    Copied = 4,
    FolderMoved = 5,
    FileMoved = 6,
    FolderCreated = 7,
    FolderRestored = 8,
    ShareMounted = 9,
    MountPointCreated = 14,
    ShareInitiated = 16,
    ShareInviteAccepted = 17,
    ShareUserLeft = 18,
    ShareUserRemoved = 19,
    ShareUnshared = 20,
};

class TextPool;

// The fields of a record, shared by its copies until one of them changes (the Qt containers'
// own way): a record crosses threads and queues many times on its way to a sync event, and
// a waiting download holds thousands. Fields few records fill live in a part of their own.
struct PNotificationRare : public QSharedData
{
    QString path2;
    QString queueIdentifier;
    QString errorText;
    QHash<QString, QString> extra;
    PeltoCommon::PathInfo folder;
    bool error = false;
};

struct PNotificationData : public QSharedData
{
    qint32 revision = 0;
    PeltoCommon::PUuid uuid;
    // The numbers of the type tables; they fit 16 bits.
    qint16 eventType = 0;
    qint16 subType = 0;
    bool timeValid = false;
    // A checksum of 32 lower-case hex digits (an MD5 as the server writes it) is kept as its
    // 16 bytes, a sixth of its text; any other stays text in `checksum`.
    bool md5Packed = false;
    uchar md5[16] = {};
    qint64 modified = 0;
    qint64 created = 0;
    qint64 size = 0;
    // The event time, milliseconds since 1970 UTC, when timeValid.
    qint64 eventMs = 0;
    QString path;
    QString checksum;
    QString username;
    QString operation;
    // The owner: the actor and the actor's device; its folder information is in `rare`.
    QString actor;
    QString device;
    QSharedDataPointer<PNotificationRare> rare;
};

class PNOTE_EXPORT PNotification
{
public:
    PNotification();
    PNotification(PNote::EventType type, PNote::SubEventType subType, QString path);
    PNotification(PNote::EventType type, PNote::SubEventType subType, PeltoCommon::PUuid id, QString username,
                  QString actor, QString path, QString path2);
    explicit PNotification(const QVariantMap &event);
    explicit PNotification(const QByteArray &data);
    // Copies every field except user name, operation and extra texts.
    explicit PNotification(const PNotification *other);

    // True when loading failed.
    bool load_data(const QByteArray &data);

    PeltoCommon::PUuid uuid() const { return d->uuid; }
    PNote::EventType eventType() const { return PNote::EventType(d->eventType); }
    PNote::SubEventType eventSubType() const { return PNote::SubEventType(d->subType); }
    QString remotePath() const { return d->path; }
    QString remotePath2() const { return d->rare ? d->rare->path2 : QString(); }
    QString checksum() const;
    void setChecksum(const QString &checksum);
    qint64 modified() const { return d->modified; }
    void setModified(const qint64 &modified) { d->modified = modified; }
    qint64 created() const { return d->created; }
    void setCreated(const qint64 &created) { d->created = created; }
    qint64 filesize() const { return d->size; }
    void setSize(const qint64 &size) { d->size = size; }
    int revision() const { return d->revision; }
    void setRevision(const int &revision) { d->revision = revision; }
    QString username() const { return d->username; }
    void setUsername(const QString &username) { d->username = username; }
    QString operation() const { return d->operation; }
    QString actor() const { return d->actor; }
    void setActor(const QString &actor) { d->actor = actor; }
    QString actorDevice() const { return d->device; }
    PeltoCommon::Owner owner() const;
    void addSharedFolderInfo(const PeltoCommon::PathInfo &info);
    QHash<QString, QString> Extra() const { return d->rare ? d->rare->extra : QHash<QString, QString>(); }
    QString queue_identifier() const { return d->rare ? d->rare->queueIdentifier : QString(); }
    void set_queue_identifier(QString identifier);
    QString errorString() const { return d->rare ? d->rare->errorText : QString(); }

    bool Path() const;
    bool Meta() const;
    bool isDelete() const;
    bool isDownload() const;
    bool isFile() const;
    bool isMove() const;
    bool isFolder() const;
    bool isRestore() const;
    bool WasSharedWithUser() const;
    bool isInitShare() const;
    bool isUserAdded() const;
    bool isUserLeft() const;
    bool isUserRemoved() const;
    bool isUnshare() const;
    bool hasQueue() const;
    bool isError() const;
    bool isValid() const;

    // Same path (ignoring letter case) and same sub-event type.
    bool operator==(const PNotification &other) const;
    bool operator!=(const PNotification &other) const;

    QString toString() const;
    QString pp() const;

private:
    friend PNotification notificationFromJson(const JsonObjectRef &event, TextPool *pool);
    friend QList<PNotification> notificationsFromList(const QVariantMap &listObject, TextPool *pool);

    bool load_json_map(const QVariantMap &event);
    // The loading of load_json_map from any object that answers the questions of a
    // QVariantMap as VariantObject (pnotification.cpp) does; the texts that recur from event
    // to event come from `pool` when one is given.
    template <class Object>
    bool loadObject(const Object &event, TextPool *pool);
    PNotificationRare &rare();
    QDateTime eventTime() const;
    bool hasChecksum() const { return d->md5Packed || !d->checksum.isEmpty(); }

    QSharedDataPointer<PNotificationData> d;
};

// The valid records of a LIST object, in array order (library-internal); their recurring
// texts from `pool`, when given.
QList<PNotification> notificationsFromList(const QVariantMap &listObject, TextPool *pool = nullptr);
// A record loaded from an event object read without maps, as PNotification(QVariantMap)
// loads the same object read by parseJson (library-internal). User, actor, device and
// operation are taken from `pool`, when given, so that records share one copy of each.
PNotification notificationFromJson(const JsonObjectRef &event, TextPool *pool = nullptr);

EventType eventTypeFromText(QStringView text);
SubEventType subEventTypeFromText(QStringView text);

}

Q_DECLARE_METATYPE(PNote::PNotification)
Q_DECLARE_TYPEINFO(PNote::PNotification, Q_MOVABLE_TYPE);
