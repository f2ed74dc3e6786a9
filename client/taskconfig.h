// What the controller tells the task layer once at start: the server base URL, the user
// name and three flags of the start-up run.
#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

namespace PFTP {

struct TaskConfig
{
    QString server;
    QString user;
    bool setupCompleted = false;
    bool paused = false;
    bool updatesEnabled = false;
};

// Stores the start-up list's copy and the task layer's copy; false when the server is
// not a usable URL.
bool configure(const TaskConfig &config);
// Stores the task layer's copy only.
bool setServer(const TaskConfig &config);

// Both are written by the controller before any task starts and only read afterwards.
TaskConfig startupConfig();
TaskConfig taskConfig();

// An absolute URL with a scheme and a host.
bool isUsableServer(const QString &server);

// The task layer's server base URL, "/" and the segments, each percent-encoded, with the
// query items; invalid when a segment is empty, "." or "..".
QUrl taskUrl(const QStringList &segments, const QList<QPair<QString, QString>> &query = {});

}
