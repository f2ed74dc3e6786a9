// Where the notification server is.
#pragma once

#include "pnoteglobal.h"

#include <QMetaType>
#include <QString>

namespace PNote {

class PNOTE_EXPORT HostInfo
{
public:
    // A default-made value has a null address but keeps port 443 and ssl true, as the fields below
    // are initialised.
    HostInfo();
    HostInfo(QString addr, int port, bool ssl);

    QString addr() const;
    int port() const;
    bool ssl() const;

private:
    QString m_addr;
    int m_port = 443;
    bool m_ssl = true;
};

}

Q_DECLARE_METATYPE(PNote::HostInfo)
