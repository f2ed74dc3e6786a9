/*
 * Keeps the client's shared state in one object, which the static functions reach through an
 * atomic instance pointer. A flag or account change takes the announce mutex, then the state
 * mutex, alters the state, releases the state mutex and posts a signal by name to the object's
 * event loop. The folder count and the transfer counts are emitted directly. Without an active
 * object, setters change nothing and getters return a default.
 */
#include "applicationstate.h"

#include "pnsettings.h"
#include "sleepmanager.h"

#include "plog.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QVarLengthArray>

namespace Pelto {

namespace {

auto *appLog = plog::logger("PApp");

// Pairs a flag with its two signals. The names are text because post() looks them up at run time,
// so a misspelt one compiles and then delivers nothing.
struct FlagSignals
{
    ApplicationState::Flag flag;
    const char *set;
    const char *cleared;
};

constexpr FlagSignals kFlagSignals[] = {
    {ApplicationState::UploadingFlag, "StartedUploading", "StoppedUploading"},
    {ApplicationState::DownloadingFlag, "StartedDownloading", "StoppedDownloading"},
    {ApplicationState::ScanningFlag, "StartedScanning", "StoppedScanning"},
    {ApplicationState::SynchingFlag, "StartedSynching", "StoppedSynching"},
    {ApplicationState::NetConnectedFlag, "NetConnected", "NetDisconnected"},
    {ApplicationState::AccountLockedFlag, "AccountLocked", "AccountUnlocked"},
    {ApplicationState::PausedFlag, "ApplicationPaused", "ApplicationResumed"},
};

// A new flag passed to changeFlag() needs a row in the table first: running past the loop is
// undefined behaviour, not a soft failure.
const FlagSignals &signalsOf(ApplicationState::Flag flag)
{
    for (const FlagSignals &entry : kFlagSignals) {
        if (entry.flag == flag)
            return entry;
    }
    Q_UNREACHABLE();
    return kFlagSignals[0];
}

}

QAtomicPointer<ApplicationState> ApplicationState::s_instance;

ApplicationState::ApplicationState(QObject *parent, sleepmanager *sleep) : QObject(parent)
{
    // The swap succeeds only while the pointer is null, so just one object can claim it. A loser
    // returns before m_active is set and before it is connected to the settings.
    if (!s_instance.testAndSetOrdered(nullptr, this)) {
        appLog->error("Already initialized");
        return;
    }
    m_active = true;
    m_sleep = sleep ? sleep : sleepmanager::instance();
    // A queued call copies its arguments by registered type, so both names must be known before
    // the first post. They match the spelling used in Q_ARG.
    qRegisterMetaType<Pelto::AccountInfo>("Pelto::AccountInfo");
    qRegisterMetaType<Pelto::TrayMessage>("Pelto::TrayMessage");

    PNSettings *settings = PNSettings::instance();
    if (settings->isPaused()) {
        // Set directly, with no signal: nothing can be connected yet to an object still under
        // construction. Later readers learn of it through isPaused().
        m_state |= PausedFlag;
        appLog->trace("Starting as paused");
    }
    connect(settings, &PNSettings::setupComplete, this, &ApplicationState::_SetupCompleted);
    connect(settings, &PNSettings::pausedChanged, this, &ApplicationState::setPaused);
}

ApplicationState::~ApplicationState()
{
    // Clears the pointer only if it names this object, so destroying an inert second one leaves
    // the first in service.
    s_instance.testAndSetOrdered(this, nullptr);
}

ApplicationState *ApplicationState::instance()
{
    return s_instance.loadAcquire();
}

void ApplicationState::post(const char *signal)
{
    QMetaObject::invokeMethod(this, signal, Qt::QueuedConnection);
}

bool ApplicationState::changeFlag(Flag flag, bool on)
{
    ApplicationState *state = instance();
    if (!state)
        return false;
    // The order is announce mutex first, state mutex second, here and in setAccountInfo() and
    // setPaused(). Taking them the other way round in one place could deadlock.
    QMutexLocker announce(&state->m_announceMutex);
    {
        QMutexLocker lock(&state->m_mutex);
        const bool wasOn = state->m_state & flag;
        // An unchanged flag posts nothing and makes no new keep-awake request.
        if (wasOn == on)
            return true;
        if (on)
            state->m_state |= flag;
        else
            state->m_state &= ~quint64(flag);

        // A transfer keeps the machine awake until neither uploads nor downloads run.
        if (flag == UploadingFlag || flag == DownloadingFlag) {
            // With both transfers running the two bits give 8 + 16 = 24. Ending the upload leaves
            // 16, so the machine stays awake; ending the download as well leaves 0 and lets it
            // sleep.
            const Flag other = flag == UploadingFlag ? DownloadingFlag : UploadingFlag;
            if (on)
                state->m_sleep->setKeepAwake(true);
            else if (!(state->m_state & other))
                state->m_sleep->setKeepAwake(false);
        }
    }
    const FlagSignals &names = signalsOf(flag);
    state->post(on ? names.set : names.cleared);
    return true;
}

bool ApplicationState::testFlag(Flag flag)
{
    ApplicationState *state = instance();
    if (!state)
        return false;
    QMutexLocker lock(&state->m_mutex);
    return state->m_state & flag;
}

bool ApplicationState::setUploading(bool on)
{
    return changeFlag(UploadingFlag, on);
}

bool ApplicationState::setDownloading(bool on)
{
    return changeFlag(DownloadingFlag, on);
}

bool ApplicationState::setScanning(bool on)
{
    return changeFlag(ScanningFlag, on);
}

bool ApplicationState::setSynching(bool on)
{
    return changeFlag(SynchingFlag, on);
}

bool ApplicationState::setNetConnected(bool on)
{
    return changeFlag(NetConnectedFlag, on);
}

bool ApplicationState::setAccountLocked(bool on)
{
    return changeFlag(AccountLockedFlag, on);
}

bool ApplicationState::isAccountLocked()
{
    return testFlag(AccountLockedFlag);
}

bool ApplicationState::isNetConnected()
{
    return testFlag(NetConnectedFlag);
}

bool ApplicationState::isPaused()
{
    return testFlag(PausedFlag);
}

bool ApplicationState::isSetupCompleted()
{
    return PNSettings::instance()->isSetupCompleted();
}

void ApplicationState::setMountpointCount(int count)
{
    ApplicationState *state = instance();
    if (!state)
        return;
    bool changed = false;
    {
        // Comparing and storing under one lock means that two threads bringing the same new count
        // cause one signal. The emit waits until the lock is gone, because a directly connected
        // receiver may call back into this class and the mutex is not recursive.
        QMutexLocker lock(&state->m_mutex);
        changed = state->m_mountpointCount != count;
        state->m_mountpointCount = count;
    }
    if (changed)
        emit state->MountpointCountChanged(count);
}

AccountInfo ApplicationState::accountInfo()
{
    ApplicationState *state = instance();
    if (!state)
        return AccountInfo();
    QMutexLocker lock(&state->m_mutex);
    // The returned copy is made before the lock is released, so a caller cannot see a half-written
    // record.
    return state->m_accountInfo;
}

bool ApplicationState::setAccountInfo(const AccountInfo &info)
{
    ApplicationState *state = instance();
    if (!state)
        return false;
    QMutexLocker announce(&state->m_announceMutex);
    bool increased = false;
    AccountInfo stored;
    {
        QMutexLocker lock(&state->m_mutex);
        // Must come before the assignment, which overwrites the old record needed for the
        // comparison.
        increased = AccountInfo::capacityIncreased(state->m_accountInfo, info);
        state->m_accountInfo = info;
        stored = state->m_accountInfo;
    }
    // Posted on every call, even for an equal record, and ahead of CapacityIncreased, so receivers
    // get the new numbers before the news that they grew.
    QMetaObject::invokeMethod(state, "AccountInfoChanged", Qt::QueuedConnection, Q_ARG(Pelto::AccountInfo, stored));
    if (increased)
        state->post("CapacityIncreased");
    return true;
}

void ApplicationState::showTrayMessage(const TrayMessage &message)
{
    if (!PNSettings::instance()->notifyOnCompletedTransfer()) {
        appLog->trace("Not showing %1 - %2", message.title(), message.text());
        return;
    }
    appLog->info("Notification %1 - %2", message.title(), message.text());
    // On the state object's own thread the signal is emitted at once; from another thread it is
    // queued. No lock is held here, so the direct case cannot deadlock.
    if (ApplicationState *state = instance())
        QMetaObject::invokeMethod(state, "NewTrayMessage", Qt::AutoConnection, Q_ARG(Pelto::TrayMessage, message));
}

void ApplicationState::setPaused(bool paused)
{
    if (!m_active)
        return;
    QMutexLocker announce(&m_announceMutex);
    QVarLengthArray<const char *, 2> toPost;
    {
        // Both bits change under one lock, so no reader finds the client paused and still
        // connected. From 128 (connected) the word becomes 512 (paused), and NetDisconnected is
        // posted before ApplicationPaused.
        QMutexLocker lock(&m_mutex);
        const bool wasPaused = m_state & PausedFlag;
        if (wasPaused == paused)
            return;
        if (paused) {
            m_state |= PausedFlag;
            // Pausing drops the link; resuming leaves it to the sync engine to come back.
            if (m_state & NetConnectedFlag) {
                m_state &= ~quint64(NetConnectedFlag);
                toPost.append("NetDisconnected");
            }
            toPost.append("ApplicationPaused");
        } else {
            m_state &= ~quint64(PausedFlag);
            toPost.append("ApplicationResumed");
        }
    }
    for (const char *signal : toPost)
        post(signal);
}

void ApplicationState::setUploadingCount(qint64 files, qint64 bytes)
{
    // A repeated pair is dropped; a change in either number is enough to emit both.
    if (!m_active || (files == m_uploadFiles && bytes == m_uploadBytes))
        return;
    m_uploadFiles = files;
    m_uploadBytes = bytes;
    emit UploadChanged(files, bytes);
}

void ApplicationState::setDownloadingCount(qint64 files, qint64 bytes)
{
    if (!m_active || (files == m_downloadFiles && bytes == m_downloadBytes))
        return;
    m_downloadFiles = files;
    m_downloadBytes = bytes;
    emit DownloadChanged(files, bytes);
}

void ApplicationState::_SetupCompleted()
{
    if (m_active)
        emit SetupCompleted();
}

}
