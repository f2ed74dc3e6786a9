// How the backup scheduler puts a question about a scan to the user: ask() shows the question
// and returns at once; the user's answer, if one comes, arrives later through userAnswer()
// (scan now, the reason and data of the question, and "always": 0 ask again next time, 1 wait
// from now on, 2 scan now from now on). A question closed without an answer gives none.
// Several questions may be open at a time; each is answered on its own.
//
// Engine code knows only this interface; the program installs the one with the real window,
// tests one that answers by itself. Everything runs on the GUI thread.
#pragma once

#include "scheduledscanrequestreason.h"

#include <QObject>
#include <QVariant>

class PScanQuestioner : public QObject
{
    Q_OBJECT

public:
    explicit PScanQuestioner(QObject *parent = nullptr);
    ~PScanQuestioner() override;

    virtual void ask(Pn::ScheduledScanRequestReason reason, const QVariant &data) = 0;

    // The questioner the scheduler asks through, installed by the controller; it is not owned
    // here and is forgotten when destroyed. Null until one is installed.
    static void install(PScanQuestioner *questioner);
    static PScanQuestioner *installed();

signals:
    void userAnswer(bool scanNow, Pn::ScheduledScanRequestReason reason, QVariant data, int always);
};
