// A process-wide registry of names to (receiver, slot): posting a name runs the slot of
// every receiver subscribed to it, queued on the receiver's own thread.
#pragma once

#include <QObject>
#include <QString>

namespace PeltoCommon {

class NotificationCenter
{
public:
    static void AddSubscriber(const QString &name, const QString &method, QObject *receiver);
    // The name "*" removes every subscription of the receiver.
    static void RemoveSubscriber(const QString &name, QObject *receiver);
    // Queues the subscribed slot on each receiver; returns how many were queued.
    static int Post(const QString &name);
};

}
