// Shared pieces of the shell extension's tests: a capture of the extension's log lines, the
// python link peer as a child process, a question that a test can queue without blocking,
// and a worker on its own thread with fakes for its clock and the shell refresh.
#pragma once

#include "fakeshellclock.h"
#include "overlayrequest.h"
#include "pareamap.h"
#include "pconnectionstate.h"
#include "pventilator.h"
#include "pventilatorcache.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <functional>
#include <memory>

namespace shellexttest {

constexpr int kWaitMs = 10000;

// A number of a peer's report (all of them fit a double but the link constant, which the
// peer reports as text).
inline qint64 number(const QJsonObject &object, const char *key)
{
    return qint64(object.value(QLatin1String(key)).toDouble());
}

// Every Qt message of the process, in order; the worker's thread logs too.
class LogCapture
{
public:
    LogCapture()
    {
        s_current = this;
        m_previous = qInstallMessageHandler(&LogCapture::handler);
    }
    ~LogCapture()
    {
        qInstallMessageHandler(m_previous);
        s_current = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker locker(&m_mutex);
        return m_lines;
    }
    int count(const QString &text) const
    {
        int n = 0;
        for (const QString &line : lines())
            n += line.contains(text) ? 1 : 0;
        return n;
    }
    bool has(const QString &text) const { return count(text) > 0; }
    // Waits, running the event loop, until a line holding `text` has been logged.
    bool waitFor(const QString &text, int timeoutMs = kWaitMs) const
    {
        QElapsedTimer clock;
        clock.start();
        while (!has(text)) {
            if (clock.elapsed() > timeoutMs) {
                qWarning("no log line holding \"%s\"", qPrintable(text));
                return false;
            }
            QTest::qWait(2);
        }
        return true;
    }
    void clear()
    {
        QMutexLocker locker(&m_mutex);
        m_lines.clear();
    }

private:
    static void handler(QtMsgType, const QMessageLogContext &, const QString &message)
    {
        if (LogCapture *capture = s_current) {
            QMutexLocker locker(&capture->m_mutex);
            capture->m_lines.append(message);
        }
        if (qEnvironmentVariableIsSet("SHELLEXT_TEST_ECHO"))
            fprintf(stderr, "%s\n", qPrintable(message));
    }

    static inline LogCapture *s_current = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// tests/shellext/linkpeer.py run by Debian's python3.
class LinkPeer
{
public:
    ~LinkPeer()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }

    bool start(const QStringList &arguments = {})
    {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(PELTO_PYTHON3), QStringList{QStringLiteral(LINK_PEER_SCRIPT)} + arguments);
        if (!m_process.waitForStarted(kWaitMs))
            return false;
        return !next(QStringLiteral("ready")).isEmpty();
    }

    void send(const QJsonObject &command)
    {
        m_process.write(QJsonDocument(command).toJson(QJsonDocument::Compact) + '\n');
        m_process.waitForBytesWritten(kWaitMs);
    }

    // The next report of `event` (reports before it are kept for later); empty when none
    // comes in time.
    QJsonObject next(const QString &event, int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        for (;;) {
            for (int i = 0; i < m_reports.size(); ++i) {
                if (m_reports.at(i).value(QStringLiteral("event")).toString() == event)
                    return m_reports.takeAt(i);
            }
            if (clock.elapsed() > timeoutMs || m_process.state() == QProcess::NotRunning)
                return QJsonObject();
            readAvailable(5);
        }
    }

    // The next frame received, skipping none; empty when none comes in time.
    QJsonObject nextFrame(int timeoutMs = kWaitMs) { return next(QStringLiteral("frame"), timeoutMs); }

    // Frames received so far that were not taken yet.
    QList<QJsonObject> pendingFrames()
    {
        readAvailable(0);
        QList<QJsonObject> frames;
        for (int i = 0; i < m_reports.size();) {
            if (m_reports.at(i).value(QStringLiteral("event")).toString() == QLatin1String("frame"))
                frames.append(m_reports.takeAt(i));
            else
                ++i;
        }
        return frames;
    }

    // Sends a ping and waits for its pong: every frame the worker wrote before it handled
    // the ping has arrived by then. Answers the frames received before the pong.
    QList<QJsonObject> barrier(qint64 seq = 99)
    {
        send({{"op", "send"}, {"frames", QJsonArray{QJsonObject{{"type", "Ping"}, {"seq", seq}}}}});
        QList<QJsonObject> before;
        for (;;) {
            const QJsonObject frame = nextFrame();
            if (frame.isEmpty()) {
                qWarning("no pong for the barrier ping");
                return before;
            }
            if (frame.value(QStringLiteral("name")).toString() == QLatin1String("Pong")
                && qint64(frame.value(QStringLiteral("seq")).toDouble()) == seq)
                return before;
            before.append(frame);
        }
    }

private:
    void readAvailable(int waitMs)
    {
        if (!m_process.canReadLine()) {
            QSignalSpy spy(&m_process, &QProcess::readyReadStandardOutput);
            if (waitMs > 0)
                spy.wait(waitMs);
            else
                QCoreApplication::processEvents();
        }
        while (m_process.canReadLine()) {
            const QByteArray line = m_process.readLine();
            const QJsonObject report = QJsonDocument::fromJson(line).object();
            if (!report.isEmpty())
                m_reports.append(report);
        }
    }

    QProcess m_process;
    QList<QJsonObject> m_reports;
};

// One question that a test queues and reads back without blocking its thread.
struct Question
{
    PIconAnswer answer;
    QWaitCondition done;
    QMutex lock;
    PTcpRequest request;

    Question(qint64 kind, const QString &path)
    {
        request.kind = kind;
        request.path = path;
        request.answer = &answer;
        request.done = &done;
        request.lock = &lock;
    }
    bool answered()
    {
        QMutexLocker locker(&lock);
        return answer.answered;
    }
    bool member()
    {
        QMutexLocker locker(&lock);
        return answer.member;
    }
    bool waitAnswered(int timeoutMs = kWaitMs)
    {
        QElapsedTimer clock;
        clock.start();
        while (!answered()) {
            if (clock.elapsed() > timeoutMs)
                return false;
            QTest::qWait(1);
        }
        return true;
    }
};

struct Refresh
{
    long event;
    unsigned flags;
    QString path;
};

// A worker on its own thread with its own state objects, a fake clock, a recording refresh
// sink and a private link folder.
class WorkerFixture
{
public:
    explicit WorkerFixture(PShell::PeerCredentials credentials = {}, const QString &linkFolder = QString(),
                           PAreaPathPolicy policy = PAreaPathPolicy::linuxPaths())
        : areaMap(policy)
    {
        PVentilatorContext context;
        context.state = &state;
        context.areaMap = &areaMap;
        context.clock = &clock;
        context.linkFolder = linkFolder.isEmpty() ? m_folder.path() + QStringLiteral("/link") : linkFolder;
        context.credentials = std::move(credentials);
        context.refresh = [this](long event, unsigned flags, const QString &path) {
            QMutexLocker locker(&m_refreshLock);
            m_refreshes.append({event, flags, path});
        };
        worker = new PVentilator(context);
        m_thread.start();
        worker->moveToThread(&m_thread);
        queue = new PQueue<PTcpRequest *>();
    }

    ~WorkerFixture()
    {
        QMetaObject::invokeMethod(worker, [this] { delete worker; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Posts the registration of the fixture's queue (which starts the listener) and waits
    // until the worker has handled it.
    bool start()
    {
        worker->postRegistration(queue, QStringLiteral("WorkingOverlay"));
        return onWorker([this] { return worker->isListening(); });
    }

    QString address() const
    {
        QString path;
        const_cast<WorkerFixture *>(this)->onWorker([&] { path = worker->address(); });
        return path;
    }

    template <typename F>
    auto onWorker(F function) -> decltype(function())
    {
        using Result = decltype(function());
        if constexpr (std::is_void_v<Result>) {
            QMetaObject::invokeMethod(worker, function, Qt::BlockingQueuedConnection);
        } else {
            Result result{};
            QMetaObject::invokeMethod(worker, [&] { result = function(); }, Qt::BlockingQueuedConnection);
            return result;
        }
    }

    // Appends the questions to the queue under one hold of its mutex: one pass takes them all.
    void ask(const QList<Question *> &questions)
    {
        QList<PTcpRequest *> requests;
        for (Question *question : questions)
            requests.append(&question->request);
        queue->appendAll(requests);
    }

    QList<Refresh> refreshes()
    {
        QMutexLocker locker(&m_refreshLock);
        return m_refreshes;
    }

    PConnectionState state;
    PAreaMap areaMap;
    FakeShellClock clock;
    PVentilator *worker = nullptr;
    PQueue<PTcpRequest *> *queue = nullptr; // the worker's once registered

private:
    QTemporaryDir m_folder;
    QThread m_thread;
    QMutex m_refreshLock;
    QList<Refresh> m_refreshes;
};

}
