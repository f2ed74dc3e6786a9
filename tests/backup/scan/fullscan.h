// One full scan of a backup folder with the default exclusion rules, as the tests that need a
// scanned folder run it.
#pragma once

#include "excludelist.h"
#include "pmanagedmountpoint.h"
#include "pscanner.h"

#include <QSignalSpy>
#include <QtGlobal>

#include <functional>

namespace scantest {

// False (with a warning) unless the scan finished once without error. `prepare` may connect to
// the scanner before it starts, `done` reads it afterwards.
inline bool runFullScan(PScanUploadQueue *queue, qint64 id, const QString &name, const QString &path,
                        const std::function<void(PScanner &)> &prepare = {},
                        const std::function<void(PScanner &)> &done = {})
{
    PManagedMountpoint mountpoint(id, name, path);
    excludeList rules(QStringLiteral("ScanManager"));
    PScanner scanner(queue, path, &mountpoint, true);
    scanner.setType(PScanner::FullScan);
    scanner.setExcluder(&rules);
    QSignalSpy finished(&scanner, &PScanner::finished);
    if (prepare)
        prepare(scanner);
    scanner.startScanning();
    if (done)
        done(scanner);
    if (finished.count() != 1 || scanner.error() != 0) {
        qWarning("scan: finished %d times, error %d %s", finished.count(), scanner.error(),
                 qPrintable(scanner.errorString()));
        return false;
    }
    return true;
}

}
