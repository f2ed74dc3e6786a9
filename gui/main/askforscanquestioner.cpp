/*
 * Opens a new question window for each ask() and relays its answer through a signal, so the caller
 * never waits for the user.
 */
#include "askforscanquestioner.h"

#include "askforscanwidget.h"

AskForScanQuestioner::AskForScanQuestioner(QObject *parent)
    : PScanQuestioner(parent)
{
}

void AskForScanQuestioner::ask(Pn::ScheduledScanRequestReason reason, const QVariant &data)
{
    // The window releases itself once answered or closed.
    auto *window = new AskForScanWidget(reason, data);
    connect(window, &AskForScanWidget::userAnswer, this, &PScanQuestioner::userAnswer);
    window->show();
    window->raise();
}
