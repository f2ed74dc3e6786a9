// The extension's record of a shared folder (path, owner, own-folder flag, members) is the
// link's own entry, and its table is keyed by the folder's path as the area map keeps paths.
#pragma once

#include "pshelllink.h"

#include <QHash>
#include <QMetaType>
#include <QString>

using SharedFolder = ShellSharedFolderEntry;
using SharedFolderHash = QHash<QString, SharedFolder>;

Q_DECLARE_METATYPE(ShellSharedFolderEntry)
Q_DECLARE_METATYPE(SharedFolderHash)
