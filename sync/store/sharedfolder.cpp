/*
 * Converts a shared folder between its database row, its binary form and display text, and edits
 * its paths and member list. The binary form has no field names, so toByteArray and fromByteArray
 * must keep the same field order and stream version, or files already written become unreadable.
 * Both readers set the valid flag whatever they find; it is the share id, tested by isValid, that
 * decides whether the result is usable.
 */
#include "sharedfolder.h"

#include <QDataStream>
#include <QSqlRecord>
#include <QVariant>

namespace PSync {

namespace {

// The form Qt 4.8 wrote: the default byte order and the 4.8 text encoding.
constexpr int kStreamVersion = QDataStream::Qt_4_8;

}

SharedFolder::SharedFolder(const QString &id, const QString &local, const QString &remote, const QString &ownerName,
                           const QStringList &memberList)
    : valid(true), shareId(id), remotePath(remote), localPath(local), owner(ownerName), m_members(memberList)
{
}

SharedFolder SharedFolder::fromRecord(const QSqlRecord &record)
{
    SharedFolder folder;
    folder.valid = true;
    const auto text = [&record](const char *column, QString &member) {
        const int index = record.indexOf(QLatin1String(column));
        if (index >= 0)
            member = record.value(index).toString();
        return index >= 0;
    };
    text("pnc_remotepath", folder.remotePath);
    text("pnc_localpath", folder.localPath);
    text("pnc_owner", folder.owner);
    QString members;
    // The split undoes membersText: ";a;b" gives an empty part, "a" and "b", and dropping the
    // empty part leaves the two members.
    if (text("pnc_members", members))
        folder.m_members = members.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    text("pnc_shareid", folder.shareId);
    return folder;
}

QByteArray SharedFolder::toByteArray() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    out.setVersion(kStreamVersion);
    out << shareId << remotePath << localPath << owner;
    // The count goes out as 32 bits ahead of the members, since the reader needs it to know how
    // many texts follow.
    out << quint32(m_members.size());
    for (const QString &member : m_members)
        out << member;
    return bytes;
}

SharedFolder SharedFolder::fromByteArray(const QByteArray &bytes)
{
    SharedFolder folder;
    folder.valid = true;
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    in >> folder.shareId >> folder.remotePath >> folder.localPath >> folder.owner;
    quint32 count = 0;
    in >> count;
    // If the four texts or the count were cut short, the fields read so far are returned and the
    // member list stays empty.
    if (in.status() != QDataStream::Ok)
        return folder;
    // Every member takes at least its 4-byte length, so a damaged count cannot make us
    // reserve more than the bytes that are left could hold.
    const qint64 left = bytes.size() - in.device()->pos();
    // With 20 bytes left, at most 5 members are tried, whatever the count says.
    if (qint64(count) > left / 4)
        count = quint32(left / 4);
    for (quint32 i = 0; i < count; ++i) {
        QString member;
        in >> member;
        // A text that fails to read is dropped, and the members before it are kept.
        if (in.status() != QDataStream::Ok)
            break;
        folder.m_members.append(member);
    }
    return folder;
}

bool SharedFolder::setPaths(const QString &local, const QString &remote)
{
    // These two paths are the identity used by sets, so a set holding this value must have it
    // taken out and inserted again after the change.
    localPath = local;
    remotePath = remote;
    return true;
}

QString SharedFolder::name() const
{
    // "/home/u/Docs" gives "Docs"; a path ending in a slash gives an empty name.
    return localPath.section(QLatin1Char('/'), -1);
}

PeltoCommon::PathInfo SharedFolder::pathInfo() const
{
    return PeltoCommon::PathInfo(localPath, name());
}

bool SharedFolder::addMember(const QString &member)
{
    if (m_members.contains(member))
        return false;
    m_members.append(member);
    return true;
}

bool SharedFolder::removeMember(const QString &member)
{
    // Removes every copy of the name, since a list from a row or a byte form may hold duplicates
    // that addMember would have refused.
    return m_members.removeAll(member) > 0;
}

QString SharedFolder::membersText() const
{
    QString text;
    for (const QString &member : m_members)
        text += QLatin1Char(';') + member;
    return text;
}

QString SharedFolder::toString() const
{
    return QStringLiteral("%1 - %2 - %3 - %4 - %5").arg(localPath, remotePath, owner, membersText(), shareId);
}

bool SharedFolder::operator!=(const SharedFolder &other) const
{
    // Not the opposite of ==: two values with equal paths but different members are both == and
    // !=. Use == to find a folder and != to see whether it changed.
    return m_members != other.m_members || shareId != other.shareId || localPath != other.localPath
        || remotePath != other.remotePath;
}

}
