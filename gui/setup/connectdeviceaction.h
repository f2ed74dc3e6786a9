// Registering this computer with the account from the setup wizard's device page: the
// service creates the named computer, or links this client with the existing one of that
// name; the request stores the device identity that every later request carries.
//
// Made by the wizard without parent when Next is pressed on the device page, started once
// by a queued call of start(bool), reports once through completedConnect(bool); the wizard
// deletes it after the result. GUI thread.
#pragma once

#include <QObject>
#include <QString>

class ConnectDeviceAction : public QObject
{
    Q_OBJECT

public:
    // The type of a computer this client creates when none is given.
    static constexpr const char *kDefaultType = "laptop";

    ConnectDeviceAction(const QString &deviceName, const QString &deviceType, QObject *parent = nullptr);

    QString deviceName() const { return m_deviceName; }
    QString deviceType() const { return m_deviceType; }
    // For the log; untranslated.
    QString failureText() const;

public slots:
    // The request is the same whether a new computer is made or an existing one linked:
    // the service decides by the name.
    void start(bool newDevice);
    void _completed();

signals:
    // True when the service took the computer and its identity is stored.
    void completedConnect(bool success);

private:
    QString m_deviceName;
    QString m_deviceType;
};
