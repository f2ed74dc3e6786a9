// What the two confirmations share: the full confirmation's logger "PCONF" (its three source
// files write to it), the text of a state uuid's time, the test of the local root and the
// listing of a folder.
#pragma once

#include <QFileInfoList>
#include <QString>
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
// The entries of one folder as both confirmations scan it: files and folders, hidden ones
// included, without symbolic links; unsorted, as the file system lists them.
QFileInfoList confirmListing(const QString &folder);

}
