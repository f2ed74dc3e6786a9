// The account the upload engine's tests back up to on the local service: the user with one
// backup folder ("My PC" / "My Data"), the settings and request identity pointing at it, and
// the engine's waits shortened.
#pragma once

#include "uploadcontext.h"

#include "checksumgenerator.h"
#include "localservice.h"
#include "notificationcenter.h"
#include "pnsettings.h"
#include "requestidentity.h"

#include <QString>

namespace UploadAccount {

const QString kUser = QStringLiteral("anna");
const QString kPassword = QStringLiteral("s3cret pass");

// False, with a warning, when the service refused the account or its folder. A request stalls
// after `stallLimitMs`.
inline bool useAccount(LocalService &service, int stallLimitMs)
{
    if (!service.createAccount(kUser, kPassword)
        || service.adminJson("POST", QStringLiteral("/admin/accounts/anna/mountpoints"),
                             {{"device", "My PC"}, {"name", "My Data"}})
            != 201) {
        qWarning("the local service refused the account or its backup folder");
        return false;
    }
    PNSettings *settings = PNSettings::instance();
    settings->setUname(kUser);
    settings->setPasswd(kPassword);
    settings->setDevName(QStringLiteral("My PC"));
    settings->setProtocol(QStringLiteral("https"));
    settings->setPort(service.apiPort());
    settings->setCtxp(QStringLiteral("/pfs"));
    settings->setMaxUploads(2);
    if (settings->baseUrl() != service.baseUrl()) {
        qWarning("the settings do not lead to the local service");
        return false;
    }
    RequestIdentity::resetForTesting();
    RequestIdentity::initialize(service.baseUrl());
    RequestIdentity::setCredentials(kUser, kPassword);
    RequestIdentity::setDeviceIds(QStringLiteral("0123456789abcdef-cid"), QStringLiteral("sid-1"),
                                  QStringLiteral("My PC"));
    Account::NotificationCenter::instance()->setNewCredentialsDelay(500);

    PUpload::UploadTimings timings;
    timings.watchdogMs = 100;
    timings.stallLimitMs = stallLimitMs;
    timings.errorDelayMs = 200;
    timings.zeroSizeWaitMs = 100;
    timings.restartMs = 400;
    PUpload::setUploadTimings(timings);
    checksumGenerator::setReportDelays(100, 10);
    return true;
}

}
