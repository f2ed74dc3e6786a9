// Add-folders benchmark, against the local service over TLS: the setup wizard's add-folders
// action makes 20 backup folders (each checked locally, created on the service, then its row
// written to main.db), timed from start() to finished(true); `rounds` such runs, each on new
// folders. Beside it, curl posts the same 20 creations one after another over one kept-alive
// connection (its own per-transfer times), a bare Qt network access manager posting them on
// its kept connection (Qt's floor), and the database's time for writing one row alone.
// Figures per folder: the median over the rounds (ours) and over the transfers (curl's).
//
//   pelto_bench_addfolders [rounds]
#include "addfoldersaction.h"

#include "localservice.h"
#include "pndao.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include "benchsupport.h"
#include "serviceclient.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-pass");
const QString kDevice = QStringLiteral("Bench PC");
constexpr int kFolders = 20;
constexpr int kRoundLimitMs = 120000;

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

QString folderName(int round, int index)
{
    return QStringLiteral("R%1F%2").arg(round, 2, 10, QLatin1Char('0')).arg(index, 2, 10, QLatin1Char('0'));
}

// One run of the action over 20 new folders below `root`; ms per folder, or -1.
double actionRound(const QString &root, int round)
{
    QList<DefaultFolder> folders;
    for (int i = 0; i < kFolders; ++i) {
        const QString path = QStringLiteral("%1/round%2/%3").arg(root).arg(round).arg(folderName(round, i));
        if (!QDir().mkpath(path)) {
            bench::fail(QStringLiteral("cannot make %1").arg(path));
            return -1;
        }
        folders << DefaultFolder{i + 1, folderName(round, i), path};
    }
    AddFoldersAction action(folders, {});
    QEventLoop loop;
    bool success = false;
    bool done = false;
    QObject::connect(&action, &AddFoldersAction::finished, &loop, [&](bool ok) {
        success = ok;
        done = true;
        loop.quit();
    });
    QTimer::singleShot(kRoundLimitMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    QMetaObject::invokeMethod(&action, "start", Qt::QueuedConnection);
    loop.exec();
    const double ms = clock.nsecsElapsed() / 1e6;
    if (!done || !success || action.addedPaths().size() != kFolders) {
        bench::fail(QStringLiteral("round %1: %2, %3 of %4 added: %5")
                        .arg(round)
                        .arg(done ? "finished" : "no result")
                        .arg(action.addedPaths().size())
                        .arg(kFolders)
                        .arg(action.errorText()));
        return -1;
    }
    return ms / kFolders;
}

// curl posting the creations of 20 further folders over one connection; each transfer's ms.
std::vector<double> curlTimes(const LocalService &service, int round)
{
    QStringList args;
    const QString device = QString::fromLatin1(QUrl::toPercentEncoding(kDevice));
    for (int i = 0; i < kFolders; ++i) {
        if (i)
            args << QStringLiteral("--next");
        args << QStringLiteral("-s") << QStringLiteral("--cacert") << LocalService::caCertificatePath()
             << QStringLiteral("-u") << kUser + QLatin1Char(':') + kPassword << QStringLiteral("-X")
             << QStringLiteral("POST") << QStringLiteral("-H") << QStringLiteral("Content-Length: 0")
             << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
             << QStringLiteral("%{http_code} %{time_total}\\n")
             << QStringLiteral("%1/%2/%3/%4").arg(service.baseUrl(), kUser, device, folderName(round, i));
    }
    QProcess curl;
    curl.start(QStringLiteral(PELTO_CURL), args);
    if (!curl.waitForFinished(kRoundLimitMs) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: %1").arg(QString::fromLocal8Bit(curl.readAllStandardError())));
        return {};
    }
    std::vector<double> times;
    for (const QByteArray &line : curl.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        if (parts.at(0).toInt() != 201) {
            bench::fail(QStringLiteral("curl got status %1").arg(QString::fromLatin1(parts.at(0))));
            return {};
        }
        times.push_back(parts.at(1).toDouble() * 1000.0);
    }
    if (int(times.size()) != kFolders)
        bench::fail(QStringLiteral("curl reported %1 of %2 transfers").arg(times.size()).arg(kFolders));
    return times;
}

// Qt's own part: the same creations posted by a bare network access manager on one kept
// connection, with the client's headers; each post's ms.
std::vector<double> qtPostTimes(const LocalService &service, int round)
{
    QNetworkAccessManager network;
    std::vector<double> times;
    for (int i = -1; i < kFolders; ++i) {
        const QString folder = i < 0 ? QStringLiteral("Q%1-warm").arg(round) : QStringLiteral("Q%1").arg(folderName(round, i));
        QNetworkRequest request(QUrl(QStringLiteral("%1/%2/%3/%4")
                                         .arg(service.baseUrl(), kUser,
                                              QString::fromLatin1(QUrl::toPercentEncoding(kDevice)), folder)));
        RequestIdentity::current().addHeaders(request);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        QElapsedTimer clock;
        clock.start();
        QNetworkReply *reply = network.post(request, QByteArray());
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QTimer::singleShot(kRoundLimitMs, &loop, &QEventLoop::quit);
        loop.exec();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (status != 201) {
            bench::fail(QStringLiteral("Qt's post got status %1").arg(status));
            return times;
        }
        if (i >= 0) // the first one makes the connection
            times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

// The database's part: one backup-folder row written, as the creation does after the
// service's answer; ms per row.
std::vector<double> rowTimes(const QString &root)
{
    std::vector<double> times;
    for (int i = 0; i < kFolders; ++i) {
        PNMPL row(QStringLiteral("Row%1").arg(i), QStringLiteral("%1/rows/Row%2").arg(root).arg(i), kDevice);
        QElapsedTimer clock;
        clock.start();
        if (!PNDAO::insertMountpoint(row)) {
            bench::fail(QStringLiteral("row %1 not written").arg(i));
            return times;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    bench::usePrivateHome(home);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationVersion(QStringLiteral("3.0.21.201"));
    const QStringList args = app.arguments();
    const int rounds = args.size() > 1 ? qMax(1, args[1].toInt()) : 5;

    qputenv("PELTO_TEST_TMP", QFile::encodeName(home.path()));
    LocalService service;
    if (!service.start() || !service.createAccount(kUser, kPassword)
        || service.adminJson("POST", QStringLiteral("/admin/accounts/%1/devices").arg(kUser),
                             {{"name", kDevice}, {"type", "WORKSTATION"}})
            != 201) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // The program trusts the build's CA; so does this run, and nothing else.
    bench::ServiceClient client;
    if (!client.start(service, kUser))
        return 1;
    // A client signed in as the user on this computer, as the wizard leaves it.
    PNSettings *settings = PNSettings::instance();
    settings->setProtocol(QStringLiteral("https"));
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setUname(kUser);
    settings->setPasswd(kPassword);
    settings->setDevName(kDevice);
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("1234567890123456"), QStringLiteral("sid-1"), kDevice);
    const QString data = home.path() + QStringLiteral("/data");
    QDir().mkpath(data + QStringLiteral("/db"));
    PNDAO::setStatementsFile(QString::fromLatin1(PNDAO::kStatementsResource));
    PNDAO::setDataFolder(data);
    if (!PNDAO::init()) {
        std::printf("database: %s\n", qPrintable(PNDAO::initErrorText()));
        return 1;
    }
    const QString root = home.path() + QStringLiteral("/folders");

    std::printf("%d rounds of %d backup folders made by the add-folders action against the local service at %s\n",
                rounds, kFolders, qPrintable(service.origin()));
    // A first round that is not counted: the connection and the session are made there.
    actionRound(root, 0);
    std::vector<double> ours;
    std::vector<double> curl;
    std::vector<double> qt;
    for (int round = 1; round <= rounds && bench::failures().isEmpty(); ++round) {
        const double perFolder = actionRound(root, round);
        if (perFolder >= 0)
            ours.push_back(perFolder);
        const std::vector<double> theirs = curlTimes(service, rounds + round);
        curl.insert(curl.end(), theirs.begin(), theirs.end());
        const std::vector<double> bare = qtPostTimes(service, round);
        qt.insert(qt.end(), bare.begin(), bare.end());
        std::printf("round %d: %.2f ms per folder   curl median %.2f ms   Qt's bare post median %.2f ms\n", round,
                    perFolder, median(theirs), median(bare));
    }
    const double row = median(rowTimes(root));
    const double oursMedian = median(ours);
    const double curlMedian = median(curl);
    const double qtMedian = median(qt);
    const double target = 1.5 * curlMedian + row;
    std::printf("action  %.2f ms per folder   curl %.2f ms per creation   one row %.2f ms   target %.2f ms "
                "(1.5x curl + one row): %s\n",
                oursMedian, curlMedian, row, target, oursMedian <= target ? "met" : "missed");
    std::printf("        Qt's bare post of a creation on its kept connection %.2f ms\n", qtMedian);

    int posts = 0;
    const QString folderPrefix = QStringLiteral("/pfs/%1/%2/").arg(kUser, kDevice);
    for (const LocalService::Request &request : service.requests()) {
        if (request.method == QLatin1String("POST") && request.path.startsWith(folderPrefix)
            && !request.path.endsWith(QStringLiteral("-warm")))
            ++posts;
    }
    const int expected = (3 * rounds + 1) * kFolders;
    std::printf("service saw %d creations (%d expected)\n", posts, expected);
    if (posts != expected)
        bench::fail(QStringLiteral("creations missing at the service"));
    std::printf("peak resident memory %ld KiB\n", bench::peakRssKb());
    std::printf("summary: ms_per_folder=%.2f curl_ms_per_folder=%.2f qt_post_ms=%.2f row_ms=%.2f target_ms=%.2f\n",
                oursMedian, curlMedian, qtMedian, row, target);
    return bench::failures().isEmpty() ? 0 : 2;
}
