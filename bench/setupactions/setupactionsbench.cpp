// Setup wizard actions benchmark, against the local service over TLS:
//  1. Log-in: `count` log-in actions one after another, each timed from its start to its
//     result (the account record read, the credentials stored, the computers sorted out, the
//     result queued); beside it the settings' own time for storing the credentials.
//  2. Availability checks: `count` user names left in the wizard's create page, each a name
//     not asked before, timed from leaving the field to its mark.
// Beside each, curl sends the same requests one after another over one kept-alive connection,
// and its own per-transfer times are the reference. Median and worst of each in ms.
//
//   pelto_bench_setupactions [count]
#include "loginaccountaction.h"
#include "peltosetup.h"

#include "localservice.h"
#include "pnsettings.h"
#include "requestidentity.h"
#include "signuptask.h"

#include "benchsupport.h"
#include "serviceclient.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kUser = QStringLiteral("bench");
const QString kPassword = QStringLiteral("bench-pass");
constexpr qint64 kStepLimitMs = 30000;

struct Figures
{
    double median = 0;
    double worst = 0;
};

Figures figuresOf(std::vector<double> times)
{
    Figures out;
    if (times.empty())
        return out;
    std::sort(times.begin(), times.end());
    const size_t n = times.size();
    out.median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2.0;
    out.worst = times.back();
    return out;
}

// One curl process sending `count` requests in turn (options per request separated by
// --next, so the connection is kept); the time of each transfer in ms, empty on failure.
std::vector<double> curlTimes(int count, const std::function<QStringList(int)> &request)
{
    QStringList args;
    for (int i = 0; i < count; ++i) {
        if (i)
            args << QStringLiteral("--next");
        args << QStringLiteral("-s") << QStringLiteral("--cacert") << LocalService::caCertificatePath()
             << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
             << QStringLiteral("%{http_code} %{time_total}\\n") << request(i);
    }
    QProcess curl;
    curl.start(QStringLiteral(PELTO_CURL), args);
    if (!curl.waitForFinished(int(kStepLimitMs) * 10) || curl.exitCode() != 0) {
        bench::fail(QStringLiteral("curl: %1").arg(QString::fromLocal8Bit(curl.readAllStandardError())));
        return {};
    }
    std::vector<double> times;
    const QList<QByteArray> lines = curl.readAllStandardOutput().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> parts = line.split(' ');
        if (parts.size() != 2)
            continue;
        const int status = parts.at(0).toInt();
        if (status != 200 && status != 409) {
            bench::fail(QStringLiteral("curl got status %1").arg(status));
            return {};
        }
        times.push_back(parts.at(1).toDouble() * 1000.0);
    }
    if (int(times.size()) != count)
        bench::fail(QStringLiteral("curl reported %1 of %2 transfers").arg(times.size()).arg(count));
    return times;
}

// Runs the event loop until `done` holds; false after the step limit. `done` is looked at on
// each result signal of `source` (when given) and after each reply of the shared manager
// finishes, at once and then on every pass of the loop until it holds: the mark has no signal
// of its own, and a timer that woke every millisecond would add its own lateness to figures
// of one or two ms.
template <typename Signal>
bool waitFor(const std::function<bool()> &done, const typename QtPrivate::FunctionPointer<Signal>::Object *source,
             Signal signal)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done() || clock.elapsed() > kStepLimitMs)
            loop.quit();
    });
    look.start(10);
    if (source)
        QObject::connect(source, signal, &loop, [&] { look.start(0); });
    QObject::connect(Pelto::PHttpConfig::networkAccessManager(), &QNetworkAccessManager::finished, &loop,
                     [&] { look.start(0); });
    if (!done())
        loop.exec();
    return done();
}

std::vector<double> loginTimes(int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        LoginAccountAction action(kUser, kPassword);
        int results = 0;
        bool success = false;
        QObject::connect(&action, &LoginAccountAction::completedLogin, [&](bool ok) {
            ++results;
            success = ok;
        });
        QElapsedTimer clock;
        clock.start();
        action.start();
        if (!waitFor([&] { return results > 0; }, &action, &LoginAccountAction::completedLogin) || !success) {
            bench::fail(QStringLiteral("log-in %1: %2").arg(i).arg(results ? action.errorText() : QStringLiteral("no result")));
            return times;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

std::vector<double> checkTimes(int count)
{
    std::vector<double> times;
    PeltoSetup wizard;
    wizard.showPage(PeltoSetup::CreateAccountStep);
    auto *field = wizard.findChild<QLineEdit *>(QStringLiteral("createUsername"));
    auto *mark = wizard.findChild<QLabel *>(QStringLiteral("createUsernameCheckbox"));
    if (!field || !mark) {
        bench::fail(QStringLiteral("the create page has no user name field or mark"));
        return times;
    }
    for (int i = 0; i < count; ++i) {
        mark->setPixmap(QPixmap());
        field->setText(QStringLiteral("newcomer%1").arg(i, 3, 10, QLatin1Char('0')));
        QElapsedTimer clock;
        clock.start();
        wizard.on_createUsername_editingFinished();
        if (!waitFor([&] { return !mark->pixmap(Qt::ReturnByValue).isNull(); }, static_cast<QObject *>(nullptr),
                     &QObject::destroyed)) {
            bench::fail(QStringLiteral("check %1: no mark").arg(i));
            return times;
        }
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}



// What a log-in spends on the settings: the credentials are stored (the password encrypted)
// and written to disk on each one.
std::vector<double> storeTimes(int count)
{
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        QElapsedTimer clock;
        clock.start();
        PNSettings::instance()->setCredentials(kUser, kPassword);
        times.push_back(clock.nsecsElapsed() / 1e6);
    }
    return times;
}

void printFigures(const char *what, const Figures &ours, const Figures &curl)
{
    std::printf("%-8s median %7.2f ms  worst %7.2f ms   curl median %7.2f ms  worst %7.2f ms   %.2fx curl's median\n",
                what, ours.median, ours.worst, curl.median, curl.worst, ours.median / qMax(curl.median, 0.001));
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
    const int count = args.size() > 1 ? qMax(1, args[1].toInt()) : 100;

    qputenv("PELTO_TEST_TMP", QFile::encodeName(home.path()));
    LocalService service;
    if (!service.start() || !service.createAccount(kUser, kPassword)) {
        std::printf("local service: %s\n", qPrintable(service.errorString()));
        return 1;
    }
    // The program trusts the build's CA; so does this run, and nothing else.
    bench::ServiceClient client;
    if (!client.start(service, kUser))
        return 1;
    PFTP::setSignupEndpoints({service.hostAndPort(), QStringLiteral("validation-key"), service.hostAndPort(),
                              QStringLiteral("signup-key")});
    const QString validateUrl = QStringLiteral("https://%1/rest/customer/validate?APIKEY=validation-key")
                                    .arg(service.hostAndPort());
    const QString userUrl = service.baseUrl() + QLatin1Char('/') + kUser;

    std::printf("%d log-in actions and %d availability checks against the local service at %s\n", count, count,
                qPrintable(service.origin()));
    const Figures login = figuresOf(loginTimes(count));
    const Figures curlLogin = figuresOf(curlTimes(count, [&](int) {
        return QStringList{QStringLiteral("-u"), kUser + QLatin1Char(':') + kPassword, userUrl};
    }));
    printFigures("log-in", login, curlLogin);
    const Figures store = figuresOf(storeTimes(count));
    std::printf("         of which the credentials written to the settings: median %.2f ms  worst %.2f ms\n", store.median,
                store.worst);

    const Figures check = figuresOf(checkTimes(count));
    const Figures curlCheck = figuresOf(curlTimes(count, [&](int i) {
        return QStringList{QStringLiteral("-d"), QStringLiteral("username=curlcomer%1").arg(i, 3, 10, QLatin1Char('0')),
                           validateUrl};
    }));
    printFigures("check", check, curlCheck);

    const int logins = service.requestsTo(QStringLiteral("/pfs/") + kUser).size();
    const int checks = service.requestsTo(QStringLiteral("/rest/customer/validate")).size();
    std::printf("service saw %d log-in and %d check requests (%d each expected)\n", logins, checks, 2 * count);
    if (logins != 2 * count || checks != 2 * count)
        bench::fail(QStringLiteral("requests missing at the service"));
    std::printf("peak resident memory %ld KiB\n", bench::peakRssKb());
    // curl_ms is curl's median for the log-in request; curl_validate_ms for the check's.
    std::printf("summary: login_ms=%.2f validate_ms=%.2f curl_ms=%.2f curl_validate_ms=%.2f login_worst_ms=%.2f "
                "validate_worst_ms=%.2f\n",
                login.median, check.median, curlLogin.median, curlCheck.median, login.worst, check.worst);
    return bench::failures().isEmpty() ? 0 : 2;
}
