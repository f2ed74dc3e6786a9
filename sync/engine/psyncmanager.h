// The sync controller on the sync thread. Here only what the component functions, the
// controller and the tray use of it.
#pragma once

#include "syncmanagertypes.h"

#include "stoplatch.h"
#include "../../client/initerror.h"
#include "../../client/ptoken.h"

#include <QObject>
#include <QStringList>

namespace PSync {

class PSyncManager : public QObject
{
    Q_OBJECT

public:
    PSyncManager(const QString &baseUrl, const QString &dataFolder, QObject *parent = nullptr);

    // Direct call on the caller's thread; empty before initialize() and when no file matches.
    QString checksumFor(const QString &checksum) const;

    // How often each queued request has reached a sync controller in this process.
    static int resetCount();
    static int startRunningCount();
    static int relinkCount();

    // Asks the token store for a fresh login token; it arrives at receiveToken().
    void requestFreshToken();
    // The last valid login token received, for the requests that need a proof of identity.
    PToken currentToken() const { return m_token; }

public slots:
    // Fails with "Invalid Database" when the data folder is not a writable folder; always
    // ends with init_complete().
    void initialize(Pelto::InitError *error);
    void stop(Pelto::StopLatchPtr latch);
    void ResetSync();
    void startRunning();
    void relinkCompleted(bool ok);
    void setupHasCompleted();
    void setupSyncRequested(const QString &localPath, const QString &remotePath);
    void GotViewSharesCommand();
    void SharePathsRequest(const QStringList &paths);
    void ViewOnlineRequest(const QStringList &paths);
    void receiveToken(PToken token);

signals:
    void init_complete();
    void setupCompleted();
    void SyncError(PError::Error error);

private:
    QString m_baseUrl;
    QString m_dataFolder;
    bool m_initialised = false;
    PToken m_token;
};

}
