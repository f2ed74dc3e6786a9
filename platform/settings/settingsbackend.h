// Where the per-user settings live on this platform: QSettings in its native format (an INI
// file on Linux) below the user's configuration folder, kept private to the user.
#pragma once

#include <QString>

#include <memory>

class QSettings;

namespace Platform {

// The user's configuration folder ($XDG_CONFIG_HOME, usually ~/.config). Tests point it at a
// folder of their own; an empty text returns to the default.
QString configRoot();
void setConfigRoot(const QString &root);

// <config>/<organisation>/<application>.conf: the store of the application's own settings.
QString userSettingsPath(const QString &organization, const QString &application);
// <config>/<organisation>.conf: values that stand directly under the organisation.
QString organizationSettingsPath(const QString &organization);

// Settings objects over those files. Nothing is created on disk until the first commit().
std::unique_ptr<QSettings> openUserSettings(const QString &organization, const QString &application);
std::unique_ptr<QSettings> openOrganizationSettings(const QString &organization);

// Whether the file behind `settings` is not one the settings store wrote: the parser refuses
// it, or it is not text (NUL or other control bytes, or not UTF-8), which the store never
// writes. QSettings reads its file only when first asked, so the parse is forced here; asking
// status() alone right after opening says "no error" for most damaged files. A file that does
// not exist is not damaged.
bool isDamagedSettingsFile(QSettings &settings);

// Writes pending changes. The file is created 0600 before the first write and set to 0600
// again afterwards; the application's own folder is 0700. False when the file could not be
// written.
bool commit(QSettings &settings);

}
