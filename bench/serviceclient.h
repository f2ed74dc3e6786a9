// The client side of a benchmark against the local service: the build's CA trusted (and no
// other), the application state and the HTTP layer made, and the settings, the task layer and
// the request identity pointed at the service. Made after the application object, kept for
// the run.
#pragma once

#include "applicationstate.h"
#include "localservice.h"
#include "phttpconfig.h"
#include "pnsettings.h"
#include "power/fakekeepawake.h"
#include "requestidentity.h"
#include "sleepmanager.h"
#include "taskconfig.h"

#include <QSslConfiguration>

#include <cstdio>
#include <memory>

namespace bench {

class ServiceClient
{
public:
    // False, the reason printed, when the HTTP or the task layer refuses.
    bool start(const LocalService &service, const QString &user)
    {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        ssl.setCaCertificates(LocalService::sslConfiguration().caCertificates());
        QSslConfiguration::setDefaultConfiguration(ssl);
        m_sleep = std::make_unique<sleepmanager>(std::make_unique<ppower::FakeKeepAwake>(), false, nullptr);
        m_state = std::make_unique<Pelto::ApplicationState>(nullptr, m_sleep.get());
        const Pelto::InitError http = Pelto::PHttpConfig::initialize();
        if (http.failed) {
            std::printf("http: %s\n", qPrintable(http.message));
            return false;
        }
        PNSettings::instance()->setPort(service.apiPort());
        PFTP::TaskConfig config;
        config.server = service.baseUrl();
        config.user = user;
        if (!PFTP::configure(config)) {
            std::printf("the task layer refused %s\n", qPrintable(config.server));
            return false;
        }
        RequestIdentity::initialize(service.baseUrl());
        return true;
    }

private:
    std::unique_ptr<sleepmanager> m_sleep;
    std::unique_ptr<Pelto::ApplicationState> m_state;
};

}
