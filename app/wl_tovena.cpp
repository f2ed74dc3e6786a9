/*
 * Answers the WhiteLabel operations for one brand, from the constants below or from the Deployment
 * values. Callers get the one shared object from instance() as a WhiteLabel pointer and reach
 * these overrides by virtual call. The getters keep no state: each call builds its result anew,
 * and the support address also depends on the system locale.
 */
#include "wl_tovena.h"

#include "deployment.h"

#include <QLocale>

namespace {

// Texts of this brand. Hosts, addresses and the partner key are the deployment's.
const char kCompanyName[] = "Tovena ASA";
const char kOrganizationName[] = "Tovena Backup";
const char kApplicationName[] = "TovenaBackup";
const char kLogFileName[] = "tovenabackup.log";
// Spelled with a small b, unlike kApplicationName, so on a case-sensitive file system the two are
// different names.
const char kTempFolderName[] = "Tovenabackup";
const char kPartnerCode[] = "TOVENA";
const char kProductName[] = "Tovena Personal Backup";
const char kBrandName[] = "Tovena";
const char kSyncFolderName[] = "Personal Sync";

}

WhiteLabel *wl_tovena::instance()
{
    static bool created = false;
    static WhiteLabel *profile = nullptr;
    if (!created) {
        // Set before the constructor runs: a nested call to instance() from there would get
        // nullptr instead of building a second profile.
        created = true;
        // Made without a parent, so no QObject tree deletes it.
        profile = new wl_tovena;
    }
    return profile;
}

wl_tovena::wl_tovena(QObject *parent)
    : WhiteLabel(parent)
{
}

wl_tovena::~wl_tovena() = default;

QString wl_tovena::organizationDomain() const { return QString::fromLatin1(Deployment::kOrganizationDomain); }
// fromLatin1 reads one character per byte, so the constants must stay ASCII or Latin-1; a UTF-8
// letter of two bytes would come out as two characters.
QString wl_tovena::companyName() const { return QString::fromLatin1(kCompanyName); }
QString wl_tovena::organizationName() const { return QString::fromLatin1(kOrganizationName); }
QString wl_tovena::applicationName() const { return QString::fromLatin1(kApplicationName); }
QString wl_tovena::logFileName() const { return QString::fromLatin1(kLogFileName); }
QString wl_tovena::tempFolderName() const { return QString::fromLatin1(kTempFolderName); }
QString wl_tovena::partnerCode() const { return QString::fromLatin1(kPartnerCode); }
QString wl_tovena::productName() const { return QString::fromLatin1(kProductName); }
// Shares its constant with productName(), so a change to that text alters both.
QString wl_tovena::productTitle() const { return QString::fromLatin1(kProductName); }

// The test looks at the country of the system locale, not its language: Danish set for Greenland
// gets the general address.
QString wl_tovena::supportEmail() const
{
    // The locale is read on every call: the Danish desk answers users in Denmark.
    if (QLocale::system().country() == QLocale::Denmark)
        return QString::fromLatin1(Deployment::kSupportEmailDenmark);
    return QString::fromLatin1(Deployment::kSupportEmail);
}

QString wl_tovena::termsOfUseUrl() const { return QString(); }
QString wl_tovena::versionsUrl() const
{
    // The two-argument arg() fills both places in one pass, so a percent sign in the host is not
    // taken for a marker. The host must carry no scheme or trailing slash, since both are added
    // here.
    return QStringLiteral("%1/%2").arg(QStringLiteral("https://") + QLatin1String(Deployment::kSoftwareDownloadHost),
                                       QStringLiteral("software/tovena/versions.xml"));
}

QString wl_tovena::forgotPasswordUrl() const
{
    return QStringLiteral("https://") + homeHost() + QStringLiteral("/forgotit");
}

QString wl_tovena::upgradeUrl() const
{
    // https: the tray opens it signed in, and a login token never travels in the clear.
    return QStringLiteral("https://") + QString::fromLatin1(Deployment::kCompanyWebHost)
        + QStringLiteral("/personal/online_backup/page/upgrade/");
}

QString wl_tovena::inviteLinkArg() const { return QString(); }
QString wl_tovena::codeLinkArg() const { return QString(); }
QString wl_tovena::webHost() const { return QString::fromLatin1(Deployment::kWebHost); }
QString wl_tovena::homeHost() const { return QString::fromLatin1(Deployment::kHomeHost); }
QString wl_tovena::notificationHost() const { return QString::fromLatin1(Deployment::kNotifyHost); }
int wl_tovena::notificationPort() const { return Deployment::kNotifyPort; }
// Gives "Tovena Backup", the organization name, while brandName() gives "Tovena" alone.
QString wl_tovena::shortProductName() const { return QString::fromLatin1(kOrganizationName); }
QString wl_tovena::brandName() const { return QString::fromLatin1(kBrandName); }
QString wl_tovena::apiKey() const { return QString::fromLatin1(Deployment::kPartnerApiKey); }
QString wl_tovena::apiHost() const { return QString::fromLatin1(Deployment::kApiHost); }
QString wl_tovena::syncFolderName() const { return QString::fromLatin1(kSyncFolderName); }
QString wl_tovena::guideUrl() const { return QString(); }
QString wl_tovena::guideFileName() const { return QString(); }
bool wl_tovena::skipSetupTour() const { return true; }
bool wl_tovena::showMainWindowLogo() const { return true; }
