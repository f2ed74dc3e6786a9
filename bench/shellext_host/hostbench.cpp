// The extension as the shell loads it: pelto-shellhost's four asking threads ask the three
// overlay identifiers about 10,000 items (30,000 questions) through the library to a main
// side of the link, which answers every query at once; then the same about 10,000 items
// outside the synced roots, which never leave the asking thread. Beside it the python link
// peer plays the extension and sends one query per item to the same kind of main side, four
// at a time, timing each round trip: the reference for the wait.
//
// The main program's own end of the link is not in the tree yet: the python peer plays the
// main side in both runs.
#include "pshelllinkaddress.h"
#include "pshelllink.h"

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

    // Ours: the host and its library, the python main side connected to its worker.
    Child host;
    if (!host.start(QStringLiteral(SHELLHOST_PROGRAM),
                    {QStringLiteral("--library"), QStringLiteral(SHELLEXT_LIBRARY), QStringLiteral("script")}, environment)
        || host.next("ready").isEmpty())
        return 1;
    host.send("info"); // makes the objects, which start the worker's listener
    host.next("done info");
    Child main;
    const QString address = PShell::linkAddress(PShell::kLinkPort, home.path() + QStringLiteral("/run/pelto-shell"));
    if (!main.start(QStringLiteral(PELTO_PYTHON3), peerArguments(address), environment) || main.next("connected").isEmpty())
        return 1;
    answerEverything(main, root);
    // The roots reach the worker right after the peer sent them; the first item shows it.
    host.send(QStringLiteral("ask Updated %1/item1").arg(root).toUtf8());
    host.next("done ask");
    main.send(QJsonObject{{"op", "reset_stats"}});

    host.send(QStringLiteral("bench %1 %2/item %3").arg(kThreads).arg(root).arg(kItems).toUtf8());
    const QJsonObject inside = fields(host.next("bench "));
    host.next("done bench");
    main.send(QJsonObject{{"op", "stats"}});
    const int frames = main.report("stats").value(QStringLiteral("frames")).toObject().value(QStringLiteral("IconQuery")).toInt();
    host.send(QStringLiteral("bench %1 %2/Elsewhere/item %3").arg(kThreads).arg(home.path()).arg(kItems).toUtf8());
    const QJsonObject outside = fields(host.next("bench "));
    host.next("done bench");

    // The reference: the python peer as the extension, the same main side answering it.
    Child extension;
    const QString referenceAddress = home.path() + QStringLiteral("/run/reference");
    if (!extension.start(QStringLiteral(PELTO_PYTHON3), peerArguments(referenceAddress, "extension"), environment)
        || extension.next("listening").isEmpty())
        return 1;
    Child referenceMain;
    if (!referenceMain.start(QStringLiteral(PELTO_PYTHON3), peerArguments(referenceAddress), environment)
        || referenceMain.next("connected").isEmpty())
        return 1;
    answerEverything(referenceMain, root);
    extension.send(QJsonObject{{"op", "bench"}, {"prefix", root + QStringLiteral("/item")}, {"n", kItems}, {"window", kThreads}});
    const QJsonObject reference = extension.report("bench");

    const double questions = inside.value(QStringLiteral("questions")).toDouble();
    const double seconds = inside.value(QStringLiteral("seconds")).toDouble();
    const double outsideQuestions = outside.value(QStringLiteral("questions")).toDouble();
    const double outsideSeconds = outside.value(QStringLiteral("seconds")).toDouble();
    const double referenceCount = reference.value(QStringLiteral("count")).toDouble();
    const double referenceSeconds = reference.value(QStringLiteral("elapsed_s")).toDouble();
    std::printf("extension through pelto-shellhost: %d threads, %.0f questions about %d items in %.3f s\n", kThreads,
                questions, kItems, seconds);
    std::printf("  wait median %.3f ms, 99th %.3f ms, %d query frames on the link\n",
                inside.value(QStringLiteral("median_ms")).toDouble(), inside.value(QStringLiteral("p99_ms")).toDouble(),
                frames);
    std::printf("  outside the roots: %.0f questions in %.3f s\n", outsideQuestions, outsideSeconds);
    std::printf("python peer as the extension: %.0f queries, %d at a time, in %.3f s, round trip median %.3f ms, "
                "99th %.3f ms\n",
                referenceCount, kThreads, referenceSeconds, reference.value(QStringLiteral("median_ms")).toDouble(),
                reference.value(QStringLiteral("p99_ms")).toDouble());
    std::printf("summary: questions_per_s=%.0f frames=%d median_ms=%.3f p99_ms=%.3f outside_questions_per_s=%.0f "
                "peer_queries_per_s=%.0f peer_median_ms=%.3f peer_p99_ms=%.3f\n",
                seconds > 0 ? questions / seconds : 0, frames, inside.value(QStringLiteral("median_ms")).toDouble(),
                inside.value(QStringLiteral("p99_ms")).toDouble(),
                outsideSeconds > 0 ? outsideQuestions / outsideSeconds : 0,
                referenceSeconds > 0 ? referenceCount / referenceSeconds : 0,
                reference.value(QStringLiteral("median_ms")).toDouble(),
                reference.value(QStringLiteral("p99_ms")).toDouble());
    host.send("quit");
    return 0;
}
