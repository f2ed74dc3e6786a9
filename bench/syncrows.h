// The sync store's benchmark data set: folders of ten files each, built as rows and as the
// INSERT statements the sqlite3 command line writes into the store's own schema.
#pragma once

#include "benchsupport.h"
#include "psyncfile.h"
#include "psyncfolder.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QString>

namespace bench {

// File numbers map to folders by integer division: files 0 to 9 fall in folder 0 and file 47 in
// folder 4. Folder and file rows both take their relative path from syncFolderPath, so they agree
// only when the caller passes the same roots, and a folderId that matches the folder's row.
constexpr int kSyncFilesPerFolder = 10;

inline QString syncFolderPath(int folder)
{
    return QStringLiteral("/Folder %1").arg(folder);
}

// File `n` of the set, in folder n / 10, below the given roots.
inline PSync::PSyncFile syncFileRow(const QString &localRoot, const QString &remoteRoot, int n, qint64 folderId)
{
    // For n = 47 this gives "/Folder 4/report 47.txt"; the leading slash means the roots are
    // passed without a trailing one.
    const QString relative = syncFolderPath(n / kSyncFilesPerFolder) + QStringLiteral("/report %1.txt").arg(n);
    PSync::PSyncFile file;
    file.valid = true;
    file.setLocalPath(localRoot + relative);
    file.setRemotePath(remoteRoot + relative);
    file.setRelativePath(relative);
    // Sizes run from 4096 to 5095 and repeat every 1000 files: n = 1234 gives 4330.
    file.remoteSize = file.localSize = 4096 + n % 1000;
    // Hashes the decimal digits of n, not any file content, so the same n yields the same checksum
    // on every run.
    file.checksum = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::number(n), QCryptographicHash::Md5).toHex());
    file.created = 1690000000;
    file.modified = 1700000000 + n;
    file.state = PSync::UpdatedFileState;
    file.revision = 1;
    file.folderId = folderId;
    return file;
}

// The row of folder `folder` below the roots; an id of 0 leaves the numbering to the table.
inline QString syncFolderInsertSql(const QString &localRoot, const QString &remoteRoot, int folder, qint64 parentId,
                                   const QString &state, qint64 id = 0)
{
    const QString relative = syncFolderPath(folder);
    const PSync::PSyncFolder row(QFileInfo(localRoot + relative), localRoot, remoteRoot + relative,
                                 QStringLiteral("bench"));
    // Column and value are added or left out together: id 7 puts "pnc_id, " in the column list and
    // "7," before 'bench', while 0 leaves both empty.
    return QStringLiteral("INSERT INTO pnt_folders (%1pnc_stateid, pnc_remotepath, pnc_remotehash, pnc_localpath, "
                          "pnc_localhash, pnc_basepath, pnc_relativepath, pnc_parent, pnc_state) VALUES "
                          "(%2'bench',")
               .arg(id ? QStringLiteral("pnc_id, ") : QString(), id ? QString::number(id) + QLatin1Char(',') : QString())
        + QStringLiteral("%1,%2,%3,%4,%5,%6,%7,%8);\n")
              .arg(sqlText(row.remotePath), sqlText(row.remoteHash), sqlText(row.localPath), sqlText(row.localHash),
                   sqlText(localRoot), sqlText(row.relativePath), QString::number(parentId), sqlText(state));
}

inline QString syncFileInsertSql(const PSync::PSyncFile &r)
{
    // The nine values go in with one arg call, so a "%2" inside a path is not taken for a place
    // marker. State and revision are literals equal to what syncFileRow sets; changing them in `r`
    // does not alter the statement.
    return QStringLiteral("INSERT INTO pnt_files (pnc_remotepath, pnc_remotesize, pnc_remotehash, pnc_localpath, "
                          "pnc_localsize, pnc_localhash, pnc_relativepath, pnc_created, pnc_modified, pnc_updated, "
                          "pnc_status, pnc_checksum, pnc_state, pnc_uuid, pnc_revision, pnc_folderid) VALUES "
                          "(%1,%2,%3,%4,%5,%6,%7,%8,%9,0,'lololol',")
               .arg(sqlText(r.remotePath), QString::number(r.remoteSize), sqlText(r.remoteHash), sqlText(r.localPath),
                    QString::number(r.localSize), sqlText(r.localHash), sqlText(r.relativePath),
                    QString::number(r.created), QString::number(r.modified))
        + QStringLiteral("%1,'UpdatedFileState','{00000000-0000-0000-0000-000000000000}',1,%2);\n")
              .arg(sqlText(r.checksum))
              .arg(r.folderId);
}

}
