#include "launcher.h"

#include <QFileInfo>
#include <QProcess>

namespace Platform {

namespace {

constexpr char kShell[] = "/bin/sh";

class SystemLauncher : public Launcher
{
public:
    bool startDetached(const QString &script, const QStringList &arguments,
                       const QString &workingDirectory) override
    {
        // The shell would start (and the start count as a success) with a script that is
        // not there, and QProcess only warns when it cannot enter the folder.
        if (!QFileInfo(script).isFile())
            return false;
        if (!workingDirectory.isEmpty() && !QFileInfo(workingDirectory).isDir())
            return false;
        QProcess process;
        process.setProgram(QString::fromLatin1(kShell));
        process.setArguments(QStringList{script} + arguments);
        if (!workingDirectory.isEmpty())
            process.setWorkingDirectory(workingDirectory);
        // Nothing of the client's terminal or log streams reaches the script; QProcess
        // puts the detached child in a session of its own (setsid), so it has no
        // controlling terminal and survives the client's end.
        process.setStandardInputFile(QProcess::nullDevice());
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
        return process.startDetached();
    }
};

Launcher *overridden = nullptr;

}

std::unique_ptr<Launcher> createSystemLauncher()
{
    return std::make_unique<SystemLauncher>();
}

Launcher *scriptLauncher()
{
    if (overridden)
        return overridden;
    static const std::unique_ptr<Launcher> system = createSystemLauncher();
    return system.get();
}

void setScriptLauncher(Launcher *launcher)
{
    overridden = launcher;
}

}
