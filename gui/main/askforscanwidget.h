// The question whether to back up now or wait for the next scheduled run: a small top-level
// window, not modal, that names the situation (the reason) and answers once, through
// userAnswer(scan now, reason, data, always), when one of its two buttons is pressed. The data
// given at construction comes back unchanged; always is 0 unless the box "Always do the
// selected action" is ticked, then 1 for waiting and 2 for scanning now.
//
// Created without parent on the GUI thread; it releases itself after answering, and also when
// closed by its frame, which answers nothing.
#pragma once

#include "scheduledscanrequestreason.h"

#include <QVariant>
#include <QWidget>

#include <memory>

namespace Ui {
class AskForScanWidget;
}

class AskForScanWidget : public QWidget
{
    Q_OBJECT

public:
    AskForScanWidget(Pn::ScheduledScanRequestReason reason, const QVariant &data, QWidget *parent = nullptr);
    ~AskForScanWidget() override;

    Pn::ScheduledScanRequestReason reason() const { return m_reason; }
    QVariant data() const { return m_data; }

public slots:
    void continueNow();
    void waitForSchedule();

signals:
    void userAnswer(bool scanNow, Pn::ScheduledScanRequestReason reason, QVariant data, int always);

private:
    void processResult(bool scanNow);

    std::unique_ptr<Ui::AskForScanWidget> m_ui;
    QVariant m_data;
    Pn::ScheduledScanRequestReason m_reason;
    bool m_answered = false;
};
