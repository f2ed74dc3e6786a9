// pelto-shellhost as a child process playing the shell, and the lines it prints. While the
// test waits for the host, the test's own thread keeps taking its events, so that a main
// link end or a path-state watcher living on that thread can answer the host's questions.
#pragma once

#include "shellexttestsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

namespace shellexttest {

// "overlay <Kind> <path> <result> <n>ms" to "<Kind> <result>" and the time.
inline QString verdict(const QString &line, double *ms = nullptr)
{
    const QStringList words = line.split(QLatin1Char(' '));
    if (words.size() < 5 || words.first() != QLatin1String("overlay"))
        return line;
    if (ms)
        *ms = words.last().chopped(2).toDouble();
    // The path may hold spaces: the result is counted from the end.
    return words.at(1) + QLatin1Char(' ') + words.at(words.size() - 2);
}

inline QStringList verdicts(const QStringList &lines)
{
    QStringList out;
    for (const QString &line : lines)
        out << verdict(line);
    return out;
}

// One host process and the lines it printed.
class HostProcess
{
public:
    ~HostProcess()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    bool start(const QProcessEnvironment &environment, const QStringList &arguments,
               const QString &program = QStringLiteral(SHELLHOST_PROGRAM))
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, QStringList{QStringLiteral("--library"), QStringLiteral(SHELLEXT_LIBRARY)} + arguments);
        return m_process.waitForStarted(kWaitMs);
    }

    void send(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        m_process.waitForBytesWritten(kWaitMs);
    }

    // Runs one script command and answers the lines it printed, "done" line excluded.
    QStringList run(const QString &line, int timeoutMs = kWaitMs)
    {
        send(line);
        const QString done = QStringLiteral("done ") + line.section(QLatin1Char(' '), 0, 0);
        QStringList out;
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            while (!m_lines.isEmpty()) {
                const QString next = m_lines.takeFirst();
                if (next == done)
                    return out;
                out << next;
            }
            if (clock.elapsed() > timeoutMs || !read(50)) {
                if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning) {
                    qWarning("no \"%s\"; got: %s", qPrintable(done), qPrintable(out.join(QStringLiteral(" | "))));
                    return out;
                }
            }
        }
    }

    // The three identifiers' verdicts on one item ("Updated S_OK", ...).
    QStringList overlays(const QString &path) { return verdicts(run(QStringLiteral("overlay \"%1\"").arg(path))); }

    // Lines printed meanwhile (refreshes), without waiting.
    QStringList pending()
    {
        read(0);
        QStringList out;
        out.swap(m_lines);
        return out;
    }

    bool waitForLine(const QString &line, int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!m_lines.contains(line)) {
            if (clock.elapsed() > timeoutMs)
                return false;
            read(20);
        }
        m_lines.removeOne(line);
        return true;
    }

    QStringList finish()
    {
        m_process.closeWriteChannel();
        m_process.waitForFinished(kWaitMs);
        read(0);
        return m_lines;
    }

private:
    bool read(int waitMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            QCoreApplication::processEvents();
            if (m_process.canReadLine() || clock.elapsed() >= waitMs || m_process.state() == QProcess::NotRunning)
                break;
            m_process.waitForReadyRead(5);
        }
        bool any = false;
        while (m_process.canReadLine()) {
            m_lines << QString::fromUtf8(m_process.readLine()).trimmed();
            any = true;
        }
        return any;
    }

    QProcess m_process;
    QStringList m_lines;
};

// The home's a.txt, w.txt and e.txt, which the main side states Updated, Working and Error:
// each is claimed by its own identifier alone.
inline QStringList statedItems(HostProcess &host, const QString &root)
{
    QStringList out;
    for (const char *item : {"/a.txt", "/w.txt", "/e.txt"})
        out += host.overlays(root + QLatin1String(item));
    return out;
}
inline const QStringList kStatedItems{"Updated S_OK",    "Working S_FALSE", "Error S_FALSE",
                                      "Updated S_FALSE", "Working S_OK",    "Error S_FALSE",
                                      "Updated S_FALSE", "Working S_FALSE", "Error S_OK"};

// An empty home for the host and its library below `home`: a private runtime folder (the
// link's), state and config folders, and a sync root "Sync" with the files a.txt, w.txt and
// e.txt and the folders shared, parent/below; "Sync2" beside it. `environment` points the
// host there.
inline bool prepareHostHome(const QString &home, QProcessEnvironment *environment)
{
    if (!QDir(home).removeRecursively() || !QDir().mkpath(home + QStringLiteral("/run"))
        || !QFile::setPermissions(home + QStringLiteral("/run"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || !QDir().mkpath(home + QStringLiteral("/state")))
        return false;
    for (const char *folder : {"/Sync/shared", "/Sync/parent/below", "/Sync2"}) {
        if (!QDir().mkpath(home + QLatin1String(folder)))
            return false;
    }
    for (const char *file : {"/Sync/a.txt", "/Sync/w.txt", "/Sync/e.txt"}) {
        QFile f(home + QLatin1String(file));
        if (!f.open(QIODevice::WriteOnly))
            return false;
    }
    *environment = QProcessEnvironment::systemEnvironment();
    environment->insert(QStringLiteral("XDG_RUNTIME_DIR"), home + QStringLiteral("/run"));
    environment->insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/state"));
    environment->insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    return true;
}

}
