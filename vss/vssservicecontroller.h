// The shadow-copy service's shell: the service identity, the link server made on start and
// dropped on stop and pause, and the debug options read when the application's own
// arguments hold "-e" (given twice on the command line, since the shell drops its own):
// "-p PORT" starts the port search at PORT, "-x FILE FOLDER" runs one test copy and ends.
#pragma once

#include "pexccoreapplication.h"
#include "vsslink.h"
#include "zmqserver.h"

#include "service/servicebase.h"

#include <QObject>

#include <memory>

class VssServiceController : public Platform::Service<PExcCoreApplication>, public QObject
{
public:
    VssServiceController(int argc, char **argv);
    ~VssServiceController() override;

protected:
    void start() override;
    void stop() override;
    void pause() override;
    void resume() override;

private:
    void dropServer();

    // Owned; handed to deleteLater() when the service stops or pauses.
    std::unique_ptr<ZmqServer> m_server;
    int m_startPort = VssLink::kFirstPort;
};

// The program's entry.
int vssServiceMain(int argc, char **argv);
