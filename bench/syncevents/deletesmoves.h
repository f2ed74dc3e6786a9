// The deletes-and-moves phase of the sync events benchmark: another device of the user
// (curl, sending the service's own delete and move requests) deletes the files the device
// holds and renames folders it holds; the device hears of each change and applies it to its
// sync folder (the delete path event sends each file to the trash, the move event renames
// each folder in place). Beside it in the same run: gio trash of as many files of the same
// size, and curl's own pace sending the changes.
#pragma once

#include <QString>
#include <QStringList>

class LocalService;

namespace servicetest {
class Device;
}

namespace deletesmoves {

struct Figures
{
    double deleteEventsPerSecond = 0;
    double gioTrashPerSecond = 0;
    double curlDeletesPerSecond = 0;
    double renameEventsPerSecond = 0;
    double curlRenamesPerSecond = 0;
};

// `files` are the relative paths of files the device holds in sync (each also on the
// service); every one is deleted. `folders` folders are made on the device, posted, and then
// renamed on the service. Failures are reported through bench::fail.
Figures run(LocalService &service, servicetest::Device &device, const QStringList &files, int folders,
            const QString &workDir);

// The summary's keys of the phase.
QString summaryKeys(const Figures &figures);

}
