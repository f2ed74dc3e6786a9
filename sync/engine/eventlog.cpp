/*
 * Gathers counts of finished sync actions and words them as tray messages. Counts come in through
 * mergeOwners, and schedulePush starts a wait that ends in the shouldPush signal. That signal
 * pushes nothing by itself: pushPrivate has to be called, which builds one message per owner with
 * summaryOf, hands it to the sink and then clears the counts.
 */
#include "eventlog.h"

#include "blockmatcher.h"

#include "applicationstate.h"

namespace PSync {

namespace {

bool eventLogIsFolderAction(int action)
{
    return action == MovedFolders || action == DeletedFolders || action == CreatedFolders
        || action == CreatedRemoteFolders;
}

// Created folders are counted but never shown.
bool eventLogIsHidden(int action)
{
    return action == CreatedFolders || action == CreatedRemoteFolders;
}

// Only AddedFiles differs between the forms, "added" against "new". An unknown action gives an
// empty verb.
QString eventLogVerb(int action, bool shortForm)
{
    switch (action) {
    case UploadedFiles: return QStringLiteral("uploaded");
    case DownloadedFiles: return QStringLiteral("downloaded");
    case AddedFiles: return shortForm ? QStringLiteral("new") : QStringLiteral("added");
    case ModifiedFiles: return QStringLiteral("modified");
    case RenamedFiles: return QStringLiteral("renamed");
    case MovedFolders: return QStringLiteral("moved");
    case DeletedFiles:
    case DeletedFolders: return QStringLiteral("deleted");
    case CreatedFolders:
    case CreatedRemoteFolders: return QStringLiteral("created");
    default: return QString();
    }
}

// A shared folder's owner carries the folder's path information.
bool eventLogIsShared(const PeltoCommon::Owner &owner)
{
    return !owner.folder().isEmpty();
}

}

EventLog::EventLog(QObject *parent)
    : QObject(parent)
    , m_sink([](const Pelto::TrayMessage &message) { Pelto::ApplicationState::showTrayMessage(message); })
{
}

void EventLog::mergeOwners(const ActivityCounters &counters)
{
    m_counters.merge(counters);
}

void EventLog::schedulePush()
{
    // The timer is made on first use and belongs to this object. Stopping and starting it again
    // makes each call begin the full wait anew, with the delay set at that moment.
    if (!m_pushTimer) {
        m_pushTimer = new QTimer(this);
        m_pushTimer->setSingleShot(true);
        connect(m_pushTimer, &QTimer::timeout, this, &EventLog::shouldPush);
    }
    m_pushTimer->stop();
    m_pushTimer->start(m_pushDelayMs);
}

QString EventLog::actionText(const ActivityEntry &entry)
{
    const QString verb = eventLogVerb(entry.action, false);
    const bool folders = eventLogIsFolderAction(entry.action);
    if (entry.count == 1)
        return (folders ? tr("1 folder has been %1") : tr("1 file has been %1")).arg(verb);
    // QString::arg fills the lowest-numbered marker first, so the verb takes %1 and the count %2,
    // though %2 stands first in the text. UploadedFiles with count 3 gives "3 files have been
    // uploaded". Translations must keep both markers.
    return (folders ? tr("%2 folders have been %1") : tr("%2 files have been %1")).arg(verb).arg(entry.count);
}

QString EventLog::shortActionText(const ActivityEntry &entry)
{
    const QString verb = eventLogVerb(entry.action, true);
    const bool folders = eventLogIsFolderAction(entry.action);
    if (entry.count == 1)
        return (folders ? tr("1 folder %1") : tr("1 %1")).arg(verb);
    return (folders ? tr("%2 folders %1") : tr("%2 %1")).arg(verb).arg(entry.count);
}

// The wording depends on how many entries the owner has, hidden and zero ones included. A single
// entry gets the full sentence; several are joined in short form, with the noun once at the end.
Pelto::TrayMessage EventLog::summaryOf(const PeltoCommon::Owner &owner) const
{
    const bool shared = eventLogIsShared(owner);
    const QString title = shared ? syncDoneTextForFolder(owner, m_owner) : syncDoneText();
    const ActivityCounters::Entries entries = m_counters.entriesOf(owner);
    QString body;
    bool plural = false;
    for (const ActivityEntry &entry : entries) {
        if (entry.count == 0 || eventLogIsHidden(entry.action))
            continue;
        if (entry.count > 1)
            plural = true;
        if (entries.size() == 1)
            body += actionText(entry);
        else
            body += shortActionText(entry) + QStringLiteral(", ");
    }
    if (entries.size() > 1 && !body.isEmpty()) {
        // Each short text ended in ", ", so two characters go before the noun. Two uploaded and
        // one modified give "2 uploaded, 1 modified files"; one count above 1 is enough for the
        // plural.
        body.chop(2);
        body += plural ? tr(" files") : tr(" file");
    }
    return Pelto::TrayMessage(title, body, shared ? owner.folder() : PeltoCommon::PathInfo());
}

void EventLog::pushPrivate()
{
    for (const PeltoCommon::Owner &owner : m_counters.owners()) {
        const Pelto::TrayMessage message = summaryOf(owner);
        if (!message.text().isEmpty() && m_sink)
            m_sink(message);
    }
    // The counts go even for owners whose body was empty or when no sink is set, so nothing is
    // carried into the next summary.
    m_counters.clear();
}

}
