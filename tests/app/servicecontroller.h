// A controller made as the program makes it, for tests that run its start-up against the
// local service in process: dialogs from the test, a quit that does nothing, and the real
// start-up list with login tokens from the service and each update task handed to the test
// to turn its addresses to the service.
#pragma once

#include "controller/pncontroller.h"
#include "fakedialogs.h"

#include "clientupdater.h"
#include "phttpconfig.h"
#include "ptokenstore.h"
#include "startuptasks.h"

#include "localservice.h"

#include <functional>
#include <memory>

inline std::unique_ptr<PNController> makeServiceController(const std::shared_ptr<FakeDialogs> &dialogs,
    LocalService &service, std::unique_ptr<PSync::PTokenStore> &tokens,
    const std::function<void(PFTP::UpdateTask *)> &adjustUpdate, const std::function<void()> &beforeRun = {})
{
    auto controller = std::make_unique<PNController>();
    controller->setDialogs(dialogs);
    controller->setQuitFunction([] {});
    controller->setStartupTaskFactory([&service, &tokens, adjustUpdate, beforeRun] {
        QNetworkAccessManager *manager = Pelto::PHttpConfig::networkAccessManager();
        if (beforeRun)
            beforeRun();
        // Login tokens come from the web host: this service.
        tokens = std::make_unique<PSync::PTokenStore>(manager, service.hostAndPort());
        const QList<PFTP::PftpTask *> tasks = PFTP::startupTasks(manager);
        for (PFTP::PftpTask *task : tasks) {
            if (auto *update = qobject_cast<PFTP::UpdateTask *>(task))
                adjustUpdate(update);
        }
        return tasks;
    });
    return controller;
}
