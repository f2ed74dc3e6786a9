// What the tray's tests share: a private home, the application state the tray follows,
// account records, and the menu as a user reads it.
#pragma once

#include "pnsystemtray.h"

#include "accountinfo.h"
#include "appstatefixture.h"
#include "clientenv.h"
#include "pnsettings.h"
#include "sizetotext.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QXmlStreamReader>

namespace TrayFixture {

constexpr qint64 kGiB = 1073741824;
constexpr char kDevice[] = "testhost";

// Once per binary: a private home, and the application state, made before any tray.
inline Pelto::ApplicationState *setUpProcess()
{
    ClientEnv::setUp();
    ClientEnv::freshStore();
    setDisplayLocale(QLocale::c());
    return testApplicationState();
}

// A fresh settings store, set up or not.
inline void freshSettings(bool setupDone)
{
    ClientEnv::freshStore();
    if (setupDone)
        PNSettings::instance()->setupCompleted();
}

// The account of this computer: capacity -1 is unlimited; role 0 private, 1 business
// administrator, 2 business member.
inline Pelto::AccountInfo account(qint64 capacity, qint64 usage, int role = 0,
                                  const QString &business = QString(), bool thisComputer = true)
{
    Pelto::AccountInfo info;
    info.setUserName(QStringLiteral("anna"));
    info.setCapacity(capacity);
    info.setUsage(usage);
    info.setBusinessRole(role);
    info.setBusinessName(business);
    info.setDeviceName(QLatin1String(kDevice));
    QXmlStreamReader reader(QStringLiteral("<device><name>%1</name><type>laptop</type><sid>s1</sid><user>anna</user>"
                                           "</device>")
                                .arg(thisComputer ? QLatin1String(kDevice) : QLatin1String("another")));
    info.setDevices({PNDevice(&reader)});
    return info;
}

// The entries as a user reads them, top to bottom: "-" for a separator, "title >" for a
// submenu, "[text]" for a disabled line.
inline QStringList menuLines(const QMenu *menu)
{
    QStringList lines;
    for (const QAction *action : menu->actions()) {
        if (action->isSeparator())
            lines << QStringLiteral("-");
        else if (action->menu())
            lines << action->menu()->title() + QStringLiteral(" >");
        else if (!action->isEnabled())
            lines << QLatin1Char('[') + action->text() + QLatin1Char(']');
        else
            lines << action->text();
    }
    return lines;
}

inline QAction *entry(PNSystemTray &tray, const char *name)
{
    return tray.findChild<QAction *>(QLatin1String(name));
}

}
