/*
 * Links the path-state watcher to one shell accessor at a time: queries and change notices travel
 * over signal connections, answers over a queued call.
 */
#include "ppathstatesource.h"

#include "pshellaccessor.h"

#include "log/plog.h"

namespace PSync {

void PPathStateSource::setShellObj(PShellAPI::PShellAccessor *accessor)
{
    // A null accessor is ignored too, so the one already held stays connected.
    if (!accessor || accessor == m_shell)
        return;
    if (m_shell) {
        // Both directions are cut, or the former accessor would go on sending queries and
        // receiving changes.
        disconnect(m_shell, nullptr, this, nullptr);
        disconnect(this, nullptr, m_shell, nullptr);
    }
    m_shell = accessor;
    connect(accessor, &PShellAPI::PShellAccessor::queryPath, this, &PPathStateSource::pathRequest);
    connect(this, &PPathStateSource::pathStateChanged, accessor, &PShellAPI::PShellAccessor::pathChanged);
}

bool PPathStateSource::answer(const QString &path, PShellAPI::Identifier identifier)
{
    if (!m_shell)
        return false;
    const bool posted = QMetaObject::invokeMethod(m_shell, "pathRequestCompleted", Qt::QueuedConnection,
                                                  Q_ARG(QString, path),
                                                  Q_ARG(PShellAPI::Identifier, identifier));
    if (!posted)
        plog::logger("PSFW")->error("Could not hand the state of %1 to the shell accessor", path);
    return posted;
}

}
