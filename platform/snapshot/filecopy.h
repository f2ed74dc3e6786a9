// Copies one file into a folder without ever replacing what is there: the copy is written
// under a temporary name and renamed into place only when the name is still free, keeps the
// source's access and modified times, and is readable by its owner only.
#pragma once

#include <QString>

namespace Platform {

// 0 when `folder`/`name` now holds a copy of `source`, else the errno value of the step that
// failed: EEXIST when the name is taken, EINVAL when the source is not a regular file or the
// name is not a plain file name, EACCES when the folder is not this user's own folder, ENOTDIR
// when it is a symbolic link. A failed copy leaves nothing behind.
int copyFileNoReplace(const QString &source, const QString &folder, const QString &name);

}
