// The process-wide set-up that the uploader and all its upload instances share: the upload
// rate limiter, the one network access manager of every hash post and upload, the TLS
// configuration its requests carry, the checksum thread, the current account data and the
// intervals of the engine (injectable, so that tests run a 30 s stall in milliseconds).
//
// Made on first use on the engine thread (uploadContext()) and never freed; the uploader's
// init() fills it. Only the engine thread touches it, so it has no lock. The first use also
// makes the one PUpload::ComponentInstance, which keeps the user data and the account record
// of the context current.
#pragma once

#include "accountinfo.h"

#include <QObject>
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QThread;
class pnUploadRateController;

namespace PUpload {

// Intervals of the upload engine, milliseconds.
struct UploadTimings
{
    // The watchdog of a request in flight ticks this often...
    int watchdogMs = 5000;
    // ...and aborts a request that made no progress for longer than this.
    int stallLimitMs = 30000;
    // A failed stage is retried after this.
    int errorDelayMs = 2000;
    // An empty file is looked at again after this.
    int zeroSizeWaitMs = 1000;
    // Uploads start again this long after new credentials or the account unlock.
    int restartMs = 5000;
};

struct UploadContext
{
    pnUploadRateController *rateLimiter = nullptr; // child of the uploader
    QNetworkAccessManager *manager = nullptr;     // no parent, lives as long as the process
    QThread *checksumThread = nullptr;            // child of the uploader, idle priority
    // Trusts the build's CA bundle; every upload request carries it.
    QSslConfiguration tls;
    QString user;
    QString password;
    Pelto::AccountInfo account;
    UploadTimings timings;
};

// The context, made (with the component instance) on first use.
UploadContext *uploadContext();

// Tests: the intervals of every instance and of the uploader from now on.
void setUploadTimings(const UploadTimings &timings);

// The system's TLS set-up with the build's CA bundle added.
QSslConfiguration uploadTlsConfiguration();

class ComponentInstance : public QObject
{
    Q_OBJECT

public:
    ComponentInstance();

public slots:
    void userInfoChanged(const QString &user, const QString &password);
    void AccountInfoChanged(Pelto::AccountInfo info);
};

}
