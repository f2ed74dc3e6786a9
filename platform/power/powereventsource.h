// Where suspend and resume of the machine are announced.
#pragma once

#include <QObject>

#include <memory>

namespace ppower {

class PowerEventSource : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~PowerEventSource() override;

signals:
    // The machine is about to sleep.
    void suspended();
    // The machine is awake again.
    void resumed();
};

// The system's source: logind's PrepareForSleep on the system bus; silent without a bus.
std::unique_ptr<PowerEventSource> createSystemPowerEventSource();

}
