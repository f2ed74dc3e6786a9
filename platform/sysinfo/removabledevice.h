// Whether a mounted block device can be unplugged: the kernel marks it removable, or it
// hangs off a USB bus (USB disks often claim to be fixed). Read-only: asks /sys only.
#pragma once

#include <QString>

namespace Platform {

struct MountEntry;

// `sysRoot` is where sysfs lies ("/sys"; tests give a tree of their own). A source that is
// no block device below /dev/ (tmpfs, overlay, a network source) is not removable.
bool isRemovableDevice(const QString &source, const QString &sysRoot = QStringLiteral("/sys"));
bool isRemovableMount(const MountEntry &mount, const QString &sysRoot = QStringLiteral("/sys"));

}
