// A shared folder inside the sync folder: its share id on the service, its remote and local
// path, its owner and members. The in-memory form of a row of pnt_shares and the content of the
// hidden ".peltosky" file in the folder, by which a moved shared folder is recognised again.
//
// A plain value without locks; registered as "PSync::SharedFolder" and "SharedFolderSet" so
// that it travels in queued signals.
#pragma once

#include "pcommon/owner.h"

#include <QByteArray>
#include <QHash>
#include <QMetaType>
#include <QSet>
#include <QString>
#include <QStringList>

class QSqlRecord;

namespace PSync {

class SharedFolder
{
public:
    SharedFolder() = default;
    SharedFolder(const QString &shareId, const QString &localPath, const QString &remotePath, const QString &owner,
                 const QStringList &members);
    // Valid, then each column the row has; pnc_members is split at ";" and empty parts dropped.
    static SharedFolder fromRecord(const QSqlRecord &record);
    // The dotfile form. A short or damaged form gives what could be read and a valid flag
    // that is set; the member count is bounded by the bytes that are left.
    static SharedFolder fromByteArray(const QByteArray &bytes);

    bool isValid() const { return valid && !shareId.isEmpty(); }
    // Big-endian QDataStream form of four texts and the member list (no header, no version).
    QByteArray toByteArray() const;
    bool setPaths(const QString &local, const QString &remote);
    QString name() const;
    PeltoCommon::PathInfo pathInfo() const;
    QStringList members() const { return m_members; }
    bool hasMember(const QString &member) const { return m_members.contains(member); }
    bool addMember(const QString &member);
    bool removeMember(const QString &member);
    bool isOwner(const QString &name) const { return owner == name; }
    // ";a;b" for the members a and b; empty without members.
    QString membersText() const;
    QString toString() const;

    // Identity: local and remote path (the set and hash key).
    bool operator==(const SharedFolder &other) const
    {
        return localPath == other.localPath && remotePath == other.remotePath;
    }
    // Difference: members, share id or paths changed (owner and valid flag do not count).
    bool operator!=(const SharedFolder &other) const;

    bool valid = false;
    QString shareId;
    QString remotePath;
    QString localPath;
    QString owner;

private:
    QStringList m_members;
};

inline uint qHash(const SharedFolder &folder, uint seed = 0)
{
    return ::qHash(folder.remotePath, seed);
}

}

using SharedFolderSet = QSet<PSync::SharedFolder>;

Q_DECLARE_METATYPE(PSync::SharedFolder)
Q_DECLARE_METATYPE(SharedFolderSet)
