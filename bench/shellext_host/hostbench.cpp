// The extension as the shell loads it: pelto-shellhost's four asking threads ask the three
// overlay identifiers about 10,000 items (30,000 questions) through the library to a main
// side of the link, which answers every query at once; then the same about 10,000 items
// outside the synced roots, which never leave the asking thread. Beside it the python link
// peer plays the extension and sends one query per item to the same kind of main side, four
// at a time, timing each round trip: the reference for the wait. The main side is first the
// main program's own link end in this process (shell accessor on its link thread, link
// keeper, a path-state watcher on a sync thread of its own answering at once), then the
// python link peer.
#include "pshellaccessor.h"
#include "pshelllinkaddress.h"
#include "pshelllinkkeeper.h"
#include "pshelllink.h"
#include "ppathstatesource.h"

#include "pnsettings.h"
#include "settings/settingsbackend.h"

#include <atomic>
#include <memory>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

constexpr int kThreads = 4;
constexpr int kItems = 10000;
constexpr int kWaitMs = 300000;

// A child process that speaks in lines.
class Child
{
public:
    ~Child()
    {
        m_process.kill();
        m_process.waitForFinished(kWaitMs);
    }
    bool start(const QString &program, const QStringList &arguments, const QProcessEnvironment &environment)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
        return m_process.waitForStarted(kWaitMs);
    }
    void send(const QByteArray &line)
    {
        m_process.write(line + '\n');
        m_process.waitForBytesWritten(kWaitMs);
    }
    void send(const QJsonObject &command) { send(QJsonDocument(command).toJson(QJsonDocument::Compact)); }
    // The next line that starts with `prefix` (or a JSON report of that event).
    QByteArray next(const QByteArray &prefix)
    {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kWaitMs) {
            while (m_process.canReadLine()) {
                const QByteArray line = m_process.readLine().trimmed();
                if (line.startsWith(prefix)
                    || QJsonDocument::fromJson(line).object().value(QStringLiteral("event")).toString()
                           == QString::fromUtf8(prefix))
                    return line;
            }
            if (!m_process.waitForReadyRead(1000) && m_process.state() == QProcess::NotRunning)
                break;
        }
        std::fprintf(stderr, "no \"%s\" from %s\n", prefix.constData(), qPrintable(m_process.program()));
        return QByteArray();
    }
    QJsonObject report(const char *event) { return QJsonDocument::fromJson(next(event)).object(); }

private:
    QProcess m_process;
};

// "bench questions=.. seconds=.. median_ms=.. p99_ms=.." as numbers by key.
QJsonObject fields(const QByteArray &line)
{
    QJsonObject out;
    for (const QByteArray &word : line.split(' ')) {
        const int eq = word.indexOf('=');
        if (eq > 0)
            out.insert(QString::fromUtf8(word.left(eq)), word.mid(eq + 1).toDouble());
    }
    return out;
}

QStringList peerArguments(const QString &socket, const char *role = "main")
{
    return {QStringLiteral(LINK_PEER_SCRIPT), QStringLiteral("--role"), QLatin1String(role), QStringLiteral("--socket"),
            socket};
}

void answerEverything(Child &main, const QString &root)
{
    main.send(QJsonObject{{"op", "quiet"}});
    main.send(QJsonObject{{"op", "auto"}, {"rule", "length"}});
    main.send(QJsonObject{{"op", "send"},
                          {"frames", QJsonArray{QJsonObject{{"type", "RootPaths"}, {"seq", 1}, {"language", "en"},
                                                            {"roots", QJsonArray{root}}}}}});
    main.send(QJsonObject{{"op", "stats"}});
    main.report("stats"); // the main side has sent its roots
}

// Takes the events of this thread (the link keeper's) for a while.
void pumpEvents(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QThread::msleep(2);
    }
}

// The watcher of the sync thread, answering every query at once.
class AnswerAll : public PSync::PPathStateSource
{
public:
    std::atomic<int> queries{0};
    void pathRequest(QString path) override
    {
        ++queries;
        answer(path, PShellAPI::Updated);
    }
};

// The main program's end of the link as the controller runs it, dialling the listener in
// `folder`.
class MainEnd
{
public:
    MainEnd(const QString &folder, const QString &root)
    {
        PShellAPI::ShellLinkContext context;
        context.linkFolder = folder;
        context.settings = PNSettings::instance(); // made here, on the application's thread
        accessor = new PShellAPI::PShellAccessor(QStringLiteral("me"), context);
        QObject::connect(accessor, &PShellAPI::PShellAccessor::connected_identifier, &m_receiver, [this] { ++connects; });
        m_link.start();
        accessor->moveToThread(&m_link);
        watcher.moveToThread(&m_sync);
        m_sync.start();
        watcher.setShellObj(accessor);
        PSync::PShellLinkKeeper::Sources sources;
        sources.localRoot = [root] { return root; };
        sources.shares = [] { return PShellAPI::ShellShareList(); };
        m_keeper.reset(new PSync::PShellLinkKeeper(accessor, sources));
        m_keeper->connect_shell_extension();
    }
    ~MainEnd()
    {
        m_keeper.reset();
        QMetaObject::invokeMethod(accessor, [this] { delete accessor; }, Qt::BlockingQueuedConnection);
        m_link.quit();
        m_link.wait();
        m_sync.quit();
        m_sync.wait();
    }
    // Waits for the connection; the keeper then hands over the roots.
    bool waitConnected()
    {
        QElapsedTimer clock;
        clock.start();
        while (connects == 0 && clock.elapsed() < kWaitMs)
            pumpEvents(10);
        pumpEvents(50);
        return connects > 0;
    }

    PShellAPI::PShellAccessor *accessor = nullptr;
    AnswerAll watcher;
    int connects = 0;

private:
    QObject m_receiver;
    QThread m_link;
    QThread m_sync;
    std::unique_ptr<PSync::PShellLinkKeeper> m_keeper;
};

// What one run measured: the host's questions inside and outside the roots, the query
// frames the main side saw, and the python extension's round trips to the same main side.
struct Run
{
    QJsonObject inside;
    QJsonObject outside;
    int frames = 0;
    QJsonObject reference;
    bool ok = false;
};

// Until the roots have reached the worker, the first item is no without a question; after,
// one of the three identifiers claims it.
bool waitForRoots(Child &host, const QString &root)
{
    for (int i = 0; i < 500; ++i) {
        // Two names of neighbouring lengths: a main side answering by length leaves at most one
        // of them unclaimed.
        bool claimed = false;
        for (const char *item : {"item1", "item12"}) {
            host.send(QStringLiteral("overlay \"%1/%2\"").arg(root, QLatin1String(item)).toUtf8());
            for (int kind = 0; kind < 3; ++kind)
                claimed = host.next("overlay ").contains(" S_OK ") || claimed;
            host.next("done overlay");
        }
        if (claimed)
            return true;
        pumpEvents(20);
    }
    std::fprintf(stderr, "the roots did not reach the extension\n");
    return false;
}

void benchHost(Child &host, const QString &root, Run *run)
{
    host.send(QStringLiteral("bench %1 \"%2/item\" %3").arg(kThreads).arg(root).arg(kItems).toUtf8());
    run->inside = fields(host.next("bench "));
    host.next("done bench");
}

void benchOutside(Child &host, const QString &home, Run *run)
{
    host.send(QStringLiteral("bench %1 \"%2/Elsewhere/item\" %3").arg(kThreads).arg(home).arg(kItems).toUtf8());
    run->outside = fields(host.next("bench "));
    host.next("done bench");
}

bool startHost(Child &host, const QProcessEnvironment &environment)
{
    if (!host.start(QStringLiteral(SHELLHOST_PROGRAM),
                    {QStringLiteral("--library"), QStringLiteral(SHELLEXT_LIBRARY), QStringLiteral("script")}, environment)
        || host.next("ready").isEmpty())
        return false;
    host.send("info"); // makes the objects, which start the worker's listener
    host.next("done info");
    return true;
}

QJsonObject referenceBench(Child &extension, const QString &root)
{
    extension.send(QJsonObject{{"op", "bench"}, {"prefix", root + QStringLiteral("/item")}, {"n", kItems}, {"window", kThreads}});
    return extension.report("bench");
}

// The host and the python extension against the main program's link end.
Run runAgainstMainEnd(const QProcessEnvironment &environment, const QString &home, const QString &root)
{
    Run run;
    Child host;
    if (!startHost(host, environment))
        return run;
    {
        MainEnd main(home + QStringLiteral("/run/pelto-shell"), root);
        if (!main.waitConnected() || !waitForRoots(host, root))
            return run;
        const int before = main.watcher.queries;
        benchHost(host, root, &run);
        run.frames = main.watcher.queries - before;
        benchOutside(host, home, &run);
    }
    host.send("quit");

    const QString folder = home + QStringLiteral("/run/reference-main");
    QDir().mkpath(folder);
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    Child extension;
    if (!extension.start(QStringLiteral(PELTO_PYTHON3),
                         peerArguments(PShell::linkAddress(PShell::kLinkPort, folder), "extension"), environment)
        || extension.next("listening").isEmpty())
        return run;
    MainEnd main(folder, root);
    if (!main.waitConnected())
        return run;
    run.reference = referenceBench(extension, root);
    run.ok = true;
    return run;
}

// The host and the python extension against the python link peer as the main side.
Run runAgainstPythonMain(const QProcessEnvironment &environment, const QString &home, const QString &root)
{
    Run run;
    Child host;
    if (!startHost(host, environment))
        return run;
    Child main;
    const QString address = PShell::linkAddress(PShell::kLinkPort, home + QStringLiteral("/run/pelto-shell"));
    if (!main.start(QStringLiteral(PELTO_PYTHON3), peerArguments(address), environment) || main.next("connected").isEmpty())
        return run;
    answerEverything(main, root);
    if (!waitForRoots(host, root))
        return run;
    main.send(QJsonObject{{"op", "reset_stats"}});
    benchHost(host, root, &run);
    main.send(QJsonObject{{"op", "stats"}});
    run.frames = main.report("stats").value(QStringLiteral("frames")).toObject().value(QStringLiteral("IconQuery")).toInt();
    benchOutside(host, home, &run);
    host.send("quit");

    Child extension;
    const QString referenceAddress = home + QStringLiteral("/run/reference");
    if (!extension.start(QStringLiteral(PELTO_PYTHON3), peerArguments(referenceAddress, "extension"), environment)
        || extension.next("listening").isEmpty())
        return run;
    Child referenceMain;
    if (!referenceMain.start(QStringLiteral(PELTO_PYTHON3), peerArguments(referenceAddress), environment)
        || referenceMain.next("connected").isEmpty())
        return run;
    answerEverything(referenceMain, root);
    run.reference = referenceBench(extension, root);
    run.ok = true;
    return run;
}

double perSecond(const QJsonObject &bench)
{
    const double seconds = bench.value(QStringLiteral("seconds")).toDouble();
    return seconds > 0 ? bench.value(QStringLiteral("questions")).toDouble() / seconds : 0;
}

double value(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toDouble();
}

void print(const char *mainSide, const Run &run)
{
    std::printf("against %s:\n", mainSide);
    std::printf("  extension through pelto-shellhost: %d threads, %.0f questions about %d items in %.3f s\n", kThreads,
                value(run.inside, "questions"), kItems, value(run.inside, "seconds"));
    std::printf("    wait median %.3f ms, 99th %.3f ms, %d query frames on the link\n", value(run.inside, "median_ms"),
                value(run.inside, "p99_ms"), run.frames);
    std::printf("    outside the roots: %.0f questions in %.3f s\n", value(run.outside, "questions"),
                value(run.outside, "seconds"));
    const double count = value(run.reference, "count");
    const double seconds = value(run.reference, "elapsed_s");
    std::printf("  python peer as the extension: %.0f queries, %d at a time, in %.3f s, round trip median %.3f ms, "
                "99th %.3f ms\n",
                count, kThreads, seconds, value(run.reference, "median_ms"), value(run.reference, "p99_ms"));
}

// The keys of one run, with `prefix` before each.
QString keys(const char *prefix, const Run &run)
{
    const double count = value(run.reference, "count");
    const double seconds = value(run.reference, "elapsed_s");
    const QList<QPair<const char *, QString>> pairs{
        {"questions_per_s", QString::number(perSecond(run.inside), 'f', 0)},
        {"frames", QString::number(run.frames)},
        {"median_ms", QString::number(value(run.inside, "median_ms"), 'f', 3)},
        {"p99_ms", QString::number(value(run.inside, "p99_ms"), 'f', 3)},
        {"outside_questions_per_s", QString::number(perSecond(run.outside), 'f', 0)},
        {"peer_queries_per_s", QString::number(seconds > 0 ? count / seconds : 0, 'f', 0)},
        {"peer_median_ms", QString::number(value(run.reference, "median_ms"), 'f', 3)},
        {"peer_p99_ms", QString::number(value(run.reference, "p99_ms"), 'f', 3)},
    };
    QStringList out;
    for (const auto &pair : pairs)
        out << QLatin1String(prefix) + QLatin1String(pair.first) + QLatin1Char('=') + pair.second;
    return out.join(QLatin1Char(' '));
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    for (const char *folder : {"run", "state", "config", "Sync"})
        QDir().mkpath(home.path() + QLatin1Char('/') + QLatin1String(folder));
    QFile::setPermissions(home.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    environment.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/state"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    const QString root = home.path() + QStringLiteral("/Sync");
    // The main end reads its language and logging flag from a store of its own.
    QCoreApplication::setOrganizationName(QStringLiteral("PeltoBench"));
    Platform::setConfigRoot(home.path() + QStringLiteral("/config"));
    PNSettings::resetForTesting();

    const Run ours = runAgainstMainEnd(environment, home.path(), root);
    if (!ours.ok)
        return 1;
    print("the main program's link end", ours);
    const Run python = runAgainstPythonMain(environment, home.path(), root);
    if (!python.ok)
        return 1;
    print("the python link peer as the main side", python);
    std::printf("summary: %s %s\n", qPrintable(keys("", ours)), qPrintable(keys("pymain_", python)));
    return 0;
}
