/*
 * Walks the process's own descriptor directory, picks out the TCP sockets whose peer has the given
 * port, and turns on TCP_NODELAY where it is still off. Repeating the call counts the same
 * connections again but leaves those already set alone.
 */
#include "lowdelay.h"

#include <QByteArray>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>

namespace Platform {

namespace {

bool isTcpSocketTo(int fd, quint16 port)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode))
        return false;
    int protocol = 0;
    socklen_t length = sizeof protocol;
    if (getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &length) != 0 || protocol != IPPROTO_TCP)
        return false;
    sockaddr_storage peer{};
    length = sizeof peer;
    // Fails on a socket without a peer, so listening and unconnected sockets drop out here.
    if (getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &length) != 0)
        return false;
    if (peer.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in &>(peer).sin_port) == port;
    if (peer.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6 &>(peer).sin6_port) == port;
    return false;
}

}

LowDelayCount setLowDelayOnConnectionsTo(quint16 port)
{
    LowDelayCount count;
    DIR *fds = opendir("/proc/self/fd");
    if (!fds)
        return count;
    const int own = dirfd(fds);
    while (const dirent *entry = readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // strtol consumes nothing of "." and "..", so both are skipped, as is the descriptor that
        // this very directory scan has open.
        if (end == entry->d_name || *end != '\0' || fd == own || !isTcpSocketTo(int(fd), port))
            continue;
        ++count.connections;
        int on = 0;
        socklen_t length = sizeof on;
        if (getsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, &length) == 0 && on)
            continue;
        on = 1;
        if (setsockopt(int(fd), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0)
            ++count.changed;
    }
    closedir(fds);
    return count;
}

}
