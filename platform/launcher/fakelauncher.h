// A launcher for tests: records what would have started, with a copy of the script's text as
// it stood at that moment, and starts nothing.
#pragma once

#include "launcher.h"

#include <QByteArray>
#include <QFile>
#include <QList>

namespace Platform {

class FakeLauncher : public Launcher
{
public:
    struct Start
    {
        QString script;
        QStringList arguments;
        QString workingDirectory;
        QByteArray scriptText; // empty when the script could not be read
    };

    bool startDetached(const QString &script, const QStringList &arguments,
                       const QString &workingDirectory) override
    {
        Start start{script, arguments, workingDirectory, {}};
        QFile file(script);
        if (file.open(QIODevice::ReadOnly))
            start.scriptText = file.readAll();
        m_starts.append(start);
        return m_result;
    }

    // What startDetached answers (true by default).
    void setResult(bool result) { m_result = result; }
    QList<Start> starts() const { return m_starts; }
    void clear() { m_starts.clear(); }

private:
    QList<Start> m_starts;
    bool m_result = true;
};

}
