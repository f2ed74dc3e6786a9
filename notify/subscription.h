// What the notification server confirmed: the last event it holds for the user, and the
// subscribed path as it echoed it.
#pragma once

#include "pnoteglobal.h"

#include <pcommon/puuid.h>

#include <QMetaType>
#include <QString>

namespace PNote {

class PNOTE_EXPORT Subscription
{
public:
    Subscription();
    Subscription(PeltoCommon::PUuid last, QString path);

    PeltoCommon::PUuid lastUUID() const;
    void setLast(PeltoCommon::PUuid last);
    QString toString() const;

    bool operator==(const Subscription &other) const;
    bool operator!=(const Subscription &other) const;

private:
    PeltoCommon::PUuid m_last;
    QString m_path;
};

}

Q_DECLARE_METATYPE(PNote::Subscription)
