// Sync upgrade wizard benchmark, against the local service over TLS (on the build's API and
// notification ports): a client set up before sync existed starts with the
// program's own controller and real engines; the upgrade wizard it opens is driven as a user
// would, keeping the proposed (new, empty) sync folder. Timed: from Next on the set-up page
// to the final page (the set-up action, the sync controller's state and root folder, the
// confirmation, the stored location, the side-bar bookmark). After Finish the sync controller
// starts and lists the account's shared folders; curl then sends that same request `count` times over one
// kept-alive connection, and its median transfer time is the reference.
//
//   pelto_bench_syncupgrade [count]
#include "controller/pncontroller.h"
#include "fakedialogs.h"
#include "psyncupgradewizard.h"
#include "servicecontroller.h"

#include "deployment.h"
#include "localservice.h"
#include "pnsettings.h"
#include "wl_tovena.h"

#include "benchsupport.h"
#include "desktop/fakeurlopener.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QProcess>
#include <QPushButton>
#include <QUrlQuery>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kUser = QStringLiteral("demo");
const QString kPassword = QStringLiteral("demo-password");
constexpr int kStepLimitMs = 60000;

PSyncUpgradeWizard *upgradeWizard()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *wizard = qobject_cast<PSyncUpgradeWizard *>(widget))
            return wizard;
    }
    return nullptr;
}

// The sync controller's first listing once the set-up is finished: the account's shared
// folders.
bool listingRequest(LocalService &service, LocalService::Request &found)
{
    const QList<LocalService::Request> requests =
        service.requestsTo(QStringLiteral("/rest/webrest/%1/action/listFolderShares").arg(kUser));
    if (requests.isEmpty())
        return false;
    found = requests.first();
    return true;
}

double median(std::vector<double> times)
{
    if (times.empty())
        return 0;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    return n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
}

// curl sending `request` `count` times over one connection: each transfer's time in ms.
std::vector<double> curlTimes(const LocalService &service, const LocalService::Request &request, int count)
{
    QUrl url(service.origin() + request.rawPath);
    QUrlQuery query;
    query.setQueryItems(request.query);
    url.setQuery(query);
    QStringList args;
    for (int i = 0; i < count; ++i) {
        if (i)
            args << QStringLiteral("--next");
        args << QStringLiteral("-s") << QStringLiteral("--cacert") << LocalService::caCertificatePath()
             << QStringLiteral("-X") << request.method << QStringLiteral("-u") << kUser + QLatin1Char(':') + kPassword
             << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
             << QStringLiteral("%{http_code} %{time_total}\\n") << url.toString(QUrl::FullyEncoded);
    }
    QProcess curl;
    curl.start(QStringLiteral(PELTO_CURL), args);
    std::vector<double> times;
    if (!curl.waitForFinished(kStepLimitMs) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: %1").arg(QString::fromLocal8Bit(curl.readAllStandardError())));
        return times;
    }
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts.at(0).toInt() != request.status)
            bench::fail(QStringLiteral("curl got status %1, the controller %2").arg(parts.at(0).toInt()).arg(request.status));
        times.push_back(parts.at(1).toDouble() * 1000.0);
    }
    return times;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + QStringLiteral("/.cache")));
    qunsetenv("XDG_RUNTIME_DIR");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // No desktop bus: nothing of the user's session is touched.
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(home.path()) + "/no-bus");
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", QByteArray("unix:path=") + QFile::encodeName(home.path()) + "/no-bus");
    qputenv("PELTO_TEST_TMP", QFile::encodeName(home.path()));
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    QCoreApplication::setOrganizationName(wl_tovena::instance()->organizationName());
    QCoreApplication::setApplicationName(wl_tovena::instance()->applicationName());
    const QStringList args = app.arguments();
    const int count = args.size() > 1 ? qMax(1, args[1].toInt()) : 20;

    // The sync controller reaches the service at the build's fixed addresses.
    LocalService service({QStringLiteral("--api-port"), QString::number(Deployment::kApiPort), QStringLiteral("--notify-port"),
                          QString::number(Deployment::kNotifyPort)});
    if (!service.start() || !service.createAccount(kUser, kPassword)
        || !service.putDownloadFile(QStringLiteral("versions.xml"),
                                    "<?xml version=\"1.0\"?>\n<versions><pc><number>3.0.21.201</number></pc></versions>\n")) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setCredentials(kUser, kPassword);
    settings->setPort(service.apiPort());
    settings->setSID(QStringLiteral("device-0001"));
    settings->setDevName(QStringLiteral("benchhost"));
    settings->setupCompleted();
    settings->setSyncSetupCompleted(false);
    PFTP::setServerTaskBase(service.origin());
    Platform::FakeUrlOpener opener;
    Platform::Desktop::setUrlOpener(&opener);

    auto dialogs = std::make_shared<FakeDialogs>();
    std::unique_ptr<PSync::PTokenStore> tokens;
    auto controller = makeServiceController(dialogs, service, tokens, [&service](PFTP::UpdateTask *update) {
        update->updater()->setVersionsUrl(QUrl(service.origin() + QStringLiteral("/download/versions.xml")));
    });
    const Pelto::InitError initialized = controller->init();
    const Pelto::InitError started = initialized.failed ? initialized : controller->start();
    if (started.failed) {
        std::printf("controller: %s\n", qPrintable(started.message));
        return 1;
    }
    if (!bench::waitFor([] { return upgradeWizard() != nullptr; }, kStepLimitMs)) {
        std::printf("the start-up opened no upgrade wizard\n");
        return 1;
    }
    QPointer<PSyncUpgradeWizard> wizard = upgradeWizard();
    auto *next = wizard->findChild<QPushButton *>(QStringLiteral("NextButton"));
    next->click();
    if (wizard->page() != PSyncUpgradeWizard::SetupPage) {
        std::printf("Next on the welcome page did not reach the set-up page\n");
        return 1;
    }
    const QString folder = settings->syncFolderLocation();
    std::printf("sync folder %s, account %s at %s\n", qPrintable(folder), qPrintable(kUser), qPrintable(service.origin()));

    QElapsedTimer clock;
    clock.start();
    next->click();
    const bool reached =
        bench::waitFor([&] { return wizard && wizard->page() == PSyncUpgradeWizard::FinalPage; }, kStepLimitMs);
    const double setupMs = clock.nsecsElapsed() / 1e6;
    if (!reached) {
        std::printf("the final page did not come within %d s\n", kStepLimitMs / 1000);
        return 1;
    }
    std::printf("Next on the set-up page to the final page: %.2f ms\n", setupMs);

    wizard->findChild<QCheckBox *>(QStringLiteral("OpenSyncFolderOnFinishCheckbox"))->setChecked(false);
    next->click();
    LocalService::Request listing;
    if (!bench::waitFor([&] { return listingRequest(service, listing); }, kStepLimitMs)) {
        std::printf("the sync controller listed no shared folders of %s\n", qPrintable(kUser));
        return 1;
    }
    std::printf("the controller's listing: %s %s (%d)\n", qPrintable(listing.method), qPrintable(listing.rawPath),
                listing.status);
    const double curlMs = median(curlTimes(service, listing, count));
    std::printf("curl, %d times over one connection: median %.2f ms\n", count, curlMs);

    controller->aboutToQuitApplication();
    bench::waitFor([&] { return false; }, 1500);
    std::printf("summary: setup_ms=%.2f curl_listing_ms=%.2f\n", setupMs, curlMs);
    return bench::failures().isEmpty() ? 0 : 2;
}
