// Starting the program's helper scripts (the reset and the update) so that they outlive the
// client: a POSIX sh script in a session of its own, with no terminal and nothing inherited
// on its standard streams. Paths reach a script only as arguments, never as script text.
#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace Platform {

class Launcher
{
public:
    virtual ~Launcher() = default;

    // Runs "/bin/sh script arguments..." detached, in `workingDirectory` (the caller's own
    // when empty). True when the shell was started; false when the script is no file, the
    // folder does not exist or the shell cannot start. The script itself is not awaited.
    virtual bool startDetached(const QString &script, const QStringList &arguments,
                               const QString &workingDirectory) = 0;
};

// The system's launcher: QProcess::startDetached of /bin/sh in a new session.
std::unique_ptr<Launcher> createSystemLauncher();

// The launcher the program starts its scripts with: the system's, unless a test has put
// another in its place. Called on the GUI thread only.
Launcher *scriptLauncher();
// Tests: puts `launcher` in place (not owned); nullptr returns to the system's.
void setScriptLauncher(Launcher *launcher);

}
