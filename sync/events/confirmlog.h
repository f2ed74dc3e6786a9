// What the two confirmations share: the full confirmation's logger "PCONF" (its three source
// files write to it), the text of a state uuid's time, the test of the local root and the
// listing of a folder.
#pragma once

#include <QString>
#include <QVector>
#include <QUuid>

namespace plog {
class Logger;
}

namespace PSync {

plog::Logger *confirmLog();
// The uuid's time as "dddd - hh:mm:ss:zzz".
QString confirmUuidTime(const QUuid &uuid);
// The sync folder is there and is a folder: a confirmation compares nothing otherwise.
bool localRootIsFolder(const QString &localRoot);
// One entry of a folder as the confirmations scan it.
struct ConfirmDirEntry
{
    QString path;
    bool isDir = false;
    bool isFile = false; // a regular file
    qint64 size = 0;
    qint64 modified = 0; // seconds since 1970
};
// The entries of one folder: files, folders and other items, hidden ones included, without
// symbolic links and "." and ".."; unsorted, as the file system lists them; one directory
// read and one stat per entry, nothing more. Empty when the folder cannot be read.
QVector<ConfirmDirEntry> confirmListing(const QString &folder);

}
