// The blocked-entry index's count of its entries by kind, announced to the tray and to the
// HTTP configuration. A plain value; header only, so that lower layers may take it.
#pragma once

#include <QMetaType>
#include <QtGlobal>

namespace PSync {

struct BlockState
{
    qint32 deleteFolders = 0;
    qint32 deleteFiles = 0;
    qint32 uploads = 0;
    qint32 capacityUploads = 0; // uploads held back because the account has no capacity left
    qint32 downloads = 0;
    qint32 downloads404 = 0;
    qint32 missingRoots = 0;

    bool isEmpty() const { return *this == BlockState(); }

    friend bool operator==(const BlockState &a, const BlockState &b)
    {
        return a.deleteFolders == b.deleteFolders && a.deleteFiles == b.deleteFiles && a.uploads == b.uploads
            && a.capacityUploads == b.capacityUploads && a.downloads == b.downloads
            && a.downloads404 == b.downloads404 && a.missingRoots == b.missingRoots;
    }
    friend bool operator!=(const BlockState &a, const BlockState &b) { return !(a == b); }
};

}

Q_DECLARE_METATYPE(PSync::BlockState)
