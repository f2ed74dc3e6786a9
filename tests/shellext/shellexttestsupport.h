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

#include "linkpeerprocess.h"
#include "threadcall.h"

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

using linkpeertest::LinkPeer;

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
                           PAreaPathPolicy policy = PAreaPathPolicy::linuxPaths(),
                           qint64 maxUnsentBytes = PShell::kMaxUnsentBytes, int maxOwedPongs = PVentilatorContext().maxOwedPongs)
        : areaMap(policy)
    {
        PVentilatorContext context;
        context.maxUnsentBytes = maxUnsentBytes;
        context.maxOwedPongs = maxOwedPongs;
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
        return callOnThreadOf(worker, std::move(function));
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
