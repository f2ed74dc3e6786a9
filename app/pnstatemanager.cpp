/*
 * Turns changes of one state word into signals and, through the sleep manager, holds the machine
 * awake while a busy bit is set. The static posters may be called on any thread: they queue a slot
 * by name to the single hub, which lives on the application's thread. The slots themselves take no
 * lock, so direct calls belong on that thread too. Byte counters take a slower path, where the
 * setters only store a value and a single-shot timer reports both counters together.
 */
#include "pnstatemanager.h"

#include "pnsettings.h"
#include "sleepmanager.h"
#include "wl_tovena.h"

#include "plog.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>
#include <QMutexLocker>
#include <QThread>
#include <QTimer>

namespace {
auto *stateLog = plog::logger("STATE");

// Guards the creation and reading of the pointer only, not the hub's members.
QMutex s_stateManagerMutex;
pnStateManager *s_stateManager = nullptr;

constexpr int kBusyBits = pnStateManager::BusyFirst | pnStateManager::BusySecond;
}

pnStateManager *pnStateManager::instance()
{
    QMutexLocker lock(&s_stateManagerMutex);
    if (!s_stateManager) {
        // Created without a parent, because Qt refuses to move an object that has one to another
        // thread.
        s_stateManager = new pnStateManager(sleepmanager::instance());
        // The slots are queued to the hub, so it must live where the event loop runs.
        if (QCoreApplication *app = QCoreApplication::instance(); app && QThread::currentThread() != app->thread())
            s_stateManager->moveToThread(app->thread());
    }
    return s_stateManager;
}

void pnStateManager::addSystemMessage(const QString &title, const QString &message, const QString &sender)
{
    // The slot is looked up by its name at run time, so renaming it or changing a parameter type
    // still compiles but the message no longer arrives.
    QMetaObject::invokeMethod(instance(), "_addSystemMessage", Qt::QueuedConnection, Q_ARG(QString, title),
                              Q_ARG(QString, message), Q_ARG(QString, sender));
}

void pnStateManager::addError(qint64 numfiles, qint64 numbytes, Pn::Error err)
{
    QMetaObject::invokeMethod(instance(), "_addError", Qt::QueuedConnection, Q_ARG(qint64, numfiles),
                              Q_ARG(qint64, numbytes), Q_ARG(Pn::Error, err));
}

pnStateManager::pnStateManager(sleepmanager *sleep, QObject *parent)
    : QObject(parent)
    , m_sleep(sleep)
{
    // Queued calls carry the kind by this name.
    qRegisterMetaType<Pn::Error>("Pn::Error");
    // A null sleep manager is accepted: the hub then has no suspend or resume signals to pass on,
    // and keepAwake() does nothing.
    if (m_sleep) {
        connect(m_sleep, &sleepmanager::windowsResumed, this, &pnStateManager::windowsResumed);
        connect(m_sleep, &sleepmanager::windowsSuspended, this, &pnStateManager::windowsSuspended);
    }
}

pnStateManager::~pnStateManager() = default;

void pnStateManager::_addSystemMessage(const QString &title, const QString &message, const QString &sender)
{
    if (!PNSettings::instance()->notifyOnCompletedTransfer() || (m_state & Paused))
        return;
    emit systemMessageAdded(title, message, sender);
}

void pnStateManager::_addError(qint64 numfiles, qint64 numbytes, Pn::Error err)
{
    // Other kinds are dropped here without a signal or a state change.
    if (err != Pn::ErrorCapacity)
        return;
    // The signal carries running totals, not this one error: 2 files of 100 bytes, then 3 files of
    // 50 bytes, report 5 and 150. It is emitted for each capacity error, while addState() below
    // changes nothing once the bit is set.
    m_capacityErrorBytes += numbytes;
    m_capacityErrorFiles += numfiles;
    emit capacityError(m_capacityErrorFiles, m_capacityErrorBytes);
    addState(CapacityErrorState, QString());
}

void pnStateManager::_addCSIDError(const QString &cause)
{
    qDebug() << this << "CSIDError detected" << cause;
    emit CSIDError(cause);
}

void pnStateManager::setBytesDownload(qint64 bytes)
{
    m_bytesDownload = bytes;
    startBytesTimer();
}

void pnStateManager::setBytesUpload(qint64 bytes)
{
    m_bytesUpload = bytes;
    startBytesTimer();
}

void pnStateManager::startBytesTimer()
{
    // Made on first use as a child of the hub; a QTimer has to be started on the thread it lives
    // in.
    if (!m_bytesTimer) {
        m_bytesTimer = new QTimer(this);
        m_bytesTimer->setSingleShot(true);
        connect(m_bytesTimer, &QTimer::timeout, this, &pnStateManager::timeoutBytesTimer);
    }
    // Not restarted while it runs: a steady stream of changes still reports once a period.
    if (!m_bytesTimer->isActive())
        m_bytesTimer->start(m_bytesIntervalMs);
}

void pnStateManager::timeoutBytesTimer()
{
    // Sends the values as they stand now, so changes made after the timer started are included and
    // intermediate ones are never seen.
    emit bytesChanged(m_bytesUpload, m_bytesDownload);
}

void pnStateManager::addState(int bits)
{
    addState(bits, QString());
}

void pnStateManager::addState(int bits, const QString &text)
{
    // One bit in common is enough to make the whole call do nothing: with state 2, addState(6)
    // leaves 2 and emits no signal.
    if (m_state & bits)
        return;

    if (bits & AccountLocked)
        emit accountLockedChanged(true);
    if (bits & Paused) {
        // Pausing stops everything the other bits stood for.
        m_state = 0;
        keepAwake(false);
        emit pausedStateChanged(true);
    }
    if (bits & Connected) {
        stateLog->info("CONNECTED %1", wl_tovena::instance()->productName());
        emit connectedStateChanged(true);
    }
    if (bits & kBusyBits)
        keepAwake(true);
    if (bits & Synchronising)
        emit syncing(true);

    // The bits go in last, so pausing from 66 first clears the word to 0 and then leaves 256. A
    // directly connected receiver of the signals above does not see the new bits in state() yet;
    // stateChanged comes after the update.
    m_state |= bits;
    emit stateChanged(this);
}

void pnStateManager::removeState(int bits)
{
    if (!(m_state & bits))
        return;
    // The word as it was on entry, for the busy test below. With 6 set, removing 2 leaves 4 and
    // the machine stays awake; removing 6 leaves 0 and releases it.
    const int before = m_state;

    if (bits & AccountLocked)
        emit accountLockedChanged(false);
    if (bits & Connected) {
        stateLog->info("DISCONNECTED %1", wl_tovena::instance()->productName());
        emit connectedStateChanged(false);
    }
    if (bits & Paused)
        emit pausedStateChanged(false);
    // Released once no busy bit is left, also when both go at once.
    if ((bits & kBusyBits) && !(before & ~bits & kBusyBits))
        keepAwake(false);
    if (bits & Synchronising)
        emit syncing(false);

    m_state &= ~bits;
    emit stateChanged(this);
}

void pnStateManager::toggleState(int bits)
{
    // Flips each given bit on its own, so 66 with 64 toggled becomes 2. Only stateChanged follows;
    // the signals for single bits and the sleep hold belong to addState() and removeState().
    m_state ^= bits;
    emit stateChanged(this);
}

void pnStateManager::keepAwake(bool on)
{
    if (m_sleep)
        m_sleep->setKeepAwake(on);
}
