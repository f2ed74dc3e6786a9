// Power and tray-host events: the power manager and the event catcher over fake sources, and
// the system stand-ins (logind inhibitor, PrepareForSleep, StatusNotifierWatcher owner) against
// a private message bus with a fake login manager. Nothing here needs, or touches, the
// machine's own buses.
#include "pwindowseventcatcher.h"
#include "pwinpowermanager.h"

#include "plog.h"
#include "power/faketrayhostwatcher.h"
#include "power/fakepowereventsource.h"
#include "power/logindinhibitor.h"
#include "power/logindpowerevents.h"
#include "power/statusnotifierownerwatcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QProcess>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <vector>

namespace {

// A message bus of our own for one test, ended with the test.
class PrivateBus
{
public:
    PrivateBus() = default;
    // Connections are closed before the daemon goes, because Qt keeps them by name for the whole
    // process. The list may still hold names that disconnect() has closed, since that leaves the
    // list alone.
    ~PrivateBus()
    {
        for (const QString &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            // The daemon is asked to end and gets five seconds before it is killed; the wait after
            // that collects the process in either case and returns at once when it has ended
            // already.
            m_daemon.terminate();
            if (!m_daemon.waitForFinished(5000))
                m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }

    // False when the machine has no bus daemon program.
    bool start()
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        // The file is a member because it is deleted with its QTemporaryFile, and the daemon has
        // to find it when it starts.
        m_config.setFileTemplate(QDir::tempPath() + QStringLiteral("/pelto-bus-XXXXXX.conf"));
        if (!m_config.open())
            return false;
        // The policy lets any connection own any name, which the tests need to take
        // org.freedesktop.login1 and the name of the tray watcher. No service folders are listed,
        // so the bus starts no real service for a name without an owner.
        m_config.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:tmpdir=/tmp</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
        // The text may still sit in the buffer of the file object; without the flush the daemon
        // could read an empty or cut configuration.
        m_config.flush();
        // With --nofork the daemon stays the direct child of this process, so the destructor can
        // end it. The 1 is the descriptor for the address: standard output, read below.
        m_daemon.start(program, {QStringLiteral("--config-file=") + m_config.fileName(), QStringLiteral("--nofork"),
                                 QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(5000))
            return false;
        // Output may come in pieces, so this waits until a whole line is there. The five seconds
        // apply to each piece, and the wait also fails when the daemon ends early.
        while (!m_daemon.canReadLine()) {
            if (!m_daemon.waitForReadyRead(5000))
                return false;
        }
        m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
        return !m_address.isEmpty();
    }

    // A new connection of its own to the bus; the name is made unique to this bus.
    QDBusConnection connect(const QString &name)
    {
        // Noted before the connection is made, so the destructor closes it whatever becomes of it.
        // A name already in use would return the existing connection, possibly to an earlier bus,
        // which the suffix prevents.
        m_connections.append(connectionName(name));
        return QDBusConnection::connectToBus(m_address, m_connections.last());
    }
    // The connection really closes only when no QDBusConnection object refers to it any more; a
    // copy held by the caller keeps it open, along with the names it owns.
    void disconnect(const QString &name) { QDBusConnection::disconnectFromBus(connectionName(name)); }

    // One round trip: what the bus got from this connection before has been handled.
    static void sync(const QDBusConnection &bus) { bus.interface()->isServiceRegistered(QStringLiteral("org.x.none")); }

private:
    QString connectionName(const QString &name) const
    {
        return name + QLatin1Char('@') + QString::number(m_serial);
    }

    static inline int s_buses = 0;
    // Taken once per object and counted up before use: the first bus of the process has number 1,
    // and its "client" is called "client@1".
    const int m_serial = ++s_buses;
    QProcess m_daemon;
    QTemporaryFile m_config;
    QString m_address;
    QStringList m_connections;
};

// The login manager's two members that we use. Each inhibitor is a pipe: the caller gets the
// writing end, and the read end sees end-of-file once every copy of it is closed.
class FakeLogin : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")

public:
    // While this is true, Inhibit calls are recorded but left open until answerHeld(). Set it
    // before the call it is meant for.
    bool holdReplies = false;
    // The four arguments of each call in the order of the D-Bus method: what, who, why, mode.
    QList<QStringList> inhibitCalls;
    int locksGiven = 0;
    int locksClosed = 0;

    // A lock counts as open until its pipe reports end-of-file. That is noticed in the event loop,
    // so a test has to wait for the number to fall.
    int openLocks() const { return locksGiven - locksClosed; }

    // Sends the replies held back so far.
    void answerHeld()
    {
        // Each lock is made now and not when its call came in, so locksGiven rises only here. The
        // replies need the stored connection, because the one of QDBusContext is valid only during
        // a call.
        for (const QDBusMessage &call : std::as_const(m_held))
            m_bus.send(call.createReply(QVariant::fromValue(newLock())));
        m_held.clear();
    }

    void setBus(const QDBusConnection &bus) { m_bus = bus; }

public slots:
    // Exported under this very name with these argument types, so renaming the slot would break
    // the call from the inhibitor.
    QDBusUnixFileDescriptor Inhibit(const QString &what, const QString &who, const QString &why, const QString &mode)
    {
        inhibitCalls.append({what, who, why, mode});
        if (holdReplies) {
            // Tells QtDBus to send no reply of its own; the empty descriptor returned below is
            // discarded. The message is copied because it can't be asked for once this call is
            // over.
            setDelayedReply(true);
            m_held.append(message());
            return {};
        }
        return newLock();
    }

signals:
    void PrepareForSleep(bool start);

private:
    // Makes one lock and watches it. On failure the descriptor is invalid and the counts stay as
    // they were.
    QDBusUnixFileDescriptor newLock()
    {
        int fds[2];
        // Close-on-exec keeps the ends out of child processes; a copy of the writing end inherited
        // there would hold back the end-of-file.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            return {};
        // The original has to be closed after this copy, or the fake itself would keep the pipe
        // open for good and locksClosed would never rise.
        QDBusUnixFileDescriptor lock(fds[1]); // keeps a copy of its own
        ::close(fds[1]);
        ++locksGiven;
        auto *notifier = new QSocketNotifier(fds[0], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier, fd = fds[0]] {
            char byte;
            // A zero from read means that the last writing end is closed; an error is treated
            // alike. A byte that did arrive would be dropped and the lock stay open.
            if (::read(fd, &byte, 1) <= 0) {
                ++locksClosed;
                // A pipe at its end stays readable and would fire again, so the notifier is
                // stopped before the descriptor is closed. It is deleted later because its own
                // signal is being handled here.
                notifier->setEnabled(false);
                notifier->deleteLater();
                ::close(fd);
            }
        });
        return lock;
    }

    QDBusConnection m_bus{QString()};
    QList<QDBusMessage> m_held;
};

// No connection of this name is ever made, so the object is a disconnected one. It can't collide
// with those of PrivateBus, whose names carry an "@".
QDBusConnection noBus()
{
    return QDBusConnection(QStringLiteral("pelto-test-no-bus"));
}

// Counts lines, not hits: a line that holds the text twice adds one.
int linesContaining(const plog::Capture &capture, const QString &text)
{
    int n = 0;
    for (const QString &line : capture.lines())
        n += line.contains(text) ? 1 : 0;
    return n;
}

const QString kWho = QStringLiteral("Tovena Personal Backup");
const QString kWhy = QStringLiteral("Files are being transferred");

}

// The first cases drive the two objects through fakes, the later ones through the real bus
// classes. Test, client and fake login manager share one thread, so calls and replies move only
// while the event loop runs: hence the QTRY macros after each step that crosses the bus.
class PowerEventsTest : public QObject
{
    Q_OBJECT

private:
    // A private bus with the fake login manager on it; false (test skipped) without a daemon.
    bool startLoginBus()
    {
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->start())
            return false;
        m_serviceBus = m_bus->connect(QStringLiteral("login-service"));
        m_login = std::make_unique<FakeLogin>();
        m_login->setBus(m_serviceBus);
        // The object is registered before the service name, so a client that sees the name finds
        // the object behind it.
        if (!m_serviceBus.registerObject(QStringLiteral("/org/freedesktop/login1"), m_login.get(),
                                         QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals))
            return false;
        return m_serviceBus.registerService(QStringLiteral("org.freedesktop.login1"));
    }

    std::unique_ptr<PrivateBus> m_bus;
    QDBusConnection m_serviceBus{QString()};
    std::unique_ptr<FakeLogin> m_login;

private slots:
    // Runs after each case and row, skipped or failed ones too. The login object goes first, being
    // exported on the connection and holding a copy of it; then the last copy here is dropped, so
    // that the bus can close the connection before it ends its daemon.
    void cleanup()
    {
        m_login.reset();
        m_serviceBus = QDBusConnection(QString());
        m_bus.reset();
    }

    void suspendAndResumeQueued()
    {
        // The manager takes ownership; the plain pointer is kept to fire events and is valid as
        // long as the manager lives.
        auto *source = new ppower::FakePowerEventSource;
        PWinPowerManager power{std::unique_ptr<ppower::PowerEventSource>(source)};
        QSignalSpy suspended(&power, &PWinPowerManager::suspended);
        QSignalSpy resumed(&power, &PWinPowerManager::resumed);

        source->prepareForSleep(true);
        QCOMPARE(suspended.count(), 0); // a queued call, handled as an event of its own
        QTRY_COMPARE(suspended.count(), 1);
        source->prepareForSleep(false);
        // A second wake-up without a sleep in between is passed on too: events are not merged, so
        // two calls make two signals.
        source->prepareForSleep(false);
        QTRY_COMPARE(resumed.count(), 2);
        QCOMPARE(suspended.count(), 1);
    }

    // Each row pairs a code with the exact debug line. Code 4 is handled elsewhere, so in this
    // slot it takes the fallback for unknown codes, which appends the number.
    void otherPowerEvents_data()
    {
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("line");
        QTest::newRow("query suspend") << 0u << "PBT_APMQUERYSUSPEND";
        QTest::newRow("query suspend failed") << 2u << "PBT_APMQUERYSUSPENDFAILED";
        QTest::newRow("resume critical") << 6u << "PBT_APMRESUMECRITICAL";
        QTest::newRow("battery low") << 9u << "PBT_APMBATTERYLOW";
        QTest::newRow("power status") << 10u << "PBT_APMPOWERSTATUSCHANGE";
        QTest::newRow("oem event") << 11u << "PBT_APMOEMEVENT";
        QTest::newRow("unknown") << 42u << "INVALID MESSAGE FROM POWER WATCHER 42";
        QTest::newRow("suspend code is not for this slot") << 4u << "INVALID MESSAGE FROM POWER WATCHER 4";
    }
    // Queued by the type name "WPARAM"; only a debug line, no signal.
    void otherPowerEvents()
    {
        QFETCH(uint, code);
        QFETCH(QString, line);
        PWinPowerManager power{std::make_unique<ppower::FakePowerEventSource>()};
        QSignalSpy suspended(&power, &PWinPowerManager::suspended);
        QSignalSpy resumed(&power, &PWinPowerManager::resumed);
        // Has to stand before the call; the test fails if this exact line is not logged.
        QTest::ignoreMessage(QtDebugMsg, qPrintable(line));
        // A queued call has to copy its argument, which works only if the type name is registered;
        // otherwise invokeMethod returns false.
        QVERIFY(QMetaObject::invokeMethod(&power, "windows_other", Qt::QueuedConnection, Q_ARG(WPARAM, WPARAM(code))));
        QCoreApplication::sendPostedEvents();
        QCOMPARE(suspended.count() + resumed.count(), 0);
    }

    void taskbarCreatedOncePerNewHost()
    {
        auto *watcher = new ppower::FakeTrayHostWatcher;
        PWindowsEventCatcher catcher{std::unique_ptr<ppower::TrayHostWatcher>(watcher)};
        QSignalSpy created(&catcher, &PWindowsEventCatcher::TaskBarCreated);

        watcher->ownerChanged(QString(), QStringLiteral(":1.5")); // host started
        QCOMPARE(created.count(), 0); // invoked by queued call
        QTRY_COMPARE(created.count(), 1);
        // A change to an empty owner makes no signal. The two changes after it both bring a new
        // owner, directly or after a gap, so the count goes from 1 to 3.
        watcher->ownerChanged(QStringLiteral(":1.5"), QString()); // host gone
        watcher->ownerChanged(QString(), QStringLiteral(":1.9")); // host restarted
        watcher->ownerChanged(QStringLiteral(":1.9"), QStringLiteral(":1.12")); // replaced at once
        QTRY_COMPARE(created.count(), 3);
        // Delivers whatever is still queued, so a surplus fourth signal would show in the next
        // comparison.
        QCoreApplication::sendPostedEvents();
        QCOMPARE(created.count(), 3);
    }

    void processWideObjectsMadeOnce()
    {
        PWinPowerManager *power = nullptr;
        PWindowsEventCatcher *catcher = nullptr;
        // The first request for both objects comes from a worker thread, and they still have to
        // belong to the application's thread, whose event loop outlives the worker.
        std::unique_ptr<QThread> worker(QThread::create([&power, &catcher] {
            power = PWinPowerManager::instance();
            catcher = PWindowsEventCatcher::instance();
        }));
        worker->start();
        // Blocks the main thread, so making the objects must not depend on its event loop. After
        // the wait the two pointers can be read here.
        QVERIFY(worker->wait(10000));
        QCOMPARE(PWinPowerManager::instance(), power);
        QCOMPARE(PWindowsEventCatcher::instance(), catcher);
        QCOMPARE(power->thread(), qApp->thread());
        QCOMPARE(catcher->thread(), qApp->thread());
        QVERIFY(QMetaType::type("WPARAM") != QMetaType::UnknownType);
    }

    // Without a bus nothing blocks or fails; the keep-awake says so once.
    void withoutBus()
    {
        plog::Capture capture;
        ppower::LogindInhibitor inhibitor(noBus(), kWho, kWhy);
        // Two wishes to hold and one release between them: a message per attempt would make two
        // lines, where one is expected.
        inhibitor.setHeld(true);
        inhibitor.setHeld(false);
        inhibitor.setHeld(true);
        QCoreApplication::sendPostedEvents();
        QVERIFY(!inhibitor.isHolding());
        QCOMPARE(linesContaining(capture, QStringLiteral("No system bus")), 1);

        ppower::LogindPowerEvents power(noBus());
        QVERIFY(!power.isListening());
        ppower::StatusNotifierOwnerWatcher tray(noBus());
        QVERIFY(!tray.isWatching());
    }

    void inhibitorHoldsOncePerChange()
    {
        if (!startLoginBus())
            QSKIP("no dbus-daemon to run a private bus");
        ppower::LogindInhibitor inhibitor(m_bus->connect(QStringLiteral("client")), kWho, kWhy);

        inhibitor.setHeld(true);
        // A repeated wish is no change and sends nothing, which the single recorded call confirms.
        inhibitor.setHeld(true);
        QTRY_VERIFY(inhibitor.isHolding());
        QCOMPARE(m_login->inhibitCalls.size(), 1);
        QCOMPARE(m_login->inhibitCalls.first(), (QStringList{"sleep:idle", kWho, kWhy, "block"}));
        QCOMPARE(m_login->openLocks(), 1);

        inhibitor.setHeld(false);
        // The lock is given back by closing its descriptor, not by another call. The fake sees
        // this as end-of-file, some turns of the event loop later.
        QTRY_COMPARE(m_login->openLocks(), 0);
        QVERIFY(!inhibitor.isHolding());

        // A released lock can't be used again, so this takes a second call: two locks given, one
        // closed, one open.
        inhibitor.setHeld(true);
        QTRY_VERIFY(inhibitor.isHolding());
        QCOMPARE(m_login->inhibitCalls.size(), 2);
        QCOMPARE(m_login->openLocks(), 1);
    }

    // Released while the login manager still thinks: the descriptor that arrives is closed.
    void releaseBeforeTheAnswer()
    {
        if (!startLoginBus())
            QSKIP("no dbus-daemon to run a private bus");
        ppower::LogindInhibitor inhibitor(m_bus->connect(QStringLiteral("client")), kWho, kWhy);
        m_login->holdReplies = true;

        inhibitor.setHeld(true);
        // Waits until the request has reached the login manager; the release below then falls
        // between request and answer.
        QTRY_COMPARE(m_login->inhibitCalls.size(), 1);
        inhibitor.setHeld(false);
        inhibitor.setHeld(true); // still on its way: asks nothing more
        inhibitor.setHeld(false);
        QCoreApplication::sendPostedEvents();
        m_login->answerHeld();
        // The lock exists as soon as the answer is sent, with openLocks at 1, so the wait below
        // sees a real fall to 0 and not a count that never rose.
        QCOMPARE(m_login->locksGiven, 1);
        QTRY_COMPARE(m_login->openLocks(), 0);
        QVERIFY(!inhibitor.isHolding());
        QCOMPARE(m_login->inhibitCalls.size(), 1);
    }

    // Hold, release and hold again before the answer: one request, kept.
    void holdAgainBeforeTheAnswer()
    {
        if (!startLoginBus())
            QSKIP("no dbus-daemon to run a private bus");
        ppower::LogindInhibitor inhibitor(m_bus->connect(QStringLiteral("client")), kWho, kWhy);
        m_login->holdReplies = true;

        inhibitor.setHeld(true);
        QTRY_COMPARE(m_login->inhibitCalls.size(), 1);
        // The last wish before the answer decides. It is to hold again, so the descriptor that
        // arrives is kept and no second call is needed.
        inhibitor.setHeld(false);
        inhibitor.setHeld(true);
        QCoreApplication::sendPostedEvents();
        m_login->answerHeld();
        QTRY_VERIFY(inhibitor.isHolding());
        QCOMPARE(m_login->inhibitCalls.size(), 1);
        QCOMPARE(m_login->openLocks(), 1);
    }

    void inhibitorRefused()
    {
        if (!startLoginBus())
            QSKIP("no dbus-daemon to run a private bus");
        // Takes the name off the bus again, so the call finds no receiver and comes back as an
        // error.
        m_serviceBus.unregisterService(QStringLiteral("org.freedesktop.login1"));
        plog::Capture capture;
        ppower::LogindInhibitor inhibitor(m_bus->connect(QStringLiteral("client")), kWho, kWhy);
        inhibitor.setHeld(true);
        QTRY_VERIFY(capture.contains(QStringLiteral("Unable to keep the machine awake")));
        QVERIFY(!inhibitor.isHolding());
    }

    void prepareForSleepThroughThePowerManager()
    {
        if (!startLoginBus())
            QSKIP("no dbus-daemon to run a private bus");
        const QDBusConnection client = m_bus->connect(QStringLiteral("client"));
        auto source = std::make_unique<ppower::LogindPowerEvents>(client);
        QVERIFY(source->isListening());
        PWinPowerManager power{std::move(source)};
        // The source's subscription to the signal has to be in force on the bus before the first
        // emit, or that signal would be lost. The round trip on the same connection makes sure of
        // it.
        PrivateBus::sync(client);
        QSignalSpy suspended(&power, &PWinPowerManager::suspended);
        QSignalSpy resumed(&power, &PWinPowerManager::resumed);

        // Emitted on the exported object, the signal travels over the bus to the client's
        // connection, from there to the source and on to the manager.
        emit m_login->PrepareForSleep(true);
        QTRY_COMPARE(suspended.count(), 1);
        QCOMPARE(resumed.count(), 0);
        emit m_login->PrepareForSleep(false);
        QTRY_COMPARE(resumed.count(), 1);
        QCOMPARE(suspended.count(), 1);
    }

    void trayHostOwnerChangesThroughTheCatcher()
    {
        // Only the bus is needed here, without a login manager. Kept in the member so that
        // cleanup() ends it.
        m_bus = std::make_unique<PrivateBus>();
        if (!m_bus->start())
            QSKIP("no dbus-daemon to run a private bus");
        const QDBusConnection client = m_bus->connect(QStringLiteral("client"));
        auto watcher = std::make_unique<ppower::StatusNotifierOwnerWatcher>(client);
        QVERIFY(watcher->isWatching());
        PWindowsEventCatcher catcher{std::move(watcher)};
        PrivateBus::sync(client);
        QSignalSpy created(&catcher, &PWindowsEventCatcher::TaskBarCreated);
        const QString name = QLatin1String(ppower::StatusNotifierOwnerWatcher::kWatcherService);

        {
            // The block drops this copy of the connection before the disconnect below. A copy
            // still alive would keep the connection, and with it the name, and the second host
            // could not take over.
            QDBusConnection first = m_bus->connect(QStringLiteral("host-1"));
            QVERIFY(first.registerService(name));
            QTRY_COMPARE(created.count(), 1);
        }

        // The host restarts: the old owner leaves, a new one comes.
        m_bus->disconnect(QStringLiteral("host-1"));
        QDBusConnection second = m_bus->connect(QStringLiteral("host-2"));
        QVERIFY(second.registerService(name));
        // Waits for at least two, then lets late events arrive and compares exactly: the old
        // owner's leaving must add no signal of its own.
        QTRY_VERIFY(created.count() >= 2);
        PrivateBus::sync(client);
        QCoreApplication::processEvents();
        QCOMPARE(created.count(), 2);
    }
};

// Runs with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(PowerEventsTest)
#include "powerevents.moc"
