// The shell extension's own log file. The extension runs inside other programs, with no
// console and without the main program's logging library: every part of it logs through
// Qt's debug stream, and the handler installed here turns each message into one line of a
// plain text file, opened, appended to and closed for every line.
//
// Where: the rule reads a profile variable; when it names an existing folder the log is
// "Pelto/PShellExt.log" below it (the folder made private, 0700), otherwise
// "PShellExt.log" in the folder that a fallback variable names. On this platform the log
// is the user's own: $XDG_STATE_HOME (by default ~/.local/state) takes the profile's place
// and the private runtime folder the fallback's; the file is made 0600 and never opened
// through a symbolic link. No fallback, or a folder that cannot be made private: no log.
//
// Lines of one process are written whole and in order under the log mutex (one of the
// three locks no thread holds two of); each line is one append of its own, so lines of
// several processes interleave line by line.
#pragma once

#include <QDateTime>
#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

struct PShellLogVariables
{
    QString profile;
    QString fallback;
};

class PShellLog
{
public:
    // The logger; the first call computes the path from the process environment and
    // installs the message handler, which stays for the life of the process.
    static PShellLog *instance();

    // The variables that the rule reads on this platform.
    static PShellLogVariables platformVariables();
    // The process environment with the XDG default filled in for an unset state folder.
    static QProcessEnvironment platformEnvironment();
    // The rule; an empty answer means that nothing is logged.
    static QString computePath(const QProcessEnvironment &environment, const PShellLogVariables &variables);

    // "dd:MM - hh:mm:ss:zzz - LEVEL - <thread> - <message>"; empty for a type that is not
    // logged (only debug, warning, critical and fatal are).
    static QString formatLine(QtMsgType type, const QString &message, const QDateTime &when, quint64 threadId);
    // The kernel's id of the calling thread.
    static quint64 currentThreadId();

    QString path() const { return m_path; }
    // Appends one line and a line feed; a file that cannot be opened loses the line silently.
    void append(const QString &line);
    // Formats a message of the calling thread and appends it.
    void write(QtMsgType type, const QString &message);

private:
    explicit PShellLog(const QString &path);
    void appendLocked(const QString &line);

    const QString m_path;
};
