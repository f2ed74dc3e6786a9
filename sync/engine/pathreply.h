// What the service's answer to a create or restore of a folder says: whether a folder
// element was seen, whether it is marked deleted, and whether the answer lists contents.
#pragma once

#include <QByteArray>

namespace PSync {

struct PathReply
{
    bool folderSeen = false;
    bool deleted = false;      // a folder element with a non-empty "deleted" attribute
    bool listsContent = false; // the scan stopped at a "files" or "folders" element

    static PathReply scan(const QByteArray &body);
};

}
