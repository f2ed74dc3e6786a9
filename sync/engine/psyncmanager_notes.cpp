// The notification library's manager behind the controller's NotificationLink.
#include "psyncmanager.h"

#include "pnotemanager.h"

namespace PSync {

namespace {

// Owns the manager on the sync thread and passes its signals on under the same names.
class NoteManagerLink : public NotificationLink
{
public:
    // Builds the manager and wires its signals, but does not start it: the owner can connect to
    // the link and set the user agent before it calls start().
    NoteManagerLink(const PNote::HostInfo &host, const PNote::Credentials &credentials, int logOptions,
                    const std::optional<PNote::Intervals> &intervals)
        : m_manager(host, credentials, logOptions)
    {
        // Without a value the manager keeps the intervals it was built with.
        if (intervals)
            m_manager.setIntervals(*intervals);
        // These are signal to signal connections of the default type: an emission from the link's
        // own thread passes straight through, one from another thread is queued to the link's
        // thread.
        connect(&m_manager, &PNote::PNoteManager::started, this, &NotificationLink::started);
        connect(&m_manager, &PNote::PNoteManager::possibleMissingEvents, this, &NotificationLink::possibleMissingEvents);
        connect(&m_manager, &PNote::PNoteManager::pathEvent, this, &NotificationLink::pathEvent);
        connect(&m_manager, &PNote::PNoteManager::metaEvent, this, &NotificationLink::metaEvent);
        // Direct: the receiver may fill the record while the manager still holds it.
        connect(&m_manager, &PNote::PNoteManager::authenticationRequired, this,
                &NotificationLink::authenticationRequired, Qt::DirectConnection);
        connect(&m_manager, &PNote::PNoteManager::connected, this, &NotificationLink::connected);
        connect(&m_manager, &PNote::PNoteManager::disconnected, this, &NotificationLink::disconnected);
        connect(&m_manager, &PNote::PNoteManager::paused, this, &NotificationLink::paused);
    }

    void setUserAgentData(const QString &userAgent) override { m_manager.setUserAgentData(userAgent); }
    // Start, stop and pause hand the manager's error code back unchanged, so the caller has to
    // judge it.
    PNote::Error start() override { return m_manager.start(); }
    PNote::Error stop() override { return m_manager.stop(); }
    PNote::Error pause() override { return m_manager.pause(); }
    void authenticationProvided(PNote::Credentials credentials) override
    {
        m_manager.authenticationProvided(credentials);
    }

private:
    // Held by value, so the manager lives exactly as long as the link and needs no separate
    // cleanup.
    PNote::PNoteManager m_manager;
};

}

// The caller owns the result and sees just the NotificationLink interface, which keeps the
// library's manager class out of the controller.
std::unique_ptr<NotificationLink> makeNoteManagerLink(const PNote::HostInfo &host, const PNote::Credentials &credentials,
                                                      int logOptions, const std::optional<PNote::Intervals> &intervals)
{
    return std::make_unique<NoteManagerLink>(host, credentials, logOptions, intervals);
}

}
