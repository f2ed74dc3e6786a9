#pragma once

// The sync folder's drives as the wizard's tests set them up: mount table lines for a
// system source of the test's, and the hidden switch that allows drives other than the
// local fixed ones.

#include "deployment.h"
#include "settings/settingsbackend.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>

// One line of /proc/self/mountinfo; a blank in the mount point is written "\040", as
// the kernel does.
inline QString mountLine(int id, QString point, const QString &type, const QString &source)
{
    point.replace(QLatin1Char(' '), QStringLiteral("\\040"));
    return QStringLiteral("%1 1 0:%1 / %2 rw,relatime shared:1 - %3 %4 rw\n").arg(id).arg(point, type, source);
}

inline bool allowExternalDrives(bool allow)
{
    auto switches = Platform::openOrganizationSettings(QCoreApplication::organizationName());
    switches->setValue(QString::fromLatin1(Deployment::kExternalSyncSwitchName), allow);
    return Platform::commit(*switches);
}
