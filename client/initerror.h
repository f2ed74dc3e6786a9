// The result of a set-up step that the controller runs: failed, and why.
#pragma once

#include <QMetaType>
#include <QString>

namespace Pelto {

struct InitError
{
    bool failed = false;
    QString message;

    // Not failed, no message.
    InitError() = default;
    // Failed with that message.
    explicit InitError(const QString &text) : failed(true), message(text) {}
    // Failed with the format's %1 filled by the argument.
    InitError(const QString &format, const QString &argument) : failed(true), message(format.arg(argument)) {}

    static InitError failure(const QString &text) { return InitError(text); }

    // The message when failed, otherwise "No error".
    QString errorString() const { return failed ? message : QStringLiteral("No error"); }
};

}

Q_DECLARE_METATYPE(Pelto::InitError *)
