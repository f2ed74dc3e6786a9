// Announces backup folders that become live (their master registered with the mapper) and
// that go again (their master was destroyed). Only the mapper emits, by invoking the signals
// by name, so listeners on other threads receive them queued, each on its own thread.
//
// Created on first use and never destroyed. It lives on the application's main thread
// whichever thread asks first, so that its signals are never posted to a thread that ended.
#pragma once

#include <QObject>
#include <QString>

class PManagedMountpointBroker : public QObject
{
    Q_OBJECT

public:
    static PManagedMountpointBroker *instance();

signals:
    void MountpointAdded(qint64 MountpointId, const QString &MountpointName, const QString &MountpointPath);
    void MountpointDeleted(qint64 MountpointId);

private:
    PManagedMountpointBroker() = default;
};
