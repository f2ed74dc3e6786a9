// The remote folder added event (type 9): a folder that appeared on the service made in the
// sync folder, with every missing parent, and given its rows and cache entries (the folder
// cache marks each folder it creates busy, so the watcher's notices of them are the client's
// own). A folder already there only gets what it lacks. Nothing is sent to the service; a
// "created" activity entry is counted every time. Logger "PRFA".
//
//   start --queued--> startDelayed -> folder cache -> eventCompleted (queued)
//
// Made on the sync thread by the sync controller or a confirm; whoever runs it owns it.
#pragma once

#include "pabstractevent.h"

namespace PNote {
class PNotification;
}

namespace PSync {

class PRemoteFolderAdded : public PAbstractEvent
{
    Q_OBJECT
public:
    explicit PRemoteFolderAdded(const PNote::PNotification &notification);
    PRemoteFolderAdded(const QString &remotePath, const QUuid &uuid);

    bool start() override;
    bool abort() override;
    QString description() const override;
    int type() const override { return RemoteFolderAdded; }
    bool isLocalOrigin() const override { return false; }
    QUuid uuid() const override { return m_uuid; }
    bool succeeded() const override { return m_success; }

    QString remotePath() const { return m_remotePath; }
    QString localPath() const { return m_localPath; }

public slots:
    void startDelayed();

private:
    QString m_remotePath;
    QString m_localPath;
    QUuid m_uuid;
    bool m_success = false;
};

}
