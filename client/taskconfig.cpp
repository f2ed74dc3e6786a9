/*
 * Keeps two copies of the controller's settings; a later setServer changes only the one that
 * taskUrl builds on.
 */
#include "taskconfig.h"

#include "requestidentity.h"

namespace PFTP {

namespace {
TaskConfig s_startupConfig;
TaskConfig s_taskConfig;
}

bool isUsableServer(const QString &server)
{
    // A bare "localhost:8080" parses as the scheme "localhost" with no host, so it is refused.
    const QUrl url(server, QUrl::StrictMode);
    return url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty();
}

bool configure(const TaskConfig &config)
{
    s_startupConfig = config;
    return setServer(config);
}

bool setServer(const TaskConfig &config)
{
    // Stored even when the result is false.
    s_taskConfig = config;
    return isUsableServer(config.server);
}

TaskConfig startupConfig()
{
    return s_startupConfig;
}

TaskConfig taskConfig()
{
    return s_taskConfig;
}

QUrl taskUrl(const QStringList &segments, const QList<QPair<QString, QString>> &query)
{
    return serviceUrl(s_taskConfig.server, segments, query);
}

}
