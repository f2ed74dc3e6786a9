#include "dobackupconfirmtask.h"

#include "reuploadtask.h"

namespace PFTP {

DoBackupConfirmTask::DoBackupConfirmTask(const QString &token, QNetworkAccessManager *manager, QObject *parent)
    : PftpTask(token, manager, parent)
{
}

bool DoBackupConfirmTask::start()
{
    if (!beginSaneRun())
        return false;
    fail(QStringLiteral("Device check is not available in this client"));
    completeLater();
    return true;
}

void DoBackupConfirmTask::registerClientTask()
{
    clientTaskHandlers().insert(QStringLiteral("DEVICE_CHECK"),
                                [](const QString &token, QNetworkAccessManager *manager, PftpTask *parent) -> PftpTask * {
                                    return new DoBackupConfirmTask(token, manager, parent);
                                });
}

}
