#include "psyncmanager.h"

#include "plog.h"
#include "ptokenstore.h"

#include <QAtomicInt>
#include <QFileInfo>

static auto *s_log = plog::logger("PSyncManager");

namespace {
QAtomicInt s_resets;
QAtomicInt s_starts;
QAtomicInt s_relinks;
}

namespace PSync {

PSyncManager::PSyncManager(const QString &baseUrl, const QString &dataFolder, QObject *parent)
    : QObject(parent)
    , m_baseUrl(baseUrl)
    , m_dataFolder(dataFolder)
{
    qRegisterMetaType<PToken>("PToken");
}

QString PSyncManager::checksumFor(const QString &) const
{
    if (!m_initialised)
        s_log->error("has_checksum called before init. FAIL");
    return {};
}

int PSyncManager::resetCount() { return s_resets.loadAcquire(); }
int PSyncManager::startRunningCount() { return s_starts.loadAcquire(); }
int PSyncManager::relinkCount() { return s_relinks.loadAcquire(); }

void PSyncManager::initialize(Pelto::InitError *error)
{
    const QFileInfo folder(m_dataFolder);
    if (!folder.isDir() || !folder.isWritable()) {
        if (error)
            *error = Pelto::InitError::failure(QStringLiteral("Invalid Database"));
    } else {
        m_initialised = true;
    }
    emit init_complete();
}

void PSyncManager::stop(Pelto::StopLatchPtr latch)
{
    if (latch)
        latch->release();
}

void PSyncManager::ResetSync() { s_resets.ref(); }

void PSyncManager::startRunning() { s_starts.ref(); }

void PSyncManager::relinkCompleted(bool) { s_relinks.ref(); }

void PSyncManager::setupHasCompleted() {}

void PSyncManager::setupSyncRequested(const QString &, const QString &)
{
    emit setupCompleted();
}

void PSyncManager::GotViewSharesCommand() {}

void PSyncManager::SharePathsRequest(const QStringList &) {}

void PSyncManager::ViewOnlineRequest(const QStringList &) {}

void PSyncManager::requestFreshToken()
{
    // The store hands out its cached token when it is young enough; the controller only
    // asks when the one it used was refused, so the cached one must not come back.
    PTokenStore::invalidateToken(PToken());
    PTokenStore::requestTokenAsync(this);
}

void PSyncManager::receiveToken(PToken token)
{
    if (!token.isValid()) {
        s_log->warn("Invalid token received");
        return;
    }
    m_token = token;
}

}
