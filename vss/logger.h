// The shadow-copy service's log: one text file, "VssRequester.log", with one line per event,
// each carrying the local time, the component that wrote it and the message, written and
// flushed under one process-wide mutex so that lines of the main thread and of the worker
// thread never interleave. There is no other log and there are no levels.
//
// The folder is $ALLUSERSPROFILE/Pelto when that variable names an existing folder, else the
// folder $SYSROOT names, else the user's state folder + "/Pelto"; the Pelto folders are made
// private (0700) and the file readable by its owner only, since it names every copied file.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>

class QDateTime;

class Logger : public QObject
{
    Q_OBJECT

public:
    enum Component { Request = 0, Controller = 1, Server = 2, Core = 3, Vss = 4 };

    // Writes one line; the only operation the rest of the service uses. Any thread.
    static void log(int component, const QString &message);

    // Where the log lies for the current environment.
    static QString logFolder();
    static QString logFilePath();
    // "Request : " ... "Vss : ", "Unregistered component : " for any other number.
    static QString prefix(int component);
    // One line as written, line feed included.
    static QString formatLine(const QDateTime &time, int component, const QString &message);

private:
    Logger();
    void write(const QString &line);

    QFile m_file;
};
