// One log-in attempt of the setup wizard: runs the service's log-in request with what the
// user typed, reads back the account record it published, turns a failure into a translated
// text and collects the account's computers this client may link with. The request itself
// stores the credentials; the action stores nothing.
//
// Made by the wizard without parent for one attempt, started once by a queued call of
// start(), reports once through completedLogin(bool), which always arrives after the slot
// that produced it has returned; the wizard deletes it after the result. GUI thread.
//
//     start() ──> LoginTask ──completed()──> _completed() ──> AccountInfoChanged(record)
//                                                                   │ queued
//                                                                   v
//                                                          completedLogin(valid)
#pragma once

#include "accountinfo.h"

#include <QMap>
#include <QObject>
#include <QString>

class LoginAccountAction : public QObject
{
    Q_OBJECT

public:
    LoginAccountAction(const QString &userName, const QString &password, QObject *parent = nullptr);

    // Empty after a success on an unlocked account; a translated text otherwise (empty too
    // for a failure the texts have no word for).
    QString errorText() const { return m_errorText; }
    // The computers the wizard may offer for linking, name to type, by name.
    QMap<QString, QString> devices() const { return m_devices; }
    int maxDevices() const { return m_info.maxDevices(); }
    bool canAddDevice() const { return m_info.canAddDevice(); }

public slots:
    void start();
    void _completed();
    // Judges an account record and reports it.
    void AccountInfoChanged(Pelto::AccountInfo info);

signals:
    // True when the record is valid: a user name and no error.
    void completedLogin(bool success);

private:
    void reportLater(bool success);

    QString m_userName;
    QString m_password;
    QMap<QString, QString> m_devices;
    QString m_errorText;
    Pelto::AccountInfo m_info;
};
