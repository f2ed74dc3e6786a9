// The program's way of asking the user about a scan: each question is a window of its own
// (AskForScanWidget), shown and raised at once; its answer is passed on as this questioner's
// userAnswer. The controller installs one for the life of the program, on the GUI thread.
#pragma once

#include "pscanquestioner.h"

class AskForScanQuestioner : public PScanQuestioner
{
    Q_OBJECT

public:
    explicit AskForScanQuestioner(QObject *parent = nullptr);

    void ask(Pn::ScheduledScanRequestReason reason, const QVariant &data) override;
};
