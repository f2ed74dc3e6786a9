// What the service's share replies say: one shared folder (ShareEntry), the listing of the
// account's shares (PShares) and the answer to sharing a folder (ShareFolderResult), with
// the readers of their XML. Plain values; PShares crosses threads as "PShares".
#pragma once

#include <QDateTime>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

class QXmlStreamReader;

namespace PSync {

struct ShareEntry
{
    QString operationType; // attribute "type" of "operation" (the leave and unshare reply)
    QString operationText; // text of "operation"
    QString title;
    QString status;
    QString uuid;      // the share id
    QString path;      // remote path as this user sees it
    QString localPath; // where the folder lives in the local sync folder
    QString owner;
    QStringList members;

    // Reads from the reader's position: the attributes of a current "sharedFolder", then
    // its "member" and "operation" children up to its end. The path names the own user in
    // its second section, and the local path is the local root and the path's sections
    // from the fourth on (below user, device and sync folder).
    static ShareEntry read(QXmlStreamReader *reader, const QString &localRoot);
};

struct ShareFolderResult
{
    bool ok = false; // no XML error met
    QString url;
    QString path;
    QString uuid;
    QString title;
    QDateTime time;
    QString host;

    static ShareFolderResult read(const QByteArray &body);
};

}

// The listing of the account's shares: valid when the whole reply was read without error.
struct PShares
{
    bool valid = false;
    QList<PSync::ShareEntry> entries;

    // Every "sharedFolder" at any depth, in document order.
    static PShares read(const QByteArray &body, const QString &localRoot);
};

Q_DECLARE_METATYPE(PShares)
