// A fake for the controller's message boxes: records each request, answers from a script.
#pragma once

#include "controller/controllerdialogs.h"

#include <QList>

class FakeDialogs : public Pelto::ControllerDialogs
{
public:
    int ask(const Pelto::MessageBoxRequest &request) override
    {
        requests.append(request);
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }

    QList<Pelto::MessageBoxRequest> requests;
    QList<int> answers;
};
