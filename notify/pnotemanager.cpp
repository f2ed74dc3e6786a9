/*
 * Runs the notification connection on a worker thread and reports its progress through signals on
 * the manager's own thread. start(), stop() and pause() set a flag for the transition and queue a
 * call to the worker; the worker's signal later sets the flag for the state reached. Events take a
 * separate connection that exists only between a start and the next stop or pause. The manager
 * also holds the credentials and answers the worker's requests for them, from its own copy or by
 * asking the application.
 */
#include "pnotemanager.h"

#include "logoptions.h"
#include "websocketmanager.h"

#include <plog.h>

#include <QPointer>
#include <QThread>

namespace PNote {

namespace {
plog::Logger *managerLog()
{
    static plog::Logger *log = plog::logger("PNoteManager");
    return log;
}

QString yn(bool flag)
{
    return flag ? QStringLiteral("Y") : QStringLiteral("N");
}
}

PNoteManager::PNoteManager(PNote::HostInfo host, PNote::Credentials credentials, int logOptions)
    : m_host(std::move(host))
    , m_credentials(std::move(credentials))
    , m_logOptions(logOptions)
{
    // Arguments of queued calls are copied between the threads through the meta-type system, which
    // looks a type up by the name spelled in the signal or slot; hence some types are registered
    // under two names.
    qRegisterMetaType<PNote::Credentials>("PNote::Credentials");
    qRegisterMetaType<PNote::Credentials>("Credentials");
    qRegisterMetaType<PNote::PNotification>("PNote::PNotification");
    qRegisterMetaType<PNote::PNotification>("PNotification");
    qRegisterMetaType<PNote::Subscription>("PNote::Subscription");
    qRegisterMetaType<PNote::Error>("PNote::Error");
    qRegisterMetaType<PNote::Subscription>("Subscription");
}

PNoteManager::~PNoteManager()
{
    // The worker and its thread end with the manager, so that no connection outlives it.
    if (m_worker) {
        WebsocketManager *worker = m_worker;
        // A QObject has to be deleted in the thread it lives in. The call blocks until that is
        // done and must come before quit(), because without a running event loop it would never be
        // carried out. For the same reason the manager must not be destroyed from the worker's
        // thread.
        QMetaObject::invokeMethod(worker, [worker] { delete worker; }, Qt::BlockingQueuedConnection);
        m_worker = nullptr;
    }
    if (m_thread) {
        m_thread->quit();
        // quit() only asks the event loop to end; a QThread must have finished before it is
        // deleted.
        m_thread->wait();
        delete m_thread;
    }
}

QString PNoteManager::stateString() const
{
    return QStringLiteral("States :") + QStringLiteral("Started %1  ").arg(yn(m_started))
        + QStringLiteral("Starting %1  ").arg(yn(m_starting)) + QStringLiteral("Paused %1  ").arg(yn(m_paused))
        + QStringLiteral("Pausing %1  ").arg(yn(m_pausing)) + QStringLiteral("Stopped %1  ").arg(yn(m_stopped))
        + QStringLiteral("Stopping %1  ").arg(yn(m_stopping));
}

// At most one flag may be set, and none is accepted too. Started and stopping together would count
// 2 and be logged; the callers go on regardless of the result.
bool PNoteManager::assertState() const
{
    const int set = int(m_started) + int(m_starting) + int(m_paused) + int(m_pausing) + int(m_stopped)
        + int(m_stopping);
    if (set <= 1)
        return true;
    managerLog()->error("State Assertion fail %1", stateString());
    return false;
}

// The slot is named as text and resolved at run time, so renaming it in the worker does not fail
// the build. Queued calls run in the order they were posted, which keeps a start and a following
// stop in sequence.
void PNoteManager::invokeWorker(const char *slot)
{
    QMetaObject::invokeMethod(m_worker, slot, Qt::QueuedConnection);
}

void PNoteManager::sendCredentialsToWorker(const Credentials &credentials)
{
    QMetaObject::invokeMethod(m_worker, "updateCredentials", Qt::QueuedConnection,
                              Q_ARG(PNote::Credentials, credentials));
}

// Host, credentials, user agent and intervals are handed over here once; the worker is then kept
// for later starts.
void PNoteManager::createWorker()
{
    m_worker = new WebsocketManager(m_host, m_credentials, m_logOptions, m_userAgent, m_intervals);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("PNoteWorker"));
    m_thread->start(QThread::currentThread()->priority());
    m_worker->moveToThread(m_thread);

    // The worker emits from its own thread, so these connections queue the handlers to this one,
    // and the state flags are changed without a lock. The events signal is left to
    // connectForwarding because it has to be cut separately.
    connect(m_worker, &WebsocketManager::authenticationRequired, this, &PNoteManager::authenticationRequiredInternal);
    connect(m_worker, &WebsocketManager::connected, this, &PNoteManager::connectedInternal);
    connect(m_worker, &WebsocketManager::disconnected, this, &PNoteManager::disconnectedInternal);
    connect(m_worker, &WebsocketManager::stoppped, this, &PNoteManager::stopppedInternal);
    connect(m_worker, &WebsocketManager::paused, this, &PNoteManager::pausedInternal);
    connect(m_worker, &WebsocketManager::started, this, &PNoteManager::startedInternal);
    connect(m_worker, &WebsocketManager::possibleStreamLoss, this, &PNoteManager::possibleMissingEvents);
    connect(m_worker, &WebsocketManager::error, this, &PNoteManager::websocketManagerError);
    managerLog()->info("Connected stream");
}

// Does nothing while a connection is held, since a second one would emit and report back each
// event twice.
void PNoteManager::connectForwarding()
{
    // One queued call per batch of events rather than per event: the hand-over between the
    // threads (an allocation, a lock and a wake-up of this thread each) cost more than
    // reading the event. Each batch heard is reported back, so that the worker reads no
    // further ahead of this thread than its bound.
    if (!m_eventForward) {
        m_eventForward = connect(m_worker, &WebsocketManager::events, this,
                                 [this](const EventBatch &batch, quint32 round) {
            // A receiver may delete the manager while it hears one of the events.
            const QPointer<PNoteManager> alive(this);
            for (const DeliveredEvent &event : batch) {
                if (!alive)
                    return;
                if (event.meta)
                    emit metaEvent(event.notification);
                else
                    emit pathEvent(event.notification);
            }
            if (!alive || !m_worker)
                return;
            // Pointer and count are copied for the lambda, which runs in the worker's thread and
            // so must not read the manager's fields.
            WebsocketManager *worker = m_worker;
            const int count = batch.size();
            QMetaObject::invokeMethod(
                worker, [worker, round, count] { worker->eventsTaken(round, count); }, Qt::QueuedConnection);
        });
    }
}

void PNoteManager::cutForwarding()
{
    if (m_eventForward)
        disconnect(m_eventForward);
    // The handle is reset so that the next connectForwarding() sees that it has to connect again.
    m_eventForward = QMetaObject::Connection();
}

// A success means that the request was queued or that the manager is already started; the
// subscription itself is reported by the started signal. During a stop or a pause the call is
// refused, and the caller has to wait for that to finish. From the paused state it resumes.
PNote::Error PNoteManager::start()
{
    assertState();
    if (m_started) {
        assertState();
        return Error();
    }
    if (m_starting)
        return Error(AlreadyStartingError);
    if (m_stopping)
        return Error(AlreadyStoppingError);
    if (m_pausing)
        return Error(AlreadyPausingError);
    m_starting = true;
    m_paused = false;
    m_stopped = false;
    if (!m_worker)
        createWorker();
    // Connected before the request is queued, so that no batch can be emitted while nobody
    // listens.
    connectForwarding();
    invokeWorker("start");
    if (traces(LogStates))
        managerLog()->trace("Starting");
    assertState();
    return Error();
}

// Unlike start(), this is accepted in the middle of a start or a pause and takes its place.
PNote::Error PNoteManager::stop()
{
    assertState();
    if (m_stopped)
        return Error();
    m_stopping = true;
    m_started = m_starting = m_paused = m_pausing = false;
    if (m_worker) {
        // Cut before the worker hears of the stop, so that batches it emits while winding down are
        // not passed on.
        cutForwarding();
        invokeWorker("stop");
    }
    if (traces(LogStates))
        managerLog()->trace("Stopping");
    assertState();
    return Error();
}

PNote::Error PNoteManager::pause()
{
    assertState();
    // A stopped manager has nothing to pause, so this counts as success and leaves it stopped.
    if (m_paused || m_stopped)
        return Error();
    if (m_pausing)
        return Error(AlreadyPausingError);
    m_pausing = true;
    m_started = m_starting = m_stopping = false;
    if (m_worker)
        cutForwarding();
    if (traces(LogStates))
        managerLog()->trace("Pausing");
    if (m_worker)
        invokeWorker("pause");
    assertState();
    return Error();
}

// Read only when the worker is created, so a change after the first start() does not reach it.
void PNoteManager::setUserAgentData(const QString &userAgent)
{
    m_userAgent = userAgent;
}

void PNoteManager::setLogOptions(int options)
{
    // Kept for the manager's own traces and for a worker created later; an existing worker is told
    // by a queued call.
    m_logOptions = options;
    if (m_worker)
        QMetaObject::invokeMethod(m_worker, "setLogOptions", Qt::QueuedConnection, Q_ARG(int, options));
}

// Like the user agent, these take effect only if set before the worker is created.
void PNoteManager::setIntervals(const PNote::Intervals &intervals)
{
    m_intervals = intervals;
}

PNote::HostInfo PNoteManager::host() const
{
    return m_host;
}

PNote::Credentials PNoteManager::crendentials() const
{
    return m_credentials;
}

bool PNoteManager::isstarted() const
{
    return m_started;
}

bool PNoteManager::isstopped() const
{
    return m_stopped;
}

void PNoteManager::authenticationRequiredInternal(Credentials credentials)
{
    if (traces(LogCredentials))
        managerLog()->trace("Requesting credentials %1", credentials.toString());
    // If the worker asks with token A while a valid pair with token B is held, B is sent without
    // troubling the application. If it then asks with B as well, the pairs are equal and the
    // application is asked.
    if (m_credentials.isValid() && m_credentials != credentials) {
        if (traces(LogCredentials))
            managerLog()->trace("Using old credentials %1", m_credentials.toString());
        sendCredentialsToWorker(m_credentials);
        return;
    }
    m_credentials = credentials;
    Credentials answer = credentials;
    // Receivers may write a new pair through the pointer, but only during the emit: it points to a
    // local variable, so they must be connected directly and must not keep it.
    emit authenticationRequired(&answer);
    // An unchanged or invalid answer means that none is ready yet; it can come later through
    // authenticationProvided().
    if (answer != m_credentials && answer.isValid()) {
        m_credentials = answer;
        if (traces(LogCredentials))
            managerLog()->trace("Credentials updated synchronously");
        sendCredentialsToWorker(m_credentials);
    } else if (traces(LogCredentials)) {
        managerLog()->trace("Waiting asynchronously for new credentials");
    }
}

void PNoteManager::authenticationProvided(PNote::Credentials credentials)
{
    if (credentials.isValid()) {
        if (traces(LogCredentials))
            managerLog()->trace("Received updated credentials");
        m_credentials = credentials;
        // Without a worker the pair is just held, and createWorker passes it on.
        if (m_worker)
            sendCredentialsToWorker(m_credentials);
        return;
    }
    Credentials copy = credentials;
    emit authenticationRequired(&copy);
}

void PNoteManager::websocketManagerError(PNote::Error error)
{
    if (error.code() != AuthenticationError)
        return;
    if (traces(LogCredentials))
        managerLog()->trace("Restarting after 401");
    // Dropped before the restart, so that the refused pair is not sent to the worker again from
    // here.
    m_credentials.clear();
    start();
}

// Changes no state flag: a connection is not yet a subscription, and m_started waits for
// startedInternal.
void PNoteManager::connectedInternal()
{
    if (traces(LogStates))
        managerLog()->trace("Connected");
    emit connected();
}

void PNoteManager::disconnectedInternal()
{
    if (traces(LogStates))
        managerLog()->trace("Disconnected");
    emit disconnected();
}

void PNoteManager::startedInternal(Subscription subscription)
{
    // A subscription confirmed while a pause or stop was on its way to the worker is
    // stale: the worker ends it, and the caller's pause or stop stands.
    if (m_pausing || m_stopping || m_paused || m_stopped) {
        if (traces(LogStates))
            managerLog()->trace("Subscription crossed by a pause or stop; ignored");
        return;
    }
    m_started = true;
    m_starting = m_stopped = m_stopping = false;
    m_subscription = subscription;
    if (traces(LogStates))
        managerLog()->trace("Subscribed");
    emit started(subscription);
}

void PNoteManager::stopppedInternal()
{
    // Read before the flag is cleared below, as it decides which signal the caller gets.
    const bool requested = m_stopping;
    m_started = m_starting = false;
    m_stopped = true;
    m_stopping = false;
    m_credentials.clear();
    if (traces(LogStates))
        managerLog()->trace("Stopped");
    if (requested) {
        emit stopped();
    } else {
        // The worker stopped on its own (the server refused the credentials): the caller
        // must not go on believing it is online.
        emit disconnected();
    }
}

// The credentials are kept, unlike after a stop.
void PNoteManager::pausedInternal()
{
    m_paused = true;
    m_pausing = false;
    if (traces(LogStates))
        managerLog()->trace("Paused");
    emit paused();
}

}
