// A file stored on the service: its attributes, paths and revisions as read from a `file`
// element of a reply.
#pragma once

#include "pnfilerevision.h"

#include <QList>
#include <QMetaType>
#include <QString>

class QXmlStreamReader;

class PNFile
{
public:
    // Reads one file element from wherever the reader stands up to the end tag "file". When
    // the caller has consumed the start tag already, it sets name and deleted itself.
    explicit PNFile(QXmlStreamReader *reader);

    uint time() const { return m_time; }
    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString uuid() const { return m_uuid; }
    QString path() const { return m_path; }
    QString publicURI() const { return m_publicURI; }
    bool hasPublicURI() const { return m_hasPublicURI; }
    QString abspath() const { return m_abspath; }
    bool isDeleted() const { return m_deleted; }
    void setDeleted(bool deleted) { m_deleted = deleted; }

    // From the current revision if valid, else the latest, else the found one.
    QString state() const;
    // From the current revision if valid, else the latest; the found revision is not asked.
    qint64 size() const;
    // The current revision's values, or empty and 0 when it is not valid.
    QString md5() const;
    QString mime() const;
    qint64 created() const;
    qint64 modified() const;
    qint64 updated() const;

    PNFileRevision currentRevision() const { return m_currentRevision; }
    PNFileRevision latestRevision() const { return m_latestRevision; }
    PNFileRevision foundRevision() const { return m_foundRevision; }
    bool hasValidRevision() const;
    QList<PNFileRevision> revisions() const { return m_revisions; }
    // The listed revisions plus the current one.
    int revisionCount() const { return m_revisions.size() + 1; }

    // abspath + "/" + name.
    QString fullPath() const;
    // The backup folder's name: the fourth part of abspath (/user/device/folder/...).
    QString MountpointName() const;

private:
    uint m_time = 0;
    QString m_name;
    QString m_uuid;
    QString m_path;
    QString m_publicURI;
    bool m_hasPublicURI = false;
    QString m_abspath;
    PNFileRevision m_currentRevision;
    PNFileRevision m_latestRevision;
    PNFileRevision m_foundRevision;
    QList<PNFileRevision> m_revisions;
    bool m_deleted = false;
};

Q_DECLARE_METATYPE(PNFile *)
Q_DECLARE_METATYPE(const PNFile *)
