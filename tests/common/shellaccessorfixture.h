// The main program's end of the Explorer link as the sync controller runs it: the shell
// accessor on a shell link thread of its own, reached by queued calls by name; a fake
// path-state watcher on the test's thread (standing for the sync thread); what the accessor
// signals, recorded on the test's thread; and the item refreshes it asks for. A target
// using it links pelto_syncengine.
#pragma once

#include "ppathstatesource.h"
#include "pshellaccessor.h"
#include "testtmp.h"
#include "threadcall.h"

#include "pnsettings.h"

#include "settings/settingsbackend.h"

#include <QCoreApplication>

#include <QHash>
#include <QMutex>
#include <QPointer>
#include <QThread>

namespace shelllinktest {

// A settings store below the test's own folder, so that the link ends read their language
// and logging flag without touching the user's files.
inline PNSettings *privateSettings(const QString &application)
{
    QCoreApplication::setOrganizationName(QStringLiteral("PeltoTest"));
    QCoreApplication::setApplicationName(application);
    Platform::setConfigRoot(testTempRoot() + QStringLiteral("/config"));
    PNSettings::resetForTesting();
    return PNSettings::instance();
}

// Answers every query from its table (Working for a path it does not hold), or, while held,
// keeps the queries until the test releases them.
class FakeWatcher : public PSync::PPathStateSource
{
public:
    QHash<QString, PShellAPI::Identifier> table;
    bool holding = false;
    QStringList requests; // every query, in order
    QStringList held;

    void pathRequest(QString path) override
    {
        requests.append(path);
        if (holding)
            held.append(path);
        else
            answer(path, table.value(path, PShellAPI::Working));
    }
    bool release(const QString &path, PShellAPI::Identifier identifier)
    {
        return held.removeOne(path) && answer(path, identifier);
    }
};

class AccessorFixture
{
public:
    explicit AccessorFixture(const PShellAPI::ShellLinkContext &context, const QString &userName = QStringLiteral("me"))
    {
        PShellAPI::ShellLinkContext withSink = context;
        withSink.refresh = [this](const QString &path) {
            QMutexLocker locker(&m_refreshLock);
            m_refreshes.append(path);
        };
        accessor = new PShellAPI::PShellAccessor(userName, withSink);
        m_thread.setObjectName(QStringLiteral("shell link"));
        m_thread.start(QThread::IdlePriority);
        accessor->moveToThread(&m_thread);
        watcher.setShellObj(accessor);

        using A = PShellAPI::PShellAccessor;
        QObject::connect(accessor, &A::connected_identifier, &m_receiver, [this] { ++connects; });
        QObject::connect(accessor, &A::disconnected_identifier, &m_receiver, [this] { ++disconnects; });
        QObject::connect(accessor, &A::GotShareCommand, &m_receiver, [this](const QStringList &p) { shares.append(p); });
        QObject::connect(accessor, &A::GotExcludeCommand, &m_receiver, [this](const QStringList &p) { excludes.append(p); });
        QObject::connect(accessor, &A::GotViewOnlineCommand, &m_receiver, [this](const QStringList &p) { views.append(p); });
    }

    ~AccessorFixture()
    {
        QMetaObject::invokeMethod(accessor, [this] { delete accessor; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    // Queued calls by name, as the controller makes them; false when one was not posted.
    bool call(const char *slot) { return QMetaObject::invokeMethod(accessor, slot, Qt::QueuedConnection); }
    template <typename T>
    bool call(const char *slot, const char *type, const T &value)
    {
        return QMetaObject::invokeMethod(accessor, slot, Qt::QueuedConnection, QArgument<T>(type, value));
    }
    bool startSocket(int port = PShell::kLinkPort) { return call("startSocket", "int", port); }

    template <typename F>
    auto onLink(F function) -> decltype(function())
    {
        return callOnThreadOf(accessor, std::move(function));
    }
    bool connected()
    {
        return onLink([this] { return accessor->socket() && accessor->socket()->isConnected(); });
    }
    bool hasSocket()
    {
        return onLink([this] { return accessor->socket() != nullptr; });
    }

    QStringList refreshes()
    {
        QMutexLocker locker(&m_refreshLock);
        return m_refreshes;
    }

    PShellAPI::PShellAccessor *accessor = nullptr;
    FakeWatcher watcher;
    int connects = 0;
    int disconnects = 0;
    QList<QStringList> shares;
    QList<QStringList> excludes;
    QList<QStringList> views;

private:
    QObject m_receiver;
    QThread m_thread;
    QMutex m_refreshLock;
    QStringList m_refreshes;
};

}
