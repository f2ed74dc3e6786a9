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
#include <QString>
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

    PeltoCommon::PUuid uuid() const { return m_uuid; }
    PNote::EventType eventType() const { return m_eventType; }
    PNote::SubEventType eventSubType() const { return m_subType; }
    QString remotePath() const { return m_path; }
    QString remotePath2() const { return m_path2; }
    QString checksum() const { return m_checksum; }
    void setChecksum(const QString &checksum) { m_checksum = checksum; }
    qint64 modified() const { return m_modified; }
    void setModified(const qint64 &modified) { m_modified = modified; }
    qint64 created() const { return m_created; }
    void setCreated(const qint64 &created) { m_created = created; }
    qint64 filesize() const { return m_size; }
    void setSize(const qint64 &size) { m_size = size; }
    int revision() const { return m_revision; }
    void setRevision(const int &revision) { m_revision = revision; }
    QString username() const { return m_username; }
    void setUsername(const QString &username) { m_username = username; }
    QString operation() const { return m_operation; }
    QString actor() const { return m_owner.owner(); }
    void setActor(const QString &actor) { m_owner.SetUsername(actor); }
    QString actorDevice() const { return m_owner.device(); }
    PeltoCommon::Owner owner() const { return m_owner; }
    void addSharedFolderInfo(const PeltoCommon::PathInfo &info) { m_owner.SetFolder(info); }
    QHash<QString, QString> Extra() const { return m_extra; }
    QString queue_identifier() const { return m_queueIdentifier; }
    void set_queue_identifier(QString identifier) { m_queueIdentifier = std::move(identifier); }
    QString errorString() const { return m_errorText; }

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
    friend PNotification notificationFromJson(const JsonObjectRef &event);

    bool load_json_map(const QVariantMap &event);
    // The loading of load_json_map from any object that answers contains, value and object
    // as a QVariantMap does.
    template <class Object>
    bool loadObject(const Object &event);

    QString m_queueIdentifier;
    bool m_error = false;
    QString m_errorText;
    PeltoCommon::PUuid m_uuid;
    PNote::EventType m_eventType = UnsupportedEvent;
    PNote::SubEventType m_subType = NoSubEvent;
    QString m_path;
    QString m_path2;
    qint64 m_modified = 0;
    qint64 m_created = 0;
    qint64 m_size = 0;
    QString m_checksum;
    int m_revision = 0;
    QDateTime m_eventTime;
    QString m_username;
    QString m_operation;
    QHash<QString, QString> m_extra;
    PeltoCommon::Owner m_owner;
};

// The valid records of a LIST object, in array order (library-internal).
QList<PNotification> notificationsFromList(const QVariantMap &listObject);
// A record loaded from an event object read without maps, as PNotification(QVariantMap)
// loads the same object read by parseJson (library-internal).
PNotification notificationFromJson(const JsonObjectRef &event);

EventType eventTypeFromText(const QString &text);
SubEventType subEventTypeFromText(const QString &text);

}

Q_DECLARE_METATYPE(PNote::PNotification)
