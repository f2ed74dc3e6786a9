// Failed uploads of one kind: how many files and how many bytes. The managed mountpoints keep
// one per kind, and the error counter answers a retry with one per kind.
#pragma once

#include "uploaderrorkind.h"

#include <QMap>
#include <QtGlobal>

struct ErrorTally
{
    qint64 count = 0;
    qint64 bytes = 0;

    bool operator==(const ErrorTally &other) const { return count == other.count && bytes == other.bytes; }
    bool operator!=(const ErrorTally &other) const { return !(*this == other); }
};

// Ordered by kind, so that whatever is announced per kind comes in the same order each run.
using ErrorTallies = QMap<Pn::UploadError, ErrorTally>;
