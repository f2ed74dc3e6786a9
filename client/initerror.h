// The result of a set-up step that the controller runs: failed, and why.
#pragma once

#include <QMetaType>
#include <QString>

namespace Pelto {

struct InitError
{
    bool failed = false;
    QString message;

    static InitError failure(const QString &message) { return InitError{true, message}; }
};

}

Q_DECLARE_METATYPE(Pelto::InitError *)
