// Starting the client with the desktop session: an entry in the user's autostart folder
// (~/.config/autostart/<name>.desktop) whose Exec line runs the program.
#pragma once

#include <QString>
#include <QStringList>

namespace Platform {

class Autostart
{
public:
    // `name` names the entry file and is shown as the entry's name.
    explicit Autostart(const QString &name);

    QString entryPath() const;

    // Writes the entry so that the session runs `program` with `arguments`.
    bool set(const QString &program, const QStringList &arguments = {}) const;
    bool remove() const;
    bool exists() const;
    // The program and arguments of the entry's Exec line; empty when there is no entry or
    // it has no Exec line.
    QStringList command() const;

    // Exec line quoting of the desktop entry format, and its reverse.
    static QString execLine(const QStringList &command);
    static QStringList parseExecLine(const QString &exec);

private:
    QString m_name;
};

}
