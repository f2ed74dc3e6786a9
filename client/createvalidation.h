// The answer to one availability check of a sign-up field: the value checked and whether
// the service takes it. Passed by value, also across queued connections.
#pragma once

#include <QMetaType>
#include <QString>

namespace CreateValidation {

struct CheckResourceRequest
{
    enum Result { Invalid = 0, Taken = 1, Available = 2 };

    QString value;
    int result = Invalid;

    bool operator==(const CheckResourceRequest &other) const
    {
        return value == other.value && result == other.result;
    }
};

}

Q_DECLARE_METATYPE(CreateValidation::CheckResourceRequest)
