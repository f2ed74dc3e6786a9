/*
 * Keeps the installed questioner in a function-local static QPointer, so the slot exists before
 * its first use; installing another replaces the former without deleting it, and installing null
 * empties the slot.
 */
#include "pscanquestioner.h"

#include <QPointer>

namespace {

QPointer<PScanQuestioner> &installedQuestioner()
{
    static QPointer<PScanQuestioner> questioner;
    return questioner;
}

}

PScanQuestioner::PScanQuestioner(QObject *parent)
    : QObject(parent)
{
    // The reason travels in userAnswer, also through queued connections.
    qRegisterMetaType<Pn::ScheduledScanRequestReason>("Pn::ScheduledScanRequestReason");
}

PScanQuestioner::~PScanQuestioner() = default;

void PScanQuestioner::install(PScanQuestioner *questioner)
{
    installedQuestioner() = questioner;
}

PScanQuestioner *PScanQuestioner::installed()
{
    return installedQuestioner().data();
}
