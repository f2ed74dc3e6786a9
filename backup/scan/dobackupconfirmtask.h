// The device check that the service can assign at start-up: it compares the service's view
// of each backup folder with the local one. Here only what the server-assigned task chain
// uses of it: it is created with the chain's token, started, and judged when it completes.
#pragma once

#include "pftptask.h"

namespace PFTP {

class DoBackupConfirmTask : public PftpTask
{
    Q_OBJECT

public:
    DoBackupConfirmTask(const QString &token, QNetworkAccessManager *manager, QObject *parent = nullptr);

    // Completes after start() has returned, not succeeded: the comparison itself is not
    // part of this client yet, and a check that did not run must not read as passed.
    bool start() override;
    QString name() const override { return QStringLiteral("DoBackupConfirmTask"); }

    // The row of the server-assigned task table that creates this task.
    static void registerClientTask();
};

}
