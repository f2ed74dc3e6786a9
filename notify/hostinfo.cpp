/*
 * Holds the server's address, port and ssl flag, set at construction and read through plain
 * getters.
 */
#include "hostinfo.h"

namespace PNote {

HostInfo::HostInfo() = default;

HostInfo::HostInfo(QString addr, int port, bool ssl)
    : m_addr(std::move(addr))
    , m_port(port)
    , m_ssl(ssl)
{
}

QString HostInfo::addr() const
{
    return m_addr;
}

int HostInfo::port() const
{
    return m_port;
}

bool HostInfo::ssl() const
{
    return m_ssl;
}

}
