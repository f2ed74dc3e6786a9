// The machine's local drives as the mount table shows them: what stands for the list of
// drive letters, without optical discs.
#pragma once

#include <QStringList>

namespace Platform {

// Mount points of block devices (sources below /dev/) that hold neither an optical disc
// (iso9660, udf) nor a network file system, in the mount table's order, each once.
QStringList localDriveRoots();

}
