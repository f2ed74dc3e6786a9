// A desktop's tray host as far as a StatusNotifierItem sees it: the watcher service
// org.kde.StatusNotifierWatcher on the session bus, answering that a host is registered
// and recording the items that register. It runs on a thread and a bus connection of its
// own, so that the program's blocking calls to it are answered while the test's thread
// waits in them. For tests on a private session bus (dbus-run-session).
//
// Also: dbusSend(), the dbus-send command line as an independent peer of the program's
// bus objects, run while the test's event loop keeps serving them.
#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcess>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>

#include <memory>

class SniWatcher
{
public:
    static constexpr const char *kService = "org.kde.StatusNotifierWatcher";
    static constexpr const char *kPath = "/StatusNotifierWatcher";

    SniWatcher() : m_object(new WatcherObject(this))
    {
        m_thread.setObjectName(QStringLiteral("sni-watcher"));
        m_thread.start();
        m_object->moveToThread(&m_thread);
    }

    ~SniWatcher()
    {
        stop();
        m_thread.quit();
        m_thread.wait();
        delete m_object;
    }

    SniWatcher(const SniWatcher &) = delete;
    SniWatcher &operator=(const SniWatcher &) = delete;

    // Takes the watcher's name on a connection of its own; false, with a warning, when the
    // bus refuses. A second start after stop() is a tray host that restarted.
    bool start()
    {
        static int generation = 0;
        m_connectionName = QStringLiteral("sni-watcher-%1").arg(++generation);
        QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
        if (!bus.isConnected()) {
            qWarning("no session bus: %s", qPrintable(bus.lastError().message()));
            return false;
        }
        if (!bus.registerVirtualObject(QLatin1String(kPath), m_object)) {
            qWarning("cannot register the watcher object");
            return false;
        }
        if (!bus.registerService(QLatin1String(kService))) {
            qWarning("cannot own %s: %s", kService, qPrintable(bus.lastError().message()));
            return false;
        }
        return true;
    }

    // The host goes away: the name and the object are released.
    void stop()
    {
        if (m_connectionName.isEmpty())
            return;
        {
            QDBusConnection bus(m_connectionName);
            bus.unregisterService(QLatin1String(kService));
            bus.unregisterObject(QLatin1String(kPath));
        }
        QDBusConnection::disconnectFromBus(m_connectionName);
        m_connectionName.clear();
    }

    // Every registration seen, in order (the item's service name, or its sender when the
    // item named a path).
    QStringList registrations() const
    {
        QMutexLocker lock(&m_mutex);
        return m_registrations;
    }

private:
    class WatcherObject : public QDBusVirtualObject
    {
    public:
        explicit WatcherObject(SniWatcher *owner) : m_owner(owner) {}

        QString introspect(const QString &) const override
        {
            return QStringLiteral(
                "<interface name=\"org.kde.StatusNotifierWatcher\">"
                "<method name=\"RegisterStatusNotifierItem\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
                "<method name=\"RegisterStatusNotifierHost\"><arg name=\"service\" type=\"s\" direction=\"in\"/></method>"
                "<property name=\"RegisteredStatusNotifierItems\" type=\"as\" access=\"read\"/>"
                "<property name=\"IsStatusNotifierHostRegistered\" type=\"b\" access=\"read\"/>"
                "<property name=\"ProtocolVersion\" type=\"i\" access=\"read\"/>"
                "<signal name=\"StatusNotifierItemRegistered\"><arg type=\"s\"/></signal>"
                "<signal name=\"StatusNotifierItemUnregistered\"><arg type=\"s\"/></signal>"
                "<signal name=\"StatusNotifierHostRegistered\"/>"
                "</interface>");
        }

        bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
        {
            const QString member = message.member();
            if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties")) {
                const QString name = message.arguments().value(1).toString();
                if (member == QLatin1String("Get")) {
                    connection.send(message.createReply(QVariant::fromValue(QDBusVariant(property(name)))));
                    return true;
                }
                if (member == QLatin1String("GetAll")) {
                    QVariantMap all;
                    for (const char *key : {"RegisteredStatusNotifierItems", "IsStatusNotifierHostRegistered",
                                            "ProtocolVersion"})
                        all.insert(QLatin1String(key), property(QLatin1String(key)));
                    connection.send(message.createReply(QVariant::fromValue(all)));
                    return true;
                }
                return false;
            }
            if (member == QLatin1String("RegisterStatusNotifierItem")) {
                QString service = message.arguments().value(0).toString();
                if (service.startsWith(QLatin1Char('/')))
                    service = message.service();
                {
                    QMutexLocker lock(&m_owner->m_mutex);
                    m_owner->m_registrations.append(service);
                }
                connection.send(message.createReply());
                QDBusMessage signal = QDBusMessage::createSignal(QLatin1String(kPath), QLatin1String(kService),
                                                                 QStringLiteral("StatusNotifierItemRegistered"));
                signal << service;
                connection.send(signal);
                return true;
            }
            if (member == QLatin1String("RegisterStatusNotifierHost")) {
                connection.send(message.createReply());
                return true;
            }
            return false;
        }

    private:
        QVariant property(const QString &name) const
        {
            if (name == QLatin1String("IsStatusNotifierHostRegistered"))
                return true;
            if (name == QLatin1String("ProtocolVersion"))
                return 0;
            if (name == QLatin1String("RegisteredStatusNotifierItems"))
                return m_owner->registrations();
            return QVariant();
        }

        SniWatcher *m_owner;
    };

    mutable QMutex m_mutex;
    QStringList m_registrations;
    QThread m_thread;
    WatcherObject *m_object;
    QString m_connectionName;
};

// Runs dbus-send on the session bus and answers what it printed; empty, with a warning,
// when it failed. The event loop runs meanwhile, so the program's objects answer it.
inline QString dbusSend(const QStringList &arguments, int timeoutMs = 15000)
{
    qRegisterMetaType<QProcess::ExitStatus>("QProcess::ExitStatus");
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QSignalSpy finished(&process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    process.start(QStringLiteral("dbus-send"), QStringList{QStringLiteral("--session"), QStringLiteral("--print-reply")}
                                                    + arguments);
    if (!process.waitForStarted(timeoutMs) || (finished.isEmpty() && !finished.wait(timeoutMs))) {
        qWarning("dbus-send did not end: %s", qPrintable(arguments.join(QLatin1Char(' '))));
        process.kill();
        process.waitForFinished();
        return QString();
    }
    const QString output = QString::fromUtf8(process.readAll());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning("dbus-send failed: %s", qPrintable(output));
        return QString();
    }
    return output;
}
